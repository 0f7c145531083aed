#include "plat/config.h"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace plat {

std::string Setting(const char* name, const std::string& fallback) {
    const char* v = std::getenv(name);
    return (v && *v) ? std::string(v) : fallback;
}

bool MakeDirs(const std::string& path, unsigned mode) {
    if (path.empty()) return false;
    struct stat st{};
    if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    const size_t slash = path.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && !MakeDirs(path.substr(0, slash), mode)) return false;
    if (::mkdir(path.c_str(), mode) == 0 || errno == EEXIST) return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    return false;
}

std::string StateDir() {
    std::string dir = Setting("QSDMFT_STATE_DIR", "");
    if (dir.empty()) {
        const std::string xdg = Setting("XDG_STATE_HOME", "");
        const std::string home = Setting("HOME", "");
        if (!xdg.empty())
            dir = xdg + "/qsdmft";
        else if (!home.empty())
            dir = home + "/.local/state/qsdmft";
        else
            dir = "/tmp/qsdmft-" + std::to_string(::getuid());
    }
    MakeDirs(dir, 0700);
    return dir;
}

}  // namespace plat
