// KS requests on the transform's IKsControl face: each is offered to the controller first; what
// it does not handle (NotHandledResult) goes to the driver unchanged. Around the routing the
// transform keeps its per-request rules: the photo sequence, the touch region of interest, the
// firmware privacy mode, persisted HDR, the GET value replacement from persisted values, and the
// controls some customer devices hide.
//
// Every field of a caller's buffer is read or written only when it lies inside the length the
// caller gave for it; a request too short for a rule passes that rule by unchanged.
#include <ksmedia.h>
#include <wrl/client.h>

#include <algorithm>
#include <cstring>

#include "CoreModuleLists.h"
#include "QsDMFT.h"
#include "common/RegistryHelpers.h"
#include "common/TraceLog.h"
#include "common/TraceNames.h"
#include "controls/BaseController.h"
#include "controls/PersistedValues.h"
#include "outpin/OutPin.h"
#include "pins/dmftutils.h"

using Microsoft::WRL::ComPtr;

namespace {

constexpr ULONG kKsHeaderBytes = sizeof(KSPROPERTY);  // 24: Set, Id, Flags
constexpr ULONG kValueOffset = 24;                    // KSPROPERTY_CAMERACONTROL_S / _VIDEOPROCAMP_S
constexpr ULONG kFlagsOffset = 28;
constexpr ULONG kExtFlagsOffset = 16;                 // KSCAMERA_EXTENDEDPROP_HEADER.Flags
constexpr ULONG kExtCapabilityOffset = 24;            // KSCAMERA_EXTENDEDPROP_HEADER.Capability
constexpr ULONG kExtHeaderBytes = sizeof(KSCAMERA_EXTENDEDPROP_HEADER);  // 32
constexpr ULONG kHdrRequestBytes = 40;                // header and an 8-byte value
constexpr LONGLONG kWarmStartWindowMs = 799;          // WARMSTART this long after PHOTOTHUMBNAIL: photo mode
constexpr int kHexDumpLimit = 256;                    // bytes of a request shown in the log
constexpr HRESULT kHiddenControl = HRESULT_FROM_WIN32(ERROR_NOT_FOUND);  // 0x80070490

// The region-of-interest ISP request (extended id 22): after the extended header, the payload
// size at data offset 32 and the control count at 36; from 48, each control is a 16-byte header
// (control id, region count, result, reserved) followed by its 40-byte regions (left, top, right,
// bottom as signed Q31 fractions of the frame, flags u64, weight, type, reserved u64).
constexpr ULONG kRoiSizeOffset = 32;
constexpr ULONG kRoiCountOffset = 36;
constexpr ULONG kRoiControlsOffset = 48;
constexpr ULONG kRoiControlBytes = 16;
constexpr ULONG kRoiRegionBytes = 40;
constexpr ULONG kRoiRegionTypeOffset = 28;
constexpr UINT32 kRoiControlExposure = 12;
constexpr UINT32 kRoiControlFocus = 13;
constexpr INT32 kRoiRegionFace = 1;

template <class T>
bool ReadAt(const void* data, ULONG length, ULONG offset, T* value) {
    if (!data || ULONGLONG(offset) + sizeof(T) > length) return false;
    std::memcpy(value, static_cast<const BYTE*>(data) + offset, sizeof(T));
    return true;
}

template <class T>
bool WriteAt(void* data, ULONG length, ULONG offset, T value) {
    if (!data || ULONGLONG(offset) + sizeof(T) > length) return false;
    std::memcpy(static_cast<BYTE*>(data) + offset, &value, sizeof(T));
    return true;
}

bool Is(const KSPROPERTY& p, const GUID& set, ULONG id) { return p.Set == set && p.Id == id; }
bool IsExtended(const KSPROPERTY& p, ULONG id) { return Is(p, KSPROPERTYSETID_ExtendedCameraControl, id); }
bool IsGet(const KSPROPERTY& p) { return (p.Flags & KSPROPERTY_TYPE_GET) != 0; }
bool IsSet(const KSPROPERTY& p) { return (p.Flags & KSPROPERTY_TYPE_SET) != 0; }
bool IsPrivacyTypeOwnRoad(UINT32 type) { return type >= 3 && type <= 6; }

void LogGuid(const char* text, const GUID& g) { LogInfo("%s%s\n", text, GuidToString(g).c_str()); }

void LogRequestNames(const KSIDENTIFIER* request, const KSIDENTIFIER& header) {
    const wchar_t* idName = KsPropertyIdName(request, header.Id);
    LogInfoWide(L"<DMFT> %ls %ls\n", idName ? idName : L"", KsPropertyTypeName(header.Flags));
}

void LogBoundedHexDump(const void* data, ULONG length) {
    if (data && length) LogHexDump(static_cast<const BYTE*>(data), int(std::min<ULONG>(length, kHexDumpLimit)));
}

// Walks the controls of an ISP region request; false when a control or region would reach past
// `limit` bytes of data. *lastControl gets the offset of the last control's header.
bool WalkRoiControls(const BYTE* data, ULONG limit, UINT32 count, bool* faceRequest, ULONG* lastControl) {
    ULONGLONG at = kRoiControlsOffset;
    *faceRequest = false;
    for (UINT32 i = 0; i < count; ++i) {
        UINT32 header[2];
        if (at + kRoiControlBytes > limit) return false;
        std::memcpy(header, data + at, sizeof(header));
        const ULONGLONG end = at + kRoiControlBytes + ULONGLONG(header[1]) * kRoiRegionBytes;
        if (end > limit) return false;
        *lastControl = ULONG(at);
        const UINT32 controlId = header[0];
        for (UINT32 r = 0; r < header[1]; ++r) {
            const BYTE* region = data + at + kRoiControlBytes + ULONGLONG(r) * kRoiRegionBytes;
            INT32 rect[4];
            INT32 type = 0;
            std::memcpy(rect, region, sizeof(rect));
            std::memcpy(&type, region + kRoiRegionTypeOffset, sizeof(type));
            if (controlId == kRoiControlExposure)
                LogInfo("<ROI Control> Got ExposureRect[%d] = (%d,%d,%d,%d), type=%d \n", int(r), rect[1], rect[0],
                        rect[3], rect[2], type);
            else if (controlId == kRoiControlFocus)
                LogInfo("<ROI Control>  Got FocusRect[%d] = (%d,%d,%d,%d), type=%d \n", int(r), rect[1], rect[0],
                        rect[3], rect[2], type);
            if ((controlId == kRoiControlExposure || controlId == kRoiControlFocus) && r == 0 && type == kRoiRegionFace)
                *faceRequest = true;
        }
        if (controlId != kRoiControlExposure && controlId != kRoiControlFocus)
            LogInfo("<ROI Control> unkonw ISP control id.\n");
        at = end;
    }
    return true;
}

}  // namespace

BOOL CQsDMFT::IsPrivacyControlHidden() const {
    if (m_bYelkDevice && !m_bPrivacyShutter) return TRUE;
    if (m_bYelkDevice && m_bPrivacyShutter && m_dwYelkPrivacyShutter == 1 && m_bIsIRCamera) return TRUE;
    return m_bBiosPrivacyShutter ? TRUE : FALSE;
}

void CQsDMFT::TrackPhotoSequence(const KSPROPERTY& header, const void* data, ULONG dataLength) {
    if (IsExtended(header, KSPROPERTY_CAMERACONTROL_EXTENDED_PHOTOTHUMBNAIL)) {
        m_dwPhotoThumbnailTime = LONGLONG(GetTickCount64());
        m_bIsPhotoMode.store(1, std::memory_order_relaxed);
    } else if (IsExtended(header, KSPROPERTY_CAMERACONTROL_EXTENDED_WARMSTART)) {
        const LONGLONG now = LONGLONG(GetTickCount64());
        const bool photo = m_dwPhotoThumbnailTime > 0 && now - m_dwPhotoThumbnailTime <= kWarmStartWindowMs;
        m_bIsPhotoMode.store(photo ? 1 : 0, std::memory_order_relaxed);
    } else if (IsExtended(header, KSPROPERTY_CAMERACONTROL_EXTENDED_PROFILE) && IsSet(header) &&
               dataLength > kExtHeaderBytes) {
        GUID profile;
        if (ReadAt(data, dataLength, kExtHeaderBytes, &profile)) LogGuid("Set Extended ProfileID:", profile);
        m_bProfileSet = 1;
    }
}

void CQsDMFT::PreprocessTouchRoi(const KSPROPERTY& header, void* data, ULONG dataLength) {
    if (m_dwDMFTChainType != 1 || !IsExtended(header, KSPROPERTY_CAMERACONTROL_EXTENDED_ROI_ISPCONTROL) ||
        !IsSet(header) || dataLength <= kRoiControlsOffset || !data)
        return;
    BYTE* bytes = static_cast<BYTE*>(data);
    UINT32 payloadSize = 0, count = 0;
    (void)ReadAt(data, dataLength, kRoiSizeOffset, &payloadSize);
    (void)ReadAt(data, dataLength, kRoiCountOffset, &count);
    LogInfo("<ROI Control> nControl=%d", int(count));
    if (count < 1) {
        m_bTouchRoi.store(0, std::memory_order_relaxed);
        return;
    }
    // The walk stays inside both the data and the payload size the request states.
    const ULONG limit = ULONG(std::min<ULONGLONG>(dataLength, ULONGLONG(kExtHeaderBytes) + payloadSize));
    bool faceRequest = false;
    ULONG last = 0;
    if (!WalkRoiControls(bytes, limit, count, &faceRequest, &last)) {
        LogInfo("<ROI Control> request overruns its buffer; passed on unchanged\n");
        return;
    }
    UINT32 lastRegions = 0;
    std::memcpy(&lastRegions, bytes + last + 4, sizeof(lastRegions));
    const ULONG firstRegion = last + kRoiControlBytes;
    if (faceRequest) {
        m_bTouchRoi.store(0, std::memory_order_relaxed);
    } else {
        m_bTouchRoi.store(1, std::memory_order_relaxed);
        LogInfo("<ROI Control> Touch Roi exist.\n");
        if (m_DisableTouchAE && !m_bHLKRunning) {
            LogInfo("<ROI Control> Skip Touch Roi\n");
            if (lastRegions > 0) std::memset(bytes + firstRegion, 0, 4 * sizeof(INT32));
            std::memset(bytes + kRoiCountOffset, 0, sizeof(UINT32));
        }
    }
    LogInfo("<ROI Control> bFaceRoi = %d", int(faceRequest));
    if (faceRequest || lastRegions == 0 || m_DisableTouchAE) return;

    INT32 q31[4];  // left, top, right, bottom
    std::memcpy(q31, bytes + firstRegion, sizeof(q31));
    const LONGLONG width = m_dwOutputWidth, height = m_dwOutputHeight;
    RECT pixels;
    pixels.left = LONG((LONGLONG(q31[0]) * width) >> 31);
    pixels.top = LONG((LONGLONG(q31[1]) * height) >> 31);
    pixels.right = LONG((LONGLONG(q31[2]) * width) >> 31);
    pixels.bottom = LONG((LONGLONG(q31[3]) * height) >> 31);
    LogInfo("<ROI Control> Translated Roi = (%d,%d,%d,%d) \n", int(pixels.left), int(pixels.top), int(pixels.right),
            int(pixels.bottom));
    if (!m_pController || width == 0 || height == 0) return;
    ComPtr<COutPin> pin(FindOutputPinById(0));
    RECT mapped = pixels;
    if (!pin || !pin->ProcessTouchROI(UINT32(width), UINT32(height), &pixels, &mapped)) return;
    q31[0] = INT32((LONGLONG(mapped.left) << 31) / width);
    q31[1] = INT32((LONGLONG(mapped.top) << 31) / height);
    q31[2] = INT32((LONGLONG(mapped.right) << 31) / width);
    q31[3] = INT32((LONGLONG(mapped.bottom) << 31) / height);
    std::memcpy(bytes + firstRegion, q31, sizeof(q31));
}

void CQsDMFT::RecordKdvPrivacy(const KSPROPERTY& header, const void* data, ULONG dataLength) {
    if (!m_bKDVMode || !Is(header, PROPSETID_VIDCAP_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_PRIVACY) || !IsSet(header))
        return;
    LONG value = 0;
    if (!ReadAt(data, dataLength, kValueOffset, &value)) return;
    if (value == 1) {
        m_bPersistedPrivacyOn.store(1, std::memory_order_relaxed);
        WriterRegistryWord(m_hPropertyKey, L"PrivacyMode", 3);
        WriterRegistryWord(m_hPropertyKey, L"PrivacyState", 1);
    } else {
        m_bPersistedPrivacyOn.store(0, std::memory_order_relaxed);
    }
}

void CQsDMFT::ReplaceWithPersistedValue(const KSPROPERTY& header, void* data, ULONG dataLength) {
    if (!IsGet(header) || m_bIsIRCamera || IsModuleInList(kNoValueReplacementModules, m_dwVID, m_dwPID)) return;
    const bool procAmp = header.Set == PROPSETID_VIDCAP_VIDEOPROCAMP;
    const bool cameraControl = header.Set == PROPSETID_VIDCAP_CAMERACONTROL && m_bNoPrivacyProperty != 1 &&
                               m_bKDVShutter != 1 && !IsPrivacyTypeOwnRoad(m_dwPrivacyType);
    if ((procAmp || cameraControl) && header.Id < kLegacyControlIdLimit) {
        const WCHAR* name = PersistedValueName(header.Set, header.Id);
        ULONGLONG stored = 0;
        if (name && ReadRegistryQWord(m_hPropertyKey, name, &stored) && data &&
            dataLength >= kFlagsOffset + sizeof(ULONG)) {
            const PersistedControlValue v = procAmp ? UnpackRestoredValue(stored) : UnpackControlValue(stored);
            (void)WriteAt(data, dataLength, kValueOffset, v.value);
            (void)WriteAt(data, dataLength, kFlagsOffset, v.flags);
        }
        return;
    }
    if (IsExtended(header, KSPROPERTY_CAMERACONTROL_EXTENDED_VIDEOHDR) && dataLength >= kHdrRequestBytes) {
        DWORD hdr = 0;
        if (!ReadRegistryWord(m_hPropertyKey, L"EXT_HDR", &hdr)) hdr = 0;
        DMFT_LOG_FUNC("dwHDR = %d\r\n\n", int(hdr));
        if (hdr == 0 && WriteAt<ULONGLONG>(data, dataLength, kExtFlagsOffset, 0))
            LogInfo("Force return HDR = %x\n", 0u);
    }
}

HRESULT CQsDMFT::ApplyResultRules(const KSPROPERTY& header, const void* data, ULONG dataLength, HRESULT hr) {
    if (m_bIsIRCamera && IsExtended(header, KSPROPERTY_CAMERACONTROL_EXTENDED_FACEAUTH_MODE) && IsGet(header)) {
        ULONGLONG capability = 0;
        if (ReadAt(data, dataLength, kExtCapabilityOffset, &capability) && capability == 2) m_bFaceAuthModeSet = 1;
    }
    if (Is(header, PROPSETID_VIDCAP_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_EXPOSURE)) {
        ULONG flags = 0;
        if (ReadAt(data, dataLength, kFlagsOffset, &flags)) {
            if (kManualExposureModule.Matches(m_dwVID, m_dwPID))
                m_bModuleManualExposure.store(flags != KSPROPERTY_CAMERACONTROL_FLAGS_AUTO ? 1 : 0);
            if (IsSet(header)) m_bAutoAE.store(flags == KSPROPERTY_CAMERACONTROL_FLAGS_AUTO ? 1 : 0);
        }
    }
    if (IsExtended(header, KSPROPERTY_CAMERACONTROL_EXTENDED_EXPOSUREMODE) && IsSet(header)) {
        ULONGLONG flags = 0;
        if (ReadAt(data, dataLength, kExtFlagsOffset, &flags)) {
            if (flags & KSCAMERA_EXTENDEDPROP_VIDEOPROCFLAG_AUTO)
                m_bAutoShutterSpeed.store(1);
            else if (flags & KSCAMERA_EXTENDEDPROP_VIDEOPROCFLAG_MANUAL)
                m_bAutoShutterSpeed.store(0);
        }
    }
    if (Is(header, PROPSETID_VIDCAP_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_PRIVACY) && IsGet(header)) {
        if (IsPrivacyControlHidden()) {
            hr = kHiddenControl;
        } else {
            LONG value = 0;
            const bool read = ReadAt(data, dataLength, kValueOffset, &value);
            const bool listed = kPrivacyStatusModule.Matches(m_dwVID, m_dwPID);
            if (read && ((m_bKDVShutter && SUCCEEDED(hr)) || IsPrivacyTypeOwnRoad(m_dwPrivacyType) || listed))
                m_bReadPrivacyStatus.store(value != 0 ? 1 : 0, std::memory_order_relaxed);
        }
    }
    if (m_bHideGainControl && Is(header, PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_GAIN)) hr = E_NOTIMPL;
    if (m_bHideEvCompensation && IsExtended(header, KSPROPERTY_CAMERACONTROL_EXTENDED_EVCOMPENSATION))
        hr = kHiddenControl;
    LogGuid("<DMFT> KsProperty set ", header.Set);
    LogInfo("<DMFT> KsProperty id %u returns 0x%08X\n", unsigned(header.Id), unsigned(hr));
    return hr;
}

HRESULT CQsDMFT::KsProperty(PKSPROPERTY Property, ULONG PropertyLength, LPVOID PropertyData, ULONG DataLength,
                            ULONG* BytesReturned) {
    FunctionTraceScope trace("CQsDMFT::KsProperty");
    CAutoLock lock(&EventListLock);
    // 1. Checks.
    if (!m_spSourceTransform || !m_spIkscontrol) {
        DMFT_LOG_NULLPTR(MF_E_SHUTDOWN);
        return MF_E_SHUTDOWN;
    }
    if (!Property || !BytesReturned || PropertyLength < kKsHeaderBytes) {
        DMFT_LOG_NULLPTR(E_INVALIDARG);
        return E_INVALIDARG;
    }
    KSPROPERTY header;
    std::memcpy(&header, Property, sizeof(header));

    // 2-4. Rules before the routing.
    TrackPhotoSequence(header, PropertyData, DataLength);
    PreprocessTouchRoi(header, PropertyData, DataLength);
    RecordKdvPrivacy(header, PropertyData, DataLength);

    // 5. The controller.
    LogRequestNames(Property, header);
    HRESULT hr = NotHandledResult;
    if (m_pController) hr = m_pController->KsProperty(Property, PropertyLength, PropertyData, DataLength, BytesReturned);
    if (hr == NotHandledResult) {
        // 6. Persisted HDR.
        ULONGLONG hdrFlags = 0;
        if (IsExtended(header, KSPROPERTY_CAMERACONTROL_EXTENDED_VIDEOHDR) && IsSet(header) &&
            DataLength >= kHdrRequestBytes && ReadAt(PropertyData, DataLength, kExtFlagsOffset, &hdrFlags))
            WriterRegistryWord(m_hPropertyKey, L"EXT_HDR", DWORD(hdrFlags));
        // 7. The driver; what the controller held back for it is persisted only if it accepts.
        hr = m_spIkscontrol->KsProperty(Property, PropertyLength, PropertyData, DataLength, BytesReturned);
        if (m_pController)
            m_pController->CompleteForwardedProperty(Property, PropertyLength, PropertyData, DataLength, hr);
        // 8. A GET answered by the driver carries the persisted value.
        ReplaceWithPersistedValue(header, PropertyData, DataLength);
    }
    // 9-10. Result rules.
    return ApplyResultRules(header, PropertyData, DataLength, hr);
}

HRESULT CQsDMFT::KsMethod(PKSMETHOD Method, ULONG MethodLength, LPVOID MethodData, ULONG DataLength,
                          ULONG* BytesReturned) {
    FunctionTraceScope trace("CQsDMFT::KsMethod");
    if (!m_spSourceTransform || !m_spIkscontrol) {
        DMFT_LOG_NULLPTR(MF_E_SHUTDOWN);
        return MF_E_SHUTDOWN;
    }
    if (!Method || !BytesReturned || MethodLength < kKsHeaderBytes) {
        DMFT_LOG_NULLPTR(E_INVALIDARG);
        return E_INVALIDARG;
    }
    if (m_pController) {
        const HRESULT hr = m_pController->KsMethod(Method, MethodLength, MethodData, DataLength, BytesReturned);
        if (hr != NotHandledResult) return hr;
    }
    return m_spIkscontrol->KsMethod(Method, MethodLength, MethodData, DataLength, BytesReturned);
}

HRESULT CQsDMFT::KsEvent(PKSEVENT Event, ULONG EventLength, LPVOID EventData, ULONG DataLength,
                         ULONG* BytesReturned) {
    FunctionTraceScope trace("CQsDMFT::KsEvent");
    CAutoLock lock(&EventListLock);
    if (!m_spSourceTransform || !m_spIkscontrol) {
        DMFT_LOG_NULLPTR(MF_E_SHUTDOWN);
        return MF_E_SHUTDOWN;
    }
    if (Event && EventLength >= kKsHeaderBytes) {
        KSEVENT header;
        std::memcpy(&header, Event, sizeof(header));
        LogRequestNames(Event, header);
        if (header.Set == PROPSETID_VIDCAP_CAMERACONTROL && header.Id == KSPROPERTY_CAMERACONTROL_PRIVACY &&
            (header.Flags & KSEVENT_TYPE_ENABLE) && IsPrivacyControlHidden())
            return kHiddenControl;
        LogBoundedHexDump(Event, EventLength);
    }
    if (EventData && DataLength) LogBoundedHexDump(EventData, DataLength);
    if (m_pController) {
        const HRESULT hr = m_pController->KsEvent(Event, EventLength, EventData, DataLength, BytesReturned);
        if (hr != NotHandledResult) return hr;
    }
    const HRESULT hr = m_spIkscontrol->KsEvent(Event, EventLength, EventData, DataLength, BytesReturned);
    LogInfo("<DMFT> KsEvent passthrough returned 0x%08X, pvPropertyData=0x%p, ulDataLength=%d, ulBytesReturned=%d\n",
            unsigned(hr), EventData, int(DataLength), BytesReturned ? int(*BytesReturned) : 0);
    return hr;
}
