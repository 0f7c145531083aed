// Interlocked operations: sequentially consistent read-modify-write on aligned 32-bit, 64-bit and
// pointer-sized words. Increment, Decrement and Add return the new value; Exchange, ExchangeAdd and
// CompareExchange return the value before the operation. The unsigned overloads match the SDK's
// C++ overloads, so DWORD and ULONGLONG counters work too.
#pragma once
#include "windef.h"

#define QS_INTERLOCKED_FORMS(T)                                                                        \
    inline T InterlockedIncrement(T volatile* p) { return __atomic_add_fetch(p, T(1), __ATOMIC_SEQ_CST); } \
    inline T InterlockedDecrement(T volatile* p) { return __atomic_sub_fetch(p, T(1), __ATOMIC_SEQ_CST); } \
    inline T InterlockedExchange(T volatile* p, T v) { return __atomic_exchange_n(p, v, __ATOMIC_SEQ_CST); } \
    inline T InterlockedExchangeAdd(T volatile* p, T v) { return __atomic_fetch_add(p, v, __ATOMIC_SEQ_CST); } \
    inline T InterlockedCompareExchange(T volatile* p, T exchange, T comparand) {                       \
        __atomic_compare_exchange_n(p, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);  \
        return comparand;                                                                              \
    }
QS_INTERLOCKED_FORMS(LONG)
QS_INTERLOCKED_FORMS(ULONG)
#undef QS_INTERLOCKED_FORMS

#define QS_INTERLOCKED_FORMS64(T)                                                                          \
    inline T InterlockedIncrement64(T volatile* p) { return __atomic_add_fetch(p, T(1), __ATOMIC_SEQ_CST); } \
    inline T InterlockedDecrement64(T volatile* p) { return __atomic_sub_fetch(p, T(1), __ATOMIC_SEQ_CST); } \
    inline T InterlockedExchange64(T volatile* p, T v) { return __atomic_exchange_n(p, v, __ATOMIC_SEQ_CST); } \
    inline T InterlockedExchangeAdd64(T volatile* p, T v) { return __atomic_fetch_add(p, v, __ATOMIC_SEQ_CST); } \
    inline T InterlockedCompareExchange64(T volatile* p, T exchange, T comparand) {                         \
        __atomic_compare_exchange_n(p, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);    \
        return comparand;                                                                                  \
    }
QS_INTERLOCKED_FORMS64(LONGLONG)
QS_INTERLOCKED_FORMS64(ULONGLONG)
#undef QS_INTERLOCKED_FORMS64

inline PVOID InterlockedExchangePointer(PVOID volatile* target, PVOID value) {
    return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}
inline PVOID InterlockedCompareExchangePointer(PVOID volatile* destination, PVOID exchange, PVOID comparand) {
    __atomic_compare_exchange_n(destination, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return comparand;
}
