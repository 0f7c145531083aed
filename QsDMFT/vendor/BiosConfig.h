// BIOS groups: the notebook families, named by the BIOS vendor and a BIOS-id prefix of the BIOS
// version, and the 17 flags each group gives the transform (m_biosCustomFlags). The match and the
// feature configuration are operations of the transform (QsDMFT.h).
//
// The group table holds no rows yet: no BIOS matches a group.
#pragma once
#include <windows.h>

// One entry of a string list: text and its length in characters.
struct StringListEntry {
    const wchar_t* text;
    ULONGLONG length;
};

inline constexpr size_t kBiosCustomFlagCount = 17;

struct BiosGroup {
    UINT32 kind;                        // 0 or 1 take part in matching; 6 is skipped
    const StringListEntry* vendors;
    ULONGLONG vendorCount;
    const StringListEntry* prefixes;
    ULONGLONG prefixCount;
    BYTE flags[kBiosCustomFlagCount];   // in the order of m_biosCustomFlags
};

// Names of the flags of m_biosCustomFlags, in order.
extern const char* const kBiosCustomFlagNames[kBiosCustomFlagCount];

// The first group whose vendor list holds the vendor and whose prefix list a prefix of the
// version; null when none does or either text is null. Any thread.
const BiosGroup* FindBiosGroup(const wchar_t* biosVendor, const wchar_t* biosVersion);
