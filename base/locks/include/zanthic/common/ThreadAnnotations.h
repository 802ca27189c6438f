#pragma once
// Clang's thread-safety attributes, so that -Wthread-safety checks the lock
// rules written on fields and functions; empty on other compilers.
#if defined(__clang__)
#define ZANTHIC_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define ZANTHIC_THREAD_ATTRIBUTE(x)
#endif

// A type that is a lock.
#define LOCKABLE ZANTHIC_THREAD_ATTRIBUTE(capability("mutex"))
// A type that holds a lock for its lifetime.
#define SCOPED_LOCKABLE ZANTHIC_THREAD_ATTRIBUTE(scoped_lockable)
// The field is read and written only with the lock held.
#define GUARDED_BY(x) ZANTHIC_THREAD_ATTRIBUTE(guarded_by(x))
// What the pointer points to is read and written only with the lock held.
#define PT_GUARDED_BY(x) ZANTHIC_THREAD_ATTRIBUTE(pt_guarded_by(x))
// The caller holds the lock.
#define EXCLUSIVE_LOCKS_REQUIRED(...) ZANTHIC_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
// The caller must not hold the lock: the function takes it.
#define LOCKS_EXCLUDED(...) ZANTHIC_THREAD_ATTRIBUTE(locks_excluded(__VA_ARGS__))
#define EXCLUSIVE_LOCK_FUNCTION(...) ZANTHIC_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define UNLOCK_FUNCTION(...) ZANTHIC_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
