// Base types of the platform, with the widths of the Windows ABI (LLP64): DWORD, ULONG and LONG
// are 32-bit; C long is 64-bit here and is never used for them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <cwchar>

// Maps the Windows type names to standard types of fixed or pointer width, so code written for
// Windows compiles here with the same integer sizes. Calling-convention and annotation macros
// expand to nothing, and small helpers split, join, count and clear values. The assertions at the
// end stop the build if a width or record size changes.
typedef int32_t BOOL;
typedef uint8_t BYTE;
// One byte against the four of BOOL, so a BOOLEAN must not be passed by address as a BOOL.
typedef uint8_t BOOLEAN;
typedef uint8_t UCHAR;
typedef uint8_t UINT8;
typedef int8_t INT8;
typedef char CHAR;
typedef int16_t SHORT;
typedef uint16_t USHORT;
typedef uint16_t WORD;
typedef uint16_t UINT16;
typedef int16_t INT16;
typedef int32_t INT;
typedef int32_t INT32;
typedef uint32_t UINT;
typedef uint32_t UINT32;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef uint32_t DWORD;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
typedef int64_t INT64;
typedef uint64_t UINT64;
typedef uint64_t DWORD64;
typedef uint64_t QWORD;
typedef intptr_t INT_PTR;
typedef uintptr_t UINT_PTR;
typedef intptr_t LONG_PTR;
typedef uintptr_t ULONG_PTR;
typedef uintptr_t DWORD_PTR;
typedef size_t SIZE_T;
typedef ptrdiff_t SSIZE_T;
typedef float FLOAT;
typedef double DOUBLE;
// Four bytes wide here, so buffer sizes in bytes must be computed with sizeof(WCHAR), not with a
// fixed 2.
typedef wchar_t WCHAR;
typedef void VOID;
typedef void* PVOID;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef BYTE* PBYTE;
typedef BYTE* LPBYTE;
typedef DWORD* PDWORD;
typedef DWORD* LPDWORD;
typedef ULONG* PULONG;
typedef LONG* PLONG;
typedef LONG* LPLONG;
typedef BOOL* PBOOL;
typedef BOOL* LPBOOL;
typedef UINT32* PUINT32;
typedef ULONGLONG* PULONGLONG;
typedef char* LPSTR;
typedef const char* LPCSTR;
typedef const char* PCSTR;
typedef char* PSTR;
typedef WCHAR* LPWSTR;
typedef WCHAR* PWSTR;
typedef const WCHAR* LPCWSTR;
typedef const WCHAR* PCWSTR;
typedef WCHAR* BSTR;
// Signed, so a code with the top bit set, such as 0x80004005, is negative and counts as a failure.
typedef int32_t HRESULT;
typedef int32_t NTSTATUS;
typedef LONG LSTATUS;
typedef DWORD LCID;
typedef ULONG_PTR HCRYPTPROV;

typedef void* HANDLE;
typedef HANDLE* PHANDLE;
typedef HANDLE* LPHANDLE;
// Pointers to distinct incomplete structs: the compiler rejects an HWND where an HKEY is expected,
// while HANDLE, a void*, accepts either.
typedef struct HINSTANCE__* HINSTANCE;
typedef HINSTANCE HMODULE;
typedef struct HWND__* HWND;
typedef struct HKEY__* HKEY;
typedef HKEY* PHKEY;
typedef HANDLE HDEVNOTIFY;
typedef HANDLE HPOWERNOTIFY;
typedef UINT_PTR WPARAM;
typedef LONG_PTR LPARAM;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
#define CONST const
#define WINAPI
#define CALLBACK
#define APIENTRY
#define STDAPICALLTYPE
#define STDMETHODCALLTYPE
#define __stdcall
#define __cdecl
#define FAR
#define NEAR
#define IN
#define OUT
#define OPTIONAL
#define _In_
#define _In_opt_
#define _Out_
#define _Out_opt_
#define _Inout_
#define _Inout_opt_
#define _Outptr_
#define _Outptr_opt_
#define _COM_Outptr_
#define _COM_Outptr_opt_
#define _In_reads_(x)
#define _In_reads_bytes_(x)
#define _Out_writes_(x)
#define _Out_writes_bytes_(x)
#define _Out_writes_bytes_opt_(x)
#define _Out_writes_opt_(x)
#define _Inout_updates_bytes_(x)
#define _Inout_updates_bytes_opt_(x)
#define _Field_size_(x)
#define _Field_size_bytes_(x)
#define UNREFERENCED_PARAMETER(p) ((void)(p))

// All bits set and therefore not null, so a null test does not catch it.
#define INVALID_HANDLE_VALUE ((HANDLE)(LONG_PTR)-1)
#define MAX_PATH 260
#define INFINITE 0xFFFFFFFFu

#ifndef ARRAYSIZE
// Taking the array by reference deduces N and makes a plain pointer fail to compile. The result
// counts elements: WCHAR[128] gives 128, not its 512 bytes.
template <typename T, size_t N>
constexpr size_t qs_arraysize_helper(T (&)[N]) noexcept { return N; }
#define ARRAYSIZE(a) (::qs_arraysize_helper(a))
#endif
#ifndef _countof
#define _countof(a) ARRAYSIZE(a)
#endif

// The first argument is the low byte: MAKEWORD(0x34, 0x12) is 0x1234.
#define MAKEWORD(a, b) ((WORD)(((BYTE)(a)) | ((WORD)((BYTE)(b))) << 8))
// The high half is widened to DWORD before the shift, so 0x8000 and above do not overflow a signed
// int; the resulting LONG is then negative.
#define MAKELONG(a, b) ((LONG)(((WORD)(a)) | ((DWORD)((WORD)(b))) << 16))
#define LOWORD(l) ((WORD)(((DWORD)(l)) & 0xffff))
#define HIWORD(l) ((WORD)((((DWORD)(l)) >> 16) & 0xffff))
#define LOBYTE(w) ((BYTE)(((DWORD)(w)) & 0xff))
#define HIBYTE(w) ((BYTE)((((DWORD)(w)) >> 8) & 0xff))

#define ZeroMemory(d, n) memset((d), 0, (n))
#define CopyMemory(d, s, n) memcpy((d), (s), (n))
#define MoveMemory(d, s, n) memmove((d), (s), (n))
// Length comes before value, the reverse of memset.
#define FillMemory(d, n, v) memset((d), (v), (n))
#define SecureZeroMemory(d, n) memset((d), 0, (n))

typedef struct tagRECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
} RECT, *PRECT, *LPRECT;
typedef const RECT* LPCRECT;

typedef struct tagPOINT {
    LONG x;
    LONG y;
} POINT, *PPOINT;

typedef struct tagSIZE {
    LONG cx;
    LONG cy;
} SIZE, *PSIZE;

// Aligned to 4 bytes only, so join the halves through ULARGE_INTEGER rather than casting the
// pointer to a 64-bit one.
typedef struct _FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
} FILETIME, *PFILETIME, *LPFILETIME;

// The day of the week sits between month and day, which matters for positional initialisers.
typedef struct _SYSTEMTIME {
    WORD wYear;
    WORD wMonth;
    WORD wDayOfWeek;
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
} SYSTEMTIME, *PSYSTEMTIME, *LPSYSTEMTIME;

// On a little-endian machine a QuadPart of 0x100000002 reads as HighPart 1 and LowPart 2. The
// halves are reached through u.
typedef union _LARGE_INTEGER {
    struct {
        DWORD LowPart;
        LONG HighPart;
    } u;
    LONGLONG QuadPart;
} LARGE_INTEGER, *PLARGE_INTEGER;

typedef union _ULARGE_INTEGER {
    struct {
        DWORD LowPart;
        DWORD HighPart;
    } u;
    ULONGLONG QuadPart;
} ULARGE_INTEGER, *PULARGE_INTEGER;

typedef struct _LUID {
    DWORD LowPart;
    LONG HighPart;
} LUID, *PLUID;

static_assert(sizeof(DWORD) == 4 && sizeof(LONG) == 4 && sizeof(HRESULT) == 4);
static_assert(sizeof(ULONGLONG) == 8 && sizeof(RECT) == 16 && sizeof(FILETIME) == 8);
static_assert(sizeof(SYSTEMTIME) == 16 && sizeof(LARGE_INTEGER) == 8 && sizeof(LUID) == 8);
