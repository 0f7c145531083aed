// KS event objects of the RGB controller: one registration of an application's event handle for
// an extended camera control the controller serves itself. The controller owns them (its event
// list, in registration order) and touches them only under EventListLock.
#pragma once
#include <windows.h>

class BaseEvent {
public:
    // Takes over `handle`, the controller's own duplicate of the application's event handle; the
    // original is kept only to recognise the application's disable request.
    BaseEvent(const GUID& set, ULONG id, HANDLE handle, HANDLE applicationHandle);
    // Closes the handle while it is still open.
    virtual ~BaseEvent();
    BaseEvent(const BaseEvent&) = delete;
    BaseEvent& operator=(const BaseEvent&) = delete;

    // Signals the registration when set and id are its own (S_OK); E_NOTIMPL here.
    virtual HRESULT HandleEvent(const GUID* set, ULONG id);
    // S_OK when set and id are the registration's, else E_NOTIMPL.
    virtual HRESULT IsMatch(const GUID* set, ULONG id);
    // TRUE when the registration ends once it fired for this set and id; FALSE here.
    virtual BOOL RemoveAfterFire(const GUID* set, ULONG id);

    // The application's own handle of this registration (its disable request carries it).
    HANDLE ApplicationHandle() const { return m_hApplicationHandle; }
    HANDLE Handle() const { return m_hHandle; }

protected:
    GUID m_set;
    ULONG m_id;
    HANDLE m_hHandle;             // owned duplicate; null once closed
    HANDLE m_hApplicationHandle;  // not owned, never used as a handle
};

// Fires once: signalled, its handle closed, then removed by the controller.
class OneShotEvent final : public BaseEvent {
public:
    using BaseEvent::BaseEvent;
    HRESULT HandleEvent(const GUID* set, ULONG id) override;
    BOOL RemoveAfterFire(const GUID* set, ULONG id) override;
};

// Fires every time until the application disables it or the controller ends.
class RegularEvent final : public BaseEvent {
public:
    using BaseEvent::BaseEvent;
    HRESULT HandleEvent(const GUID* set, ULONG id) override;
};

// Duplicates an event handle of this process into this process with the same access (not
// inheritable). E_INVALIDARG for a null source or out pointer; the system error otherwise.
HRESULT DuplicateEventHandle(HANDLE source, HANDLE* duplicate);
