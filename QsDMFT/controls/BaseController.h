// The controller of a camera: stands between the application's KS requests and the driver. The
// transform creates one per transform during InitializeTransform (IRController for an IR camera,
// else RGBController), offers it every KS property, event and method request, and forwards to
// the driver whatever comes back as NotHandledResult. The transform owns its controller through
// this base and deletes it through the virtual destructor (under EventListLock).
#pragma once
#include <windows.h>
#include <ks.h>
#include <ksproxy.h>
#include <mfidl.h>
#include <mftransform.h>
#include <wrl/client.h>

#include "controls/NotHandledResult.h"
#include "vendor/DeviceConfig.h"

class CQsDMFT;
class COutPin;
class ExtUnitBase;

class BaseController {
public:
    // Takes a reference on the driver's source transform and queries its IKsControl (the pointer
    // may stay null); opens the per-device settings key and its sibling from the device's
    // symbolic link (the caller's text is not changed). `sourceAttributes` is the IR controller's;
    // the extended unit is not owned. Under the transform's main lock (InitializeTransform).
    BaseController(IMFDeviceTransform* owner, LPCWSTR symbolicLink, IMFAttributes* sourceAttributes,
                   ExtUnitBase* extendedUnit);
    // Closes both settings keys, releases the source IKsControl, then the owner.
    virtual ~BaseController();

    BaseController(const BaseController&) = delete;
    BaseController& operator=(const BaseController&) = delete;

    // Bit (id & 31) for every camera-control object whose value differs from its default; 0 here.
    virtual UINT32 GetModifiedControlMask();
    // Re-issues persisted values (RGB controller); nothing here. Under the main lock.
    virtual void RestoreControl(UINT32 mirrorFlipValue, CQsDMFT* transform);
    // Re-issues the persisted zoom (RGB controller); nothing here. Under the main lock.
    virtual void RestoreZoomControl();
    // Stores the option word and the four ids and copies the configuration record (null: kept).
    virtual void SetDeviceInfo(ULONGLONG subscriberSubclass, USHORT vid, USHORT pid, USHORT chipVid, USHORT chipPid,
                               const DeviceConfig* deviceConfig);
    // Face-authentication mode (IR controller); nothing here.
    virtual void SetFaceAuthMode(UINT32 mode);
    // TRUE when a property object of this controller serves the property; FALSE here.
    virtual BOOL HasProperty(const KSPROPERTY* property);
    // Fills the property list and creates the processors (RGB controller); nothing here. Under the
    // main lock, once, after the pins exist.
    virtual void InitCustomize(COutPin* outPin, CQsDMFT* transform);
    // KS requests. The base serves none: NotHandledResult. KsProperty and KsEvent come under
    // EventListLock from the transform; KsMethod and the transform's and output pin's own
    // KsProperty calls come without it.
    virtual HRESULT KsEvent(KSEVENT* event, ULONG eventLength, void* data, ULONG dataLength, ULONG* bytesReturned);
    virtual HRESULT KsProperty(KSPROPERTY* property, ULONG propertyLength, void* data, ULONG dataLength,
                               ULONG* bytesReturned);
    virtual HRESULT KsMethod(KSMETHOD* method, ULONG methodLength, void* data, ULONG dataLength,
                             ULONG* bytesReturned);

    // Called by the transform after it sent a request that KsProperty returned as NotHandledResult
    // to the driver, with the driver's result and the same arguments; under the same hold of
    // EventListLock as the KsProperty call. Values of such a request are persisted only here and
    // only when the driver accepted it. Nothing here.
    virtual void CompleteForwardedProperty(KSPROPERTY* property, ULONG propertyLength, void* data, ULONG dataLength,
                                           HRESULT driverResult);

    // The extended-control extension unit (not owned; may be null). The output pin reads it.
    ExtUnitBase* GetExtendedUnit() const { return m_pExtendedUnit; }
    // The per-device settings key "QvxSaveProperty" (null when it could not be opened); the
    // controller reads and writes persisted values only through it.
    HKEY GetSettingsKey() const { return m_hPropertyKey; }
    HKEY GetSiblingSettingsKey() const { return m_hPropertyKey2; }
    ULONGLONG GetSubscriberSubclass() const { return m_SubscriberSubclass; }
    USHORT GetVid() const { return m_dwVID; }
    USHORT GetPid() const { return m_dwPID; }
    const DeviceConfig& GetDeviceConfig() const { return m_deviceConfig; }

protected:
    Microsoft::WRL::ComPtr<IMFDeviceTransform> m_spOwner;  // the driver's source transform
    Microsoft::WRL::ComPtr<IKsControl> m_spIkscontrol;     // the source's IKsControl; may be null
    ULONGLONG m_SubscriberSubclass = 0;  // option bits (low 32), customer class (bits 32..39)
    USHORT m_dwVID = 0;
    USHORT m_dwPID = 0;
    USHORT m_dwICVid = 0;
    USHORT m_dwICPid = 0;
    DeviceConfig m_deviceConfig;
    ExtUnitBase* m_pExtendedUnit;
    HKEY m_hPropertyKey = nullptr;
    HKEY m_hPropertyKey2 = nullptr;
};
