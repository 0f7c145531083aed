// The registry: keys, typed values and their access rights. Keys live in one store per machine
// (see plat/registry.h); names of keys and values compare without regard to case and keep the case
// they were given. Every call may be made from any thread; a handle may be shared between threads.
#pragma once
#include "windef.h"
#include "winerror.h"

typedef DWORD ACCESS_MASK;
typedef ACCESS_MASK REGSAM;

// Standard and generic access rights (shared with the other securable objects).
#ifndef DELETE
#define DELETE 0x00010000u
#endif
#ifndef READ_CONTROL
#define READ_CONTROL 0x00020000u
#endif
#ifndef WRITE_DAC
#define WRITE_DAC 0x00040000u
#endif
#ifndef WRITE_OWNER
#define WRITE_OWNER 0x00080000u
#endif
#ifndef SYNCHRONIZE
#define SYNCHRONIZE 0x00100000u
#endif
#ifndef STANDARD_RIGHTS_REQUIRED
#define STANDARD_RIGHTS_REQUIRED 0x000F0000u
#endif
#ifndef STANDARD_RIGHTS_READ
#define STANDARD_RIGHTS_READ READ_CONTROL
#endif
#ifndef STANDARD_RIGHTS_WRITE
#define STANDARD_RIGHTS_WRITE READ_CONTROL
#endif
#ifndef STANDARD_RIGHTS_EXECUTE
#define STANDARD_RIGHTS_EXECUTE READ_CONTROL
#endif
#ifndef STANDARD_RIGHTS_ALL
#define STANDARD_RIGHTS_ALL 0x001F0000u
#endif
#ifndef MAXIMUM_ALLOWED
#define MAXIMUM_ALLOWED 0x02000000u
#endif
#ifndef GENERIC_READ
#define GENERIC_READ 0x80000000u
#endif
#ifndef GENERIC_WRITE
#define GENERIC_WRITE 0x40000000u
#endif
#ifndef GENERIC_EXECUTE
#define GENERIC_EXECUTE 0x20000000u
#endif
#ifndef GENERIC_ALL
#define GENERIC_ALL 0x10000000u
#endif

// Key access rights (REGSAM).
#define KEY_QUERY_VALUE 0x0001u
#define KEY_SET_VALUE 0x0002u
#define KEY_CREATE_SUB_KEY 0x0004u
#define KEY_ENUMERATE_SUB_KEYS 0x0008u
#define KEY_NOTIFY 0x0010u
#define KEY_CREATE_LINK 0x0020u
#define KEY_WOW64_64KEY 0x0100u
#define KEY_WOW64_32KEY 0x0200u
#define KEY_WOW64_RES 0x0300u
#define KEY_READ ((STANDARD_RIGHTS_READ | KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS | KEY_NOTIFY) & ~SYNCHRONIZE)
#define KEY_WRITE ((STANDARD_RIGHTS_WRITE | KEY_SET_VALUE | KEY_CREATE_SUB_KEY) & ~SYNCHRONIZE)
#define KEY_EXECUTE (KEY_READ & ~SYNCHRONIZE)
#define KEY_ALL_ACCESS                                                                                     \
    ((STANDARD_RIGHTS_ALL | KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_ENUMERATE_SUB_KEYS | \
      KEY_NOTIFY | KEY_CREATE_LINK) &                                                                      \
     ~SYNCHRONIZE)
static_assert(KEY_READ == 0x20019u && KEY_WRITE == 0x20006u && KEY_ALL_ACCESS == 0xF003Fu);

// Value types.
#define REG_NONE 0u
#define REG_SZ 1u
#define REG_EXPAND_SZ 2u
#define REG_BINARY 3u
#define REG_DWORD 4u
#define REG_DWORD_LITTLE_ENDIAN 4u
#define REG_DWORD_BIG_ENDIAN 5u
#define REG_LINK 6u
#define REG_MULTI_SZ 7u
#define REG_RESOURCE_LIST 8u
#define REG_FULL_RESOURCE_DESCRIPTOR 9u
#define REG_RESOURCE_REQUIREMENTS_LIST 10u
#define REG_QWORD 11u
#define REG_QWORD_LITTLE_ENDIAN 11u

// Key options. Keys are kept on disk whatever is asked: volatile keys are stored like the others,
// links are not supported.
#define REG_OPTION_RESERVED 0x0000u
#define REG_OPTION_NON_VOLATILE 0x0000u
#define REG_OPTION_VOLATILE 0x0001u
#define REG_OPTION_CREATE_LINK 0x0002u
#define REG_OPTION_BACKUP_RESTORE 0x0004u
#define REG_OPTION_OPEN_LINK 0x0008u

// Dispositions of RegCreateKeyExW.
#define REG_CREATED_NEW_KEY 0x00000001u
#define REG_OPENED_EXISTING_KEY 0x00000002u

// The machine's root keys (these handles need no opening or closing).
#define HKEY_LOCAL_MACHINE ((HKEY)(ULONG_PTR)((LONG)0x80000002))
#define HKEY_USERS ((HKEY)(ULONG_PTR)((LONG)0x80000003))

// Completed by whichever header declares the security descriptors; the registry ignores it.
struct _SECURITY_ATTRIBUTES;

// Opens an existing key below hKey (several levels at once, '\' separated). A null or empty
// subKey opens hKey again. On failure *result is null.
LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR subKey, DWORD options, REGSAM desired, PHKEY result);
// Opens the key below hKey, creating it and any missing level between. Creation needs
// KEY_CREATE_SUB_KEY on hKey; it is all or nothing. disposition (optional) gets
// REG_CREATED_NEW_KEY or REG_OPENED_EXISTING_KEY. On failure *result is null.
LSTATUS RegCreateKeyExW(HKEY hKey, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass, DWORD options, REGSAM desired,
                        const struct _SECURITY_ATTRIBUTES* security, PHKEY result, LPDWORD disposition);
// Reads a value (null or empty name: the default value). With data null and size non-null it
// gives the size only; with a too small buffer it returns ERROR_MORE_DATA with the needed size
// in *size and leaves the buffer untouched. Needs KEY_QUERY_VALUE.
LSTATUS RegQueryValueExW(HKEY hKey, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD size);
// Stores a value with its type and raw bytes. Needs KEY_SET_VALUE.
LSTATUS RegSetValueExW(HKEY hKey, LPCWSTR valueName, DWORD reserved, DWORD type, const BYTE* data, DWORD size);
// Needs KEY_SET_VALUE; ERROR_FILE_NOT_FOUND when there is no such value.
LSTATUS RegDeleteValueW(HKEY hKey, LPCWSTR valueName);
// Deletes a key without subkeys (ERROR_ACCESS_DENIED when it has some), with its values. An empty
// subKey deletes hKey itself. Root keys cannot be deleted.
LSTATUS RegDeleteKeyW(HKEY hKey, LPCWSTR subKey);
// Deletes subKey with everything below it; a null subKey deletes everything below hKey and its
// values but keeps hKey. Needs DELETE, KEY_ENUMERATE_SUB_KEYS and KEY_QUERY_VALUE on hKey.
LSTATUS RegDeleteTreeW(HKEY hKey, LPCWSTR subKey);
// Subkeys in order of their case-folded names; *nameChars is in characters (in: capacity with
// the terminator, out: length without). ERROR_NO_MORE_ITEMS past the last one.
// Needs KEY_ENUMERATE_SUB_KEYS.
LSTATUS RegEnumKeyExW(HKEY hKey, DWORD index, LPWSTR name, LPDWORD nameChars, LPDWORD reserved, LPWSTR keyClass,
                      LPDWORD classChars, PFILETIME lastWriteTime);
// Values in the order they were first stored. Needs KEY_QUERY_VALUE.
LSTATUS RegEnumValueW(HKEY hKey, DWORD index, LPWSTR name, LPDWORD nameChars, LPDWORD reserved, LPDWORD type,
                      LPBYTE data, LPDWORD size);
LSTATUS RegCloseKey(HKEY hKey);
