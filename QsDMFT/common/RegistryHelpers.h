// Registry keys of the module and the typed value helpers used on them.
//
// Per-device keys live in the LocalService hive whatever account the process runs as:
//   HKEY_USERS\S-1-5-19\SOFTWARE\Quorvex\DMFT\<VIDPID>\<InstanceID>\Device Parameters\QvxSaveProperty
// (the settings key), the same chain of the camera's other interface (the sibling settings key),
// and the chain ending in QvxHealth (the crash-health key). Debug options are read from
// HKEY_LOCAL_MACHINE\SOFTWARE\Quorvex\DMFT, never created.
//
// None of these throws or fails an HRESULT: errors are logged and give FALSE. Reads never write
// past the caller's buffer. They keep no state and may be called from any thread.
#pragma once
#include <windows.h>

// VIDPID: the characters after the first '#' of a device interface path
// ("VID_xxxx&PID_xxxx&MI_0n"); the last one is the interface digit.
constexpr size_t kVidPidLength = 23;
// Longest InstanceID (the text between the second and third '#') the key chain accepts.
constexpr size_t kInstanceIdMaxLength = 259;

// The two names a device interface path gives its keys (wide, zero-terminated).
struct DevicePathIds {
    wchar_t vidPid[kVidPidLength + 1];
    wchar_t instanceId[kInstanceIdMaxLength + 1];
};

// Upper-cases the path in place (within its terminator) and derives VIDPID and InstanceID. FALSE
// when the path holds no "VID_", lacks the second or third '#', has an empty or over-long
// InstanceID, or a name that holds a '\' (it would reach keys outside the chain).
BOOL ParseDevicePathIds(wchar_t* devicePath, DevicePathIds* ids);
// The ids of the camera's other interface: interface digit and last InstanceID character become
// '2' when the InstanceID ends in '0', else '0'. FALSE when VIDPID is shorter than kVidPidLength.
BOOL MakeSiblingIds(const DevicePathIds& ids, DevicePathIds* sibling);

// Opens or creates the settings key and the sibling settings key of the device (KEY_ALL_ACCESS).
// FALSE, with both handles untouched, when the path is not usable or the device's own chain
// fails; a failed sibling chain only leaves *siblingKey null. The caller closes both keys.
// The path is upper-cased in place.
BOOL InitSoftwareKey(wchar_t* devicePath, HKEY* settingsKey, HKEY* siblingKey);
// Opens or creates the crash-health key of the device; same rules, no sibling.
BOOL InitCrashDetectKey(wchar_t* devicePath, HKEY* healthKey);

// Reads a 4-byte debug option. FALSE with *value untouched when the debug-options key cannot be
// opened; otherwise *value is the value (0 when absent or longer than 4 bytes) and the result is
// TRUE only for a value read that is not zero.
BOOL ReadDMFTRegistryWord(const wchar_t* valueName, DWORD* value);
// The debug USB id override: TRUE only when "VID" and "PID" were both read and are not zero.
BOOL ReadDMFTVidPidOverride(DWORD* vid, DWORD* pid);
// Logs the account the process runs as; 0, or 1 after a failed step. Changes no key choice.
int CheckLocalSystemAccount();

// Typed values on an open key. A null key, or a null name where the table of each says so, does
// nothing and gives FALSE. Reads take any stored type; only the size limits them.
void WriterRegistryWord(HKEY key, const wchar_t* name, DWORD value);
// At most 4 bytes; a shorter value is zero-extended. FALSE for a missing or longer value.
BOOL ReadRegistryWord(HKEY key, const wchar_t* name, DWORD* value);
void WriterRegistryQWord(HKEY key, const wchar_t* name, ULONGLONG value);
// At most 8 bytes; a shorter value is zero-extended.
BOOL ReadRegistryQWord(HKEY key, const wchar_t* name, ULONGLONG* value);
// REG_SZ of (length + 1) wide characters.
void WriteRegistrySZ(HKEY key, const wchar_t* name, const wchar_t* text);
// The value into buffer (bufferBytes long), always zero-terminated on success; FALSE when the
// value and its terminator do not fit (nothing is written past the buffer).
BOOL ReadRegistrySZ(HKEY key, const wchar_t* name, wchar_t* buffer, DWORD bufferBytes);
void WriteRegistryBinary(HKEY key, const wchar_t* name, const BYTE* data, DWORD size);
// *size: in, the capacity; out, the bytes read, or the size needed when FALSE for a short buffer.
BOOL ReadRegistryBinary(HKEY key, const wchar_t* name, BYTE* data, DWORD* size);
BOOL GetRegistryBinarySize(HKEY key, const wchar_t* name, DWORD* size);
