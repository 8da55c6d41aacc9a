// Clang thread-safety annotations. Other compilers see nothing; Clang with -Wthread-safety
// checks that every member marked GUARDED_BY is touched only with its lock held, and that a
// function marked REQUIRES is called only by a holder of the lock it names.
#ifndef BASE_THREAD_ANNOTATIONS_H
#define BASE_THREAD_ANNOTATIONS_H

#if defined(__clang__)
#define LVX_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define LVX_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) LVX_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY LVX_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) LVX_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) LVX_THREAD_ANNOTATION(pt_guarded_by(x))
#define ACQUIRED_BEFORE(...) LVX_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) LVX_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define REQUIRES(...) LVX_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) LVX_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) LVX_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) LVX_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) LVX_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) LVX_THREAD_ANNOTATION(assert_capability(x))
#define RETURN_CAPABILITY(x) LVX_THREAD_ANNOTATION(lock_returned(x))
// For the few places the analysis cannot follow (a frame lock entered in LockFrame and left in
// UnlockFrame); each use says why at the function.
#define NO_THREAD_SAFETY_ANALYSIS LVX_THREAD_ANNOTATION(no_thread_safety_analysis)

#endif  // BASE_THREAD_ANNOTATIONS_H
