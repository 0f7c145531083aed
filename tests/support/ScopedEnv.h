// Scoped test surroundings shared by every test program: an environment variable set for a scope,
// a fresh temporary folder, and a state folder (QSDMFT_STATE_DIR) of the test's own, so that tests
// running at the same time on one machine never share a file.
#pragma once
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace qstest {

// Sets (or, with no value, unsets) one environment variable for the scope; the old value, or its
// absence, comes back at the end.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::optional<std::string>& value) : m_name(name) {
        if (const char* old = ::getenv(name)) m_old = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ScopedEnv(const char* name, const std::string& value) : ScopedEnv(name, std::optional<std::string>(value)) {}
    ScopedEnv(const char* name, const char* value) : ScopedEnv(name, std::optional<std::string>(value)) {}
    ~ScopedEnv() {
        if (m_old)
            ::setenv(m_name.c_str(), m_old->c_str(), 1);
        else
            ::unsetenv(m_name.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_name;
    std::optional<std::string> m_old;
};

// A new empty folder "<prefix>XXXXXX" under the system's temporary folder, removed with all it
// holds at the end. Path() is empty when the folder could not be made.
class TempDir {
public:
    explicit TempDir(const std::string& prefix = "qs-test-") {
        std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
        if (::mkdtemp(pattern.data())) m_path = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        if (!m_path.empty()) std::filesystem::remove_all(m_path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

// Points QSDMFT_STATE_DIR at a fresh folder for the scope and removes the folder afterwards.
class ScopedStateDir {
public:
    explicit ScopedStateDir(const std::string& prefix = "qsdmft-state-")
        : m_dir(prefix), m_env("QSDMFT_STATE_DIR", m_dir.Path()) {}
    const std::string& Path() const { return m_dir.Path(); }

private:
    TempDir m_dir;
    ScopedEnv m_env;
};

}  // namespace qstest
