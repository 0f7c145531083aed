// The region-of-interest ISP control (extended id 22): an application's exposure, white-balance
// and focus regions become the device's region-of-interest rectangle, the driver's 3A controls
// turn automatic where the device follows a region, face regions feed the face-region list, and
// the request completes at once or through the 3A polling thread.
//
// The caller's payload is checked whole before anything is read from it: Size (from offset 32)
// at least 16 and within the data, and every control record and region inside Size, counted in
// 64 bits.
#include <ksmedia.h>
#include <strmif.h>

#include <algorithm>
#include <cstring>

#include "QsDMFT.h"
#include "common/AutoLock.h"
#include "common/RegistryHelpers.h"
#include "common/TraceLog.h"
#include "controls/ControlModuleLists.h"
#include "controls/ExtendedHandlers.h"
#include "controls/PersistedValues.h"
#include "controls/Poll3AStatus.h"
#include "controls/TransformState.h"
#include "outpin/OutPin.h"
#include "processors/BaseVideoProcessor.h"
#include "vendor/ExtUnitBase.h"
#include "vendor/FeatureControls.h"

using namespace extpayload;

namespace {

// Carries one region-of-interest request from the caller's bytes to the device. A RoiRequest is
// built for each call; Run loads the maximum rectangle and frame size, answers length queries and
// then goes to Get or Set. Set first reads the whole payload into a summary without changing any
// state, then stores it, works out one rectangle, adjusts the driver's automatic controls and
// writes the rectangle. What must outlast the call, such as the stored payload, the last rectangle
// and the face list, lives on the transform. Set ends accepted requests through Event or Complete,
// so that the caller's asynchronous wait is finished.
constexpr size_t kIspHeader = 32;  // Size, ControlCount, reserved
// 32 bytes of property header plus 16 of Size, ControlCount and reserved.
constexpr size_t kIspFirstControl = 48;
constexpr ULONG kIspMinimumBytes = 48;
constexpr ULONG kIspHeaderSize = 16;  // Size of a request without controls
constexpr size_t kControlRecordBytes = 16;
// Of these 40 bytes ReadRegion uses the four edges at 0 to 15 and the type at 28; the rest is
// stepped over.
constexpr size_t kRegionBytes = 40;
constexpr ULONG kControlWhiteBalance = 11;
constexpr ULONG kControlExposure = 12;
constexpr ULONG kControlFocus = 13;
constexpr INT32 kRegionTypeFace = 1;
// 1.0 in Q31, meaning the full width or height of the frame.
constexpr ULONG kQ31Full = 0x80000000u;
constexpr ULONGLONG kFaceThrottle100ns = 5000000;            // 0.5 s
constexpr ULONGLONG kIspCapability = 0xC000000000000000ull;  // asynchronous, cancellable
constexpr LONG kDriverAuto = 1;
constexpr LONG kDriverManual = 2;

// Edges as Q31 fractions of the frame, exactly as the caller sent them: not yet clipped, and
// possibly with left and right or top and bottom swapped.
struct Region {
    ULONG left, top, right, bottom;
    INT32 type;
};
Region ReadRegion(const BYTE* payload, size_t offset) {
    Region r;
    r.left = Read<ULONG>(payload, offset);
    r.top = Read<ULONG>(payload, offset + 4);
    r.right = Read<ULONG>(payload, offset + 8);
    r.bottom = Read<ULONG>(payload, offset + 12);
    r.type = Read<INT32>(payload, offset + 28);
    return r;
}

// One control record inside a checked payload (offsets from the start of the caller's data).
struct ControlView {
    ULONG id;
    ULONG regionCount;
    // Region i starts at firstRegion + i * kRegionBytes. WalkControls has checked that all
    // regionCount regions lie inside the payload before a visitor sees this view.
    size_t firstRegion;
};

// Walks ControlCount records of the payload whose bytes run from 0 to `end` (32 + Size); false
// when a record or a region would reach past `end`.
template <class Visit>
bool WalkControls(const BYTE* data, size_t end, ULONG controlCount, Visit&& visit) {
    // Kept in 64 bits. It never passes `end` between rounds, so the sums below cannot wrap.
    ULONGLONG offset = kIspFirstControl;
    for (ULONG k = 0; k < controlCount; ++k) {
        // Also bounds the loop: each record takes at least 16 bytes, so a huge controlCount runs
        // out of payload instead of looping on.
        if (offset + kControlRecordBytes > end) return false;
        const ULONG id = Read<ULONG>(data, size_t(offset));
        const ULONG regions = Read<ULONG>(data, size_t(offset) + 4);
        // A count of 0x06666667 shows why this is 64-bit: times 40 it is 4294967320, which in 32
        // bits would shrink to 24 and pass the check.
        const ULONGLONG regionsEnd = offset + kControlRecordBytes + ULONGLONG(regions) * kRegionBytes;
        if (regionsEnd > end) return false;
        // Runs before the later records are checked, so a walk that ends in false may already have
        // visited some. A visitor must therefore not change lasting state.
        visit(ControlView{id, regions, size_t(offset + kControlRecordBytes)});
        offset = regionsEnd;
    }
    return true;
}

// A Q31 fraction of the frame as pixels of `extent`, clipped to the frame.
LONG ToPixels(ULONG q31, UINT32 extent) {
    const ULONGLONG clipped = std::min<ULONG>(q31, kQ31Full);
    // Half the frame, 0x40000000, of 1920 gives 960. Clipping makes 0xFFFFFFFF count as 1.0, which
    // gives 1920 itself and not 1919. The product needs 64 bits.
    return LONG((clipped * extent) >> 31);
}
// A region in output pixels, clipped and ordered.
RECT ToOutputRect(const Region& r, UINT32 width, UINT32 height) {
    RECT rect{ToPixels(r.left, width), ToPixels(r.top, height), ToPixels(r.right, width), ToPixels(r.bottom, height)};
    // Puts mirrored edges in order: a left of 1440 and a right of 480 become 480 and 1440.
    if (rect.right < rect.left) std::swap(rect.left, rect.right);
    if (rect.bottom < rect.top) std::swap(rect.top, rect.bottom);
    return rect;
}
// Negative values become 0 and large ones 65535; a plain cast would wrap instead.
USHORT Word(LONG v) { return USHORT(std::clamp<LONG>(v, 0, 0xFFFF)); }

// What one request carries, from the walk.
struct RequestSummary {
    ULONG controlCount = 0;
    ULONG size = 0;
    // Numbers of regions, not of records: two focus records with 1 and 2 regions give 3.
    INT32 exposureCount = 0, whiteBalanceCount = 0, focusCount = 0;
    bool face = false;
    // Holds back the normal device rectangle only; the face list and the 3A changes still happen.
    bool skipRectangle = false;
    bool firstHasRegions = false;
    // The first record whatever its id; its regions supply both the device rectangle and the face
    // list.
    ControlView first{};
};

// Lives for one call. Set relies on the maximum rectangle and frame size that Run loads
// beforehand, so Get and Set are reached through Run.
class RoiRequest {
public:
    RoiRequest(CExtendedProperty* property, CQsDMFT* t, void* data, ULONG* size)
        : m_property(property),
          m_t(t),
          m_data(static_cast<BYTE*>(data)),
          m_size(size),
          m_pin(t->ReferenceOutPinOrNullPin()) {}

    HRESULT Run();

private:
    void ReadMaximum();
    void FullFrameSize();
    HRESULT Get();
    HRESULT Set();
    bool Summarise(RequestSummary* s);
    void StorePayload(ULONG size);
    void SetFullFrame(USHORT rect[5], UINT32* lock, bool keepAsLast);
    void WriteRoiType();
    void ReplaceFaceList(const RequestSummary& s);
    bool StableRegion(const USHORT rect[5]);
    HRESULT FollowRegionWith3A(const RequestSummary& s, USHORT* bitmap);
    void MapThroughProcessors(const RequestSummary& s, USHORT rect[5]);
    void ResetExternalRoiEvent();
    void ReadBackCurrent();
    HRESULT Complete(const RequestSummary& s);
    // Raises the property's asynchronous event and hands the result back unchanged, so a return
    // path can finish the request in one statement.
    HRESULT Event(HRESULT hr) {
        SetAsyncEvent(m_property);
        return hr;
    }

    CExtendedProperty* m_property;
    CQsDMFT* m_t;
    BYTE* m_data;
    ULONG* m_size;
    // Held for the whole request. The methods call through it without a null check, so the
    // transform has to supply a pin object.
    Microsoft::WRL::ComPtr<COutPin> m_pin;
    // Four edges, then the automatic-control bitmap as the fifth word.
    USHORT m_max[5] = {};
    UINT32 m_maxLock = 0;
    UINT32 m_fw = 0;  // full-frame right and bottom
    UINT32 m_fh = 0;
};

// Takes the cached maximum, and asks the device again when the stream was resized. The mutex
// covers just the copy; it is released before the device call.
void RoiRequest::ReadMaximum() {
    {
        std::lock_guard<std::mutex> guard(m_t->m_roiMaxRectLock);
        std::memcpy(m_max, m_t->m_ROIMaxRect, sizeof(m_max));
    }
    m_maxLock = m_t->m_bROILocked.load(std::memory_order_relaxed);
    if (m_t->m_bStreamPauseResize) {
        LogInfo("Resolution changed, ROI need GET_MAX\n");
        (void)m_t->ROIControl(UVC_GET_MAX, m_max, &m_maxLock);
        // Cleared whatever the query returned, so there is one query per resize.
        m_t->m_bStreamPauseResize = 0;
    }
}

void RoiRequest::FullFrameSize() {
    const UINT32 w = m_t->m_dwOutputWidth;
    const UINT32 h = m_t->m_dwOutputHeight;
    // Two conventions for the far edge: a 1920x1080 output gives 1920 and 1080 here, and the last
    // pixel, 1919 and 1079, in the other branch.
    if (m_t->m_bRoiFullFrameSize) {
        m_fw = w;
        m_fh = h;
        if (IsModuleInList(kRoiPaddedHeightModules, m_t->m_dwVID, m_t->m_dwPID)) {
            // Both padded heights are the next multiple of 8: 540 becomes 544 and 180 becomes 184.
            if (h == 540) m_fh = 544;
            if (h == 180) m_fh = 184;
        }
    } else {
        // A zero size stays 0; subtracting 1 from an unsigned 0 would give a huge edge.
        m_fw = w ? w - 1 : 0;
        m_fh = h ? h - 1 : 0;
    }
}

HRESULT RoiRequest::Run() {
    ReadMaximum();
    FullFrameSize();
    const ULONG stored = m_t->m_pRoiIspPayload ? Read<ULONG>(m_t->m_pRoiIspPayload.get(), 0) : 0;
    if (*m_size == 0) {
        // The needed length: a GET of the stored request, else the header with an empty request.
        *m_size = (m_property->IsGetRequest() && m_t->m_pRoiIspPayload) ? ULONG(kIspHeader) + stored : kIspMinimumBytes;
        return kHrMoreData;
    }
    if (m_property->IsGetRequest()) return Get();
    if (m_property->IsSetRequest()) return Set();
    return E_NOTIMPL;
}

HRESULT RoiRequest::Get() {
    // The stored copy begins at Size, without the 32-byte property header, hence offset 0 here and
    // offset 32 in the caller's data.
    const ULONG stored = m_t->m_pRoiIspPayload ? Read<ULONG>(m_t->m_pRoiIspPayload.get(), 0) : 0;
    const ULONG needed = m_t->m_pRoiIspPayload ? ULONG(kIspHeader) + stored : kIspMinimumBytes;
    HRESULT hr = CheckExtendedPayload(m_data, m_size, needed, nullptr);
    if (hr != S_OK) return hr;
    LogInfo("<DMFT> pRoiIspControlHeader: controls=%d, size=%d \n", int(Read<ULONG>(m_data, 36)),
            int(Read<ULONG>(m_data, 32)));
    WriteGetHeader(m_data, 0, kIspCapability);
    Write<ULONG>(m_data, kPinId, KSCAMERA_EXTENDEDPROP_FILTERSCOPE);
    Write<ULONG>(m_data, kSize, kIspMinimumBytes);
    if (!m_t->m_pRoiIspPayload) {
        // With nothing stored the answer is a valid empty request: Size 16 and no controls.
        Write<ULONG>(m_data, 32, kIspHeaderSize);
        Write<ULONG>(m_data, 36, 0);
        Write<ULONGLONG>(m_data, 40, 0);
        return S_OK;
    }
    std::memcpy(m_data + kIspHeader, m_t->m_pRoiIspPayload.get(), stored);
    // The walk below just logs. Its result can be dropped, because Set stores a payload only after
    // Summarise has walked it successfully.
    int focusRegions = 0;
    (void)WalkControls(m_data, kIspHeader + stored, Read<ULONG>(m_data, 36), [&](const ControlView& c) {
        if (c.regionCount == 0) return;
        const Region r = ReadRegion(m_data, c.firstRegion);
        if (c.id == kControlWhiteBalance) {
            LogInfo("<DMFT> pPropvaleu-> WhiteBalanceROI=%d,%d,%d,%d \n", int(r.top), int(r.left), int(r.bottom),
                    int(r.right));
        } else if (c.id == kControlExposure) {
            LogInfo("<DMFT> pPropvaleu-> ExposreROI=%d,%d,%d,%d \n", int(r.top), int(r.left), int(r.bottom),
                    int(r.right));
        } else if (c.id == kControlFocus) {
            focusRegions += int(c.regionCount);
            LogInfo("get property nFoucs:%d", focusRegions);
            LogInfo("<DMFT> pPropvaleu-> FocusROI=%d,%d,%d,%d \n", int(r.top), int(r.left), int(r.bottom),
                    int(r.right));
        } else {
            LogInfo("<DMFT>  unkonw ISP control id, controlID=%d.\n", int(c.id));
        }
    });
    return S_OK;
}

// Gathers in one pass what Set needs for its decisions and writes nothing but the summary, so a
// false result leaves the transform as it was. The caller must already have made sure that the
// first 48 bytes are there.
bool RoiRequest::Summarise(RequestSummary* s) {
    s->size = Read<ULONG>(m_data, 32);
    s->controlCount = Read<ULONG>(m_data, 36);
    // In 32 bits a Size of 0xFFFFFFF0 plus 32 would wrap to 16 and look small enough.
    const ULONGLONG end = kIspHeader + ULONGLONG(s->size);
    if (s->size < kIspHeaderSize || end > *m_size) return false;
    int focusRegions = 0;
    bool firstSeen = false;
    return WalkControls(m_data, size_t(end), s->controlCount, [&](const ControlView& c) {
        if (!firstSeen) {
            s->first = c;
            s->firstHasRegions = c.regionCount > 0;
            firstSeen = true;
        }
        for (ULONG i = 0; i < c.regionCount; ++i) {
            const Region r = ReadRegion(m_data, c.firstRegion + i * kRegionBytes);
            if (c.id == kControlWhiteBalance) {
                LogInfo("<DMFT>  Got whilteBalanceRect[%d] = (%d,%d,%d,%d), type=%d ", int(i), int(r.left), int(r.top),
                        int(r.right), int(r.bottom), int(r.type));
            } else if (c.id == kControlExposure) {
                LogInfo("<DMFT> Got ExposureRect[%d] = (%d,%d,%d,%d), type=%d \n", int(i), int(r.left), int(r.top),
                        int(r.right), int(r.bottom), int(r.type));
            } else if (c.id == kControlFocus) {
                LogInfo("<DMFT>  Got FocusRect[%d] = (%d,%d,%d,%d), type=%d \n", int(i), int(r.left), int(r.top),
                        int(r.right), int(r.bottom), int(r.type));
            }
        }
        if (c.id == kControlWhiteBalance) {
            s->whiteBalanceCount += INT32(c.regionCount);
        } else if (c.id == kControlExposure) {
            s->exposureCount += INT32(c.regionCount);
        } else if (c.id == kControlFocus) {
            s->focusCount += INT32(c.regionCount);
            focusRegions += int(c.regionCount);
            LogInfo("set property nFoucs:%d", focusRegions);
        } else {
            LogInfo("<DMFT> unkonw ISP control id.\n");
        }
        // A white-balance record never marks the request as a face request. The count is tested
        // before the region is read, since a record without regions has no type to look at.
        if ((c.id == kControlExposure || c.id == kControlFocus) && c.regionCount > 0) {
            // The record's first region speaks for the whole record; a face type further down is
            // not noticed here.
            const bool faceRegion = ReadRegion(m_data, c.firstRegion).type == kRegionTypeFace;
            if (faceRegion) s->face = true;
            if (c.id == kControlExposure && !faceRegion && m_t->m_DisableTouchAE) {
                LogInfo("<DMFT> m_DisableTouchAE is TRUE and not FACE AE, skip!! \n");
                s->skipRectangle = true;
            }
        }
    });
}

void RoiRequest::StorePayload(ULONG size) {
    // The buffer grows but does not shrink, so m_cbRoiIspPayload is its capacity. The valid length
    // is the Size at its start: after 72 bytes and then 16, the capacity stays 72 and Get returns
    // 32 + 16 = 48 bytes.
    if (!m_t->m_pRoiIspPayload || m_t->m_cbRoiIspPayload < size) {
        m_t->m_pRoiIspPayload = std::make_unique<BYTE[]>(size);
        m_t->m_cbRoiIspPayload = size;
    }
    std::memcpy(m_t->m_pRoiIspPayload.get(), m_data + kIspHeader, size);
}

// Sets the four edges and clears the lock, but leaves the control bitmap in the fifth word as the
// caller had it.
void RoiRequest::SetFullFrame(USHORT rect[5], UINT32* lock, bool keepAsLast) {
    rect[ROI_TOP] = 0;
    rect[ROI_LEFT] = 0;
    // Limited before the cast, because a value above the LONG range would turn negative and Word
    // would make it 0.
    rect[ROI_BOTTOM] = Word(LONG(std::min<UINT32>(m_fh, 0xFFFF)));
    rect[ROI_RIGHT] = Word(LONG(std::min<UINT32>(m_fw, 0xFFFF)));
    *lock = 0;
    // Makes the full frame the reference for StableRegion, so the next face region is compared
    // with it and not with an older one.
    if (keepAsLast && m_t->m_bRoiStableWorkaround) std::memcpy(m_t->m_lastRoiRect, rect, 4 * sizeof(USHORT));
}

// Called ahead of each rectangle write in Set; does nothing unless m_bCheckRoiType is set.
void RoiRequest::WriteRoiType() {
    if (m_t->m_bCheckRoiType) WriterRegistryWord(m_t->m_hPropertyKey, kRoiTypeValueName, 2);
}

void RoiRequest::ReplaceFaceList(const RequestSummary& s) {
    // The list holds this request's regions only, whether or not face tracking is on.
    CAutoLock lock(&MetadataLock);
    // Comes before the skip test, so with m_bSkipExternalRoi set the list ends up empty and does
    // not keep old regions.
    m_t->m_vFaceRoi.clear();
    for (ULONG i = 0; i < s.first.regionCount; ++i) {
        const Region r = ReadRegion(m_data, s.first.firstRegion + i * kRegionBytes);
        LogInfo("<DMFT>  Rect[%d] = (%d,%d,%d,%d), type=%d \n", int(i), int(r.left), int(r.top), int(r.right),
                int(r.bottom), int(r.type));
        if (!m_t->m_bSkipExternalRoi)
            m_t->m_vFaceRoi.push_back(ToOutputRect(r, m_t->m_dwOutputWidth, m_t->m_dwOutputHeight));
    }
}

// Tells whether a face region is close enough to the last accepted one to leave the device alone.
// If it is not, the new rectangle becomes the reference.
bool RoiRequest::StableRegion(const USHORT rect[5]) {
    LogInfo("<ROI Workaround> Roi Stable Work Around\n");
    const USHORT* last = m_t->m_lastRoiRect;
    LogInfo("<ROI Workaround> last Roi: (%d,%d,%d,%d) \n", last[ROI_LEFT], last[ROI_TOP], last[ROI_RIGHT],
            last[ROI_BOTTOM]);
    bool stable = true;
    for (int i = 0; i < 4; ++i) {
        const double moved = double(rect[i]) - double(last[i]);
        // The tolerance is 40% of the old coordinate, not of the region's size. With a last edge
        // at 100, 140 is still stable and 141 is not; with a last edge at 0, the slightest move
        // counts as a change.
        if ((moved < 0 ? -moved : moved) > 0.4 * double(last[i])) stable = false;
    }
    if (stable) {
        LogInfo("<ROI Workaround> ROI coordinates are stable, directly return\n");
        return true;
    }
    LogInfo("<ROI Workaround> The coordinates offset is more than 40%% from last ROI, ROI change\n");
    // Updated only on a change, so slow drift adds up: from 100, a move to 130 is stable and keeps
    // 100, and a following 150 is then 50 away and counts as a change.
    std::memcpy(m_t->m_lastRoiRect, rect, 5 * sizeof(USHORT));
    return false;
}

// Turns the enabled driver controls to automatic and adds the matching bits to the rectangle's
// bitmap: 8 for focus, 1 for exposure, 4 for white balance. A later driver call overwrites the
// result of an earlier one.
HRESULT RoiRequest::FollowRegionWith3A(const RequestSummary& s, USHORT* bitmap) {
    HRESULT hr = S_OK;  // the result of the last driver call made here
    IAMCameraControl* cameraControl = m_t->m_spCameraControl.Get();
    IAMVideoProcAmp* procAmp = m_t->m_spVideoProcAmp.Get();
    // Replaces the low two bits with the automatic flag and keeps the others: 2 becomes 1.
    auto toAuto = [](LONG flags) { return (flags & ~3L) | kDriverAuto; };
    if (m_t->m_dwRoiAutoControls & 0x100) {
        *bitmap |= 8;
        LONG value = 0, flags = 0;
        if (cameraControl) {
            hr = cameraControl->Get(KSPROPERTY_CAMERACONTROL_FOCUS, &value, &flags);
            // Written only when the driver reports exactly manual; the current value is passed
            // back unchanged with the new flag.
            if (flags == kDriverManual) hr = cameraControl->Set(KSPROPERTY_CAMERACONTROL_FOCUS, value, toAuto(flags));
        }
        m_t->m_bNeedWaitFocusReady.store(1, std::memory_order_relaxed);
        LogInfo("set m_bNeedWaitFocusReady TRUE\n");
    }
    if ((m_t->m_dwRoiAutoControls & 0x200) && m_t->m_bAutoShutterSpeed.load() == 1) {
        LONG value = 0, flags = 0;
        if (m_t->m_bSupportExposureControl && cameraControl)
            hr = cameraControl->Get(KSPROPERTY_CAMERACONTROL_EXPOSURE, &value, &flags);
        LogInfo("Camera Control Exposure Flag:%d\n", int(flags));
        // For a face request exposure is read but neither set nor added to the bitmap.
        if (!s.face) {
            const bool exempt = kManualExposureControlModules[0].Matches(m_t->m_dwVID, m_t->m_dwPID) &&
                                m_t->m_bModuleManualExposure.load(std::memory_order_relaxed);
            if (flags == kDriverManual) flags = toAuto(flags);
            // Unlike focus and white balance, this Set is sent even when the flag was not manual,
            // with the flags just read.
            if (m_t->m_bSupportExposureControl && cameraControl && !exempt)
                hr = cameraControl->Set(KSPROPERTY_CAMERACONTROL_EXPOSURE, value, flags);
            if (!exempt) {
                *bitmap |= 1;
                LogInfo("Enable ROI_AUTO_EXPOSURE\n");
            }
        }
    }
    if (m_t->m_dwRoiAutoControls & 0x400) {
        LONG value = 0, flags = 0;
        if (procAmp) {
            hr = procAmp->Get(KSPROPERTY_VIDEOPROCAMP_WHITEBALANCE, &value, &flags);
            if (flags == kDriverManual) hr = procAmp->Set(KSPROPERTY_VIDEOPROCAMP_WHITEBALANCE, value, toAuto(flags));
        }
        *bitmap |= 4;
    }
    return hr;
}

// Carries the rectangle through the pin's processors: a touch by its own route, a face only when
// the pin needs full processing. If nothing was mapped the edges stay as they are, and the control
// bitmap is not touched in either case.
void RoiRequest::MapThroughProcessors(const RequestSummary& s, USHORT rect[5]) {
    const RECT in{rect[ROI_LEFT], rect[ROI_TOP], rect[ROI_RIGHT], rect[ROI_BOTTOM]};
    RECT out = in;
    BOOL mapped = FALSE;
    const UINT32 w = m_t->m_dwOutputWidth;
    const UINT32 h = m_t->m_dwOutputHeight;
    if (!s.face) {
        mapped = m_pin->ProcessTouchROI(w, h, &in, &out);
    } else if (m_pin->NeedFullProcess()) {
        mapped = m_pin->ProcessROIControlByEnabledProcessors(w, h, &in, &out);
    }
    if (mapped) {
        rect[ROI_LEFT] = Word(out.left);
        rect[ROI_TOP] = Word(out.top);
        rect[ROI_RIGHT] = Word(out.right);
        rect[ROI_BOTTOM] = Word(out.bottom);
    }
}

// Undoes the TRUE signal that Set gives after filling the face list, under the same condition.
// Each way out of Set after that signal has to pass through here.
void RoiRequest::ResetExternalRoiEvent() {
    if (!m_t->m_bSkipExternalRoi) m_pin->SignalExternalRoiReady(FALSE);
}

void RoiRequest::ReadBackCurrent() {
    if (!m_t->m_bDrawRoiFromFW) return;
    USHORT current[5] = {};
    UINT32 lock = 0;
    (void)m_t->ROIControl(UVC_GET_CUR, current, &lock);
    DMFT_LOG_FUNC("ROIControl GET_CUR, (%d, %d), (%d, %d) bitmap=%d\n", current[ROI_LEFT], current[ROI_TOP],
                  current[ROI_RIGHT], current[ROI_BOTTOM], current[ROI_AUTO_CONTROLS]);
    std::memcpy(m_t->m_fwRoiRect, current, sizeof(current));
}

// Finishes a request whose device work is done. Polling needs the unit's 3A status selector,
// polling not switched off, and at least one region to wait for; otherwise the event is raised at
// once.
HRESULT RoiRequest::Complete(const RequestSummary& s) {
    ULONG length = 0;
    if (m_t->m_pExtendedUnit && m_t->m_pExtendedUnit->GetControlLength(QVX_EXT_3ASTS_CTL, &length) == S_OK &&
        !m_t->m_bSkipPolling3A) {
        if (s.exposureCount || s.focusCount || s.whiteBalanceCount) {
            LogInfo("FW Support 3A Status and Need Polling FW State\n");
            const CQsDMFT::Poll3ARequest request{m_property, s.exposureCount, s.whiteBalanceCount, s.focusCount};
            const HRESULT hr = StartPoll3AStatus(m_t, request);
            // Other success codes are folded into S_OK.
            return FAILED(hr) ? hr : S_OK;  // the thread raises the event (a failed start raised it)
        }
        LogInfo("No AE/AF/AWB Exist\n");
    }
    return Event(S_OK);
}

// The order matters: check the payload, drop requests that should not reach the device, store,
// then write. A dropped request therefore does not change what a later GET returns.
HRESULT RoiRequest::Set() {
    HRESULT hr = CheckExtendedPayload(m_data, m_size, kIspMinimumBytes, nullptr);
    if (hr != S_OK) return hr;
    LogInfo("<DMFT> ROIGET_MAX=%d,%d,%d,%d bitmap %d, lockROI:%d\n", m_max[ROI_TOP], m_max[ROI_LEFT], m_max[ROI_BOTTOM],
            m_max[ROI_RIGHT], m_max[ROI_AUTO_CONTROLS], int(m_maxLock));
    LogInfo("nControl=%d", int(Read<ULONG>(m_data, 36)));
    RequestSummary s;
    if (!Summarise(&s)) {
        // Regions that do not fit the stated size or the data: nothing stored, no device write.
        const ULONGLONG stated = kIspHeader + ULONGLONG(s.size);
        // Raised only when the stated size exceeds the data, and capped to fit a ULONG. When a
        // record overruns a Size that does fit, the length is left alone, as more bytes would not
        // help.
        if (stated > *m_size) *m_size = ULONG(std::min<ULONGLONG>(stated, 0xFFFFFFFFull));
        return kHrMoreData;
    }
    if (s.firstHasRegions) {
        m_t->m_bExternalRoiExist.store(1, std::memory_order_relaxed);
        LogInfo("External Roi exist.\n");
    }
    // A request with controls but no face region counts as a touch; one without controls clears
    // the flag.
    const bool touch = s.controlCount >= 1 && !s.face;
    m_t->m_bTouchRoi.store(touch ? 1 : 0, std::memory_order_relaxed);
    if (touch) LogInfo("Touch Roi exist.\n");
    // While the pin runs its own face detection just touches go further. A request without
    // controls ends here too, with its event raised and success returned.
    if (m_pin->HasFaceDetectThread() && !touch) {
        LogInfo("Face Detect Thread Exist, Skip ROI Control\n");
        return Event(S_OK);
    }
    if (s.face) {
        const ULONGLONG now = ULONGLONG(MFGetSystemTime());
        // Times are in 100 ns units: a face request 0.3 s after the last accepted one differs by
        // 3000000 and is dropped. Dropped requests do not move m_lastFaceTime, so a steady stream
        // still gets through about every half second.
        if (now - m_t->m_lastFaceTime < kFaceThrottle100ns) {
            LogInfo("Skip face ROI control, %lld -> %lld, diff %lld", static_cast<long long>(m_t->m_lastFaceTime),
                    static_cast<long long>(now), static_cast<long long>(now - m_t->m_lastFaceTime));
            return Event(S_OK);
        }
        m_t->m_lastFaceTime = now;
    }
    StorePayload(s.size);

    // The bitmap starts from the maximum's control word; FollowRegionWith3A adds bits to it.
    USHORT rect[5] = {0, 0, 0, 0, m_max[ROI_AUTO_CONTROLS]};
    UINT32 lock = m_maxLock;
    HRESULT driverHr = S_OK;
    if (s.controlCount == 0) {
        SetFullFrame(rect, &lock, true);
        LogInfo("<DMFT> nControl is 0, set Full ROI\n");
        {
            CAutoLock metadata(&MetadataLock);
            m_t->m_algSharedData.bRoiValid = 0;
        }
        CBaseVideoProcessor* ptz = m_pin->GetVideoProcessor("VP_PTZ");
        // The full frame is in output coordinates, so an active pan, tilt and zoom processor has
        // to translate it before the device gets it.
        if (ptz && ptz->GetEnableProcess()) {
            const RECT in{rect[ROI_LEFT], rect[ROI_TOP], rect[ROI_RIGHT], rect[ROI_BOTTOM]};
            RECT out = in;
            if (ptz->ProcessROIControl(m_t->m_dwOutputWidth, m_t->m_dwOutputHeight, &in, &out)) {
                rect[ROI_LEFT] = Word(out.left);
                rect[ROI_TOP] = Word(out.top);
                rect[ROI_RIGHT] = Word(out.right);
                rect[ROI_BOTTOM] = Word(out.bottom);
            }
        }
        WriteRoiType();
        (void)m_t->ROIControl(UVC_SET_CUR, rect, &lock);
        {
            // Taken again after the device write; the lock is not held across the processor and
            // device calls above.
            CAutoLock metadata(&MetadataLock);
            m_t->m_vFaceRoi.clear();
            m_pin->ClearROICoordinate();
            std::memset(m_t->m_lastROICoordinate, 0, sizeof(m_t->m_lastROICoordinate));
        }
    } else {
        ReplaceFaceList(s);
        // Signalled after the list is filled, so whoever waits for it finds this request's
        // regions.
        if (!m_t->m_bSkipExternalRoi) m_pin->SignalExternalRoiReady(TRUE);
        // Without regions in the first record the rectangle is all zero. That is not the 1 by 1
        // case below; if it is still empty after mapping, the edge check turns it into the full
        // frame.
        const Region first = s.firstHasRegions ? ReadRegion(m_data, s.first.firstRegion) : Region{0, 0, 0, 0, 0};
        const RECT pixels = ToOutputRect(first, m_t->m_dwOutputWidth, m_t->m_dwOutputHeight);
        rect[ROI_TOP] = Word(pixels.top);
        rect[ROI_LEFT] = Word(pixels.left);
        rect[ROI_BOTTOM] = Word(pixels.bottom);
        rect[ROI_RIGHT] = Word(pixels.right);
        LogInfo("<DMFT> Translated Rect[0] = (%d,%d,%d,%d) \n", int(pixels.left), int(pixels.top), int(pixels.right),
                int(pixels.bottom));
        LogInfo("<DMFT> pRoi = (%d,%d,%d,%d) \n", rect[ROI_TOP], rect[ROI_LEFT], rect[ROI_BOTTOM], rect[ROI_RIGHT]);
        // Tested on output pixels, before any conversion, as the stored reference is in output
        // pixels too. A stable face ends the request without a 3A change or a device write.
        if (s.face && m_t->m_bRoiStableWorkaround && StableRegion(rect)) {
            ResetExternalRoiEvent();
            return Event(S_OK);
        }
        // A region of one pixel at the origin stands for the full frame. At a width of 1920, a
        // right edge from 1/1920 up to just under 2/1920 gives the 1 tested here.
        if (rect[ROI_TOP] == 0 && rect[ROI_LEFT] == 0 && rect[ROI_BOTTOM] == 1 && rect[ROI_RIGHT] == 1) {
            LogInfo("Roi width and height is 1, set Full Roi\n");
            SetFullFrame(rect, &lock, true);
            WriteRoiType();
            (void)m_t->ROIControl(UVC_SET_CUR, rect, &lock);
        } else {
            m_t->ConvertRegionToInput(rect, rect);
            // Runs before the mapping and even when the rectangle is skipped. It writes the fifth
            // word only, while the mapping changes the four edges.
            driverHr = FollowRegionWith3A(s, &rect[ROI_AUTO_CONTROLS]);
            MapThroughProcessors(s, rect);
            if (s.skipRectangle) {
                LogInfo("<DMFT>  Skip ROI\n");
            } else {
                WriteRoiType();
                // Checked after conversion and mapping, since either can leave an empty or
                // reversed rectangle.
                if (rect[ROI_RIGHT] <= rect[ROI_LEFT] || rect[ROI_BOTTOM] <= rect[ROI_TOP]) {
                    LogInfo("Invalid Roi, set Full Roi\n");
                    SetFullFrame(rect, &lock, true);
                } else {
                    DMFT_LOG_FUNC("ROIControl from Metro, (%d, %d), (%d, %d)\n", rect[ROI_LEFT], rect[ROI_TOP],
                                  rect[ROI_RIGHT], rect[ROI_BOTTOM]);
                }
                (void)m_t->ROIControl(UVC_SET_CUR, rect, &lock);
            }
        }
    }
    ResetExternalRoiEvent();
    ReadBackCurrent();
    // Reported only now, so a failed 3A call does not stop the rectangle from being written. It
    // does keep the polling thread from starting: the event is raised here with the driver's
    // result.
    if (driverHr != S_OK) {
        LogInfo("Fail hr:%#X\n", unsigned(driverHr));
        return Event(driverHr);
    }
    return Complete(s);
}

}  // namespace

HRESULT RoiIspHandler(CExtendedProperty* property, void* data, ULONG* size, CQsDMFT* transform) {
    FunctionTraceScope trace("RoiIspHandler");
    // The data pointer is not tested here, because a length query with a size of 0 is answered
    // without reading it.
    if (!property || !transform || !size) return E_POINTER;
    // Declared before the request and so destroyed after it, once the request has released its
    // pin.
    TransformRef ref(transform);
    RoiRequest request(property, transform, data, size);
    return request.Run();
}
