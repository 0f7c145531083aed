// Version resources: the version block of a module file, kept in its ELF section ".qsversion".
// The file is outside input: every offset and size read from it is checked against the file's
// real size before it is used, so a truncated or hostile file fails cleanly.
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <vector>

#include "errhandlingapi.h"
#include "plat/paths.h"
#include "plat/version_resource.h"
#include "winver.h"

namespace {

static_assert(std::endian::native == std::endian::little, "the block is read in place as little-endian");

// Section-name table sizes beyond this are not a module we made.
constexpr uint64_t kMaxNameTable = 16u << 20;

class File {
public:
    explicit File(int fd) : m_fd(fd) {}
    ~File() {
        if (m_fd >= 0) ::close(m_fd);
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    int fd() const { return m_fd; }

private:
    int m_fd;
};

// True when [offset, offset + bytes) lies inside a file of the given size.
bool Inside(uint64_t offset, uint64_t bytes, uint64_t fileSize) {
    return offset <= fileSize && bytes <= fileSize - offset;
}

bool ReadAt(int fd, uint64_t offset, void* dst, size_t bytes) {
    auto* p = static_cast<uint8_t*>(dst);
    while (bytes > 0) {
        const ssize_t n = ::pread(fd, p, bytes, off_t(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        offset += uint64_t(n);
        bytes -= size_t(n);
    }
    return true;
}

template <class T>
T Load(const uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof(T));
    return v;
}

// Checks the root of a version block of `bytes` bytes: its header, key and fixed information.
bool IsVersionBlock(const uint8_t* p, size_t bytes) {
    if (bytes < sizeof(plat::VersionBlock)) return false;
    const uint16_t length = Load<uint16_t>(p + offsetof(plat::VersionBlock, wLength));
    const uint16_t valueLength = Load<uint16_t>(p + offsetof(plat::VersionBlock, wValueLength));
    const uint16_t type = Load<uint16_t>(p + offsetof(plat::VersionBlock, wType));
    if (length < sizeof(plat::VersionBlock) || length > bytes) return false;
    if (valueLength != sizeof(VS_FIXEDFILEINFO) || type != 0) return false;
    if (std::memcmp(p + offsetof(plat::VersionBlock, szKey), plat::kVersionBlockKey, sizeof(plat::kVersionBlockKey)) != 0)
        return false;
    const size_t value = offsetof(plat::VersionBlock, Value);
    return Load<uint32_t>(p + value + offsetof(VS_FIXEDFILEINFO, dwSignature)) == VS_FFI_SIGNATURE;
}

DWORD OpenError(int err) {
    switch (err) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    case ENAMETOOLONG: return ERROR_INVALID_NAME;
    default: return ERROR_GEN_FAILURE;
    }
}

// Finds the version block of a module file. ERROR_SUCCESS and the block, or a Win32 error.
DWORD LoadVersionBlock(LPCWSTR fileName, std::vector<uint8_t>& block) {
    if (!fileName) return ERROR_INVALID_PARAMETER;
    const std::string path = plat::MapWindowsPath(std::wstring_view(fileName));
    if (path.empty()) return ERROR_INVALID_NAME;

    File file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.fd() < 0) return OpenError(errno);
    struct stat st{};
    if (::fstat(file.fd(), &st) != 0) return ERROR_GEN_FAILURE;
    if (!S_ISREG(st.st_mode)) return ERROR_ACCESS_DENIED;
    const uint64_t fileSize = uint64_t(st.st_size);

    Elf64_Ehdr eh{};
    if (fileSize < sizeof(eh) || !ReadAt(file.fd(), 0, &eh, sizeof(eh))) return ERROR_BAD_FORMAT;
    if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64 ||
        eh.e_ident[EI_DATA] != ELFDATA2LSB || eh.e_ident[EI_VERSION] != EV_CURRENT)
        return ERROR_BAD_FORMAT;
    if (eh.e_shentsize != sizeof(Elf64_Shdr) || eh.e_shnum == 0 || eh.e_shstrndx == SHN_UNDEF ||
        eh.e_shstrndx >= eh.e_shnum)
        return ERROR_BAD_FORMAT;
    if (!Inside(eh.e_shoff, uint64_t(eh.e_shnum) * sizeof(Elf64_Shdr), fileSize)) return ERROR_BAD_FORMAT;

    std::vector<Elf64_Shdr> sections(eh.e_shnum);
    if (!ReadAt(file.fd(), eh.e_shoff, sections.data(), sections.size() * sizeof(Elf64_Shdr))) return ERROR_BAD_FORMAT;

    const Elf64_Shdr& namesHdr = sections[eh.e_shstrndx];
    if (namesHdr.sh_type != SHT_STRTAB || namesHdr.sh_size == 0 || namesHdr.sh_size > kMaxNameTable ||
        !Inside(namesHdr.sh_offset, namesHdr.sh_size, fileSize))
        return ERROR_BAD_FORMAT;
    std::vector<char> names(size_t(namesHdr.sh_size));
    if (!ReadAt(file.fd(), namesHdr.sh_offset, names.data(), names.size())) return ERROR_BAD_FORMAT;

    const Elf64_Shdr* found = nullptr;
    for (const Elf64_Shdr& s : sections) {
        if (s.sh_name >= names.size()) continue;
        const size_t room = names.size() - s.sh_name;
        if (room >= sizeof(plat::kVersionSectionName) &&
            std::memcmp(names.data() + s.sh_name, plat::kVersionSectionName, sizeof(plat::kVersionSectionName)) == 0) {
            found = &s;
            break;
        }
    }
    if (!found) return ERROR_RESOURCE_TYPE_NOT_FOUND;
    if (found->sh_type != SHT_PROGBITS || !Inside(found->sh_offset, found->sh_size, fileSize)) return ERROR_BAD_FORMAT;
    if (found->sh_size < sizeof(plat::VersionBlock)) return ERROR_INVALID_DATA;

    // The block states its own length (at most 64 KiB); it must lie inside the section.
    uint8_t head[sizeof(plat::VersionBlock)];
    if (!ReadAt(file.fd(), found->sh_offset, head, sizeof(head))) return ERROR_BAD_FORMAT;
    const uint16_t length = Load<uint16_t>(head);
    if (length < sizeof(head) || length > found->sh_size) return ERROR_INVALID_DATA;
    block.resize(length);
    if (!ReadAt(file.fd(), found->sh_offset, block.data(), block.size())) return ERROR_BAD_FORMAT;
    if (!IsVersionBlock(block.data(), block.size())) return ERROR_INVALID_DATA;
    return ERROR_SUCCESS;
}

}  // namespace

DWORD GetFileVersionInfoSizeW(LPCWSTR fileName, LPDWORD handle) {
    if (handle) *handle = 0;
    std::vector<uint8_t> block;
    const DWORD err = LoadVersionBlock(fileName, block);
    if (err != ERROR_SUCCESS) {
        SetLastError(err);
        return 0;
    }
    return DWORD(block.size());
}

BOOL GetFileVersionInfoW(LPCWSTR fileName, DWORD handle, DWORD len, LPVOID data) {
    (void)handle;  // ignored, as on the system
    if (!data) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::vector<uint8_t> block;
    const DWORD err = LoadVersionBlock(fileName, block);
    if (err != ERROR_SUCCESS) {
        SetLastError(err);
        return FALSE;
    }
    if (len < block.size()) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(data, block.data(), block.size());
    return TRUE;
}

BOOL VerQueryValueW(LPCVOID block, LPCWSTR subBlock, LPVOID* buffer, UINT* len) {
    if (!block || !subBlock || !buffer || !len) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The block came whole from GetFileVersionInfoW, so its own length bounds it.
    const auto* p = static_cast<const uint8_t*>(block);
    if (!IsVersionBlock(p, Load<uint16_t>(p))) {
        SetLastError(ERROR_INVALID_DATA);
        return FALSE;
    }
    if (std::wcscmp(subBlock, L"\\") != 0) {
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return FALSE;
    }
    *buffer = const_cast<uint8_t*>(p) + offsetof(plat::VersionBlock, Value);
    *len = sizeof(VS_FIXEDFILEINFO);
    return TRUE;
}
