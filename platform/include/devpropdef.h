// Device property keys and property types of the Configuration Manager.
//
// Sizes of string properties are counted in bytes of WCHAR, which is 4 bytes here: a
// DEVPROP_TYPE_STRING of n characters takes (n + 1) * sizeof(WCHAR) bytes with its terminator, and a
// DEVPROP_TYPE_STRING_LIST takes the sum of (length + 1) over its strings plus one more terminator,
// times sizeof(WCHAR).
#pragma once
#include "guiddef.h"
#include "windef.h"

typedef ULONG DEVPROPTYPE, *PDEVPROPTYPE;

// Type modifiers.
#define DEVPROP_TYPEMOD_ARRAY 0x00001000u
#define DEVPROP_TYPEMOD_LIST 0x00002000u

// Base types.
#define DEVPROP_TYPE_EMPTY 0x00000000u
#define DEVPROP_TYPE_NULL 0x00000001u
#define DEVPROP_TYPE_SBYTE 0x00000002u
#define DEVPROP_TYPE_BYTE 0x00000003u
#define DEVPROP_TYPE_INT16 0x00000004u
#define DEVPROP_TYPE_UINT16 0x00000005u
#define DEVPROP_TYPE_INT32 0x00000006u
#define DEVPROP_TYPE_UINT32 0x00000007u
#define DEVPROP_TYPE_INT64 0x00000008u
#define DEVPROP_TYPE_UINT64 0x00000009u
#define DEVPROP_TYPE_FLOAT 0x0000000Au
#define DEVPROP_TYPE_DOUBLE 0x0000000Bu
#define DEVPROP_TYPE_DECIMAL 0x0000000Cu
#define DEVPROP_TYPE_GUID 0x0000000Du
#define DEVPROP_TYPE_CURRENCY 0x0000000Eu
#define DEVPROP_TYPE_DATE 0x0000000Fu
#define DEVPROP_TYPE_FILETIME 0x00000010u
#define DEVPROP_TYPE_BOOLEAN 0x00000011u
#define DEVPROP_TYPE_STRING 0x00000012u
#define DEVPROP_TYPE_STRING_LIST (DEVPROP_TYPE_STRING | DEVPROP_TYPEMOD_LIST)
#define DEVPROP_TYPE_SECURITY_DESCRIPTOR 0x00000013u
#define DEVPROP_TYPE_SECURITY_DESCRIPTOR_STRING 0x00000014u
#define DEVPROP_TYPE_DEVPROPKEY 0x00000015u
#define DEVPROP_TYPE_DEVPROPTYPE 0x00000016u
#define DEVPROP_TYPE_BINARY (DEVPROP_TYPE_BYTE | DEVPROP_TYPEMOD_ARRAY)
#define DEVPROP_TYPE_ERROR 0x00000017u
#define DEVPROP_TYPE_NTSTATUS 0x00000018u
#define DEVPROP_TYPE_STRING_INDIRECT 0x00000019u

#define MAX_DEVPROP_TYPE 0x00000019u
#define MAX_DEVPROP_TYPEMOD 0x00002000u
#define DEVPROP_MASK_TYPE 0x00000FFFu
#define DEVPROP_MASK_TYPEMOD 0x0000F000u

// A one-byte boolean: DEVPROP_TRUE is the byte 0xFF. Unsigned here, so that the byte compares equal
// to DEVPROP_TRUE whether it was read into a DEVPROP_BOOLEAN or a BYTE (CHAR's sign varies by CPU).
typedef BYTE DEVPROP_BOOLEAN, *PDEVPROP_BOOLEAN;
#define DEVPROP_TRUE ((DEVPROP_BOOLEAN)0xFF)
#define DEVPROP_FALSE ((DEVPROP_BOOLEAN)0)

typedef GUID DEVPROPGUID, *PDEVPROPGUID;
typedef ULONG DEVPROPID, *PDEVPROPID;

typedef struct _DEVPROPKEY {
    DEVPROPGUID fmtid;
    DEVPROPID pid;
} DEVPROPKEY, *PDEVPROPKEY;
static_assert(sizeof(DEVPROPKEY) == 20 && offsetof(DEVPROPKEY, pid) == 16);

#define DEVPROPID_FIRST_USABLE 2u

inline constexpr bool IsEqualDevPropKey(const DEVPROPKEY& a, const DEVPROPKEY& b) noexcept {
    return a.pid == b.pid && a.fmtid == b.fmtid;
}

// Defines an inline constexpr DEVPROPKEY, so a key declared in a header has one definition.
#define DEFINE_DEVPROPKEY(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8, pid) \
    inline constexpr DEVPROPKEY name = {{l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}}, pid}
