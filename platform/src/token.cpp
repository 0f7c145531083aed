// The process token: the user SID the process runs as, taken from a setting, and its text form.
#include <cstdio>
#include <mutex>
#include <string_view>
#include <vector>

#include "errhandlingapi.h"
#include "plat/config.h"
#include "plat/sync.h"
#include "plat/token.h"
#include "processthreadsapi.h"
#include "sddl.h"

namespace {

constexpr const char* kDefaultSid = "S-1-5-19";  // LocalService
constexpr int kSteps = 4;

// A token in the process handle table (closed with CloseHandle like any kernel object).
class Token final : public plat::KernelObject {
public:
    Token(DWORD access, std::vector<BYTE> sid) : m_access(access), m_sid(std::move(sid)) {}
    const DWORD m_access;
    const std::vector<BYTE> m_sid;  // binary SID
};

struct TokenState {
    std::mutex mu;
    std::string sidOverride;
    DWORD failures[kSteps] = {};
};

TokenState& T() {
    static TokenState* state = new TokenState();  // never destroyed: used until the process ends
    return *state;
}

// The injected failure of a step, or 0.
DWORD Failure(plat::TokenStep step) {
    TokenState& t = T();
    std::lock_guard lock(t.mu);
    return t.failures[int(step)];
}

BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// Decimal digits, or 0x and hexadecimal digits, the whole text, at most max.
bool ParseNumber(std::string_view s, unsigned long long max, unsigned long long* v) {
    int base = 10;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
    }
    if (s.empty() || s.size() > 20) return false;
    unsigned long long r = 0;
    for (char c : s) {
        int d = (c >= '0' && c <= '9') ? c - '0' : (base == 16 && c >= 'a' && c <= 'f') ? c - 'a' + 10
                : (base == 16 && c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
        if (d < 0 || r > (max - unsigned(d)) / unsigned(base)) return false;
        r = r * unsigned(base) + unsigned(d);
    }
    *v = r;
    return true;
}

// "S-1-5-21-..." to a binary SID; false for malformed text.
bool ParseSid(const std::string& text, std::vector<BYTE>* out) {
    std::vector<std::string_view> parts;
    std::string_view rest(text);
    while (true) {
        const size_t dash = rest.find('-');
        parts.push_back(rest.substr(0, dash));
        if (dash == std::string_view::npos) break;
        rest.remove_prefix(dash + 1);
    }
    unsigned long long revision = 0, authority = 0;
    if (parts.size() < 3 || parts.size() > 3 + SID_MAX_SUB_AUTHORITIES || (parts[0] != "S" && parts[0] != "s") ||
        !ParseNumber(parts[1], 0xFF, &revision) || revision != SID_REVISION ||
        !ParseNumber(parts[2], 0xFFFFFFFFFFFFull, &authority))
        return false;
    const size_t count = parts.size() - 3;
    out->assign(8 + 4 * count, 0);
    auto* sid = reinterpret_cast<SID*>(out->data());
    sid->Revision = BYTE(revision);
    sid->SubAuthorityCount = BYTE(count);
    for (int i = 0; i < 6; ++i) sid->IdentifierAuthority.Value[i] = BYTE(authority >> (8 * (5 - i)));
    for (size_t i = 0; i < count; ++i) {
        unsigned long long v = 0;
        if (!ParseNumber(parts[3 + i], 0xFFFFFFFFull, &v)) return false;
        const DWORD d = DWORD(v);
        std::memcpy(out->data() + 8 + 4 * i, &d, 4);
    }
    return true;
}

std::string SidText(PSID psid) {
    const auto* sid = static_cast<const SID*>(psid);
    unsigned long long authority = 0;
    for (int i = 0; i < 6; ++i) authority = (authority << 8) | sid->IdentifierAuthority.Value[i];
    char part[32];
    // Authorities of 32 bits or more are written in hexadecimal, as the text form has them.
    if (authority >> 32)
        std::snprintf(part, sizeof part, "S-%u-0x%012llX", unsigned(sid->Revision), authority);
    else
        std::snprintf(part, sizeof part, "S-%u-%llu", unsigned(sid->Revision), authority);
    std::string text = part;
    const auto* subs = reinterpret_cast<const BYTE*>(sid) + 8;
    for (int i = 0; i < sid->SubAuthorityCount; ++i) {
        DWORD v;
        std::memcpy(&v, subs + 4 * i, 4);
        text += '-';
        text += std::to_string(v);
    }
    return text;
}

}  // namespace

namespace plat {

std::string ProcessSid() {
    {
        TokenState& t = T();
        std::lock_guard lock(t.mu);
        if (!t.sidOverride.empty()) return t.sidOverride;
    }
    return Setting("QSDMFT_PROCESS_SID", kDefaultSid);
}

void SetProcessSid(const std::string& sid) {
    TokenState& t = T();
    std::lock_guard lock(t.mu);
    t.sidOverride = sid;
}

void FailTokenStep(TokenStep step, DWORD error) {
    TokenState& t = T();
    std::lock_guard lock(t.mu);
    t.failures[int(step)] = error;
}

void ResetTokenHooks() {
    TokenState& t = T();
    std::lock_guard lock(t.mu);
    t.sidOverride.clear();
    for (DWORD& f : t.failures) f = 0;
}

}  // namespace plat

BOOL IsValidSid(PSID psid) {
    if (!psid) return FALSE;
    const auto* sid = static_cast<const SID*>(psid);
    return sid->Revision == SID_REVISION && sid->SubAuthorityCount <= SID_MAX_SUB_AUTHORITIES;
}

DWORD GetLengthSid(PSID psid) {
    return IsValidSid(psid) ? DWORD(8 + 4 * static_cast<const SID*>(psid)->SubAuthorityCount) : 0;
}

BOOL EqualSid(PSID sid1, PSID sid2) {
    SetLastError(ERROR_SUCCESS);
    if (!IsValidSid(sid1) || !IsValidSid(sid2)) return FALSE;
    const DWORD length = GetLengthSid(sid1);
    return length == GetLengthSid(sid2) && std::memcmp(sid1, sid2, length) == 0 ? TRUE : FALSE;
}

BOOL OpenProcessToken(HANDLE process, DWORD desiredAccess, PHANDLE token) {
    if (!token) return Fail(ERROR_INVALID_PARAMETER);
    *token = nullptr;
    if (const DWORD e = Failure(plat::TokenStep::kOpen)) return Fail(e);
    if (process != GetCurrentProcess()) return Fail(ERROR_INVALID_HANDLE);
    std::vector<BYTE> sid;
    if (!ParseSid(plat::ProcessSid(), &sid)) return Fail(ERROR_INVALID_PARAMETER);
    *token = plat::InsertHandle(std::make_shared<Token>(desiredAccess, std::move(sid)));
    return *token ? TRUE : FALSE;
}

BOOL GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS infoClass, LPVOID info, DWORD infoLength,
                         PDWORD returnLength) {
    if (!returnLength) return Fail(ERROR_INVALID_PARAMETER);
    const auto object = plat::LookupHandleAs<Token>(token);
    if (!object) return Fail(ERROR_INVALID_HANDLE);
    if (!(object->m_access & TOKEN_QUERY)) return Fail(ERROR_ACCESS_DENIED);
    const std::vector<BYTE>& sid = object->m_sid;
    if (infoClass != TokenUser) return Fail(ERROR_INVALID_PARAMETER);
    const DWORD needed = DWORD(sizeof(TOKEN_USER) + sid.size());
    if (!info || infoLength < needed) {
        if (const DWORD e = Failure(plat::TokenStep::kSizeQuery)) return Fail(e);
        *returnLength = needed;
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    if (const DWORD e = Failure(plat::TokenStep::kQuery)) return Fail(e);
    auto* user = static_cast<TOKEN_USER*>(info);
    BYTE* sidAt = static_cast<BYTE*>(info) + sizeof(TOKEN_USER);
    std::memcpy(sidAt, sid.data(), sid.size());
    user->User.Sid = sidAt;
    user->User.Attributes = 0;
    *returnLength = needed;
    return TRUE;
}

BOOL ConvertSidToStringSidA(PSID sid, LPSTR* stringSid) {
    if (!stringSid) return Fail(ERROR_INVALID_PARAMETER);
    *stringSid = nullptr;
    if (const DWORD e = Failure(plat::TokenStep::kConvert)) return Fail(e);
    if (!IsValidSid(sid)) return Fail(ERROR_INVALID_PARAMETER);
    const std::string text = SidText(sid);
    auto* out = static_cast<LPSTR>(LocalAlloc(LMEM_FIXED, text.size() + 1));
    if (!out) return Fail(ERROR_NOT_ENOUGH_MEMORY);
    std::memcpy(out, text.c_str(), text.size() + 1);
    *stringSid = out;
    return TRUE;
}

BOOL ConvertSidToStringSidW(PSID sid, LPWSTR* stringSid) {
    if (!stringSid) return Fail(ERROR_INVALID_PARAMETER);
    *stringSid = nullptr;
    if (const DWORD e = Failure(plat::TokenStep::kConvert)) return Fail(e);
    if (!IsValidSid(sid)) return Fail(ERROR_INVALID_PARAMETER);
    const std::string text = SidText(sid);
    auto* out = static_cast<LPWSTR>(LocalAlloc(LMEM_FIXED, (text.size() + 1) * sizeof(WCHAR)));
    if (!out) return Fail(ERROR_NOT_ENOUGH_MEMORY);
    for (size_t i = 0; i <= text.size(); ++i) out[i] = WCHAR(uint8_t(text[i]));
    *stringSid = out;
    return TRUE;
}
