// COM task memory, GUID text and the apartment calls (no apartments here: every call succeeds).
#include <cstdlib>
#include <cwctype>

#include "combaseapi.h"
#include "winbase.h"

void* CoTaskMemAlloc(SIZE_T cb) { return std::malloc(cb ? cb : 1); }
void* CoTaskMemRealloc(void* pv, SIZE_T cb) { return std::realloc(pv, cb ? cb : 1); }
void CoTaskMemFree(void* pv) { std::free(pv); }

HLOCAL LocalAlloc(UINT flags, SIZE_T bytes) {
    void* p = (flags & LMEM_ZEROINIT) ? std::calloc(1, bytes ? bytes : 1) : std::malloc(bytes ? bytes : 1);
    return p;
}
HLOCAL LocalFree(HLOCAL mem) {
    std::free(mem);
    return nullptr;
}

int StringFromGUID2(REFGUID g, LPWSTR out, int cchMax) {
    constexpr int kChars = 39;  // 38 characters and the terminating zero
    if (!out || cchMax < kChars) return 0;
    swprintf(out, size_t(cchMax), L"{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", unsigned(g.Data1),
             unsigned(g.Data2), unsigned(g.Data3), g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4],
             g.Data4[5], g.Data4[6], g.Data4[7]);
    return kChars;
}

HRESULT StringFromCLSID(REFCLSID rclsid, LPWSTR* out) {
    if (!out) return E_INVALIDARG;
    *out = static_cast<LPWSTR>(CoTaskMemAlloc(39 * sizeof(WCHAR)));
    if (!*out) return E_OUTOFMEMORY;
    StringFromGUID2(rclsid, *out, 39);
    return S_OK;
}
HRESULT StringFromIID(REFIID riid, LPWSTR* out) { return StringFromCLSID(riid, out); }

namespace {
bool ParseHex(const WCHAR* s, int n, uint32_t* v) {
    uint32_t r = 0;
    for (int i = 0; i < n; ++i) {
        const WCHAR c = s[i];
        uint32_t d;
        if (c >= L'0' && c <= L'9') d = uint32_t(c - L'0');
        else if (c >= L'a' && c <= L'f') d = uint32_t(c - L'a' + 10);
        else if (c >= L'A' && c <= L'F') d = uint32_t(c - L'A' + 10);
        else return false;
        r = (r << 4) | d;
    }
    *v = r;
    return true;
}
}  // namespace

HRESULT CLSIDFromString(LPCWSTR s, LPCLSID out) {
    if (!out) return E_INVALIDARG;
    if (!s || wcslen(s) != 38 || s[0] != L'{' || s[37] != L'}' || s[9] != L'-' || s[14] != L'-' || s[19] != L'-' ||
        s[24] != L'-')
        return CO_E_CLASSSTRING;
    GUID g{};
    uint32_t v = 0;
    if (!ParseHex(s + 1, 8, &v)) return CO_E_CLASSSTRING;
    g.Data1 = v;
    if (!ParseHex(s + 10, 4, &v)) return CO_E_CLASSSTRING;
    g.Data2 = uint16_t(v);
    if (!ParseHex(s + 15, 4, &v)) return CO_E_CLASSSTRING;
    g.Data3 = uint16_t(v);
    const int pos[8] = {20, 22, 25, 27, 29, 31, 33, 35};
    for (int i = 0; i < 8; ++i) {
        if (!ParseHex(s + pos[i], 2, &v)) return CO_E_CLASSSTRING;
        g.Data4[i] = uint8_t(v);
    }
    *out = g;
    return S_OK;
}
HRESULT IIDFromString(LPCWSTR s, LPIID out) { return CLSIDFromString(s, out); }

HRESULT CoInitializeEx(void*, DWORD) { return S_OK; }
void CoUninitialize() {}
