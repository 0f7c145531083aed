// Structured-exception emulation: hardware faults inside a guard become an exception record and a
// filter call on the faulting thread.
//
// One process-wide handler per fault signal runs on a per-thread alternate stack (so a stack
// overflow can be caught). It does nothing but fill the innermost guard's record with plain stores
// and siglongjmp back to it; the filter, its logging and whatever it stores run after the jump, on
// the normal stack. A signal that no guard of the thread expects (or that another process or
// thread sent) goes to the handler installed before ours, or takes its default action.
#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <stdlib.h>
#include <ucontext.h>
#include <unistd.h>

#include <excpt.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "seh_internal.h"

namespace plat::seh {

thread_local unsigned t_guardDepth __attribute__((tls_model("initial-exec"))) = 0;

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
constexpr size_t kAltStackBytes = 64 * 1024;
// A fault this close below the stack pointer (or just above it) is taken for a stack overflow.
constexpr uintptr_t kStackOverflowReach = 64 * 1024;

struct Frame {
    sigjmp_buf env;
    Frame* outer;
    size_t lockMark;
    int signal;
    EXCEPTION_RECORD record;
    CONTEXT context;
};

struct HeldLock {
    LockKind kind;
    void* lock;
};

thread_local Frame* t_top __attribute__((tls_model("initial-exec"))) = nullptr;

struct sigaction g_previous[sizeof(kSignals) / sizeof(kSignals[0])];

// The thread's alternate signal stack, made at its first guard and given back at thread exit.
struct AltStack {
    void* memory = nullptr;
    ~AltStack() {
        if (!memory) return;
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        sigaltstack(&off, nullptr);
        free(memory);
    }
};
thread_local AltStack t_altStack;

std::vector<HeldLock>& Held() {
    thread_local std::vector<HeldLock> held;
    return held;
}

int SignalIndex(int sig) {
    for (size_t i = 0; i < sizeof(kSignals) / sizeof(kSignals[0]); ++i)
        if (kSignals[i] == sig) return int(i);
    return -1;
}

DWORD CodeOf(int sig, int code, uintptr_t address, uintptr_t sp) {
    switch (sig) {
    case SIGSEGV:
        if (address + kStackOverflowReach >= sp && address < sp + 4096) return EXCEPTION_STACK_OVERFLOW;
        return EXCEPTION_ACCESS_VIOLATION;
    case SIGBUS:
        return code == BUS_ADRALN ? EXCEPTION_DATATYPE_MISALIGNMENT : EXCEPTION_IN_PAGE_ERROR;
    case SIGFPE:
        switch (code) {
        case FPE_INTDIV: return EXCEPTION_INT_DIVIDE_BY_ZERO;
        case FPE_INTOVF: return EXCEPTION_INT_OVERFLOW;
        case FPE_FLTDIV: return EXCEPTION_FLT_DIVIDE_BY_ZERO;
        case FPE_FLTOVF: return EXCEPTION_FLT_OVERFLOW;
        case FPE_FLTUND: return EXCEPTION_FLT_UNDERFLOW;
        case FPE_FLTRES: return EXCEPTION_FLT_INEXACT_RESULT;
        case FPE_FLTSUB: return EXCEPTION_ARRAY_BOUNDS_EXCEEDED;
        default: return EXCEPTION_FLT_INVALID_OPERATION;
        }
    case SIGILL:
        return (code == ILL_PRVOPC || code == ILL_PRVREG) ? EXCEPTION_PRIV_INSTRUCTION : EXCEPTION_ILLEGAL_INSTRUCTION;
    default:
        return EXCEPTION_ILLEGAL_INSTRUCTION;
    }
}

void Chain(int sig, siginfo_t* info, void* uc) {
    const int i = SignalIndex(sig);
    const struct sigaction& prev = g_previous[i];
    if ((prev.sa_flags & SA_SIGINFO) && prev.sa_sigaction) {
        prev.sa_sigaction(sig, info, uc);
        return;
    }
    if (prev.sa_handler != SIG_DFL && prev.sa_handler != SIG_IGN) {
        prev.sa_handler(sig);
        return;
    }
    // The default action: the signal stays pending while this handler runs and ends the process
    // when it returns.
    struct sigaction dfl{};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    raise(sig);
}

// Async-signal-safe: plain stores and the jump.
void Handler(int sig, siginfo_t* info, void* ucv) {
    Frame* frame = t_top;
    if (!frame || info->si_code <= 0) {
        Chain(sig, info, ucv);
        return;
    }
    const ucontext_t* uc = static_cast<const ucontext_t*>(ucv);
    uintptr_t pc = 0, sp = 0;
    ULONG_PTR access = 2;  // the processor does not say
#if defined(__x86_64__)
    pc = uintptr_t(uc->uc_mcontext.gregs[REG_RIP]);
    sp = uintptr_t(uc->uc_mcontext.gregs[REG_RSP]);
    const auto err = uc->uc_mcontext.gregs[REG_ERR];
    access = (err & 0x10) ? 8 : (err & 0x2) ? 1 : 0;  // page-fault error code: fetch, write, read
#elif defined(__aarch64__)
    pc = uintptr_t(uc->uc_mcontext.pc);
    sp = uintptr_t(uc->uc_mcontext.sp);
#endif
    const uintptr_t address = uintptr_t(info->si_addr);
    EXCEPTION_RECORD& r = frame->record;
    r.ExceptionCode = CodeOf(sig, info->si_code, address, sp);
    r.ExceptionFlags = EXCEPTION_NONCONTINUABLE;
    r.ExceptionRecord = nullptr;
    r.ExceptionAddress = reinterpret_cast<PVOID>(pc);
    r.NumberParameters = 0;
    if (sig == SIGSEGV || sig == SIGBUS) {
        r.NumberParameters = 2;
        r.ExceptionInformation[0] = access;
        r.ExceptionInformation[1] = ULONG_PTR(address);
    }
    frame->context.ContextFlags = 0;
    frame->context.InstructionPointer = pc;
    frame->context.StackPointer = sp;
    frame->signal = sig;
    siglongjmp(frame->env, 1);
}

void InstallHandlers() {
    for (size_t i = 0; i < sizeof(kSignals) / sizeof(kSignals[0]); ++i) {
        struct sigaction sa{};
        sa.sa_sigaction = Handler;
        sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&sa.sa_mask);
        sigaction(kSignals[i], &sa, &g_previous[i]);
    }
}

void EnsureAltStack() {
    if (t_altStack.memory) return;
    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return;  // the thread has one
    void* memory = malloc(kAltStackBytes);
    if (!memory) return;
    stack_t ss{};
    ss.ss_sp = memory;
    ss.ss_size = kAltStackBytes;
    if (sigaltstack(&ss, nullptr) != 0) {
        free(memory);
        return;
    }
    t_altStack.memory = memory;
}

// Leaves, newest first, the locks entered since the guard's mark.
void ReleaseSince(size_t mark) {
    std::vector<HeldLock>& held = Held();
    const unsigned depth = t_guardDepth;
    t_guardDepth = 0;  // the releases below are not tracked
    while (held.size() > mark) {
        const HeldLock h = held.back();
        held.pop_back();
        switch (h.kind) {
        case LockKind::kCriticalSection: LeaveCriticalSection(static_cast<LPCRITICAL_SECTION>(h.lock)); break;
        case LockKind::kSrwExclusive: ReleaseSRWLockExclusive(static_cast<PSRWLOCK>(h.lock)); break;
        case LockKind::kSrwShared: ReleaseSRWLockShared(static_cast<PSRWLOCK>(h.lock)); break;
        }
    }
    t_guardDepth = depth;
}

[[noreturn]] void PassOn(int sig) {
    struct sigaction dfl{};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
    abort();  // not reached: the default action of every fault signal ends the process
}

}  // namespace

void NoteEnteredSlow(LockKind kind, void* lock) { Held().push_back({kind, lock}); }

void NoteLeftSlow(LockKind kind, void* lock) {
    std::vector<HeldLock>& held = Held();
    for (size_t i = held.size(); i-- > 0;) {
        if (held[i].lock == lock && held[i].kind == kind) {
            held.erase(held.begin() + std::ptrdiff_t(i));
            return;
        }
    }
}

}  // namespace plat::seh

BOOL SehTryExcept(PSEH_BODY body, PSEH_FILTER filter, void* context, EXCEPTION_RECORD* record) {
    using namespace plat::seh;
    static std::once_flag installed;
    std::call_once(installed, InstallHandlers);
    EnsureAltStack();

    Frame frame;
    std::memset(static_cast<void*>(&frame), 0, sizeof(frame));
    frame.outer = t_top;
    frame.lockMark = Held().size();
    Frame* volatile self = &frame;
    ++t_guardDepth;
    t_top = &frame;
    if (sigsetjmp(frame.env, 1) == 0) {
        auto leave = [self] {
            t_top = self->outer;
            if (--t_guardDepth == 0) Held().resize(std::min(Held().size(), self->lockMark));
        };
        try {
            body(context);
        } catch (...) {  // a C++ exception leaves the guard as a return does
            leave();
            throw;
        }
        leave();
        return TRUE;
    }
    // Back from the handler, on the normal stack.
    t_top = self->outer;
    ReleaseSince(self->lockMark);
    --t_guardDepth;
    EXCEPTION_POINTERS pointers{&self->record, &self->context};
    const LONG decision = filter(&pointers, context);
    if (decision != EXCEPTION_EXECUTE_HANDLER) PassOn(self->signal);
    if (record) *record = self->record;
    return FALSE;
}
