// Structured exceptions: the exception record of a hardware fault, and a guard that stands in for
// the compiler's __try/__except.
//
// A hardware fault (a signal SIGSEGV, SIGBUS, SIGFPE or SIGILL raised by an instruction of the
// guarded call) jumps back into the guard; the filter then runs on the thread's normal stack,
// outside the signal handler, with the record filled from the signal. The critical sections and
// SRW locks that the faulting call entered on this thread since the guard began are left before
// the filter runs. What else the skipped frames held (heap memory, objects whose destructors did
// not run) is lost. A filter result of EXCEPTION_CONTINUE_SEARCH ends the process by the same
// signal with its default action, as an unhandled fault would.
//
// Any thread may use a guard; guards on different threads are independent.
#pragma once
#include "windef.h"
#include "winerror.h"

#define EXCEPTION_EXECUTE_HANDLER 1
#define EXCEPTION_CONTINUE_SEARCH 0
#define EXCEPTION_CONTINUE_EXECUTION (-1)

#define EXCEPTION_MAXIMUM_PARAMETERS 15
#define EXCEPTION_NONCONTINUABLE 0x1u

#define EXCEPTION_DATATYPE_MISALIGNMENT ((DWORD)0x80000002L)
#define EXCEPTION_BREAKPOINT ((DWORD)0x80000003L)
#define EXCEPTION_SINGLE_STEP ((DWORD)0x80000004L)
#define EXCEPTION_ACCESS_VIOLATION ((DWORD)0xC0000005L)
#define EXCEPTION_IN_PAGE_ERROR ((DWORD)0xC0000006L)
#define EXCEPTION_INVALID_HANDLE ((DWORD)0xC0000008L)
#define EXCEPTION_ILLEGAL_INSTRUCTION ((DWORD)0xC000001DL)
#define EXCEPTION_ARRAY_BOUNDS_EXCEEDED ((DWORD)0xC000008CL)
#define EXCEPTION_FLT_DENORMAL_OPERAND ((DWORD)0xC000008DL)
#define EXCEPTION_FLT_DIVIDE_BY_ZERO ((DWORD)0xC000008EL)
#define EXCEPTION_FLT_INEXACT_RESULT ((DWORD)0xC000008FL)
#define EXCEPTION_FLT_INVALID_OPERATION ((DWORD)0xC0000090L)
#define EXCEPTION_FLT_OVERFLOW ((DWORD)0xC0000091L)
#define EXCEPTION_FLT_STACK_CHECK ((DWORD)0xC0000092L)
#define EXCEPTION_FLT_UNDERFLOW ((DWORD)0xC0000093L)
#define EXCEPTION_INT_DIVIDE_BY_ZERO ((DWORD)0xC0000094L)
#define EXCEPTION_INT_OVERFLOW ((DWORD)0xC0000095L)
#define EXCEPTION_PRIV_INSTRUCTION ((DWORD)0xC0000096L)
#define EXCEPTION_STACK_OVERFLOW ((DWORD)0xC00000FDL)

typedef struct _EXCEPTION_RECORD {
    DWORD ExceptionCode;
    DWORD ExceptionFlags;
    struct _EXCEPTION_RECORD* ExceptionRecord;
    PVOID ExceptionAddress;  // the faulting instruction
    DWORD NumberParameters;
    // Access violation and in-page error: [0] the access (0 read, 1 write, 8 execute; 2 when the
    // processor does not say), [1] the address accessed.
    ULONG_PTR ExceptionInformation[EXCEPTION_MAXIMUM_PARAMETERS];
} EXCEPTION_RECORD, *PEXCEPTION_RECORD;

// The registers of the faulting thread that the emulation keeps (the real structure is per
// processor and much larger).
typedef struct _CONTEXT {
    DWORD ContextFlags;
    ULONG_PTR InstructionPointer;
    ULONG_PTR StackPointer;
} CONTEXT, *PCONTEXT;

typedef struct _EXCEPTION_POINTERS {
    PEXCEPTION_RECORD ExceptionRecord;
    PCONTEXT ContextRecord;
} EXCEPTION_POINTERS, *PEXCEPTION_POINTERS;

// The filter of a guard: EXCEPTION_EXECUTE_HANDLER or EXCEPTION_CONTINUE_SEARCH (any other
// result counts as EXCEPTION_CONTINUE_SEARCH: a fault cannot be resumed here).
typedef LONG (*PSEH_FILTER)(EXCEPTION_POINTERS* info, void* context);
typedef void (*PSEH_BODY)(void* context);

// Runs body(context) inside a guard. TRUE when body returned; FALSE when it raised a hardware
// exception and filter(info, context) returned EXCEPTION_EXECUTE_HANDLER (*record, when given,
// gets the exception record). Does not return when the filter passes the exception on. Guards
// nest; a fault belongs to the innermost one.
BOOL SehTryExcept(PSEH_BODY body, PSEH_FILTER filter, void* context, EXCEPTION_RECORD* record);

#ifdef __cplusplus
#include <type_traits>

// The guard for callables: body() inside, filter(EXCEPTION_POINTERS*) -> LONG as the filter.
template <class Body, class Filter>
BOOL SehTry(Body&& body, Filter&& filter, EXCEPTION_RECORD* record = nullptr) {
    struct Pair {
        std::remove_reference_t<Body>* body;
        std::remove_reference_t<Filter>* filter;
    } pair{&body, &filter};
    return SehTryExcept([](void* c) { (*static_cast<Pair*>(c)->body)(); },
                        [](EXCEPTION_POINTERS* info, void* c) -> LONG { return (*static_cast<Pair*>(c)->filter)(info); },
                        &pair, record);
}
#endif
