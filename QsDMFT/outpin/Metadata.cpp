// Capture metadata of the merge step: the raw items of the driver (illumination, gains, vendor
// status, privacy) and the face regions, read before the processors run and written after them;
// the reset of the device region to the full frame; the vendor-status copy into the transform.
//
// Every item is read only where it lies within the buffer's remaining bytes; a face blob's count
// is bounded by the blob's own length.
#include <mfapi.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "QsDMFT.h"
#include "common/AutoLock.h"
#include "common/TraceLog.h"
#include "outpin/CaptureMetadata.h"
#include "outpin/OutPin.h"
#include "outpin/OutPinModuleLists.h"
#include "processors/BaseVideoProcessor.h"
#include "vendor/FeatureControls.h"

using Microsoft::WRL::ComPtr;

namespace {

// Items can start at any byte offset, so the value is copied out instead of read through a cast
// pointer, which could be misaligned. The caller must have checked that four bytes are there.
UINT32 ReadU32(const BYTE* p) {
    UINT32 v;
    memcpy(&v, p, sizeof(v));
    return v;
}

// The sample's capture-metadata store; with `create`, a new one is attached when it has none
// (*created then true).
HRESULT GetMetadataStore(IMFSample* sample, bool create, ComPtr<IMFAttributes>* store, bool* created) {
    *created = false;
    // Without `create`, a sample that has no store returns the lookup's own failure code, and the
    // callers pass it on.
    HRESULT hr = sample->GetUnknown(MFSampleExtension_CaptureMetadata, IID_PPV_ARGS(store->ReleaseAndGetAddressOf()));
    if (SUCCEEDED(hr) || !create) return hr;
    hr = MFCreateAttributes(store->ReleaseAndGetAddressOf(), 1);
    // The sample takes its own reference, so whatever is written to the store later shows up on
    // the sample without being attached again.
    if (SUCCEEDED(hr)) hr = sample->SetUnknown(MFSampleExtension_CaptureMetadata, store->Get());
    if (SUCCEEDED(hr)) *created = true;
    return hr;
}

// The store of the Custom operations (made when the sample has none); E_POINTER for a null
// sample, E_UNEXPECTED without a transform.
HRESULT OpenMetadataStore(CQsDMFT* owner, IMFSample* sample, ComPtr<IMFAttributes>* store, bool* created) {
    if (!sample) return E_POINTER;
    if (!owner) return E_UNEXPECTED;
    return GetMetadataStore(sample, true, store, created);
}

// The raw buffer of a store, locked for one walk.
class LockedRawBuffer {
public:
    explicit LockedRawBuffer(IMFAttributes* store) {
        m_hr = store->GetUnknown(MF_CAPTURE_METADATA_FRAME_RAWSTREAM, IID_PPV_ARGS(&m_buffer));
        if (SUCCEEDED(m_hr)) m_hr = m_buffer->Lock(&m_data, nullptr, &m_length);
        // m_data doubles as the "is locked" flag: it stays null when the lookup or the lock fails,
        // so the destructor unlocks only what was really locked.
        if (FAILED(m_hr)) m_data = nullptr;
    }
    ~LockedRawBuffer() {
        if (m_data) m_buffer->Unlock();
    }
    // A copy would unlock the same buffer a second time.
    LockedRawBuffer(const LockedRawBuffer&) = delete;
    LockedRawBuffer& operator=(const LockedRawBuffer&) = delete;
    HRESULT Result() const { return m_hr; }
    const BYTE* Data() const { return m_data; }
    DWORD Length() const { return m_length; }

private:
    ComPtr<IMFMediaBuffer> m_buffer;
    BYTE* m_data = nullptr;
    DWORD m_length = 0;
    HRESULT m_hr = E_FAIL;
};

// A view into the locked buffer, not a copy: it may be used only while the LockedRawBuffer it came
// from is alive.
struct RawItem {
    UINT32 id;
    UINT32 size;       // header included; within the remaining bytes
    const BYTE* data;  // the item's first byte
};

// The walk of GetCustomMetedatas: an item of Size 1 to 7 is stepped over; Size 0, or an item
// reaching past the remaining bytes, ends it; so do fewer than 8 bytes left.
template <class Visit>
void WalkItemsForGet(const BYTE* p, DWORD remaining, Visit&& visit) {
    while (remaining >= kRawItemHeaderBytes) {
        const RawItem item{ReadU32(p), ReadU32(p + 4), p};
        // Size 0 would never advance and loop forever. A size above `remaining` would make the
        // unsigned subtraction below wrap to a huge count.
        if (item.size == 0 || item.size > remaining) break;
        // With 20 bytes left and a size of 12, the item is visited and 8 bytes remain, just enough
        // for one more header. A size of 5 moves on by 5 bytes without a visit.
        if (item.size >= kRawItemHeaderBytes) visit(item);
        p += item.size;
        remaining -= item.size;
    }
}

// The walk of SetCustomMetedatas: it ends, without reading, at an item whose Size is below 8 or
// beyond the remaining bytes.
template <class Visit>
void WalkItemsForSet(const BYTE* p, DWORD remaining, Visit&& visit) {
    while (remaining >= kRawItemHeaderBytes) {
        const RawItem item{ReadU32(p), ReadU32(p + 4), p};
        // Stricter than the walk for reading: a size of 5 stops here, so items behind it are not
        // seen, while WalkItemsForGet would carry on.
        if (item.size < kRawItemHeaderBytes || item.size > remaining) break;
        visit(item);
        p += item.size;
        remaining -= item.size;
    }
}

// The u32 payload of the first item of `id`: the walk stops there, at Size 0, and after an item
// whose Size is not smaller than the remaining bytes. The payload must lie within the item and
// the buffer.
bool FindU32Item(const BYTE* p, DWORD remaining, UINT32 id, UINT32* value) {
    while (remaining >= kRawItemHeaderBytes) {
        const UINT32 itemId = ReadU32(p), size = ReadU32(p + 4);
        if (size == 0) break;
        if (itemId == id) {
            // Header and value need 12 bytes, both in the stated size and in what is left. A first
            // match that is too short ends the search, even if a later item has the same id.
            if (size < kRawItemHeaderBytes + 4 || remaining < kRawItemHeaderBytes + 4) return false;
            *value = ReadU32(p + kRawItemHeaderBytes);
            return true;
        }
        // Equality means this was the last item. It also keeps the subtraction below from
        // wrapping.
        if (size >= remaining) break;
        p += size;
        remaining -= size;
    }
    return false;
}

// A missing item is not an error: the result is S_OK with *found false. Failures stand for a null
// sample, a missing store or a raw buffer that can't be locked.
HRESULT FindU32InSample(IMFSample* sample, UINT32 id, UINT32* value, bool* found) {
    *found = false;
    if (!sample) return E_POINTER;
    ComPtr<IMFAttributes> store;
    bool created = false;
    HRESULT hr = GetMetadataStore(sample, false, &store, &created);
    if (FAILED(hr)) return hr;
    LockedRawBuffer raw(store.Get());
    if (FAILED(raw.Result())) return raw.Result();
    *found = FindU32Item(raw.Data(), raw.Length(), id, value);
    return S_OK;
}

// Q31 fraction of `extent` in pixels: (q x extent) >> 31 on a 64-bit signed product.
LONG Q31ToPixels(LONG q, UINT32 extent) { return LONG((LONGLONG(q) * LONGLONG(extent)) >> 31); }

}  // namespace

// The output is zeroed before the search, so S_OK with 0 can mean either that the item is absent
// or that it holds 0.
HRESULT GetFrameIlluminationFromMetadata(IMFSample* sample, UINT32* illumination) {
    if (!illumination) return E_POINTER;
    *illumination = 0;
    bool found = false;
    UINT32 value = 0;
    const HRESULT hr = FindU32InSample(sample, kMetadataIdFrameIllumination, &value, &found);
    if (found) *illumination = value;
    return hr;
}

// The failure code is dropped: FALSE covers a null sample, a missing store and a missing item
// alike, with *status 0 whenever the pointer is valid.
BOOL GetPrivacyStatusFromMetadata(IMFSample* sample, LONG* status) {
    if (!status) return FALSE;
    *status = 0;
    bool found = false;
    UINT32 value = 0;
    (void)FindU32InSample(sample, MetadataId_PrivacyStatus, &value, &found);
    if (found) *status = LONG(value);
    return found ? TRUE : FALSE;
}

// The member hides the free function of the same name, so the `::` in the call is needed; without
// it the lookup would stop at this member.
UINT32 COutPin::GetFrameIlluminationFromMetadata(IMFSample* pSample) {
    UINT32 illumination = 0;
    (void)::GetFrameIlluminationFromMetadata(pSample, &illumination);
    return illumination;
}

// Three steps share one store: face regions go to the shared state, the device region to m_fwRoi,
// and the vendor status to pStatus. pStatus is left untouched when no fitting item exists, so the
// caller must initialise it.
HRESULT COutPin::GetCustomMetedatas(IMFSample* pSample, BYTE* pStatus, UINT32 cbStatus) {
    if (!pStatus) return E_POINTER;
    CQsDMFT* owner = GetOwner();
    ComPtr<IMFAttributes> store;
    bool created = false;
    HRESULT hr = OpenMetadataStore(owner, pSample, &store, &created);
    if (FAILED(hr)) return hr;

    // A store just created is empty, so there is no face blob to look for.
    if (!created) {
        BYTE* blob = nullptr;
        UINT32 blobSize = 0;
        hr = store->GetAllocatedBlob(MF_CAPTURE_METADATA_FACEROIS, &blob, &blobSize);
        if (FAILED(hr)) {
            LogInfo("<RoiMetadata> MF_CAPTURE_METADATA_FACEROIS not found, hr:%#X\n", unsigned(hr));
        } else {
            // Set once the blob exists, even when it lists no face. HasProcessedFaceRoi and
            // SetCustomMetedatas both test this flag.
            owner->m_privacyState.faceRoiFromMetadata.store(1, std::memory_order_relaxed);
            FaceRectInfoBlobHeader header{};
            // A blob too short for its header leaves the zeroed one in place, which gives a count
            // of 0 and takes the clearing branch.
            if (blobSize >= sizeof(header)) memcpy(&header, blob, sizeof(header));
            LogInfo("<RoiMetadata> MF_CAPTURE_METADATA_FACEROIS found\n");
            LogInfo("<RoiMetadata> FaceRectInfoBlobHeader size:%d, count:%d\n", int(header.Size), int(header.Count));
            // The count is outside input: only the entries the blob really holds are read.
            const UINT32 entries = blobSize >= sizeof(header) ? (blobSize - sizeof(header)) / sizeof(FaceRectInfo) : 0;
            // With an 8-byte header and 20-byte entries, a blob of 48 bytes holds two entries; a
            // header claiming five is cut to two.
            const UINT32 count = std::min<UINT32>(header.Count, entries);
            // Active privacy is treated like a frame without faces: region list, valid flag and
            // both coordinate sets are cleared together under the lock, so no earlier face
            // position survives.
            if (count == 0 || m_PrivacyEnable.load(std::memory_order_relaxed)) {
                CAutoLock lock(&MetadataLock);
                LogInfo("<RoiMetadata> No Face Roi, clear Roi Coordinates\n");
                owner->m_vFaceRoi.clear();
                owner->m_algSharedData.bRoiValid = 0;
                for (UINT32& v : m_curROICoordinate) v = 0;
                for (UINT32& v : owner->m_lastROICoordinate) v = 0;
            } else {
                std::vector<RECT> regions;
                regions.reserve(count);
                for (UINT32 i = 0; i < count; ++i) {
                    FaceRectInfo info;
                    memcpy(&info, blob + sizeof(header) + i * sizeof(FaceRectInfo), sizeof(info));
                    // Coordinates are fractions of the output frame in Q31: 0x40000000 is one
                    // half, so at a width of 1920 it becomes pixel 960.
                    const RECT px{Q31ToPixels(info.Region.left, owner->m_dwOutputWidth),
                                  Q31ToPixels(info.Region.top, owner->m_dwOutputHeight),
                                  Q31ToPixels(info.Region.right, owner->m_dwOutputWidth),
                                  Q31ToPixels(info.Region.bottom, owner->m_dwOutputHeight)};
                    LogInfo("<RoiMetadata> Face[%d]: roi = (%d, %d), (%d, %d)  confidenceLevel=%d\n", int(i),
                            int(px.left), int(px.top), int(px.right), int(px.bottom), int(info.confidenceLevel));
                    regions.push_back(px);
                }
                // Called without MetadataLock held; the method takes it itself.
                UpdateROICoordinateByMetadata(regions);
            }
            // GetAllocatedBlob hands ownership to the caller on success, so this must run on both
            // the clearing and the filling path, after the last read of the blob.
            CoTaskMemFree(blob);
        }
    }

    if (owner->m_bDrawRoiFromFW) {
        // Zeroed first because the result of the device call is ignored and the words are stored
        // in any case.
        USHORT rect[kRoiWordCount] = {};
        UINT32 roiLock = 0;
        (void)owner->ROIControl(UVC_GET_CUR, rect, &roiLock);
        owner->m_fwRoi.top.store(rect[ROI_TOP], std::memory_order_relaxed);
        owner->m_fwRoi.left.store(rect[ROI_LEFT], std::memory_order_relaxed);
        owner->m_fwRoi.bottom.store(rect[ROI_BOTTOM], std::memory_order_relaxed);
        owner->m_fwRoi.right.store(rect[ROI_RIGHT], std::memory_order_relaxed);
        DMFT_LOG_FUNC("ROIControl GET_CUR, (%d, %d), (%d, %d) bitmap=%d\n", int(rect[ROI_LEFT]), int(rect[ROI_TOP]),
                      int(rect[ROI_RIGHT]), int(rect[ROI_BOTTOM]), int(rect[ROI_AUTO_CONTROLS]));
    }

    LockedRawBuffer raw(store.Get());
    if (FAILED(raw.Result())) return raw.Result();
    if (raw.Length() < kRawItemHeaderBytes) return E_UNEXPECTED;
    WalkItemsForGet(raw.Data(), raw.Length(), [&](const RawItem& item) {
        if (item.id != MetadataId_VendorStatus) return;
        // Stored before the length check, so an item too short to copy still reports its size,
        // header included.
        owner->m_dwVendorStatusSize.store(item.size, std::memory_order_relaxed);
        if (item.size < kVendorStatusMinSize) return;
        // The item lies within the buffer; the record takes at most its 32 bytes.
        const UINT32 bytes = std::min({item.size - kRawItemHeaderBytes, kVendorStatusBytes, cbStatus});
        // An item of 40 bytes has 32 after its header; with cbStatus 16 only 16 are copied. The
        // walk doesn't stop at a match, so a later vendor-status item overwrites an earlier one.
        memcpy(pStatus, item.data + kRawItemHeaderBytes, bytes);
    });
    return S_OK;
}

// Replaces the whole face list, but only the first region becomes the current coordinates. An
// empty list zeroes them and drops the valid flag. The result is TRUE on every path.
BOOL COutPin::UpdateROICoordinateByMetadata(const std::vector<RECT>& regions) {
    CQsDMFT* owner = GetOwner();
    if (!owner) return TRUE;
    CAutoLock lock(&MetadataLock);
    DMFT_LOG_FUNC("Update vFaceRoi with vRoiMetadata size:%d\n\n", int(regions.size()));
    owner->m_vFaceRoi = regions;
    if (!regions.empty()) {
        const RECT& first = regions.front();
        // The order is top, left, bottom, right, which differs from RECT's own left, top, right,
        // bottom.
        m_curROICoordinate[0] = UINT32(first.top);
        m_curROICoordinate[1] = UINT32(first.left);
        m_curROICoordinate[2] = UINT32(first.bottom);
        m_curROICoordinate[3] = UINT32(first.right);
        owner->m_algSharedData.bRoiValid = 1;
        DMFT_LOG_FUNC("m_algSharedData.bRoiValid set TRUE\n\n");
    } else {
        for (UINT32& v : m_curROICoordinate) v = 0;
        owner->m_algSharedData.bRoiValid = 0;
        DMFT_LOG_FUNC("m_algSharedData.bRoiValid set FALSE\n\n");
    }
    const UINT32* last = owner->m_lastROICoordinate;
    const UINT32* cur = m_curROICoordinate;
    LogInfo("m_lastROICoordinate value : 0 = %d, 1 = %d, 2 = %d, 3 = %d\r\n", int(last[0]), int(last[1]), int(last[2]),
            int(last[3]));
    LogInfo("m_curROICoordinate value : 0 = %d, 1 = %d, 2 = %d, 3 = %d\r\n", int(cur[0]), int(cur[1]), int(cur[2]),
            int(cur[3]));
    // Done after logging, so the log lines show the previous coordinates beside the new ones. From
    // here on both sets are equal.
    memcpy(owner->m_lastROICoordinate, m_curROICoordinate, sizeof(m_curROICoordinate));
    return TRUE;
}

BOOL COutPin::HasProcessedFaceRoi() {
    CQsDMFT* owner = GetOwner();
    if (!owner || !owner->m_privacyState.faceRoiFromMetadata.load(std::memory_order_relaxed)) return FALSE;
    // Stays held while the processors are asked. SetCustomMetedatas calls this method before it
    // takes the lock for its own copy.
    CAutoLock lock(&MetadataLock);
    if (owner->m_vFaceRoi.empty()) return FALSE;
    for (const std::unique_ptr<CBaseVideoProcessor>& p : m_VideoProcessors) {
        if (p->GetEnableProcess() && p->HasProcessedROI()) return TRUE;
    }
    return FALSE;
}

// Runs after GetCustomMetedatas and the processors: it copies the gain items into their standard
// attributes, then writes the face blob from the stored faces plus the regions the processors
// report.
HRESULT COutPin::SetCustomMetedatas(IMFSample* pSample, UINT32 width, UINT32 height) {
    CQsDMFT* owner = GetOwner();
    ComPtr<IMFAttributes> store;
    bool created = false;
    HRESULT hr = OpenMetadataStore(owner, pSample, &store, &created);
    if (FAILED(hr)) return hr;

    if (!created) {
        LockedRawBuffer raw(store.Get());
        // Leaving here also skips the face blob, so an existing store without a readable raw
        // buffer gets no regions.
        if (FAILED(raw.Result())) return raw.Result();
        if (raw.Length() < kRawItemHeaderBytes) return E_UNEXPECTED;
        WalkItemsForSet(raw.Data(), raw.Length(), [&](const RawItem& item) {
            HRESULT hrSet = S_OK;
            if (item.id == MetadataId_IsoGains && item.size >= kIsoGainsMinSize) {
                // These are the bytes right after the item header: 8 for the two ISO gain floats,
                // 12 below for the three white-balance floats.
                hrSet = store->SetBlob(MF_CAPTURE_METADATA_ISO_GAINS, item.data + kRawItemHeaderBytes, 8);
            } else if (item.id == MetadataId_WhiteBalanceGains && item.size >= kWhiteBalanceGainsMinSize) {
                hrSet = store->SetBlob(MF_CAPTURE_METADATA_WHITEBALANCE_GAINS, item.data + kRawItemHeaderBytes, 12);
            }
            // A failed attribute is only logged; the walk goes on, and the face blob is still
            // written.
            if (FAILED(hrSet)) DMFT_LOG_FAILED(hrSet);
        });
    }

    const BOOL processed = HasProcessedFaceRoi();
    if (owner->m_bPlatformDMFTExist) {
        const bool privacyShown = owner->m_privacyState.faceRoiFromMetadata.load(std::memory_order_relaxed) &&
                                  m_PrivacyEnable.load(std::memory_order_relaxed);
        // With a platform DMFT present, an existing face blob stays as it is unless a processor
        // handled a face or privacy is on. In the privacy case the list was emptied on reading if
        // privacy was already active, so the blob written carries no faces.
        if (!processed && !privacyShown) return S_OK;
    }

    std::vector<RECT> regions;
    {
        CAutoLock lock(&MetadataLock);
        // Copied under the lock so that the blob can be built after releasing it.
        regions = owner->m_vFaceRoi;
        if (processed) {
            for (const std::unique_ptr<CBaseVideoProcessor>& p : m_VideoProcessors) {
                // One matching processor is enough for `processed`, so each must be tested again
                // here.
                if (!p->GetEnableProcess() || !p->HasProcessedROI()) continue;
                LogInfo("<RoiMetadata> Get %s Processed ROI\n", p->GetName().c_str());
                const std::vector<RECT> more = p->GetProcessedROIs();
                regions.insert(regions.end(), more.begin(), more.end());
            }
        }
    }

    // A frame without area has no place for a region: the blob then carries none.
    const UINT32 count = (width == 0 || height == 0) ? 0 : UINT32(regions.size());
    std::vector<BYTE> blob(sizeof(FaceRectInfoBlobHeader) + size_t(count) * sizeof(FaceRectInfo));
    // Size covers the whole blob, header included: two regions give 8 + 2 x 20 = 48.
    const FaceRectInfoBlobHeader header{ULONG(blob.size()), count};
    memcpy(blob.data(), &header, sizeof(header));
    const SIZE frame{LONG(width), LONG(height)};
    for (UINT32 i = 0; i < count; ++i) {
        // Faces were scaled by the transform's output size on reading, so the caller's width and
        // height must describe that same frame for the positions to stay right.
        const FaceRectInfo info{NormalizeRectQ31(regions[i], frame), kWrittenFaceConfidence};
        memcpy(blob.data() + sizeof(header) + i * sizeof(FaceRectInfo), &info, sizeof(info));
    }
    return store->SetBlob(MF_CAPTURE_METADATA_FACEROIS, blob.data(), UINT32(blob.size()));
}

void COutPin::SetROIMax() {
    CQsDMFT* owner = GetOwner();
    if (!owner) return;
    {
        // Held only for the flag and released before the device calls; it is taken again at the
        // end for the coordinates.
        CAutoLock lock(&MetadataLock);
        owner->m_algSharedData.bRoiValid = 0;
    }
    UINT32 width = 0, height = 0;
    ComPtr<IMFMediaType> type;
    if (SUCCEEDED(GetMediaType(&type)) && type) (void)MFGetAttributeSize(type.Get(), MF_MT_FRAME_SIZE, &width, &height);
    // By default the edges are the last pixel indices: 1920 x 1080 gives right 1919 and bottom
    // 1079. The test for zero keeps an unknown size from wrapping below 0.
    UINT32 bottom = height ? height - 1 : 0, right = width ? width - 1 : 0;
    if (owner->m_bRoiFullFrameSize) {
        // In this mode the edges are the full extents, 1920 and 1080 for the same frame.
        bottom = height;
        right = width;
        if (IsModuleInList(kRoiTallFullFrameModules, owner->m_dwVID, owner->m_dwPID)) {
            // Listed modules get four extra lines at these two heights; other heights stay
            // unchanged.
            if (height == 540) bottom = 544;
            if (height == 180) bottom = 184;
        }
    }
    // The device maximum is fetched once and cached. A zero in this word means not yet loaded, so
    // the query repeats on later calls until the device reports a nonzero value.
    if (m_roiMax[ROI_AUTO_CONTROLS].load(std::memory_order_relaxed) == 0) {
        USHORT maximum[kRoiWordCount] = {};
        UINT32 roiLock = 0;
        (void)owner->ROIControl(UVC_GET_MAX, maximum, &roiLock);
        for (unsigned i = 0; i < kRoiWordCount; ++i) m_roiMax[i].store(maximum[i], std::memory_order_relaxed);
    }
    DMFT_LOG_FUNC("ROI Max left=%d, top=%d, right=%d, bottom=%d, bitmap=%x\n\n", int(m_roiMax[ROI_LEFT].load()),
                  int(m_roiMax[ROI_TOP].load()), int(m_roiMax[ROI_RIGHT].load()), int(m_roiMax[ROI_BOTTOM].load()),
                  unsigned(m_roiMax[ROI_AUTO_CONTROLS].load()));
    // The words are top, left, bottom, right and auto controls; a 1920 x 1080 frame gives {0, 0,
    // 1079, 1919, 1} by default.
    USHORT full[kRoiWordCount] = {0, 0, USHORT(bottom), USHORT(right), 1};
    UINT32 roiLock = 0;
    (void)owner->ROIControl(UVC_SET_CUR, full, &roiLock);
    CAutoLock lock(&MetadataLock);
    for (UINT32& v : m_curROICoordinate) v = 0;
    for (UINT32& v : owner->m_lastROICoordinate) v = 0;
}

void COutPin::CopyVendorStatus(const BYTE* pStatus, UINT32 cbStatus) {
    CQsDMFT* owner = GetOwner();
    if (!owner || !pStatus) return;
    // The record has its own lock, separate from the MetadataLock that guards the regions.
    std::lock_guard<std::mutex> guard(owner->m_vendorStatusLock);
    // Bounded by the destination. A shorter input replaces only the front and leaves the remaining
    // bytes of the previous record.
    memcpy(owner->m_vendorStatus, pStatus, std::min<UINT32>(cbStatus, sizeof(owner->m_vendorStatus)));
}
