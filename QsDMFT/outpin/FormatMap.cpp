// The output format map of the output pin.
#include "outpin/FormatMap.h"

#include <mfapi.h>
#include <ksmedia.h>

#include <algorithm>
#include <new>

#include "QsDMFT.h"
#include "common/SystemInfo.h"
#include "common/TraceLog.h"
#include "outpin/OutPin.h"
#include "outpin/OutPinModuleLists.h"
#include "processors/BaseVideoProcessor.h"

using Microsoft::WRL::ComPtr;

UINT32 FilterResolutionMap(const ResMapEntry* map, UINT32 count, ResMapEntry (&out)[2 * kMaxResolutionMapPairs],
                           UINT32 code) {
    if (!map || count < 2) return 0;
    UINT32 taken = 0;
    // Integer division drops an unpaired last entry: a count of 5 reads entries 0-1 and 2-3 and
    // leaves entry 4 alone. Only the source entry's code selects a pair; the target's code is not
    // looked at.
    for (UINT32 k = 0; k < count / 2 && 2 * k + 1 < count; ++k) {
        const ResMapEntry& source = map[2 * k];
        const ResMapEntry& target = map[2 * k + 1];
        if (source.FormatCode != code) continue;
        // A pair that changes neither size nor rate asks for no variant, so it takes no slot in
        // `out`.
        if (source.Width == target.Width && source.Height == target.Height && source.FrameRate == target.FrameRate) {
            continue;
        }
        out[2 * taken] = source;
        out[2 * taken + 1] = target;
        // Stopping here keeps the next write inside `out`: after 15 pairs, entries 0 to 29 are
        // full and the function returns 30. Later matches in the map are ignored.
        if (++taken == kMaxResolutionMapPairs) break;
    }
    return 2 * taken;
}

namespace {

GUID SubtypeOf(IMFMediaType* type) {
    // A type without a readable subtype yields GUID_NULL, which equals none of the subtypes
    // compared here, so the removals and the derivation branches pass it by.
    GUID subtype = GUID_NULL;
    (void)type->GetGUID(MF_MT_SUBTYPE, &subtype);
    return subtype;
}

bool HasSize(IMFMediaType* type, UINT32 width, UINT32 height) {
    // A type whose frame size cannot be read matches no size, not even 0 x 0.
    UINT32 w = 0, h = 0;
    return SUCCEEDED(MFGetAttributeSize(type, MF_MT_FRAME_SIZE, &w, &h)) && w == width && h == height;
}

// A new type holding all of the source's items.
HRESULT CopyType(IMFMediaType* source, ComPtr<IMFMediaType>* copy) {
    // The copy is a separate object: callers change its size, rate or subtype while the source
    // stays as it was and serves as the input side of the pair.
    HRESULT hr = MFCreateMediaType(copy->ReleaseAndGetAddressOf());
    if (SUCCEEDED(hr)) hr = source->CopyAllItems(copy->Get());
    return hr;
}

}  // namespace

// ---- Pairs and lookups.

HRESULT COutPin::AddFormatMapPair(IMFMediaType* pOutputType, IMFMediaType* pInputType) {
    if (!pOutputType || !pInputType) {
        DMFT_LOG_NULLPTR(E_INVALIDARG);
        return E_INVALIDARG;
    }
    CAutoLock lock(GetLock());
    try {
        // The pair holds a reference to both types, so an input type stays reachable through the
        // map after it has left the offer. Equal output types are not filtered out; the lookup
        // takes the earliest one in each of its passes.
        m_vFormatMap.emplace_back(pOutputType, pInputType);
    } catch (...) {
        return HResultFromCaughtException();
    }
    return S_OK;
}

// On S_OK the caller owns a reference to the input type. No match gives S_FALSE, which is a
// success code too and leaves *ppInputType unset, so callers must compare with S_OK.
HRESULT COutPin::GetInputTypeFromFormatMap(IMFMediaType* pOutputType, IMFMediaType** ppInputType) {
    if (!pOutputType || !ppInputType) {
        DMFT_LOG_NULLPTR(E_INVALIDARG);
        return E_INVALIDARG;
    }
    CAutoLock lock(GetLock());
    // Pairs whose output type is still offered come first: a withdrawn input type keeps its
    // identity pair, and a type derived to replace it (a YUY2 twin of an MJPG type) may equal it;
    // the derived type must still find the input it was made from.
    auto offeredNow = [&](IMFMediaType* type) {
        // Compares object pointers, not contents. A comparison by content would count a withdrawn
        // type as offered whenever an equal derived type is listed, and the first pass would lose
        // its purpose.
        for (const ComPtr<IMFMediaType>& listed : m_listOfMediaTypes)
            if (listed.Get() == type) return true;
        return false;
    };
    // The second pass accepts pairs of withdrawn types as well, so an output type that has left
    // the offer can still find its input.
    for (bool onlyOffered : {true, false}) {
        for (const auto& [output, input] : m_vFormatMap) {
            if (onlyOffered && !offeredNow(output.Get())) continue;
            DWORD flags = 0;
            // IsEqual reports differing types with S_FALSE, also a success code, so only S_OK
            // counts as a match.
            if (pOutputType->IsEqual(output.Get(), &flags) == S_OK) return input.CopyTo(ppInputType);
        }
    }
    return S_FALSE;
}

size_t COutPin::GetFormatMapPairCount() {
    CAutoLock lock(GetLock());
    return m_vFormatMap.size();
}

HRESULT COutPin::GetFormatMapPair(size_t index, IMFMediaType** ppOutputType, IMFMediaType** ppInputType) {
    if (!ppOutputType || !ppInputType) return E_INVALIDARG;
    CAutoLock lock(GetLock());
    // The count may have changed since GetFormatMapPairCount, because each call takes the lock
    // separately. On failure neither output pointer is written.
    if (index >= m_vFormatMap.size()) return MF_E_INVALIDINDEX;
    m_vFormatMap[index].first.CopyTo(ppOutputType);
    m_vFormatMap[index].second.CopyTo(ppInputType);
    return S_OK;
}

// ---- Removal and the merge.

void COutPin::RemoveTypesBySubtype(REFGUID subtype) {
    CAutoLock lock(GetLock());
    // Only the offer shrinks; m_vFormatMap keeps its pairs. That lets a derived YUY2 type reach
    // its MJPG input after the MJPG types are withdrawn.
    std::erase_if(m_listOfMediaTypes, [&](const ComPtr<IMFMediaType>& t) { return SubtypeOf(t.Get()) == subtype; });
}

void COutPin::RemoveTypesBySubtypeAndSize(REFGUID subtype, UINT32 width, UINT32 height) {
    CAutoLock lock(GetLock());
    std::erase_if(m_listOfMediaTypes, [&](const ComPtr<IMFMediaType>& t) {
        return SubtypeOf(t.Get()) == subtype && HasSize(t.Get(), width, height);
    });
}

// Must run after the derivation steps: they look for their MJPG and L8 sources in the offer, and
// this method takes those sources out of it.
void COutPin::MergeFormatMap() {
    CQsDMFT* owner = GetOwner();
    if (owner && owner->m_deviceConfig.TranslateMjpgToYuy2 == 1) RemoveTypesBySubtype(MFVideoFormat_MJPG);
    if (owner && owner->m_deviceConfig.TranslateL8ToYuy2 == 1) RemoveTypesBySubtype(MFVideoFormat_L8);

    CAutoLock lock(GetLock());
    // The widened copies join the offer after the removals above, so a copy that is itself MJPG or
    // L8 is not withdrawn by them. A failed one is logged and the rest still go in.
    for (ComPtr<IMFMediaType>& derived : m_vDerivedTypes) {
        if (FAILED(AddAvailableTypeGuarded(derived.Get()))) DMFT_LOG_FAILED(E_OUTOFMEMORY);
    }
    m_vDerivedTypes.clear();

    for (const ComPtr<IMFMediaType>& type : m_listOfMediaTypes) {
        UINT32 width = 0, height = 0, numerator = 0, denominator = 0;
        (void)MFGetAttributeSize(type.Get(), MF_MT_FRAME_SIZE, &width, &height);
        (void)MFGetAttributeRatio(type.Get(), MF_MT_FRAME_RATE, &numerator, &denominator);
        LogInfo("<DMFT> MergeFormatMap width is %u ,Height is %u format is : %#x frameMin is %u frameMax is %u \n",
                width, height, unsigned(SubtypeToFormatCode(SubtypeOf(type.Get()))), denominator, numerator);
    }
}

// ---- Derived types.

void COutPin::AddOutputTypesFromInput(IMFMediaType* pInputType, REFGUID subtype, const ResMapEntry* entries,
                                      UINT32 count, BOOL addSameSize) {
    if (!pInputType) return;
    UINT32 width = 0, height = 0;
    (void)MFGetAttributeSize(pInputType, MF_MT_FRAME_SIZE, &width, &height);
    const UINT64 frameRate = MFGetAttributeUINT64(pInputType, MF_MT_FRAME_RATE, 0);

    // Offers `derived` (made from the input type) and pairs it with the input type.
    auto offer = [&](IMFMediaType* derived) {
        // The pair is added only once the offer has accepted the type. A failure is logged and the
        // caller goes on with its next variant.
        HRESULT hr = AddAvailableType(derived);
        if (SUCCEEDED(hr)) hr = AddFormatMapPair(derived, pInputType);
        if (FAILED(hr)) DMFT_LOG_FAILED(hr);
    };
    // Null entries give zero pairs, so both loops are skipped and only the same-size step can run.
    // The plain MJPG translation calls the method this way.
    const UINT32 pairs = entries ? count / 2 : 0;

    // Frame-rate variant: the first pair whose target has the input's size.
    for (UINT32 k = 0; count >= 2 && k < pairs; ++k) {
        const ResMapEntry& source = entries[2 * k];
        const ResMapEntry& target = entries[2 * k + 1];
        // Matches on the target, while the resolution loop below matches on the source: here the
        // input already has the size the pair leads to, and only the rate is left to vary.
        if (target.Width != width || target.Height != height) continue;
        if (source.FrameRate != target.FrameRate) {
            ComPtr<IMFMediaType> copy;
            HRESULT hr = CopyType(pInputType, &copy);
            if (SUCCEEDED(hr)) {
                // The numerator comes from the low 32 bits of the target's FrameRate; the
                // denominator is the low half of the input's packed ratio, so it is kept. An input
                // at 30/1 and a target value of 15 give 15/1.
                hr = MFSetAttributeRatio(copy.Get(), MF_MT_FRAME_RATE, UINT32(target.FrameRate), UINT32(frameRate));
            }
            if (SUCCEEDED(hr)) {
                offer(copy.Get());
            } else {
                DMFT_LOG_FAILED(hr);
            }
        }
        // The first size match ends the search, even when its two rates are equal and nothing was
        // offered.
        break;
    }

    // Resolution variants: every pair whose source has the input's size.
    for (UINT32 k = 0; k < pairs; ++k) {
        const ResMapEntry& source = entries[2 * k];
        const ResMapEntry& target = entries[2 * k + 1];
        // There is no early exit, so each matching pair adds a type. With 640 x 480 -> 1280 x 720,
        // a 640 x 480 input offers 1280 x 720 in `subtype`, mapped back to the 640 x 480 input.
        // The frame rate stays the input's.
        if (source.Width != width || source.Height != height) continue;
        ComPtr<IMFMediaType> copy;
        HRESULT hr = CopyType(pInputType, &copy);
        if (SUCCEEDED(hr)) hr = copy->SetGUID(MF_MT_SUBTYPE, subtype);
        if (SUCCEEDED(hr)) hr = MFSetAttributeSize(copy.Get(), MF_MT_FRAME_SIZE, target.Width, target.Height);
        if (SUCCEEDED(hr)) {
            offer(copy.Get());
        } else {
            DMFT_LOG_FAILED(hr);
        }
    }

    if (!addSameSize) return;
    // Same size in the new subtype, through the legacy form so that the image and sample sizes
    // follow the new subtype.
    AM_MEDIA_TYPE* representation = nullptr;
    // Once this succeeds, the block has to go back through FreeRepresentation with the same GUID,
    // so no path below returns early.
    if (FAILED(
            pInputType->GetRepresentation(AM_MEDIA_TYPE_REPRESENTATION, reinterpret_cast<void**>(&representation))) ||
        !representation) {
        LogInfo("<DMFT> pmt is NULL\n");
        return;
    }
    if (representation->formattype != FORMAT_VideoInfo && representation->formattype != FORMAT_VideoInfo2) {
        LogInfo("<DMFT formattype is error \n");
    }
    LogInfo("<DMFT formattype is %u %d \n", representation->lSampleSize, representation->bTemporalCompression);
    // Changed in the representation only; the input type keeps its own subtype.
    representation->subtype = subtype;
    ComPtr<IMFMediaType> sameSize;
    HRESULT hr = MFCreateMediaType(&sameSize);
    if (SUCCEEDED(hr)) hr = MFInitMediaTypeFromAMMediaType(sameSize.Get(), representation);
    if (SUCCEEDED(hr)) {
        offer(sameSize.Get());
    } else {
        DMFT_LOG_FAILED(hr);
    }
    (void)pInputType->FreeRepresentation(AM_MEDIA_TYPE_REPRESENTATION, representation);
}

// ---- The build.

// What the configuration asks of one BuildFormatMap call.
struct COutPin::FormatMapPlan {
    bool translateMjpg = false;
    bool translateL8 = false;
    bool pipeMode = false;
    bool removeSmall = false;
    bool nativeYuy2Build = false;
    UINT32 resMapCount = 0;  // checked against the record's capacity before any entry is read
    ResMapEntry yuy2Entries[2 * kMaxResolutionMapPairs] = {};
    UINT32 yuy2Count = 0;
    std::vector<std::pair<UINT32, UINT32>> removedSizes;  // the widened sizes, withdrawn at the end
};

// The order matters. Unwanted types go first so that nothing is derived from them; the derivation
// reads the offer before MergeFormatMap thins it out; the size removal comes last so that it also
// reaches YUY2 types added on the way.
void COutPin::BuildFormatMap() {
    CQsDMFT* owner = GetOwner();
    if (!owner) return;  // a pin without a transform offers its input types unchanged

    GUID category = GUID_NULL;
    // If the category cannot be read, the pin is treated like a video pin and the map is built.
    if (SUCCEEDED(GetGUID(MF_DEVICESTREAM_STREAM_CATEGORY, &category)) &&
        (category == PINNAME_VIDEO_STILL || category == PINNAME_IMAGE)) {
        return;  // still and photo pins offer the input types unchanged
    }

    const DeviceConfig& config = owner->m_deviceConfig;
    FormatMapPlan plan;
    plan.translateMjpg = config.TranslateMjpgToYuy2 == 1;
    plan.translateL8 = config.TranslateL8ToYuy2 == 1;
    plan.pipeMode = owner->m_bHwDecodePipeMode != 0;
    plan.removeSmall = owner->m_bRemoveSmallYuvFormats != 0;
    plan.nativeYuy2Build = owner->m_dwOSBuild >= kFormatMapNativeYuy2Build;
    plan.resMapCount = std::min(config.ResMapCount, kResMapCapacity);
    plan.yuy2Count = FilterResolutionMap(config.ResMap, plan.resMapCount, plan.yuy2Entries, FORMAT_CODE_YUY2);

    WithdrawListedTypes(plan);
    DeriveTypesFromInputs(plan);
    if (plan.pipeMode) DerivePipeModeTypes(plan);
    MergeFormatMap();
    // Only YUY2 types are withdrawn here; other subtypes of these sizes stay. A widened YUY2 copy
    // stays too, unless its doubled width and its height equal another recorded size.
    for (const auto& [w, h] : plan.removedSizes) {
        LogInfo("<DMFT>Remove YUV format, width = %u, height = %u!!\n", w, h);
        RemoveTypesBySubtypeAndSize(MFVideoFormat_YUY2, w, h);
    }
}

// The types the configuration and the module lists withdraw before anything is derived.
void COutPin::WithdrawListedTypes(const FormatMapPlan& plan) {
    CQsDMFT* owner = GetOwner();
    const USHORT vid = owner->m_dwVID;
    const USHORT pid = owner->m_dwPID;
    // On older builds this leaves HasNativeYuy2Twin nothing to find, so outside pipe mode each
    // MJPG type gets a translated YUY2 type. From build 25300 on, only sizes and rates without a
    // native YUY2 type are translated.
    if (plan.translateMjpg && !plan.nativeYuy2Build) RemoveTypesBySubtype(MFVideoFormat_YUY2);
    if (IsModuleInList(kNoYuy2FullHdModules, vid, pid)) RemoveTypesBySubtypeAndSize(MFVideoFormat_YUY2, 1920, 1080);
    if (IsModuleInList(kNoSmall424x240Modules, vid, pid) || plan.removeSmall) {
        RemoveTypesBySubtypeAndSize(MFVideoFormat_MJPG, 424, 240);
        RemoveTypesBySubtypeAndSize(MFVideoFormat_YUY2, 424, 240);
        RemoveTypesBySubtypeAndSize(MFVideoFormat_NV12, 424, 240);
    }
}

// A copy of the type twice as wide, paired with it (the small-format removal).
void COutPin::AddWidenedTwin(IMFMediaType* pType, UINT32 width, UINT32 height) {
    ComPtr<IMFMediaType> wide;
    HRESULT hr = CopyType(pType, &wide);
    // Only the width doubles: 424 x 240 becomes 848 x 240.
    if (SUCCEEDED(hr)) hr = MFSetAttributeSize(wide.Get(), MF_MT_FRAME_SIZE, 2 * width, height);
    if (SUCCEEDED(hr)) {
        try {
            // Parked here until MergeFormatMap, so the pipe mode's pass over the offer does not
            // derive further types from the widened copies. The map pair is added right away.
            m_vDerivedTypes.push_back(wide);
        } catch (...) {
            hr = HResultFromCaughtException();
        }
    }
    if (SUCCEEDED(hr)) hr = AddFormatMapPair(wide.Get(), pType);
    if (FAILED(hr)) DMFT_LOG_FAILED(hr);
}

// The output types derived from each type offered before this step (what it appends is not
// visited).
void COutPin::DeriveTypesFromInputs(FormatMapPlan& plan) {
    std::vector<ComPtr<IMFMediaType>> inputs;
    {
        CAutoLock lock(GetLock());
        // Copied under the lock because the loop below extends m_listOfMediaTypes, which could
        // invalidate iterators into it.
        inputs = m_listOfMediaTypes;
    }
    UINT32 width = 0, height = 0, numerator = 0, denominator = 0;
    for (const ComPtr<IMFMediaType>& type : inputs) {
        // A failed read keeps the values of the previous type.
        (void)MFGetAttributeSize(type.Get(), MF_MT_FRAME_SIZE, &width, &height);
        (void)MFGetAttributeRatio(type.Get(), MF_MT_FRAME_RATE, &numerator, &denominator);
        const GUID subtype = SubtypeOf(type.Get());

        if (plan.removeSmall) {
            LogInfo("<DMFT> Save Remove YUV format, width = %u, height = %u!!\n", width, height);
            plan.removedSizes.emplace_back(width, height);
            AddWidenedTwin(type.Get(), width, height);
        }

        // FALSE because the type is already offered at its own size; only variants from the
        // resolution map are added.
        if (subtype == MFVideoFormat_YUY2) {
            AddOutputTypesFromInput(type.Get(), MFVideoFormat_YUY2, plan.yuy2Entries, plan.yuy2Count, FALSE);
        } else if (subtype == MFVideoFormat_MJPG) {
            // In pipe mode DerivePipeModeTypes handles the MJPG types; translating them here as
            // well would derive the same YUY2 types twice.
            if (!plan.translateMjpg || plan.pipeMode) continue;
            if (!HasNativeYuy2Twin(inputs, width, height, numerator))
                AddOutputTypesFromInput(type.Get(), MFVideoFormat_YUY2, nullptr, 0, TRUE);
        } else if (subtype == MFVideoFormat_L8) {
            // Unlike the MJPG branch, this one uses the map's YUY2 pairs as well as the same size,
            // and does not look for a native twin.
            if (plan.translateL8)
                AddOutputTypesFromInput(type.Get(), MFVideoFormat_YUY2, plan.yuy2Entries, plan.yuy2Count, TRUE);
        }
    }
}

// True when the offered types hold a YUY2 type of that size and frame-rate numerator.
bool COutPin::HasNativeYuy2Twin(const std::vector<ComPtr<IMFMediaType>>& inputs, UINT32 width, UINT32 height,
                                UINT32 numerator) {
    for (size_t pos = 0; pos < inputs.size(); ++pos) {
        IMFMediaType* other = inputs[pos].Get();
        if (SubtypeOf(other) != MFVideoFormat_YUY2 || !HasSize(other, width, height)) continue;
        UINT32 otherNumerator = 0, otherDenominator = 0;
        (void)MFGetAttributeRatio(other, MF_MT_FRAME_RATE, &otherNumerator, &otherDenominator);
        // Only numerators are compared. For an MJPG type at 30/1, a YUY2 type at 15/1 is no twin,
        // so a YUY2 type at 30/1 is still derived.
        if (otherNumerator == numerator) return true;
        if (otherNumerator < numerator) LogInfo("<DMFT> pos is %d \n", int(pos));
    }
    return false;
}

// The decoder pipe mode: MJPEG and YUY2 outputs from every offered MJPEG type.
void COutPin::DerivePipeModeTypes(const FormatMapPlan& plan) {
    const DeviceConfig& config = GetOwner()->m_deviceConfig;
    // Has to come before the loop below, whose own YUY2 types must stay in the offer.
    if (!plan.nativeYuy2Build) RemoveTypesBySubtype(MFVideoFormat_YUY2);
    ResMapEntry mjpgEntries[2 * kMaxResolutionMapPairs] = {};
    const UINT32 mjpgCount = FilterResolutionMap(config.ResMap, plan.resMapCount, mjpgEntries, FORMAT_CODE_MJPG);
    std::vector<ComPtr<IMFMediaType>> offered;
    {
        CAutoLock lock(GetLock());
        // A second snapshot, so MJPG variants added by the loop are not fed through the resolution
        // map again.
        offered = m_listOfMediaTypes;
    }
    for (const ComPtr<IMFMediaType>& type : offered) {
        if (SubtypeOf(type.Get()) != MFVideoFormat_MJPG) continue;
        // The MJPG type is already offered at its own size, hence FALSE; its YUY2 counterpart is
        // not, hence TRUE in the next call.
        AddOutputTypesFromInput(type.Get(), MFVideoFormat_MJPG, mjpgEntries, mjpgCount, FALSE);
        AddOutputTypesFromInput(type.Get(), MFVideoFormat_YUY2, plan.yuy2Entries, plan.yuy2Count, TRUE);
    }
}
