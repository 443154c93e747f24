// What the signer keeps between calls while the vault is unlocked, so that a
// burst of public-key requests (every network's balance right after the PIN)
// costs one seed derivation per wallet instead of one per request:
//   - each wallet's BIP-39 seed, derived once per unlock, held in this process's
//     memory only, in pages locked against swapping and left out of core dumps,
//     and zero-filled when dropped;
//   - the public keys derived from it, per wallet, network, account and key path.
// Both are tied to the sealed phrase entry they came from by its SHA-256, so a
// wallet whose stored entry changed or went away never gets the old keys, and a
// wallet never gets another wallet's. A lock, a new unlock, the erasing of a
// wallet's entries and the exit hook drop them. Nothing here is written anywhere.
//
// Lock order: the cache's own lock is taken alone, or before SESSION_KEY's.
#pragma once

#include "util/locked.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qarn_wallet_lib::security::vault::key_cache {

using Digest = std::array<std::uint8_t, 32>;

/// SHA-256 of a stored (sealed) entry's text.
[[nodiscard]] Digest entry_digest(std::string_view stored);

/// Taken before a derivation starts, and before the stored entry it derives
/// from is read: a fill made under an older value (a lock, an unlock or an erase
/// came meanwhile) is dropped.
using Generation = std::uint64_t;
[[nodiscard]] Generation generation() noexcept;

/// The public key of `key_id` derived from the entry with `digest`, while the vault is unlocked.
[[nodiscard]] std::optional<std::string> public_key(std::string_view wallet_id, const Digest& digest,
                                                    std::string_view key_id);
/// Keeps a public key, unless the generation moved on or the vault is locked.
void put_public_key(Generation taken, std::string_view wallet_id, const Digest& digest, std::string key_id,
                    std::string public_key);

/// A copy (in locked memory) of the wallet's seed derived from the entry with `digest`, while the vault is unlocked.
[[nodiscard]] std::optional<util::LockedBytes> seed(std::string_view wallet_id, const Digest& digest);
/// Keeps the wallet's seed (replacing and wiping one of an older entry), unless
/// the generation moved on or the vault is locked; otherwise `seed` is wiped.
void put_seed(Generation taken, std::string_view wallet_id, const Digest& digest, util::LockedBytes seed);

/// Drops one wallet's seed and public keys (its entries were erased).
void forget_wallet(std::string_view wallet_id) noexcept;
/// Drops everything (lock, unlock, exit hook), wiping the seeds.
void clear() noexcept;

/// Tests: how many seeds and public keys are held.
[[nodiscard]] std::size_t seeds_held() noexcept;
[[nodiscard]] std::size_t public_keys_held() noexcept;
/// Tests: where the wallet's kept seed lies, and whether its pages are locked; null when none is kept.
[[nodiscard]] const void* held_seed_address(std::string_view wallet_id, bool* locked = nullptr) noexcept;

}  // namespace qarn_wallet_lib::security::vault::key_cache
