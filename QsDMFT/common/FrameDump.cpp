#include "common/FrameDump.h"

#include <aclapi.h>
#include <mfapi.h>

#include <exception>
#include <new>
#include <vector>

#include "common/TraceLog.h"
#include "pins/basepin.h"

namespace {

// Format word and file extension of a dumped frame, by the media subtype of the pin.
struct DumpFormat {
    const GUID* subtype;
    const char* word;
    const char* extension;
};
const DumpFormat kDumpFormats[] = {
    {&MFVideoFormat_MJPG, "MJPEG", ".bmp"},  // a JPEG frame keeps the default extension
    {&MFVideoFormat_YUY2, "YUY2", ".yuv"},
    {&MFVideoFormat_NV12, "NV12", ".yuv"},
};
constexpr DumpFormat kOtherFormat = {nullptr, "Image", ".bmp"};

const DumpFormat& DumpFormatOf(const GUID& subtype) {
    for (const DumpFormat& f : kDumpFormats)
        if (*f.subtype == subtype) return f;
    return kOtherFormat;
}

// Start-of-image and end-of-image markers of a JPEG frame, for the log.
void LogJpegMarkers(const BYTE* data, DWORD length) {
    int soi = 0, eoi = 0;
    for (DWORD i = 0; i + 1 < length; ++i) {
        if (data[i] != 0xFF) continue;
        soi += data[i + 1] == 0xD8;
        eoi += data[i + 1] == 0xD9;
    }
    LogInfo("SOI(FFD8) Count:%d, EOI(FFD9) Count:%d\n", soi, eoi);
}

// TRUE when the folder's owner is the process's user.
bool IsOwnedByProcessUser(const wchar_t* folder) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(folder, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                              &descriptor) != ERROR_SUCCESS)
        return false;
    bool own = false;
    HANDLE token = nullptr;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        DWORD needed = 0;
        (void)GetTokenInformation(token, TokenUser, nullptr, 0, &needed);
        std::vector<BYTE> info(needed);
        if (needed && GetTokenInformation(token, TokenUser, info.data(), needed, &needed))
            own = EqualSid(owner, reinterpret_cast<TOKEN_USER*>(info.data())->User.Sid) != FALSE;
        CloseHandle(token);
    }
    LocalFree(descriptor);
    return own;
}

// The dump folder, created when it does not exist; false with the reason when it cannot be had or
// cannot be trusted.
bool PrepareDumpFolder(std::string* reason) {
    DWORD attributes = GetFileAttributesW(kFrameDumpFolder);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        if (!CreateDirectoryW(kFrameDumpFolder, nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
            *reason = "cannot create the folder, error " + std::to_string(GetLastError());
            return false;
        }
        attributes = GetFileAttributesW(kFrameDumpFolder);
    }
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        *reason = "the folder is not a folder";
        return false;
    }
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        *reason = "the folder is a link";
        return false;
    }
    if (!IsOwnedByProcessUser(kFrameDumpFolder)) {
        *reason = "the folder belongs to another user";
        return false;
    }
    return true;
}

// The file name as a wide path inside the dump folder; empty for a name that would leave it.
std::wstring DumpPath(const std::string& fileName) {
    if (fileName.empty() || fileName.find_first_of("/\\:") != std::string::npos || fileName == "." || fileName == "..")
        return {};
    std::wstring path(kFrameDumpFolder);
    path += L'/';
    for (const char c : fileName) path += wchar_t(static_cast<unsigned char>(c));
    return path;
}

}  // namespace

void SaveImageDataToFile(const BYTE* data, int length, const std::string& fileName) {
    try {
        std::string reason;
        if (!PrepareDumpFolder(&reason)) {
            LogError("SaveImageDataToFile Exception: %s\n", reason.c_str());
            return;
        }
        const std::wstring path = DumpPath(fileName);
        HANDLE file = path.empty() ? INVALID_HANDLE_VALUE
                                   : CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            LogError("Cannot open file.\n");
            return;
        }
        const DWORD bytes = length > 0 && data ? DWORD(length) : 0;
        const BOOL written = WriteFile(file, data, bytes, nullptr, nullptr);
        const DWORD error = GetLastError();
        CloseHandle(file);
        if (!written) {
            LogError("SaveImageDataToFile Exception: %s\n", ("write failed, error " + std::to_string(error)).c_str());
            return;
        }
        LogInfo("save %s success.\n", fileName.c_str());
    } catch (const std::exception& e) {
        LogError("SaveImageDataToFile Exception: %s\n", e.what());
    }
}

HRESULT SaveSampleToFile(IMFSample* pSample, CBasePin* pPin, const std::string& tag) {
    FunctionTraceScope trace("SaveSampleToFile");
    try {
        LogInfo("Sample Flag: %s", tag.c_str());
        UINT32 width = 0, height = 0;
        GUID subtype = GUID_NULL;
        Microsoft::WRL::ComPtr<IMFMediaType> type;
        if (pPin && SUCCEEDED(pPin->GetMediaType(&type)) && type) {
            UINT64 size = 0;
            if (SUCCEEDED(type->GetUINT64(MF_MT_FRAME_SIZE, &size))) {
                width = UINT32(size >> 32);
                height = UINT32(size);
            }
            if (FAILED(type->GetGUID(MF_MT_SUBTYPE, &subtype))) subtype = GUID_NULL;
        }

        Microsoft::WRL::ComPtr<IMFMediaBuffer> buffer;
        HRESULT hr = pSample ? pSample->ConvertToContiguousBuffer(&buffer) : E_POINTER;
        if (FAILED(hr) || !buffer) {
            LogError("ConvertToContiguousBuffer failure, hRet %#x, pMediaBuffer %p\n", unsigned(hr),
                     static_cast<void*>(buffer.Get()));
            return E_FAIL;
        }
        DWORD length = 0;
        hr = buffer->GetCurrentLength(&length);
        if (FAILED(hr) || length == 0) {
            LogError("GetCurrentLength failure, hRet %#x, dwMediaBufLen %d\n", unsigned(hr), int(length));
            return E_FAIL;
        }
        BYTE* data = nullptr;
        DWORD maxLength = 0;
        hr = buffer->Lock(&data, &maxLength, nullptr);
        if (FAILED(hr) || !data) {
            LogError("Lock buffer failure, hRet %#x, pBuffer %p\n", unsigned(hr), static_cast<void*>(data));
            if (SUCCEEDED(hr)) buffer->Unlock();
            return E_FAIL;
        }
        LogInfo("Lock buffer ok, pBuffer %p\n", static_cast<void*>(data));
        // The current length never reaches past the buffer's capacity.
        const DWORD bytes = length <= maxLength ? length : maxLength;

        const DumpFormat& format = DumpFormatOf(subtype);
        if (format.subtype == &MFVideoFormat_MJPG) LogJpegMarkers(data, bytes);

        LONGLONG time = 0;
        const HRESULT timeResult = pSample->GetSampleTime(&time);
        if (FAILED(timeResult)) time = 0;
        LogInfo("sample time %lld, system time %lld\n", static_cast<long long>(time),
                static_cast<long long>(MFGetSystemTime()));

        const std::string fileName = tag + "_" + format.word + "_" + std::to_string(width) + "x" +
                                     std::to_string(height) + "_" + std::to_string(static_cast<long long>(time)) +
                                     format.extension;
        SaveImageDataToFile(data, int(bytes), fileName);

        buffer->Unlock();
        (void)buffer->SetCurrentLength(length);
        return timeResult;
    } catch (const std::bad_array_new_length& e) {
        LogError("Caught std::bad_array_new_length: %s\n", e.what());
        return E_FAIL;
    }
}
