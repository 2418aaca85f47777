// Lock annotations that clang's -Wthread-safety checks: which mutex guards a field, which a
// function needs held or must not hold. They expand to nothing for other compilers, so g++
// builds the same code unchecked. See utils/mutex.h for the annotated lock types.
#pragma once

#if defined(__clang__)
#define VORN_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define VORN_THREAD_ANNOTATION(x)
#endif

// On a class: its objects are locks the analysis tracks.
#define CAPABILITY(name) VORN_THREAD_ANNOTATION(capability(name))
// On a class: an object that holds a lock from its construction to its destruction.
#define SCOPED_CAPABILITY VORN_THREAD_ANNOTATION(scoped_lockable)
// On a field: read or written only with the lock held.
#define GUARDED_BY(lock) VORN_THREAD_ANNOTATION(guarded_by(lock))
// On a pointer field: what it points to is read or written only with the lock held.
#define PT_GUARDED_BY(lock) VORN_THREAD_ANNOTATION(pt_guarded_by(lock))
// On a function: the caller holds the locks (exclusively, or at least shared).
#define REQUIRES(...) VORN_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) VORN_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
// On a function: the caller does not hold the locks (the function takes them itself).
#define EXCLUDES(...) VORN_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// On a function: it takes or lets go of the locks (of `this` when none is named).
#define ACQUIRE(...) VORN_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) VORN_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define RELEASE(...) VORN_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) VORN_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define RELEASE_GENERIC(...) VORN_THREAD_ANNOTATION(release_generic_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) VORN_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
// On a function: it returns a reference to the named lock.
#define RETURN_CAPABILITY(lock) VORN_THREAD_ANNOTATION(lock_returned(lock))
// On a function whose locking the analysis cannot follow; the comment beside it says why.
#define NO_THREAD_SAFETY_ANALYSIS VORN_THREAD_ANNOTATION(no_thread_safety_analysis)
