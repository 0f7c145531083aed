// Scoped locks and the module's process-wide locks.
#pragma once
#include <windows.h>

// The process-wide lock of KS property and event requests and of the controller's KS event
// registrations; the outermost lock of the module. Re-entrant.
extern CRITICAL_SECTION EventListLock;
// The process-wide lock of face-region data; held only while those data are copied or updated.
extern CRITICAL_SECTION MetadataLock;

// One critical section owned by its owner object for the owner's whole life.
class CCriticalSection {
public:
    CCriticalSection() { InitializeCriticalSection(&m_section); }
    ~CCriticalSection() { DeleteCriticalSection(&m_section); }
    CCriticalSection(const CCriticalSection&) = delete;
    CCriticalSection& operator=(const CCriticalSection&) = delete;

    CRITICAL_SECTION* Get() { return &m_section; }
    operator CRITICAL_SECTION*() { return &m_section; }

private:
    CRITICAL_SECTION m_section;
};

// Enters a critical section, or waits for a mutex, when built, and leaves or releases it when it
// goes out of scope, on every way out (exception unwinding too). Lives on one call's stack.
class CAutoLock {
public:
    // Enters the section (not null).
    explicit CAutoLock(CRITICAL_SECTION* section);
    explicit CAutoLock(CCriticalSection* section) : CAutoLock(section->Get()) {}
    // Waits for the mutex without a time limit; an abandoned mutex is owned like any other. A wait
    // that fails (a null or closed handle) is logged and the scope runs without the mutex.
    explicit CAutoLock(HANDLE mutex);
    // Any other pointer would silently become a HANDLE.
    template <class T>
    CAutoLock(T*) = delete;
    ~CAutoLock();

    CAutoLock(const CAutoLock&) = delete;
    CAutoLock& operator=(const CAutoLock&) = delete;

    // False when the mutex form's wait failed: the scope then runs without the mutex.
    bool Owned() const { return m_pSection || m_hMutex; }

private:
    CRITICAL_SECTION* m_pSection;  // the entered section; null in the mutex form
    HANDLE m_hMutex;               // the owned mutex; null in the section form
};
