#include "security/vault/session.hpp"

#include "security/vault/key_cache.hpp"

namespace qarn_wallet_lib::security::vault::session {

namespace {

struct Slot {
    util::Mutex mutex;
    std::optional<Key32> key QARN_GUARDED_BY(mutex);    // SESSION_KEY
    bool shutting_down QARN_GUARDED_BY(mutex) = false;  // SHUTTING_DOWN
};

Slot& slot() noexcept {
    static Slot s;
    return s;
}

}  // namespace

bool vault_is_unlocked() noexcept {
    auto& s = slot();
    util::MutexLock lock(s.mutex);
    return s.key.has_value();
}

void store_session_key(Key32 key) noexcept {
    // What the signer kept belongs to the session before this one.
    key_cache::clear();
    auto& s = slot();
    util::MutexLock lock(s.mutex);
    if (s.shutting_down) {
        key.wipe();
        return;
    }
    if (s.key) s.key->wipe();
    s.key = std::move(key);  // moving wipes the source
}

std::optional<Key32> session_key_copy() noexcept {
    auto& s = slot();
    util::MutexLock lock(s.mutex);
    if (!s.key) return std::nullopt;
    return s.key->clone();
}

void clear_session_key() noexcept {
    {
        auto& s = slot();
        util::MutexLock lock(s.mutex);
        if (s.key) s.key->wipe();
        s.key.reset();
    }
    // After the key: a fill racing the lock finds the vault locked or the cache's generation moved on.
    key_cache::clear();
}

void shutdown_session_key() noexcept {
    {
        auto& s = slot();
        util::MutexLock lock(s.mutex);
        s.shutting_down = true;
        if (s.key) s.key->wipe();
        s.key.reset();
    }
    key_cache::clear();
}

bool shutting_down() noexcept {
    auto& s = slot();
    util::MutexLock lock(s.mutex);
    return s.shutting_down;
}

util::Mutex& vault_lock() noexcept {
    static util::Mutex m;
    return m;
}

util::Mutex& seed_write_lock() noexcept {
    static util::Mutex m;
    return m;
}

void reset_session_for_tests() noexcept {
    {
        auto& s = slot();
        util::MutexLock lock(s.mutex);
        s.shutting_down = false;
        if (s.key) s.key->wipe();
        s.key.reset();
    }
    key_cache::clear();
}

}  // namespace qarn_wallet_lib::security::vault::session
