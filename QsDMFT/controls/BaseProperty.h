// Property objects: one object serves one KS property (a property set and an id) on behalf of the
// RGB controller, which asks its objects in registration order and lets the first that matches
// handle the request completely (GET, SET, BASICSUPPORT or DEFAULTVALUES).
//
// Threads: requests arrive on the pipeline's calling thread under the process-wide KS lock
// (EventListLock), the controller's restore requests under the transform's main lock. The objects
// take no lock of their own; observers are told synchronously on the requesting thread.
#pragma once
#include <windows.h>
#include <ks.h>
#include <ksproxy.h>
#include <wrl/client.h>

#include <atomic>
#include <vector>

#include "controls/INotifyPropertyChange.h"
#include "controls/NotHandledResult.h"

class CQsDMFT;

// KS request operations take (property header, header length, data, data length, bytes returned)
// in this order everywhere. Bytes returned may be null; it is written only where a reply says so.
class BaseProperty {
public:
    // Stores the set and id and takes a reference on the driver's IKsControl (null allowed). The
    // current value and the range are the derived class's.
    BaseProperty(const GUID& set, ULONG id, IKsControl* driverControl);
    virtual ~BaseProperty();

    BaseProperty(const BaseProperty&) = delete;
    BaseProperty& operator=(const BaseProperty&) = delete;

    // S_OK when the request's set and id are this object's, else E_NOTIMPL. The caller guarantees
    // a whole 24-byte header (the controller checks the header length before asking).
    virtual HRESULT IsMatch(const KSPROPERTY* property);
    // The reserved slot of every property class: E_NOTIMPL.
    virtual HRESULT Reserved();
    // Dispatch by request type: SET (tested first, so GET|SET is a SET; observers are told when
    // the SET returned exactly S_OK), GET, BASICSUPPORT, DEFAULTVALUES; anything else E_NOTIMPL.
    // A null header or one shorter than 24 bytes is E_INVALIDARG.
    virtual HRESULT HandleProperty(KSPROPERTY* property, ULONG propertyLength, void* data, ULONG dataLength,
                                   ULONG* bytesReturned);
    // The request types; E_NOTIMPL in the base.
    virtual HRESULT PropertyGet(KSPROPERTY* property, ULONG propertyLength, void* data, ULONG dataLength,
                                ULONG* bytesReturned);
    virtual HRESULT PropertySet(KSPROPERTY* property, ULONG propertyLength, void* data, ULONG dataLength,
                                ULONG* bytesReturned);
    virtual HRESULT PropertyBasicSupport(KSPROPERTY* property, ULONG propertyLength, void* data, ULONG dataLength,
                                         ULONG* bytesReturned);
    virtual HRESULT PropertyDefaultValues(KSPROPERTY* property, ULONG propertyLength, void* data, ULONG dataLength,
                                          ULONG* bytesReturned);
    virtual HRESULT ValidateBuffer(KSPROPERTY* property, ULONG propertyLength, void* data, ULONG dataLength,
                                   ULONG* bytesReturned);

    // Appends a non-null observer (a second registration of the same observer tells it twice).
    void AddObserver(INotifyPropertyChange* observer);
    // OnPropertyChange(this) on every observer in registration order.
    void NotifyObservers();

    // The end of a SET this object answered with NotHandledResult and the transform then sent to
    // the driver: values the SET road held back are written when the driver accepted the request
    // (driverResult succeeded) and dropped otherwise, so a rejected value is never stored.
    void CompleteForwardedSet(HRESULT driverResult);

    // What observers read (OnPropertyChange) and the controller compares.
    const GUID& GetPropertySet() const { return m_set; }
    ULONG GetPropertyId() const { return m_id; }
    LONGLONG GetCurrentValue() const { return m_curValue.load(std::memory_order_relaxed); }
    LONGLONG GetMinValue() const { return m_minValue; }
    LONGLONG GetMaxValue() const { return m_maxValue; }
    LONGLONG GetDefaultValue() const { return m_defValue; }
    LONGLONG GetStepValue() const { return m_stepValue; }
    CQsDMFT* GetContext() const { return m_pContext; }

protected:
    void SetCurrentValue(LONGLONG value) { m_curValue.store(value, std::memory_order_relaxed); }

    // Persisting of a SET whose outcome is still open: the value is written to `key` under `name`
    // by CompleteForwardedSet when the driver accepts the forwarded request. A later value for
    // the same name replaces an earlier one. `name` must outlive the request (table entries and
    // name constants do); a null key or name is ignored.
    void PersistAfterForward(HKEY key, const WCHAR* name, ULONGLONG value);
    // Forgets values held back by an earlier request that never reached the driver.
    void DropPendingPersist() { m_pending.clear(); }

    // The value last accepted by a SET, or the default after a range was applied. Written on the
    // requesting thread; relaxed because the restore (main lock) and applications (KS lock) are
    // not serialised by one lock.
    std::atomic<LONGLONG> m_curValue{0};
    LONGLONG m_minValue = 0;
    LONGLONG m_maxValue = 0;
    LONGLONG m_defValue = 0;
    LONGLONG m_stepValue = 0;
    GUID m_set;
    ULONG m_id;
    Microsoft::WRL::ComPtr<IKsControl> m_spDriverControl;
    std::vector<INotifyPropertyChange*> m_observers;  // not owned
    CQsDMFT* m_pContext = nullptr;                    // the transform, not owned; set with the range

private:
    struct PendingPersist {
        HKEY key;
        const WCHAR* name;
        ULONGLONG value;
    };
    std::vector<PendingPersist> m_pending;
};
