// GUID and its comparison. DEFINE_GUID yields an inline constexpr object, so a GUID declared in a
// header has one definition in every program.
#pragma once
#include <type_traits>

#include "windef.h"

typedef struct _GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
} GUID;
static_assert(sizeof(GUID) == 16);

typedef GUID IID;
typedef GUID CLSID;
typedef GUID* LPGUID;
typedef const GUID* LPCGUID;
typedef IID* LPIID;
typedef CLSID* LPCLSID;
typedef const GUID& REFGUID;
typedef const IID& REFIID;
typedef const CLSID& REFCLSID;

inline constexpr bool operator==(const GUID& a, const GUID& b) noexcept {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
    for (int i = 0; i < 8; ++i)
        if (a.Data4[i] != b.Data4[i]) return false;
    return true;
}
inline constexpr bool operator!=(const GUID& a, const GUID& b) noexcept { return !(a == b); }
// Strict order for ordered containers (by bytes of the fields, most significant first).
inline constexpr bool operator<(const GUID& a, const GUID& b) noexcept {
    if (a.Data1 != b.Data1) return a.Data1 < b.Data1;
    if (a.Data2 != b.Data2) return a.Data2 < b.Data2;
    if (a.Data3 != b.Data3) return a.Data3 < b.Data3;
    for (int i = 0; i < 8; ++i)
        if (a.Data4[i] != b.Data4[i]) return a.Data4[i] < b.Data4[i];
    return false;
}
inline constexpr BOOL IsEqualGUID(const GUID& a, const GUID& b) noexcept { return a == b; }
#define IsEqualIID(a, b) IsEqualGUID(a, b)
#define IsEqualCLSID(a, b) IsEqualGUID(a, b)
#define InlineIsEqualGUID(a, b) IsEqualGUID(a, b)

#define DEFINE_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
    inline constexpr GUID name = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}}

inline constexpr GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
#define IID_NULL GUID_NULL
#define CLSID_NULL GUID_NULL

namespace plat {
// Parses "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" (no braces) at compile time.
constexpr uint32_t HexDigit(char c) {
    return (c >= '0' && c <= '9') ? uint32_t(c - '0')
         : (c >= 'a' && c <= 'f') ? uint32_t(c - 'a' + 10)
         : (c >= 'A' && c <= 'F') ? uint32_t(c - 'A' + 10)
         : throw "bad hex digit in GUID";
}
constexpr uint32_t HexField(const char* s, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 4) | HexDigit(s[i]);
    return v;
}
constexpr GUID ParseGuid(const char (&s)[37]) {
    if (s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-') throw "bad GUID text";
    GUID g{HexField(s, 8), uint16_t(HexField(s + 9, 4)), uint16_t(HexField(s + 14, 4)), {}};
    g.Data4[0] = uint8_t(HexField(s + 19, 2));
    g.Data4[1] = uint8_t(HexField(s + 21, 2));
    for (int i = 0; i < 6; ++i) g.Data4[2 + i] = uint8_t(HexField(s + 24 + 2 * i, 2));
    return g;
}

// Interface identifiers: UuidOf<I>::value is specialised by MIDL_INTERFACE_UUID.
template <class T>
struct UuidOf;
}  // namespace plat

// Declares the IID of an interface type declared just before, so __uuidof(I) works.
#define PLAT_DECLARE_UUID(type, text)                                  \
    template <>                                                       \
    struct plat::UuidOf<type> {                                       \
        static constexpr GUID value = ::plat::ParseGuid(text);        \
    }
#define __uuidof(type) (::plat::UuidOf<std::remove_cv_t<type>>::value)
