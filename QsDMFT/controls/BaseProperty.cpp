// Property objects: matching, request dispatch, observers, and the persisting of forwarded SETs.
#include "controls/BaseProperty.h"

#include <algorithm>

#include "common/RegistryHelpers.h"
#include "common/TraceLog.h"

BaseProperty::BaseProperty(const GUID& set, ULONG id, IKsControl* driverControl)
    : m_set(set), m_id(id), m_spDriverControl(driverControl) {}

BaseProperty::~BaseProperty() = default;

HRESULT BaseProperty::IsMatch(const KSPROPERTY* property) {
    if (property && property->Set == m_set && property->Id == m_id) return S_OK;
    return E_NOTIMPL;
}

HRESULT BaseProperty::Reserved() { return E_NOTIMPL; }

HRESULT BaseProperty::HandleProperty(KSPROPERTY* property, ULONG propertyLength, void* data, ULONG dataLength,
                                     ULONG* bytesReturned) {
    // The header is read below whatever the set; a short one is refused before any field is read.
    if (!property || propertyLength < sizeof(KSPROPERTY)) return E_INVALIDARG;
    HRESULT hr = IsMatch(property);
    if (hr == E_NOTIMPL) return hr;

    const ULONG flags = property->Flags;
    if (flags & KSPROPERTY_TYPE_SET) {
        hr = PropertySet(property, propertyLength, data, dataLength, bytesReturned);
        if (hr == S_OK) NotifyObservers();
        return hr;
    }
    if (flags & KSPROPERTY_TYPE_GET) return PropertyGet(property, propertyLength, data, dataLength, bytesReturned);
    if (flags & KSPROPERTY_TYPE_BASICSUPPORT) {
        LogInfo("<DMFT> KSPROPERTY_TYPE_BASICSUPPORT\n");
        return PropertyBasicSupport(property, propertyLength, data, dataLength, bytesReturned);
    }
    if (flags & KSPROPERTY_TYPE_DEFAULTVALUES) {
        LogInfo("<DMFT> KSPROPERTY_TYPE_DEFAULTVALUES\n");
        return PropertyDefaultValues(property, propertyLength, data, dataLength, bytesReturned);
    }
    return E_NOTIMPL;
}

HRESULT BaseProperty::PropertyGet(KSPROPERTY*, ULONG, void*, ULONG, ULONG*) { return E_NOTIMPL; }
HRESULT BaseProperty::PropertySet(KSPROPERTY*, ULONG, void*, ULONG, ULONG*) { return E_NOTIMPL; }
HRESULT BaseProperty::PropertyBasicSupport(KSPROPERTY*, ULONG, void*, ULONG, ULONG*) { return E_NOTIMPL; }
HRESULT BaseProperty::PropertyDefaultValues(KSPROPERTY*, ULONG, void*, ULONG, ULONG*) { return E_NOTIMPL; }
HRESULT BaseProperty::ValidateBuffer(KSPROPERTY*, ULONG, void*, ULONG, ULONG*) { return E_NOTIMPL; }

void BaseProperty::AddObserver(INotifyPropertyChange* observer) {
    if (observer) m_observers.push_back(observer);
}

void BaseProperty::NotifyObservers() {
    for (INotifyPropertyChange* observer : m_observers) observer->OnPropertyChange(this);
}

void BaseProperty::PersistAfterForward(HKEY key, const WCHAR* name, ULONGLONG value) {
    if (!key || !name) return;
    auto same = std::find_if(m_pending.begin(), m_pending.end(),
                             [&](const PendingPersist& p) { return p.key == key && p.name == name; });
    if (same != m_pending.end()) {
        same->value = value;
    } else {
        m_pending.push_back({key, name, value});
    }
}

void BaseProperty::CompleteForwardedSet(HRESULT driverResult) {
    if (SUCCEEDED(driverResult)) {
        for (const PendingPersist& p : m_pending) WriterRegistryQWord(p.key, p.name, p.value);
    } else if (!m_pending.empty()) {
        LogInfo("<DMFT> driver refused the SET (hr=0x%08X); value not persisted\n", unsigned(driverResult));
    }
    m_pending.clear();
}
