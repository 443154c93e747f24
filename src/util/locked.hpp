// Key material that must not reach swap or a core dump: a buffer in pages of
// its own (libsodium's guarded allocation: guard pages around it, locked in
// RAM with mlock, and marked MADV_DONTDUMP), zero-filled when freed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace qarn_wallet_lib::util {

/// A fixed-size byte buffer in locked, dump-excluded memory. Copying is explicit
/// (`clone`); a moved-from buffer is empty. An allocation that fails (out of memory,
/// or the library not started) leaves the buffer empty; `locked()` says whether
/// the pages were also locked (an exhausted RLIMIT_MEMLOCK leaves them unlocked).
class LockedBytes {
public:
    LockedBytes() = default;
    /// Copies `src` into a fresh locked buffer.
    explicit LockedBytes(std::span<const std::uint8_t> src);
    LockedBytes(const LockedBytes&) = delete;
    LockedBytes& operator=(const LockedBytes&) = delete;
    LockedBytes(LockedBytes&& o) noexcept;
    LockedBytes& operator=(LockedBytes&& o) noexcept;
    ~LockedBytes();

    [[nodiscard]] LockedBytes clone() const { return LockedBytes(span()); }
    [[nodiscard]] const std::uint8_t* data() const noexcept { return m_ptr; }
    [[nodiscard]] std::size_t size() const noexcept { return m_size; }
    [[nodiscard]] bool empty() const noexcept { return m_size == 0; }
    [[nodiscard]] bool locked() const noexcept { return m_locked; }
    [[nodiscard]] std::span<const std::uint8_t> span() const noexcept { return {m_ptr, m_size}; }

private:
    void release() noexcept;
    std::uint8_t* m_ptr = nullptr;
    std::size_t m_size = 0;
    bool m_locked = false;
};

}  // namespace qarn_wallet_lib::util
