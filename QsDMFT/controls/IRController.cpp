// The IR camera's controller.
#include "controls/IRController.h"

#include <ks.h>
#include <ksmedia.h>

#include <cstdint>
#include <cstring>
#include <iterator>

#include "common/RegistryHelpers.h"
#include "common/TraceLog.h"
#include "vendor/ExtUnitBase.h"
#include "vendor/QvsIRCam.h"

namespace {

constexpr wchar_t kFaceAuthModeName[] = L"EXT_FACEAUTHMODE";
constexpr ULONGLONG kFaceAuthDisabled = 1;
constexpr ULONG kExtendedReplyBytes = sizeof(KSCAMERA_EXTENDEDPROP_HEADER) + 8;  // header and value
constexpr ULONG kAccessGetSet = 3;  // KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET
constexpr ULONG kLedPropTypeId = 18;

constexpr ULONG kDriverQueryBytes = 128;  // scratch of the driver's basic-support query

struct UsbId {
    USHORT vid;
    USHORT pid;
};
// Modules whose driver's face-authentication control is not used.
constexpr UsbId kFaceAuthNoPassThrough[] = {{0x6B1F, 0xCB8A}, {0x6B1F, 0xCB8C}, {0x6B1F, 0xCB91}, {0x6C2F, 0x8E5B},
                                            {0x7A4D, 0x4A35}, {0x7A4D, 0x4A37}, {0x7A4D, 0x4A3B}};
// Modules whose request always goes to the driver.
constexpr UsbId kFaceAuthChipPassThroughModules[] = {{0x6A8C, 0x2F10}, {0x6A8C, 0x2F14}};
// Chips whose request always goes to the driver: bit n of the mask stands for chip id base + n.
constexpr USHORT kFaceAuthPassThroughChipBase = 0x7E40;
constexpr ULONGLONG kFaceAuthPassThroughChipMask = 0x0000'A5A5'0F03'0113ull;  // 18 chips
static_assert(__builtin_popcountll(kFaceAuthPassThroughChipMask) == 18);

bool Listed(const UsbId* list, size_t n, USHORT vid, USHORT pid) {
    for (size_t i = 0; i < n; ++i)
        if (list[i].vid == vid && list[i].pid == pid) return true;
    return false;
}

bool PassThroughChip(USHORT chipPid) {
    const unsigned offset = unsigned(chipPid) - kFaceAuthPassThroughChipBase;
    return chipPid >= kFaceAuthPassThroughChipBase && offset < 48 && ((kFaceAuthPassThroughChipMask >> offset) & 1);
}

HRESULT MoreData(ULONG needed, ULONG* bytesReturned) {
    if (bytesReturned) *bytesReturned = needed;
    const HRESULT hr = HRESULT_FROM_WIN32(ERROR_MORE_DATA);
    DMFT_LOG_FAILED(hr);
    return hr;
}

// The buffer check of a GET or SET of the two controls served here, before any byte is touched:
// a size query (length 0) gets the reply's size; a shorter buffer gets 0x800700EA alone; null data
// E_INVALIDARG. `control` names the control in the log lines. S_OK: the buffer holds the reply.
HRESULT CheckReplyBuffer(const char* control, bool isGet, const BYTE* data, ULONG dataLength, ULONG* bytesReturned) {
    const char* verb = isGet ? "get" : "set";
    if (dataLength == 0) {
        LogInfo("<DMFT> %s %s, query length\n", control, verb);
        return MoreData(kExtendedReplyBytes, bytesReturned);
    }
    if (dataLength < kExtendedReplyBytes) {
        LogInfo("<DMFT> %s %s, not engouth %s\n", control, verb, isGet ? "buffer" : "data");
        return MoreData(kExtendedReplyBytes, nullptr);
    }
    if (!data) {
        if (isGet) LogInfo("<DMFT> else returning hr=0x%08X\n", 0u);
        return E_INVALIDARG;
    }
    LogInfo("<DMFT> %s %s, processing\n", control, verb);
    return S_OK;
}

constexpr ULONG kLedDefaultsBytes = 108;

void Put32(BYTE* at, UINT32 v) { memcpy(at, &v, sizeof(v)); }
// The address of reply + offset, as the description's member pointers hold it.
void PutAddress(BYTE* reply, size_t at, size_t offset) {
    const UINT64 address = UINT64(reinterpret_cast<uintptr_t>(reply + offset));
    memcpy(reply + at, &address, sizeof(address));
}

// The default-values reply of the IR LED control: the description header, a stepped range (step,
// minimum, maximum) and the default value; the two unwritten words stay as the caller had them.
void WriteLedDefaults(BYTE* reply, LONGLONG minimum, LONGLONG maximum, LONGLONG step, LONGLONG defaultValue) {
    memcpy(reply, &KSPROPTYPESETID_General, sizeof(GUID));
    Put32(reply + 16, 3);   // Id
    Put32(reply + 20, 0);   // Flags
    Put32(reply + 24, 2);   // members lists
    PutAddress(reply, 32, 40);
    Put32(reply + 40, 2);   // KSPROPERTY_MEMBER_STEPPEDRANGES
    Put32(reply + 44, 16);  // MembersSize
    Put32(reply + 48, 1);   // MembersCount
    Put32(reply + 52, 0);
    PutAddress(reply, 56, 88);
    Put32(reply + 64, 3);   // KSPROPERTY_MEMBER_VALUES
    Put32(reply + 68, 4);
    Put32(reply + 72, 1);
    Put32(reply + 76, 1);   // KSPROPERTY_MEMBER_FLAG_DEFAULT
    PutAddress(reply, 80, 104);
    Put32(reply + 88, UINT32(step));
    Put32(reply + 96, UINT32(minimum));
    Put32(reply + 100, UINT32(maximum));
    Put32(reply + 104, UINT32(defaultValue));
}

// The basic-support answer of the two controls served here: the access flags (4 bytes) or the
// property description (40 bytes or more); other lengths ask for 40.
HRESULT BasicSupport(BYTE* data, ULONG dataLength, ULONG* bytesReturned) {
    if (dataLength == sizeof(ULONG) && data) {
        memcpy(data, &kAccessGetSet, sizeof(ULONG));
        return S_OK;
    }
    if (dataLength >= sizeof(KSPROPERTY_DESCRIPTION) && data) {
        KSPROPERTY_DESCRIPTION description{};
        description.AccessFlags = kAccessGetSet;
        description.DescriptionSize = sizeof(description);
        description.PropTypeSet.Set = KSPROPTYPESETID_General;
        description.PropTypeSet.Id = kLedPropTypeId;
        memcpy(data, &description, sizeof(description));
        if (bytesReturned) *bytesReturned = sizeof(description);
        return S_OK;
    }
    return MoreData(sizeof(KSPROPERTY_DESCRIPTION), bytesReturned);
}

void LogReplySizes(ULONG dataLength) {
    LogInfo("<DMFT> ulOutputBufferLength=%d\n", int(dataLength));
    LogInfo("<DMFT> sizeof(KSCAMERA_EXTENDEDPROP_HEADER)=%d\n", int(sizeof(KSCAMERA_EXTENDEDPROP_HEADER)));
    LogInfo("<DMFT> sizeof(PKSCAMERA_EXTENDEDPROP_VALUE)=%d\n", 8);
}

}  // namespace

IRController::IRController(IMFDeviceTransform* owner, LPCWSTR symbolicLink, IMFAttributes* sourceAttributes,
                           ExtUnitBase* extendedUnit, CQvsIRCam* irCam)
    : BaseController(owner, symbolicLink, sourceAttributes, extendedUnit),
      m_spSourceAttributes(sourceAttributes),
      m_pIRCam(irCam) {
    FunctionTraceScope trace("IRController::IRController");
    if (m_pExtendedUnit) {
        ULONG size = 0;
        const HRESULT hr = m_pExtendedUnit->GetControlLength(QVX_EXT_QUELMODANE_IR_LED_CTL, &size);
        LogInfo("<DMFT> Check QvxExtUnit Quelmodane LED control, hr=0x%08X, ulCtrlSize=%d\n", unsigned(hr), int(size));
        if (hr == S_OK) m_bLedControl = 1;
    }
    ULONGLONG mode = 0;
    if (m_hPropertyKey && ReadRegistryQWord(m_hPropertyKey, kFaceAuthModeName, &mode)) {
        m_ullFaceAuthMode = mode;
    } else {
        LogInfo("read FaceAuth mode failed \n");
        m_ullFaceAuthMode = kFaceAuthDisabled;
        PersistFaceAuthMode();
    }
    LogInfo("<DMFT> get face auth mode value is %d \n", int(m_ullFaceAuthMode));
}

IRController::~IRController() {
    FunctionTraceScope trace("IRController::~IRController");
    m_ullFaceAuthMode = kFaceAuthDisabled;
    PersistFaceAuthMode();
    LogInfo("<DMFT> set face auth mode value is %d \n", int(m_ullFaceAuthMode));
}

HRESULT IRController::KsProperty(KSPROPERTY* property, ULONG propertyLength, void* data, ULONG dataLength,
                                 ULONG* bytesReturned) {
    FunctionTraceScope trace("IRController::KsProperty");
    if (!property || propertyLength < sizeof(KSPROPERTY)) return NotHandledResult;
    if (property->Set == KSPROPERTYSETID_ExtendedCameraControl &&
        property->Id == KSPROPERTY_CAMERACONTROL_EXTENDED_FACEAUTH_MODE)
        return FaceAuthModeRequest(property, propertyLength, static_cast<BYTE*>(data), dataLength, bytesReturned);
    if (property->Set == KSPROPERTYSETID_ExtendedCameraControl &&
        property->Id == KSPROPERTY_CAMERACONTROL_EXTENDED_TORCHMODE && m_bLedControl && m_pExtendedUnit)
        return LedControlHandler(property, static_cast<BYTE*>(data), dataLength, bytesReturned);
    return NotHandledResult;
}

HRESULT IRController::FaceAuthModeRequest(const KSPROPERTY* property, ULONG propertyLength, BYTE* data,
                                          ULONG dataLength, ULONG* bytesReturned) {
    // Does the driver serve the control? A basic-support query with a copy of the caller's data
    // (at most the scratch's size, so the scratch is never overrun).
    HRESULT driver = E_NOINTERFACE;
    if (m_spIkscontrol) {
        KSPROPERTY query = *property;
        query.Flags = KSPROPERTY_TYPE_BASICSUPPORT;
        BYTE scratch[kDriverQueryBytes] = {};
        const ULONG queryLength = dataLength < kDriverQueryBytes ? dataLength : kDriverQueryBytes;
        if (data && queryLength) memcpy(scratch, data, queryLength);
        ULONG returned = 0;
        driver = m_spIkscontrol->KsProperty(&query, propertyLength < sizeof(query) ? propertyLength : sizeof(query),
                                            scratch, queryLength, &returned);
    }
    LogInfo("<DMFT> Query basic support of KSPROPERTY_CAMERACONTROL_EXTENDED_FACEAUTH_MODE, hr=0x%08X\n",
            unsigned(driver));
    const bool noPassThrough = Listed(kFaceAuthNoPassThrough, std::size(kFaceAuthNoPassThrough), m_dwVID, m_dwPID);
    if (noPassThrough) LogInfo("<DMFT> FaceAuth mode bNopassThrough is TRUE\n");

    const bool isSet = (property->Flags & KSPROPERTY_TYPE_SET) != 0;
    const bool holdsHeader = data && dataLength >= sizeof(KSCAMERA_EXTENDEDPROP_HEADER);
    auto storeFlags = [&] {
        if (!isSet || !holdsHeader) return;
        KSCAMERA_EXTENDEDPROP_HEADER header;
        memcpy(&header, data, sizeof(header));
        m_ullFaceAuthMode = header.Flags;
        PersistFaceAuthMode();
    };
    if (PassThroughChip(m_dwICPid) || Listed(kFaceAuthChipPassThroughModules,
                                             std::size(kFaceAuthChipPassThroughModules), m_dwVID, m_dwPID)) {
        LogInfo("<DMFT> Chip PID =%x, we just passthrough\n", unsigned(m_dwICPid));
        storeFlags();
        return NotHandledResult;
    }
    if (SUCCEEDED(driver) && !(property->Flags & KSPROPERTY_TYPE_GET) && !noPassThrough) {
        LogInfo("<DMFT> Driver support KSPROPERTY_CAMERACONTROL_EXTENDED_FACEAUTH_MODE, we just passthrough\n");
        storeFlags();
        return NotHandledResult;
    }
    LogInfo("<DMFT>FaceAuth mode  bNopassThrough is TRUE 2\n");
    return FaceAuthModeHandler(property, data, dataLength, bytesReturned);
}

HRESULT IRController::FaceAuthModeHandler(const KSPROPERTY* property, BYTE* data, ULONG dataLength,
                                          ULONG* bytesReturned) {
    FunctionTraceScope trace("IRController::FaceAuthModeHandler");
    const ULONG type = property->Flags;
    if (type & KSPROPERTY_TYPE_SET) {
        const HRESULT check = CheckReplyBuffer("FaceAuthMode", false, data, dataLength, bytesReturned);
        if (check != S_OK) return check;
        if (bytesReturned) *bytesReturned = kExtendedReplyBytes;
        KSCAMERA_EXTENDEDPROP_HEADER header;
        memcpy(&header, data, sizeof(header));
        if (header.Flags & 0x2) LogInfo("<DMFT> FaceAuthMode set to ON\n");
        m_ullFaceAuthMode = header.Flags;
        LogInfo("<DMFT> set FaceAuthMode value is %d .\n", int(m_ullFaceAuthMode));
        PersistFaceAuthMode();
        return S_OK;
    }
    if (type & KSPROPERTY_TYPE_GET) {
        const HRESULT check = CheckReplyBuffer("FaceAuthMode", true, data, dataLength, bytesReturned);
        if (check != S_OK) return check;
        LogReplySizes(dataLength);
        KSCAMERA_EXTENDEDPROP_HEADER header{};
        header.Version = 1;
        header.PinId = 1;
        header.Size = kExtendedReplyBytes;
        header.Flags = m_ullFaceAuthMode;
        header.Capability = 3;
        const ULONGLONG value = 0;
        memcpy(data, &header, sizeof(header));
        memcpy(data + sizeof(header), &value, sizeof(value));
        if (bytesReturned) *bytesReturned = kExtendedReplyBytes;
        LogInfo("<DMFT> get FaceAuthMode value is %d .\n", int(m_ullFaceAuthMode));
        LogInfo("<DMFT> returning hr=0x%08X\n", 0u);
        return S_OK;
    }
    if (type & KSPROPERTY_TYPE_BASICSUPPORT) return BasicSupport(data, dataLength, bytesReturned);
    // Default values are not answered here yet: they go to the driver.
    return NotHandledResult;
}

HRESULT IRController::LedControlHandler(const KSPROPERTY* property, BYTE* data, ULONG dataLength,
                                        ULONG* bytesReturned) {
    FunctionTraceScope trace("IRController::QuelmodaneLEDControlHandler");
    const ULONG type = property->Flags;
    if (type & KSPROPERTY_TYPE_SET) {
        const HRESULT check = CheckReplyBuffer("QuelmodaneLED", false, data, dataLength, bytesReturned);
        if (check != S_OK) return check;
        if (bytesReturned) *bytesReturned = kExtendedReplyBytes;
        KSCAMERA_EXTENDEDPROP_HEADER header;
        memcpy(&header, data, sizeof(header));
        BYTE value[8] = {};
        value[0] = BYTE(header.Flags & 3);
        value[1] = data[sizeof(header)];  // low byte of the value field
        LONGLONG word = 0;
        memcpy(&word, value, sizeof(value));
        const HRESULT hr = m_pExtendedUnit->SetValue(QVX_EXT_QUELMODANE_IR_LED_CTL, word);
        memcpy(m_IrLedValue, value, sizeof(value));  // kept even when the SET failed
        LogInfo("<DMFT> QuelmodaneLED set IR LED to %02X %d, hr=0x%08X\n", unsigned(value[0]), int(value[1]),
                unsigned(hr));
        if (m_pIRCam && m_pIRCam->m_bIRPreviewWorkaround && m_ullFaceAuthMode == kFaceAuthDisabled)
            m_pIRCam->StartIRPreviewWorkaround();
        return hr;
    }
    if (type & KSPROPERTY_TYPE_GET) {
        const HRESULT check = CheckReplyBuffer("QuelmodaneLED", true, data, dataLength, bytesReturned);
        if (check != S_OK) return check;
        LogReplySizes(dataLength);
        LONGLONG minimum = 0, maximum = 0, step = 0, defaultValue = 0;
        const HRESULT hr =
            m_pExtendedUnit->GetRangeValue(QVX_EXT_QUELMODANE_IR_LED_CTL, &minimum, &maximum, &step, &defaultValue);
        KSCAMERA_EXTENDEDPROP_HEADER header{};
        header.Version = 1;
        header.PinId = 0xFFFFFFFF;
        header.Size = kExtendedReplyBytes;
        header.Flags = m_IrLedValue[0];
        header.Capability = ULONGLONG((maximum & 0x2) | 0x1);
        const ULONGLONG value = m_IrLedValue[1];
        memcpy(data, &header, sizeof(header));
        memcpy(data + sizeof(header), &value, sizeof(value));
        LogInfo("<DMFT> QuelmodaneLED get IR LED success %02X %d\n", unsigned(m_IrLedValue[0]), int(m_IrLedValue[1]));
        if (bytesReturned) *bytesReturned = kExtendedReplyBytes;
        LogInfo("<DMFT> returning hr=0x%08X\n", unsigned(hr));
        return hr;
    }
    if (type & KSPROPERTY_TYPE_BASICSUPPORT) {
        const HRESULT hr = BasicSupport(data, dataLength, bytesReturned);
        if (hr == HRESULT_FROM_WIN32(ERROR_MORE_DATA))
            LogInfo("<DMFT> QuelmodaneLED basicsupport, query length, ulOutputBufferLength=%d, expected_length=%d\n",
                    int(dataLength), int(sizeof(KSPROPERTY_DESCRIPTION)));
        return hr;
    }
    if (type & KSPROPERTY_TYPE_DEFAULTVALUES) {
        if (dataLength < kLedDefaultsBytes || !data) {
            LogInfo("<DMFT> QuelmodaneLED defaultvalues, query length, ulOutputBufferLength=%d, expected_length=%d\n",
                    int(dataLength), int(kExtendedReplyBytes));
            return MoreData(kLedDefaultsBytes, bytesReturned);
        }
        LONGLONG minimum = 0, maximum = 0, step = 0, defaultValue = 0;
        const HRESULT hr =
            m_pExtendedUnit->GetRangeValue(QVX_EXT_QUELMODANE_IR_LED_CTL, &minimum, &maximum, &step, &defaultValue);
        LogInfo("<DMFT> QuelmodaneLED get Range IR LED success %d %d %d %d \n", int(minimum), int(maximum), int(step),
                int(defaultValue));
        if (SUCCEEDED(hr)) WriteLedDefaults(data, minimum, maximum, step, defaultValue);
        if (bytesReturned) *bytesReturned = kLedDefaultsBytes;
        return hr;
    }
    return NotHandledResult;
}

void IRController::SetFaceAuthMode(UINT32 mode) { m_ullFaceAuthMode = mode; }

void IRController::PersistFaceAuthMode() {
    for (HKEY key : {m_hPropertyKey, m_hPropertyKey2})
        if (key) WriterRegistryQWord(key, kFaceAuthModeName, m_ullFaceAuthMode);
}
