// What the lock sources tell the structured-exception guard: the critical sections and SRW locks a
// thread enters and leaves while it runs inside a guard, so that a guard whose call faulted can
// leave them again (excpt.h). Outside every guard a lock call costs one thread-local load here.
#pragma once
#include "synchapi.h"

namespace plat::seh {

enum class LockKind : unsigned char { kCriticalSection, kSrwExclusive, kSrwShared };

// Guards the calling thread is inside.
extern thread_local unsigned t_guardDepth __attribute__((tls_model("initial-exec")));

void NoteEnteredSlow(LockKind kind, void* lock);
void NoteLeftSlow(LockKind kind, void* lock);

inline void NoteEntered(LockKind kind, void* lock) {
    if (t_guardDepth != 0) NoteEnteredSlow(kind, lock);
}
inline void NoteLeft(LockKind kind, void* lock) {
    if (t_guardDepth != 0) NoteLeftSlow(kind, lock);
}

}  // namespace plat::seh
