// Observer of a property object: told synchronously after the property accepted a SET (and when
// it is registered with its range), on the thread that carries the request.
#pragma once

class BaseProperty;

// Not a COM interface: no reference counting. Property objects never own or delete their
// observers; the video processors that implement it are owned by the output pin.
class INotifyPropertyChange {
public:
    // Reads what it needs from the property (set, id, current value, range). Runs under the
    // process-wide KS lock (application requests) or the transform's main lock (registration,
    // restore); must not wait for another KS request.
    virtual void OnPropertyChange(BaseProperty* property) = 0;

protected:
    ~INotifyPropertyChange() = default;
};
