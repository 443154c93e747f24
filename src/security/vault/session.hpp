// The unlocked vault's data key and the two process-wide locks that order
// vault work.
//
// While the vault is unlocked its 32-byte data key sits in one slot,
// `SESSION_KEY`. Sealing and opening recovery phrases, ownership proofs and
// permit requests take a copy of it; `vault_is_unlocked` is the gate they ask
// first. Once the exit hook has run (`shutdown_session_key`), no key is ever
// stored again.
//
// Lock order where several are held: the vault lock, the seed-write lock, then
// the locks of the wallet index and the credential store. The SESSION_KEY lock
// is innermost and held only to copy, store or clear the key. Neither the vault
// lock nor the seed-write lock is held while a native confirmation is awaited.
#pragma once

#include "util/secure.hpp"
#include "util/thread_annotations.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace qarn_wallet_lib::security::vault::session {

/// A 32-byte key that zero-fills itself when destroyed. Move-only; `clone` copies.
class Key32 {
public:
    Key32() noexcept { m_bytes.fill(0); }
    explicit Key32(std::span<const std::uint8_t, 32> bytes) noexcept {
        std::copy(bytes.begin(), bytes.end(), m_bytes.begin());
    }
    Key32(const Key32&) = delete;
    Key32& operator=(const Key32&) = delete;
    Key32(Key32&& o) noexcept : m_bytes(o.m_bytes) { o.wipe(); }
    Key32& operator=(Key32&& o) noexcept {
        if (this != &o) {
            m_bytes = o.m_bytes;
            o.wipe();
        }
        return *this;
    }
    ~Key32() { wipe(); }

    [[nodiscard]] Key32 clone() const noexcept { return Key32(std::span<const std::uint8_t, 32>(m_bytes)); }
    [[nodiscard]] std::uint8_t* data() noexcept { return m_bytes.data(); }
    [[nodiscard]] const std::uint8_t* data() const noexcept { return m_bytes.data(); }
    [[nodiscard]] std::span<const std::uint8_t, 32> span() const noexcept { return m_bytes; }
    [[nodiscard]] static constexpr std::size_t size() noexcept { return 32; }
    void wipe() noexcept { util::wipe(m_bytes.data(), m_bytes.size()); }

private:
    std::array<std::uint8_t, 32> m_bytes;
};

/// Whether SESSION_KEY holds a key.
[[nodiscard]] bool vault_is_unlocked() noexcept;

/// Holds `key` (the key held before is zeroed), unless the process is shutting
/// down: then `key` is zeroed and nothing is kept.
void store_session_key(Key32 key) noexcept;

/// A copy of the key for one sealing or opening, or none while locked. The
/// copy wipes itself when it goes out of scope.
[[nodiscard]] std::optional<Key32> session_key_copy() noexcept;

/// Zeroes and empties SESSION_KEY (vault_lock, vault_destroy), then drops the
/// signer's seeds and public keys (`key_cache`). Storing a key drops them too.
void clear_session_key() noexcept;

/// Exit hook: under the SESSION_KEY lock, sets SHUTTING_DOWN and zeroes and
/// empties the slot, all as one step; then drops the signer's seeds and public keys.
void shutdown_session_key() noexcept;

/// Whether the exit hook has run.
[[nodiscard]] bool shutting_down() noexcept;

/// The vault lock: serialises vault_create, vault_unlock, vault_change_pin, the
/// record part of vault_destroy and the PIN check of the backup reveal.
[[nodiscard]] util::Mutex& vault_lock() noexcept;
/// The seed-write lock: serialises every write of seed entries. Not recursive:
/// never take it twice on one thread.
[[nodiscard]] util::Mutex& seed_write_lock() noexcept;

/// Tests: back to the state of a fresh process (locked, not shutting down).
void reset_session_for_tests() noexcept;

}  // namespace qarn_wallet_lib::security::vault::session
