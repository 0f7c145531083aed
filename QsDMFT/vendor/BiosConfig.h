// BIOS groups: the notebook families, named by the BIOS vendor and a BIOS-id prefix of the BIOS
// version, and the 17 flags each group gives the transform (m_biosCustomFlags). The match and the
// feature configuration are operations of the transform (QsDMFT.h); the data is in BiosTables.h.
// Letters compare without case only for a to z (both sides upper-cased); other characters
// compare as they are.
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

// Indices of m_biosCustomFlags.
inline constexpr size_t kBiosFlagBIOSBlack = 0;
inline constexpr size_t kBiosFlagBIOSBlack2 = 1;
inline constexpr size_t kBiosFlagAIOBIOSAI = 2;
inline constexpr size_t kBiosFlagBypassZRH = 3;
inline constexpr size_t kBiosFlagFix848 = 4;
inline constexpr size_t kBiosFlagDisable848Update2D = 5;
inline constexpr size_t kBiosFlagHWDecoderBlack = 6;
inline constexpr size_t kBiosFlagAIBlack = 7;
inline constexpr size_t kBiosFlagTNRBlack = 8;

// Names of the flags of m_biosCustomFlags, in order.
extern const char* const kBiosCustomFlagNames[kBiosCustomFlagCount];

// False when the lengths differ; true when both are 0; else whether the first lenA characters of
// a and b are equal.
bool MatchStringListNoCase(const wchar_t* a, ULONGLONG lenA, const wchar_t* b, ULONGLONG lenB);
// Whether an entry of non-zero length, not longer than the version, is a prefix of it; the walk
// stops at the first. False for a null list, no entries or a null version.
bool MatchPrefixList(const StringListEntry* list, ULONGLONG count, const wchar_t* version);
// The first matching entry of the prefix walk above, or -1.
LONGLONG FindPrefixInList(const StringListEntry* list, ULONGLONG count, const wchar_t* version);
// Whether the vendor equals an entry as a whole text. False when any argument is null or zero.
bool MatchVendorList(const wchar_t* vendor, const StringListEntry* list, ULONGLONG count);
// The entries joined by "," into destination (1024 characters, terminated); an entry that does not
// fit is cut and joining stops. Returns the characters written.
inline constexpr size_t kJoinedListChars = 1024;
size_t JoinStringList(const StringListEntry* list, ULONGLONG count, wchar_t (&destination)[kJoinedListChars]);

// The first group whose vendor list holds the vendor and whose prefix list a prefix of the
// version; null when none does or either text is null. Any thread.
const BiosGroup* FindBiosGroup(const wchar_t* biosVendor, const wchar_t* biosVersion);
