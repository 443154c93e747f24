#include "security/vault/kdf_memory.hpp"

#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

// A sanitizer's runtime intercepts `mmap` itself, and with 64-bit file offsets
// the header renames `mmap` to `mmap64`: in both cases the definition below
// would not be the one the libraries call, so it is left out.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QARN_KDF_MMAP 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define QARN_KDF_MMAP 0
#endif
#endif
#if !defined(QARN_KDF_MMAP)
#if defined(__linux__) && !defined(__USE_FILE_OFFSET64) && defined(MADV_HUGEPAGE)
#define QARN_KDF_MMAP 1
#else
#define QARN_KDF_MMAP 0
#endif
#endif

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23  // Linux 5.14; older kernels refuse it and the pages come on first use
#endif

namespace {

// How many `KdfHugePages` the thread holds. Constant-initialised, so that
// reading it needs no set-up even in the first `mmap` of a new thread.
thread_local int t_kdf_depth = 0;

void* system_mmap(void* addr, std::size_t length, int prot, int flags, int fd, off_t offset) noexcept {
    return reinterpret_cast<void*>(syscall(SYS_mmap, addr, length, prot, flags, fd, offset));
}

}  // namespace

#if QARN_KDF_MMAP
extern "C" void* mmap(void* addr, std::size_t length, int prot, int flags, int fd, off_t offset) noexcept {
    constexpr int ANON_PRIVATE = MAP_ANONYMOUS | MAP_PRIVATE;
    const bool kdf_block = t_kdf_depth > 0 && addr == nullptr && fd == -1 && (flags & ANON_PRIVATE) == ANON_PRIVATE &&
                           (flags & MAP_FIXED) == 0 && prot == (PROT_READ | PROT_WRITE) &&
                           length >= qarn_wallet_lib::security::vault::kdf_memory::KDF_HUGE_PAGE_MIN_BYTES;
    if (!kdf_block) return system_mmap(addr, length, prot, flags, fd, offset);
    void* p = system_mmap(addr, length, prot, flags & ~MAP_POPULATE, fd, offset);
    if (p == MAP_FAILED) return p;
    // Advice that the kernel refuses (no huge pages, an old kernel) leaves small
    // pages, populated on first use: the mapping is good either way.
    const int saved = errno;
    (void)madvise(p, length, MADV_HUGEPAGE);
    if ((flags & MAP_POPULATE) != 0) (void)madvise(p, length, MADV_POPULATE_WRITE);
    errno = saved;
    return p;
}
#endif

namespace qarn_wallet_lib::security::vault::kdf_memory {

KdfHugePages::KdfHugePages() noexcept { ++t_kdf_depth; }

KdfHugePages::~KdfHugePages() { --t_kdf_depth; }

bool huge_pages_supported() noexcept { return QARN_KDF_MMAP != 0; }

}  // namespace qarn_wallet_lib::security::vault::kdf_memory
