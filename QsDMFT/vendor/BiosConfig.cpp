// BIOS groups and the BIOS feature configuration (see BiosConfig.h; data in BiosTables.h).
#include "vendor/BiosConfig.h"

#include <cstring>
#include <cwchar>

#include "QsDMFT.h"
#include "common/RegistryHelpers.h"
#include "common/SystemInfo.h"
#include "common/TraceLog.h"
#include "vendor/BiosTables.h"

static_assert(sizeof(CQsDMFT::m_biosCustomFlags) == kBiosCustomFlagCount);
static_assert(std::size(BiosGroupTable) == 10);
static_assert(std::size(kBiosIdLists) == 32);

const char* const kBiosCustomFlagNames[kBiosCustomFlagCount] = {
    "supportBIOSBlack",      "supportBIOSBlack2",    "supportAIOBIOSAI",  "bypassZRH",
    "fix848_480",            "disable848_480_Update2DBuffer", "supportHWDecoderBlack", "supportAIBlack",
    "supportTNRBlack",       "rotate90Mode1",        "rotate180Mode1",    "supportAIOPrivacy",
    "disableTouchAE",        "supportDouble",        "supportSerialProcess", "supportQvxWorkQueue",
    "supportHLKFix",
};

namespace {

constexpr wchar_t kKvtrKey[] = L"SOFTWARE\\KVTR\\CameraModuleSetting";
constexpr wchar_t kDisplayEnumKey[] = L"SYSTEM\\CurrentControlSet\\Enum\\DISPLAY";
constexpr wchar_t kCameraEnumKey[] = L"SYSTEM\\CurrentControlSet\\Enum\\Camera";
constexpr DWORD kLastBuildWithoutPrivacy = 16299;

// ASCII-only upper case: a to z become A to Z, every other character stays.
constexpr wchar_t UpperAscii(wchar_t c) { return (c >= L'a' && c <= L'z') ? wchar_t(c - L'a' + L'A') : c; }

bool EqualsNoCase(const wchar_t* a, const wchar_t* b) {
    for (; *a && *b; ++a, ++b)
        if (UpperAscii(*a) != UpperAscii(*b)) return false;
    return *a == *b;
}

// Numbered trace records of the configuration (flag 0x80).
template <class... Args>
void Record(USHORT number, const Args&... args) {
    SendTraceMessage(QsTraceRecordGuid, number, TRACE_FLAG_CONFIG, TRACE_LEVEL_INFORMATION, args...);
}
void RecordList(USHORT number, const StringListEntry* list, ULONGLONG count) {
    if (!IsTraceEnabled(TRACE_FLAG_CONFIG, TRACE_LEVEL_INFORMATION)) return;
    wchar_t joined[kJoinedListChars];
    (void)JoinStringList(list, count, joined);
    Record(number, static_cast<const wchar_t*>(joined));
}

// The version cut after k characters equals one entry (a shorter version cannot).
bool FirstCharsEqual(const wchar_t* version, const StringListEntry& entry, size_t k) {
    if (!version || wcsnlen(version, k) < k) return false;
    return MatchStringListNoCase(entry.text, entry.length, version, k);
}

}  // namespace

bool MatchStringListNoCase(const wchar_t* a, ULONGLONG lenA, const wchar_t* b, ULONGLONG lenB) {
    if (lenA != lenB) return false;
    if (lenA == 0) return true;
    if (!a || !b) return false;
    for (ULONGLONG i = 0; i < lenA; ++i)
        if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
    return true;
}

LONGLONG FindPrefixInList(const StringListEntry* list, ULONGLONG count, const wchar_t* version) {
    if (!list || count == 0 || !version) return -1;
    // The versions come from 260-character buffers; the length is never taken past that.
    const ULONGLONG n = wcsnlen(version, MAX_PATH);
    for (ULONGLONG i = 0; i < count; ++i) {
        const StringListEntry& e = list[i];
        if (e.length == 0 || e.length > n || !e.text) continue;
        if (MatchStringListNoCase(e.text, e.length, version, e.length)) return LONGLONG(i);
    }
    return -1;
}

bool MatchPrefixList(const StringListEntry* list, ULONGLONG count, const wchar_t* version) {
    return FindPrefixInList(list, count, version) >= 0;
}

bool MatchVendorList(const wchar_t* vendor, const StringListEntry* list, ULONGLONG count) {
    if (!vendor || !list || count == 0) return false;
    for (ULONGLONG i = 0; i < count; ++i)
        if (list[i].text && EqualsNoCase(vendor, list[i].text)) return true;
    return false;
}

size_t JoinStringList(const StringListEntry* list, ULONGLONG count, wchar_t (&destination)[kJoinedListChars]) {
    size_t written = 0;
    destination[0] = L'\0';
    if (!list) return 0;
    constexpr size_t kLimit = kJoinedListChars - 1;
    for (ULONGLONG i = 0; i < count && written < kLimit; ++i) {
        if (i > 0) destination[written++] = L',';
        const size_t room = kLimit - written;
        const size_t length = list[i].text ? size_t(list[i].length) : 0;
        const size_t take = length < room ? length : room;
        wmemcpy(destination + written, list[i].text, take);
        written += take;
        if (take < length) break;
    }
    destination[written] = L'\0';
    return written;
}

const BiosGroup* FindBiosGroup(const wchar_t* biosVendor, const wchar_t* biosVersion) {
    if (!biosVendor || !biosVersion) return nullptr;
    for (const BiosGroup& group : BiosGroupTable) {
        if (group.kind == kBiosGroupSkippedKind) continue;
        if (MatchVendorList(biosVendor, group.vendors, group.vendorCount) &&
            MatchPrefixList(group.prefixes, group.prefixCount, biosVersion))
            return &group;
    }
    return nullptr;
}

void CQsDMFT::InitBiosCustomization(const BiosGroup* group) {
    if (!group) return;
    wchar_t joined[kJoinedListChars];
    (void)JoinStringList(group->prefixes, group->prefixCount, joined);
    LogFunctionInfo("CQsDMFT::InitBiosCustomization", __LINE__, "Match BIOS Group:%d, BIOS List: {%ls}\n",
                    int(group->kind), joined);
    std::memcpy(m_biosCustomFlags, group->flags, kBiosCustomFlagCount);
}

void CQsDMFT::DumpBiosCustomFlags() {
    FunctionTraceScope trace("CQsDMFT::DumpBiosCustomFlags");
    for (size_t i = 0; i < kBiosCustomFlagCount; ++i)
        if (m_biosCustomFlags[i]) LogInfo("%s=true\n", kBiosCustomFlagNames[i]);
}

// "PrivacyMode" and "PrivacyState" as the privacy handling expects them: 1 gives (1, 0), 2 gives
// (2, 0), 3 gives (3, 1), another value (0, 0), an absent one (2, 0).
static void NormalisePrivacyMode(HKEY key) {
    DWORD mode = 0;
    DWORD state = 0;
    if (!(key && ReadRegistryWord(key, L"PrivacyMode", &mode))) {
        mode = 2;
    } else if (mode == 3) {
        state = 1;
    } else if (mode != 1 && mode != 2) {
        mode = 0;
    }
    WriterRegistryWord(key, L"PrivacyMode", mode);
    WriterRegistryWord(key, L"PrivacyState", state);
}

void CQsDMFT::InitBiosFeatureConfig(const wchar_t* biosVendor, wchar_t* biosVersion) {
    FunctionTraceScope trace("CQsDMFT::InitBiosFeatureConfig");
    const HKEY key = m_hPropertyKey;
    m_dwPrivacyType = 1;
    DWORD newMode = 0, glu = 0;
    if (key && ReadRegistryWord(key, L"DebugGLUNewMode", &newMode))
        LogInfo("Enable DebugGLUNewMode\n");
    else
        newMode = 0;
    if (key && ReadRegistryWord(key, L"DebugGLU", &glu))
        LogInfo("Enable DebugGLU\n");
    else
        glu = 0;

    if (glu == 1 || newMode == 1) {
        if (newMode == 1) m_bKDVMode = 1;
        WriterRegistryWord(key, L"PrivacyStatus", 0);
        NormalisePrivacyMode(key);
        if (!m_bKDVMode) {
            WriterRegistryWord(key, L"PrivacyMode", 2);
            WriterRegistryWord(key, L"PrivacyState", 0);
        }
        m_bPrivacyStatusSupport = 1;
        WriterRegistryWord(key, L"PrivacyStatus", 1);
        Record(105, DWORD(m_bPrivacyStatusSupport));
        return;
    }

    if (m_dwOSBuild <= kLastBuildWithoutPrivacy) {
        Record(106);
        return;
    }
    WriterRegistryWord(key, L"PrivacyStatus", 0);
    NormalisePrivacyMode(key);
    if (biosVersion)
        for (size_t i = 0; i < MAX_PATH && biosVersion[i]; ++i) biosVersion[i] = UpperAscii(biosVersion[i]);

    if (IsModuleInList(kCoverDetectionModules, m_dwVID, m_dwPID)) {
        Record(107);
        m_dwPrivacyImage = 2;
        m_dwPrivacyType = 4;
    }
    if (biosVendor) {
        if (MatchVendorList(biosVendor, kNotebookVendors, std::size(kNotebookVendors))) {
            switch (GetPrivacyTypeFromSMBIOSType11Strings()) {
            case 1: m_dwPrivacyType = 0; break;
            case 2:
                m_dwPrivacyType = 3;
                m_dwPrivacyImage = 2;
                break;
            case 3:
            case 4:
                m_dwPrivacyType = 4;
                m_dwPrivacyImage = 2;
                break;
            default: break;
            }
            WalkBiosIdLists(biosVendor, biosVersion);
        }
        // Lists 33 and 34 belong to the second and third vendor names; any other vendor matches
        // neither.
        if (EqualsNoCase(biosVendor, kNotebookVendors[1].text)) ApplyBiosIdList(kBiosIdList33, biosVersion);
        if (EqualsNoCase(biosVendor, kNotebookVendors[2].text)) ApplyBiosIdList(kBiosIdList34, biosVersion);
    }
    if (kBiosPrivacyShutterModule.Matches(m_dwVID, m_dwPID)) m_bBiosPrivacyShutter = 1;

    HKEY kvtr = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKvtrKey, 0, KEY_READ, &kvtr) == ERROR_SUCCESS) {
        Record(178);
        DWORD mode = 0;
        if (ReadRegistryWord(kvtr, L"PrivacyMode", &mode)) {
            Record(179, DWORD(mode));
            if (mode == 3 || mode == 4) {
                m_dwPrivacyType = mode == 3 ? 5 : 6;
                m_dwPrivacyImage = 9;
                m_bBiosPrivacyShutter = 0;
            }
            Record(180, DWORD(m_dwPrivacyType));
        } else {
            SendTraceMessage(QsTraceRecordGuid, 181, TRACE_FLAG_CONFIG, TRACE_LEVEL_ERROR);
        }
        RegCloseKey(kvtr);
    }
    ReadPrivacyShutterKey(kDisplayEnumKey, 182, false);
    ReadPrivacyShutterKey(kCameraEnumKey, 186, true);

    if (kKdvStatusModule.Matches(m_dwVID, m_dwPID)) {
        m_bPrivacyStatusSupport = 1;
        m_bKDVMode = 1;
    }
    if (IsModuleInList(kOwnVidPrivacyModules, m_dwVID, m_dwPID)) {
        m_dwPrivacyImage = 2;
        m_dwPrivacyType = 3;
    }
    if (m_bPrivacyStatusSupport == 1 || m_bKDVShutter == 1) WriterRegistryWord(key, L"PrivacyStatus", 1);
    Record(191, DWORD(m_dwPrivacyType), DWORD(m_bPrivacyStatusSupport));
}

void CQsDMFT::WalkBiosIdLists(const wchar_t* biosVendor, const wchar_t* biosVersion) {
    UNREFERENCED_PARAMETER(biosVendor);
    for (size_t i = 0; i < std::size(kBiosIdLists); ++i) {
        if (i == kBiosRotateListIndex && !kBiosRotateModule.Matches(m_dwVID, m_dwPID)) continue;
        ApplyBiosIdList(kBiosIdLists[i], biosVersion);
    }
}

void CQsDMFT::ApplyBiosIdList(const BiosIdList& list, const wchar_t* biosVersion) {
    RecordList(list.firstRecord, list.entries, list.count);
    if (!MatchPrefixList(list.entries, list.count, biosVersion)) return;
    Record(USHORT(list.firstRecord + 1));
    const BiosIdEffect& e = list.effect;
    if (e.privacyStatusSupport >= 0) m_bPrivacyStatusSupport = UINT32(e.privacyStatusSupport);
    if (e.kdvMode >= 0) m_bKDVMode = UINT32(e.kdvMode);
    if (e.kdvShutter >= 0) m_bKDVShutter = UINT32(e.kdvShutter);
    if (e.biosPrivacyShutter >= 0) m_bBiosPrivacyShutter = UINT32(e.biosPrivacyShutter);
    if (e.privacyImage >= 0) m_dwPrivacyImage = UINT32(e.privacyImage);
    if (e.privacyType >= 0) m_dwPrivacyType = UINT32(e.privacyType);
    if (e.rotate90) {
        m_deviceConfig.RotateDegree = 1;
        m_dwRotateValue = 1;
    }
    if (e.noPrivacyInHlk) m_bNoPrivacyInHLK = 1;
    if (e.disableTouchAE) m_DisableTouchAE = 1;
    if (e.removeSmallYuv) m_bRemoveSmallYuvFormats = 1;
    if (e.threadPoolOverload) m_bThreadPoolOverload.store(1, std::memory_order_relaxed);
}

// "PrivacyShutter" of one machine-wide key: 1 gives a shutter with value 1, 2 one with value 2.
// With replace, a successful read first clears both members (the Camera key wins over DISPLAY).
void CQsDMFT::ReadPrivacyShutterKey(const wchar_t* keyPath, USHORT firstRecord, bool replace) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_READ, &key) != ERROR_SUCCESS) return;
    Record(firstRecord);
    DWORD value = 0;
    if (ReadRegistryWord(key, L"PrivacyShutter", &value)) {
        if (replace) {
            m_bPrivacyShutter = 0;
            m_dwYelkPrivacyShutter = 0;
        }
        if (value == 1 || value == 2) {
            m_bPrivacyShutter = 1;
            m_dwYelkPrivacyShutter = value;
        }
        Record(USHORT(firstRecord + 1), DWORD(value));
    } else {
        Record(USHORT(firstRecord + 2));
    }
    Record(USHORT(firstRecord + 3), DWORD(m_bPrivacyShutter));
    RegCloseKey(key);
}

void CQsDMFT::CheckTNROffBiosId(const wchar_t* biosVendor, const wchar_t* biosVersion) {
    if (!biosVendor || !EqualsNoCase(biosVendor, kPelkarVendor)) return;
    RecordList(194, kTnrOffBiosIds, std::size(kTnrOffBiosIds));
    if (FirstCharsEqual(biosVersion, kTnrOffBiosIds[0], 4)) {
        Record(195);
        m_bTNROffByBiosId = 1;
    }
}

void CQsDMFT::CheckHueSaturationBiosId(const wchar_t* biosVendor, const wchar_t* biosVersion) {
    if (!biosVendor || !EqualsNoCase(biosVendor, kPelkarVendor)) return;
    RecordList(196, kHueSaturationBiosIds, std::size(kHueSaturationBiosIds));
    if (FirstCharsEqual(biosVersion, kHueSaturationBiosIds[0], 4)) {
        Record(197);
        if (kHueSaturationModule.Matches(m_dwVID, m_dwPID)) m_bHueSaturationControl = 1;
    }
}

void CQsDMFT::InitTNRControlList(const wchar_t* biosVendor, const wchar_t* biosVersion) {
    if (!biosVendor || !EqualsNoCase(biosVendor, kPelkarVendor)) return;
    RecordList(192, kTnr40BiosIds, std::size(kTnr40BiosIds));
    for (const StringListEntry& entry : kTnr40BiosIds) {
        if (!FirstCharsEqual(biosVersion, entry, 4)) continue;
        Record(193);
        m_bTNR40ByBiosId = 1;
    }
}

void CQsDMFT::InitRGBBlurControlList(const wchar_t* biosVendor, const wchar_t* biosVersion) {
    FunctionTraceScope trace("CQsDMFT::InitRGBBlurControlList");
    if (!biosVendor || !EqualsNoCase(biosVendor, kPelkarVendor)) return;
    bool any = false;
    RecordList(198, kRgbBlurBiosIds2, std::size(kRgbBlurBiosIds2));
    for (const StringListEntry& entry : kRgbBlurBiosIds2) {
        if (!FirstCharsEqual(biosVersion, entry, 2)) continue;
        Record(199);
        any = true;
    }
    RecordList(200, kRgbBlurBiosIds4, std::size(kRgbBlurBiosIds4));
    for (const StringListEntry& entry : kRgbBlurBiosIds4) {
        if (!FirstCharsEqual(biosVersion, entry, 4)) continue;
        Record(201);
        any = true;
    }
    if (any) {
        Record(202);
        m_bRGBBlurControl = 1;
    }
}
