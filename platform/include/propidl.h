// PROPVARIANT: the tagged value that attribute stores, events and property calls carry, and the
// functions that initialise, copy and clear it. Memory owned by a PROPVARIANT (strings, GUIDs,
// byte vectors) is CoTaskMemAlloc'd; interface values hold one reference.
#pragma once
#include "combaseapi.h"
#include "unknwn.h"

typedef uint16_t VARTYPE;
typedef int16_t VARIANT_BOOL;
typedef LONG SCODE;
typedef double DATE;
#define VARIANT_TRUE ((VARIANT_BOOL)-1)
#define VARIANT_FALSE ((VARIANT_BOOL)0)

enum VARENUM : VARTYPE {
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_R4 = 4,
    VT_R8 = 5,
    VT_CY = 6,
    VT_DATE = 7,
    VT_BSTR = 8,
    VT_DISPATCH = 9,
    VT_ERROR = 10,
    VT_BOOL = 11,
    VT_VARIANT = 12,
    VT_UNKNOWN = 13,
    VT_DECIMAL = 14,
    VT_I1 = 16,
    VT_UI1 = 17,
    VT_UI2 = 18,
    VT_UI4 = 19,
    VT_I8 = 20,
    VT_UI8 = 21,
    VT_INT = 22,
    VT_UINT = 23,
    VT_VOID = 24,
    VT_HRESULT = 25,
    VT_LPSTR = 30,
    VT_LPWSTR = 31,
    VT_FILETIME = 64,
    VT_BLOB = 65,
    VT_CLSID = 72,
    VT_VECTOR = 0x1000,
    VT_ARRAY = 0x2000,
    VT_BYREF = 0x4000,
    VT_TYPEMASK = 0xFFF,
};

typedef struct tagBLOB {
    ULONG cbSize;
    BYTE* pBlobData;
} BLOB, *LPBLOB;

typedef struct tagCAUB {
    ULONG cElems;
    UCHAR* pElems;
} CAUB;

typedef struct tagPROPVARIANT {
    VARTYPE vt;
    WORD wReserved1;
    WORD wReserved2;
    WORD wReserved3;
    union {
        CHAR cVal;
        UCHAR bVal;
        SHORT iVal;
        USHORT uiVal;
        LONG lVal;
        ULONG ulVal;
        INT intVal;
        UINT uintVal;
        LARGE_INTEGER hVal;
        ULARGE_INTEGER uhVal;
        FLOAT fltVal;
        DOUBLE dblVal;
        VARIANT_BOOL boolVal;
        SCODE scode;
        DATE date;
        FILETIME filetime;
        CLSID* puuid;
        BLOB blob;
        LPSTR pszVal;
        LPWSTR pwszVal;
        IUnknown* punkVal;
        CAUB caub;
    };
} PROPVARIANT, *LPPROPVARIANT;
typedef const PROPVARIANT* REFPROPVARIANT_PTR;
typedef const PROPVARIANT& REFPROPVARIANT;
static_assert(sizeof(PROPVARIANT) == 24 && offsetof(PROPVARIANT, ulVal) == 8);
static_assert(offsetof(PROPVARIANT, caub.pElems) == 16 && offsetof(PROPVARIANT, blob.pBlobData) == 16);

#define DISP_E_BADVARTYPE _HRESULT_TYPEDEF_(0x80020008)
#define DISP_E_TYPEMISMATCH _HRESULT_TYPEDEF_(0x80020005)
#define STG_E_INVALIDPARAMETER _HRESULT_TYPEDEF_(0x80030057)

// Sets vt to VT_EMPTY; touches nothing else that needs freeing.
inline void PropVariantInit(PROPVARIANT* pvar) { memset(pvar, 0, sizeof(*pvar)); }
// Frees what the value owns and leaves VT_EMPTY. Supported: the scalar types, VT_LPWSTR, VT_LPSTR,
// VT_CLSID, VT_BLOB, VT_VECTOR|VT_UI1, VT_UNKNOWN. Another type gives DISP_E_BADVARTYPE and the
// value is left as it was.
HRESULT PropVariantClear(PROPVARIANT* pvar);
// Deep copy into an uninitialised destination (its old content is not freed); same types as
// PropVariantClear. E_OUTOFMEMORY leaves pvarDest VT_EMPTY.
HRESULT PropVariantCopy(PROPVARIANT* pvarDest, const PROPVARIANT* pvarSrc);
