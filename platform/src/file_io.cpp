// Folder creation, attributes, file writing and file owners, over the drive mapping of plat/paths.h.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <aclapi.h>
#include <fileapi.h>
#include <handleapi.h>
#include <processthreadsapi.h>
#include <winbase.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "plat/paths.h"
#include "plat/sync.h"

namespace {

class FileObject final : public plat::KernelObject {
public:
    FileObject(int fd, bool writable) : m_fd(fd), m_writable(writable) {}
    ~FileObject() override { ::close(m_fd); }
    int Fd() const { return m_fd; }
    bool Writable() const { return m_writable; }

private:
    int m_fd;
    bool m_writable;
};

DWORD ErrorOf(int error, DWORD notFound = ERROR_FILE_NOT_FOUND) {
    switch (error) {
    case ENOENT: return notFound;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case EACCES:
    case EPERM:
    case EROFS:
    case ELOOP: return ERROR_ACCESS_DENIED;
    case ENOSPC: return ERROR_DISK_FULL;
    case ENAMETOOLONG: return ERROR_INVALID_NAME;
    default: return ERROR_ACCESS_DENIED;
    }
}

// The Linux path of a Windows path, or empty (last error set).
std::string Mapped(LPCWSTR path) {
    if (!path) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return {};
    }
    std::string mapped = plat::MapWindowsPath(std::wstring_view(path));
    if (mapped.empty()) SetLastError(ERROR_INVALID_NAME);
    return mapped;
}

// The user SID of the process token, binary.
bool ProcessUserSid(std::vector<BYTE>* sid) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    DWORD needed = 0;
    (void)GetTokenInformation(token, TokenUser, nullptr, 0, &needed);
    std::vector<BYTE> info(needed);
    const bool ok = needed && GetTokenInformation(token, TokenUser, info.data(), needed, &needed);
    CloseHandle(token);
    if (!ok) return false;
    const auto* user = reinterpret_cast<const TOKEN_USER*>(info.data());
    const auto* bytes = static_cast<const BYTE*>(user->User.Sid);
    sid->assign(bytes, bytes + GetLengthSid(user->User.Sid));
    return true;
}

// S-1-22-1-<uid>: the SID of a user of this machine that is not the process's own.
std::vector<BYTE> UnixUserSid(uid_t uid) {
    std::vector<BYTE> sid(16, 0);
    sid[0] = SID_REVISION;
    sid[1] = 2;   // two sub-authorities
    sid[7] = 22;  // authority 22, big-endian
    const DWORD subs[2] = {1, DWORD(uid)};
    std::memcpy(sid.data() + 8, subs, sizeof(subs));
    return sid;
}

}  // namespace

BOOL CreateDirectoryW(LPCWSTR pathName, LPSECURITY_ATTRIBUTES) {
    const std::string dir = Mapped(pathName);
    if (dir.empty()) return FALSE;
    const std::string root = plat::DriveRoot(pathName[0]);
    if (dir == root) {
        SetLastError(ERROR_ALREADY_EXISTS);  // a drive's root always exists
        return FALSE;
    }
    std::error_code ec;
    if (!std::filesystem::exists(root, ec)) {
        std::filesystem::create_directories(root, ec);
        if (ec) {
            SetLastError(ErrorOf(ec.value(), ERROR_PATH_NOT_FOUND));
            return FALSE;
        }
    }
    if (::mkdir(dir.c_str(), 0700) != 0) {
        SetLastError(ErrorOf(errno, ERROR_PATH_NOT_FOUND));
        return FALSE;
    }
    return TRUE;
}

DWORD GetFileAttributesW(LPCWSTR fileName) {
    const std::string path = Mapped(fileName);
    if (path.empty()) return INVALID_FILE_ATTRIBUTES;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        SetLastError(ErrorOf(errno));
        return INVALID_FILE_ATTRIBUTES;
    }
    if (S_ISLNK(st.st_mode)) {
        struct stat target {};
        const bool dir = ::stat(path.c_str(), &target) == 0 && S_ISDIR(target.st_mode);
        return FILE_ATTRIBUTE_REPARSE_POINT | (dir ? FILE_ATTRIBUTE_DIRECTORY : 0);
    }
    if (S_ISDIR(st.st_mode)) return FILE_ATTRIBUTE_DIRECTORY;
    return (st.st_mode & S_IWUSR) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
}

HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD, LPSECURITY_ATTRIBUTES, DWORD creationDisposition,
                   DWORD flagsAndAttributes, HANDLE) {
    const std::string path = Mapped(fileName);
    if (path.empty()) return INVALID_HANDLE_VALUE;
    const bool read = desiredAccess & GENERIC_READ;
    const bool write = desiredAccess & GENERIC_WRITE;
    int flags = O_CLOEXEC | (read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY);
    switch (creationDisposition) {
    case CREATE_NEW: flags |= O_CREAT | O_EXCL; break;
    case CREATE_ALWAYS: flags |= O_CREAT | O_TRUNC; break;
    case OPEN_EXISTING: break;
    case OPEN_ALWAYS: flags |= O_CREAT; break;
    case TRUNCATE_EXISTING: flags |= O_TRUNC; break;
    default: SetLastError(ERROR_INVALID_PARAMETER); return INVALID_HANDLE_VALUE;
    }
    if ((creationDisposition == CREATE_ALWAYS || creationDisposition == TRUNCATE_EXISTING) && !write) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    if (flagsAndAttributes & FILE_FLAG_OPEN_REPARSE_POINT) flags |= O_NOFOLLOW;
    struct stat before {};
    const bool existed = ::stat(path.c_str(), &before) == 0;
    const int fd = ::open(path.c_str(), flags, 0600);
    if (fd < 0) {
        SetLastError(errno == EEXIST ? ERROR_FILE_EXISTS : ErrorOf(errno));
        return INVALID_HANDLE_VALUE;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    HANDLE handle = plat::InsertHandle(std::make_shared<FileObject>(fd, write));
    SetLastError(existed && (creationDisposition == CREATE_ALWAYS || creationDisposition == OPEN_ALWAYS)
                     ? ERROR_ALREADY_EXISTS
                     : ERROR_SUCCESS);
    return handle;
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytes, LPDWORD written, LPVOID overlapped) {
    if (written) *written = 0;
    if (overlapped || (!buffer && bytes)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const auto object = plat::LookupHandleAs<FileObject>(file);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!object->Writable()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    const auto* p = static_cast<const BYTE*>(buffer);
    DWORD done = 0;
    while (done < bytes) {
        const ssize_t n = ::write(object->Fd(), p + done, bytes - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (written) *written = done;
            SetLastError(n < 0 && errno == ENOSPC ? ERROR_DISK_FULL : ERROR_WRITE_FAULT);
            return FALSE;
        }
        done += DWORD(n);
    }
    if (written) *written = done;
    return TRUE;
}

DWORD GetNamedSecurityInfoW(LPCWSTR objectName, SE_OBJECT_TYPE objectType, SECURITY_INFORMATION securityInfo,
                            PSID* owner, PSID* group, PACL* dacl, PACL* sacl,
                            PSECURITY_DESCRIPTOR* securityDescriptor) {
    if (objectType != SE_FILE_OBJECT || securityInfo != OWNER_SECURITY_INFORMATION || !owner || group || dacl ||
        sacl || !securityDescriptor)
        return ERROR_INVALID_PARAMETER;
    *owner = nullptr;
    *securityDescriptor = nullptr;
    const std::string path = Mapped(objectName);
    if (path.empty()) return GetLastError();
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return ErrorOf(errno);
    std::vector<BYTE> sid;
    if (st.st_uid == ::geteuid()) {
        if (!ProcessUserSid(&sid)) return ERROR_ACCESS_DENIED;
    } else {
        sid = UnixUserSid(st.st_uid);
    }
    auto* descriptor = static_cast<BYTE*>(LocalAlloc(LMEM_FIXED, sid.size()));
    if (!descriptor) return ERROR_NOT_ENOUGH_MEMORY;
    std::memcpy(descriptor, sid.data(), sid.size());
    *securityDescriptor = descriptor;
    *owner = descriptor;
    return ERROR_SUCCESS;
}
