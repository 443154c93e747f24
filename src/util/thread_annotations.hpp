#pragma once
// Clang's thread-safety annotations. A clang build with -Wthread-safety checks that
// data marked QARN_GUARDED_BY is only touched with its mutex held; other compilers
// see empty macros.

#include <mutex>

#if defined(__clang__)
#define QARN_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define QARN_THREAD_ANNOTATION(x)
#endif

#define QARN_CAPABILITY(x) QARN_THREAD_ANNOTATION(capability(x))
#define QARN_SCOPED_CAPABILITY QARN_THREAD_ANNOTATION(scoped_lockable)
#define QARN_GUARDED_BY(x) QARN_THREAD_ANNOTATION(guarded_by(x))
#define QARN_PT_GUARDED_BY(x) QARN_THREAD_ANNOTATION(pt_guarded_by(x))
#define QARN_REQUIRES(...) QARN_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define QARN_EXCLUDES(...) QARN_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define QARN_ACQUIRE(...) QARN_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define QARN_RELEASE(...) QARN_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define QARN_RETURN_CAPABILITY(x) QARN_THREAD_ANNOTATION(lock_returned(x))
#define QARN_NO_THREAD_SAFETY_ANALYSIS QARN_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace qarn_wallet_lib::util {

//! A std::mutex the analysis knows as a capability (libstdc++'s own carries no annotations).
class QARN_CAPABILITY("mutex") Mutex {
public:
    void lock() QARN_ACQUIRE() { m_mutex.lock(); }
    void unlock() QARN_RELEASE() { m_mutex.unlock(); }
    bool try_lock() QARN_THREAD_ANNOTATION(try_acquire_capability(true)) { return m_mutex.try_lock(); }
    //! For std::condition_variable waits, which need the underlying mutex.
    std::mutex& native() { return m_mutex; }

private:
    std::mutex m_mutex;
};

//! Holds a Mutex for its scope, like std::lock_guard, visible to the analysis.
class QARN_SCOPED_CAPABILITY MutexLock {
public:
    explicit MutexLock(Mutex& m) QARN_ACQUIRE(m) : m_mutex(m) { m_mutex.lock(); }
    ~MutexLock() QARN_RELEASE() { m_mutex.unlock(); }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

private:
    Mutex& m_mutex;
};

}  // namespace qarn_wallet_lib::util
