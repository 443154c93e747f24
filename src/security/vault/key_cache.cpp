/*
 * Holds derived seeds and public keys in one process-wide map, one entry per wallet, behind a
 * single mutex. A caller takes `generation()`, reads the stored entry, hashes it with
 * `entry_digest` and looks up by wallet and digest. After a miss it derives the value and hands it
 * to a put function along with the generation it took. Lookups and fills ask for the vault's state
 * while holding the mutex, so neither can interleave with a `clear`.
 */
#include "security/vault/key_cache.hpp"

#include "crypto/primitives.hpp"
#include "security/vault/session.hpp"

#include "util/thread_annotations.hpp"

#include <map>

namespace qarn_wallet_lib::security::vault::key_cache {

namespace {

struct WalletKeys {
    Digest digest{};
    std::optional<util::LockedBytes> seed;
    std::map<std::string, std::string, std::less<>> public_keys;
};

struct Cache {
    util::Mutex mutex;
    // Moved by `forget_wallet` and `clear`, not by fills, and compared only for equality.
    Generation generation QARN_GUARDED_BY(mutex) = 0;
    std::map<std::string, WalletKeys, std::less<>> wallets QARN_GUARDED_BY(mutex);
};

Cache& cache() noexcept {
    static Cache c;
    return c;
}

// The wallet's entry for `digest`, made fresh when the one held came from another entry.
WalletKeys& entry_for(Cache& c, std::string_view wallet_id, const Digest& digest) QARN_REQUIRES(c.mutex) {
    auto it = c.wallets.find(wallet_id);
    if (it == c.wallets.end()) it = c.wallets.emplace(std::string(wallet_id), WalletKeys{}).first;
    // The whole entry is replaced, so public keys of the old phrase go together with its seed.
    if (it->second.digest != digest) {
        it->second = WalletKeys{};  // the old seed wipes itself
        it->second.digest = digest;
    }
    return it->second;
}

// Unlike `entry_for`, creates and replaces nothing. The pointer leads into the map, so it may be
// used only while the mutex is held.
const WalletKeys* held(Cache& c, std::string_view wallet_id, const Digest& digest) QARN_REQUIRES(c.mutex) {
    const auto it = c.wallets.find(wallet_id);
    if (it == c.wallets.end() || it->second.digest != digest) return nullptr;
    return &it->second;
}

}  // namespace

Digest entry_digest(std::string_view stored) {
    Digest d{};
    crypto::sha256(crypto::bytes_of(stored.data(), stored.size()), d);
    return d;
}

Generation generation() noexcept {
    auto& c = cache();
    util::MutexLock lock(c.mutex);
    return c.generation;
}

std::optional<std::string> public_key(std::string_view wallet_id, const Digest& digest, std::string_view key_id) {
    auto& c = cache();
    util::MutexLock lock(c.mutex);
    if (!session::vault_is_unlocked()) return std::nullopt;
    const auto* w = held(c, wallet_id, digest);
    if (w == nullptr) return std::nullopt;
    const auto it = w->public_keys.find(key_id);
    if (it == w->public_keys.end()) return std::nullopt;
    return it->second;
}

void put_public_key(Generation taken, std::string_view wallet_id, const Digest& digest, std::string key_id,
                    std::string public_key) {
    auto& c = cache();
    util::MutexLock lock(c.mutex);
    // A derivation begun at generation 7 that ends after a `clear` brings 7 here against 8 and is
    // dropped, even if the vault has been unlocked again since.
    if (taken != c.generation || !session::vault_is_unlocked()) return;
    entry_for(c, wallet_id, digest).public_keys.insert_or_assign(std::move(key_id), std::move(public_key));
}

std::optional<util::LockedBytes> seed(std::string_view wallet_id, const Digest& digest) {
    auto& c = cache();
    util::MutexLock lock(c.mutex);
    if (!session::vault_is_unlocked()) return std::nullopt;
    const auto* w = held(c, wallet_id, digest);
    if (w == nullptr || !w->seed) return std::nullopt;
    auto copy = w->seed->clone();
    if (copy.empty()) return std::nullopt;  // no locked memory left: derived afresh
    return copy;
}

void put_seed(Generation taken, std::string_view wallet_id, const Digest& digest, util::LockedBytes seed) {
    auto& c = cache();
    util::MutexLock lock(c.mutex);
    if (taken != c.generation || !session::vault_is_unlocked() || seed.empty()) return;  // `seed` wipes itself
    entry_for(c, wallet_id, digest).seed = std::move(seed);
}

void forget_wallet(std::string_view wallet_id) noexcept {
    auto& c = cache();
    util::MutexLock lock(c.mutex);
    // Counts up even when the wallet has no entry, because a derivation for it may still be
    // running. The counter is shared, so fills under way for other wallets are dropped too and
    // must be derived again.
    ++c.generation;
    if (auto it = c.wallets.find(wallet_id); it != c.wallets.end()) c.wallets.erase(it);
}

void clear() noexcept {
    auto& c = cache();
    util::MutexLock lock(c.mutex);
    ++c.generation;
    c.wallets.clear();
}

std::size_t seeds_held() noexcept {
    auto& c = cache();
    util::MutexLock lock(c.mutex);
    std::size_t n = 0;
    for (const auto& [id, w] : c.wallets) n += w.seed ? 1 : 0;
    return n;
}

std::size_t public_keys_held() noexcept {
    auto& c = cache();
    util::MutexLock lock(c.mutex);
    std::size_t n = 0;
    for (const auto& [id, w] : c.wallets) n += w.public_keys.size();
    return n;
}

const void* held_seed_address(std::string_view wallet_id, bool* locked) noexcept {
    auto& c = cache();
    util::MutexLock lock(c.mutex);
    const auto it = c.wallets.find(wallet_id);
    if (it == c.wallets.end() || !it->second.seed) return nullptr;
    // `*locked` is written only when a seed is held; on a null return it keeps the caller's value.
    if (locked != nullptr) *locked = it->second.seed->locked();
    return it->second.seed->data();
}

}  // namespace qarn_wallet_lib::security::vault::key_cache
