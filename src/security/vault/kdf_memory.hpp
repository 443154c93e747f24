// The memory of the PIN's key derivation (Argon2id, 64 MiB) in huge pages.
//
// libsodium maps that memory itself, as one anonymous mapping it asks the
// kernel to populate at once, and takes no allocator. Linux gives a process
// huge pages only for ranges it asked for them (transparent huge pages in
// "madvise" mode, the common setting), so the 64 MiB arrive as 16,384 small
// pages, and filling those page tables costs about a quarter of the derivation.
//
// While a thread holds a `KdfHugePages`, its large anonymous private mappings
// (at least `KDF_HUGE_PAGE_MIN_BYTES`) are made without populating, advised for
// huge pages, then populated: the same memory, ready before it is used, in 2 MiB
// pages where the kernel has them. Every other mapping, on every other thread,
// is made exactly as asked. The derivation, its parameters and its output are
// unchanged; the memory is wiped and unmapped by libsodium as before.
//
// This works by defining the process's `mmap` (the libraries' calls bind to the
// executable's definition), which answers with the system call itself. It is
// left out where a sanitizer intercepts `mmap` or where `mmap` is the 64-bit
// file-offset alias; `KdfHugePages` then changes nothing.
#pragma once

#include <cstddef>

namespace qarn_wallet_lib::security::vault::kdf_memory {

/// Mappings smaller than this are never touched (the KDF's is 64 MiB).
inline constexpr std::size_t KDF_HUGE_PAGE_MIN_BYTES = std::size_t{8} << 20;

/// Marks the calling thread, for its lifetime, as deriving a key; it marks only
/// the thread that made it, and may be nested there.
class KdfHugePages {
public:
    KdfHugePages() noexcept;
    ~KdfHugePages();
    KdfHugePages(const KdfHugePages&) = delete;
    KdfHugePages& operator=(const KdfHugePages&) = delete;
};

/// Whether this build advises the KDF's mappings at all (false under sanitizers).
[[nodiscard]] bool huge_pages_supported() noexcept;

}  // namespace qarn_wallet_lib::security::vault::kdf_memory
