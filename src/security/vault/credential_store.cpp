#include "security/vault/credential_store.hpp"

#include "platform/log.hpp"
#include "util/thread_annotations.hpp"
#include "util/unicode_text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <stop_token>
#include <thread>

namespace qarn_wallet_lib::security::vault::credential_store {

namespace {

constexpr std::string_view LOG_TARGET = "qarn_wallet_lib::commands::secure_key";

// Limits of one credential, as the Windows store has them; checked before the
// store is called so every platform refuses the same secrets.
constexpr std::size_t MAX_USER_BYTES = 513;
constexpr std::size_t MAX_TARGET_BYTES = 32767;
constexpr std::size_t MAX_BLOB_BYTES = 2560;

using SecretMap = std::map<std::string, util::SecretString, std::less<>>;

// A map of secrets behind its own lock.
struct LockedSecrets {
    util::Mutex mutex;
    SecretMap map QARN_GUARDED_BY(mutex);
};

// The one thread that talks to the credential store. Its queue serialises every
// read, write and delete (the role of a store-wide lock), while the callers wait
// on their own call with a time limit, holding no lock: a keyring that never
// answers (a prompt nobody sees) costs each caller the limit, not forever.
class StoreThread {
public:
    using Job = std::function<void(std::stop_token)>;
    struct Queued {
        Job job;
        std::stop_token stop;
    };
    void post(Job job, std::stop_token stop) {
        {
            util::MutexLock l(m_mutex);
            m_jobs.push_back({std::move(job), std::move(stop)});
            if (!m_started) {
                m_started = true;
                // Lives as long as the process: a call stuck in the store must not
                // hold up the exit.
                std::thread([this] { run(); }).detach();
            }
        }
        m_cv.notify_one();
    }

private:
    [[noreturn]] void run() {
        for (;;) {
            Queued next;
            {
                util::MutexLock l(m_mutex);
                while (m_jobs.empty()) m_cv.wait(m_mutex);
                next = std::move(m_jobs.front());
                m_jobs.pop_front();
            }
            // A caller that stopped waiting before its turn needs nothing done.
            if (!next.stop.stop_requested()) next.job(next.stop);
        }
    }

    util::Mutex m_mutex;
    std::condition_variable_any m_cv;
    std::deque<Queued> m_jobs QARN_GUARDED_BY(m_mutex);
    bool m_started QARN_GUARDED_BY(m_mutex) = false;
};

struct Store {
    util::Mutex backend_mutex;
    std::shared_ptr<platform::CredentialBackend> backend QARN_GUARDED_BY(backend_mutex);

    StoreThread store_thread;  // in place of STORE_LOCK
    std::atomic<std::int64_t> answer_limit_ms{std::chrono::milliseconds(KEYRING_ANSWER_LIMIT).count()};
    LockedSecrets cache;  // SECRET_CACHE
    LockedSecrets temp;   // TEMP_SECRETS
};

// Never destroyed: the store thread may still run when static objects go away.
Store& store() {
    static Store* s = new Store;
    return *s;
}

std::string limit_text(std::chrono::milliseconds limit) {
    if (limit.count() % 1000 == 0) return fmt::format("{} s", limit.count() / 1000);
    return fmt::format("{} ms", limit.count());
}

// Runs `body` on the store thread and waits for its answer at most the answer
// limit. `R` is the caller's result type; on time-out the call in flight is told
// to stop and the caller answers keyring_unavailable.
template <class R, class Body>
R on_store_thread(std::string_view what, Body body) {
    auto& s = store();
    struct Slot {
        util::Mutex m;
        std::condition_variable_any cv;
        std::optional<R> answer QARN_GUARDED_BY(m);
    };
    auto slot = std::make_shared<Slot>();
    std::stop_source stop;
    s.store_thread.post(
        [slot, body = std::move(body)](std::stop_token token) mutable {
            R r = body(token);
            Slot& answered = *slot;
            {
                util::MutexLock l(answered.m);
                answered.answer.emplace(std::move(r));
            }
            answered.cv.notify_all();
        },
        stop.get_token());
    const std::chrono::milliseconds limit(s.answer_limit_ms.load());
    const auto deadline = std::chrono::steady_clock::now() + limit;
    {
        Slot& waited = *slot;
        util::MutexLock l(waited.m);
        while (!waited.answer) {
            if (waited.cv.wait_until(waited.m, deadline) == std::cv_status::timeout) break;
        }
        if (waited.answer) return std::move(*waited.answer);
    }
    stop.request_stop();
    const std::string reason =
        fmt::format("the keyring did not answer within {} ({}); it may be locked and waiting for someone to unlock it",
                    limit_text(limit), what);
    log::warn(LOG_TARGET, "[secure_key] keyring error: {}", reason);
    return SecureKeyError::keyring_unavailable(reason);
}

void put(SecretMap& map, std::string_view account, util::SecretString secret) {
    auto it = map.find(account);
    if (it != map.end()) {
        it->second = std::move(secret);  // the old secret wipes itself on reassignment
    } else {
        map.emplace(std::string(account), std::move(secret));
    }
}

std::optional<util::SecretString> find_copy(LockedSecrets& secrets, std::string_view account) {
    util::MutexLock lock(secrets.mutex);
    auto it = secrets.map.find(account);
    if (it == secrets.map.end()) return std::nullopt;
    return it->second.clone();
}

void wipe_map(LockedSecrets& secrets) noexcept {
    util::MutexLock lock(secrets.mutex);
    for (auto& [name, secret] : secrets.map) secret.clear();
    secrets.map.clear();
}

// Drops `account` from the map (its secret wipes itself first).
void drop(LockedSecrets& secrets, std::string_view account) {
    util::MutexLock lock(secrets.mutex);
    auto it = secrets.map.find(account);
    if (it != secrets.map.end()) {
        it->second.clear();
        secrets.map.erase(it);
    }
}

// UTF-16 code units of UTF-8 text: one per scalar value, two past U+FFFF.
// Text from the page is valid UTF-8; a stray byte counts as one unit.
std::size_t utf16_units(std::string_view s) noexcept {
    std::size_t units = 0;
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
        if (i + len > s.size()) len = 1;
        units += len == 4 ? 2 : 1;
        i += len;
    }
    return units;
}

std::optional<platform::CredentialFailure> check_limits(const platform::CredentialAddress& at,
                                                        std::string_view secret) {
    const auto too_long = [](std::string_view attr, std::size_t limit) {
        return platform::CredentialFailure{
            fmt::format("Attribute '{}' is longer than platform limit of {} chars", attr, limit)};
    };
    const std::string target = at.target();
    if (at.account.size() > MAX_USER_BYTES) return too_long("username", MAX_USER_BYTES);
    if (target.empty()) return platform::CredentialFailure{"Attribute target is invalid: cannot be empty"};
    if (target.size() > MAX_TARGET_BYTES) return too_long("target", MAX_TARGET_BYTES);
    if (utf16_units(secret) * 2 > MAX_BLOB_BYTES) return too_long("password encoded as UTF-16", MAX_BLOB_BYTES);
    return std::nullopt;
}

}  // namespace

bool is_temp_account(std::string_view account) noexcept {
    return account.size() >= TEMP_ACCOUNT_PREFIX.size() &&
           account.substr(0, TEMP_ACCOUNT_PREFIX.size()) == TEMP_ACCOUNT_PREFIX;
}

platform::CredentialAddress credential_address(std::string_view account) {
    return {fmt::format("{}.{}", SERVICE_NAME, account), std::string(account)};
}

void install_credential_backend(std::shared_ptr<platform::CredentialBackend> backend) {
    auto& s = store();
    util::MutexLock lock(s.backend_mutex);
    s.backend = std::move(backend);
}

std::shared_ptr<platform::CredentialBackend> credential_backend() {
    auto& s = store();
    util::MutexLock lock(s.backend_mutex);
    if (!s.backend) s.backend = platform::make_secret_service_backend();
    return s.backend;
}

SecureKeyError map_keyring_error(const platform::CredentialFailure& failure) {
    log::warn(LOG_TARGET, "[secure_key] keyring error: {}", failure.text);
    std::string lower = failure.text;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const std::string_view word : {"libsecret", "dbus", "secret service", "no such interface"}) {
        if (lower.find(word) != std::string::npos) return SecureKeyError::keyring_unavailable(failure.text);
    }
    return SecureKeyError::keyring(failure.text);
}

Result<std::optional<util::SecretString>, SecureKeyError> secure_key_read(std::string_view account) {
    auto& s = store();
    if (is_temp_account(account)) return find_copy(s.temp, account);
    if (auto hit = find_copy(s.cache, account)) return std::optional(std::move(*hit));

    using R = Result<std::optional<util::SecretString>, SecureKeyError>;
    return on_store_thread<R>("read", [account = std::string(account)](std::stop_token stop) -> R {
        auto& st = store();
        // Another caller may have filled the cache while this one waited.
        if (auto hit = find_copy(st.cache, account)) return std::optional(std::move(*hit));
        auto read = credential_backend()->read(credential_address(account), stop);
        if (auto* failure = std::get_if<platform::CredentialFailure>(&read)) return map_keyring_error(*failure);
        auto& found = std::get<std::optional<util::SecretString>>(read);
        if (!found) return std::optional<util::SecretString>{};
        if (!util::is_valid_utf8(found->view())) return map_keyring_error({"Data is not UTF-8 encoded"});
        {
            util::MutexLock lock(st.cache.mutex);
            put(st.cache.map, account, found->clone());
        }
        return std::move(found);
    });
}

Result<Unit, SecureKeyError> secure_key_write(std::string_view account, util::SecretString secret) {
    auto& s = store();
    if (is_temp_account(account)) {
        util::MutexLock lock(s.temp.mutex);
        put(s.temp.map, account, std::move(secret));
        return Unit{};
    }
    const auto at = credential_address(account);
    if (auto refused = check_limits(at, secret.view())) return map_keyring_error(*refused);
    using R = Result<Unit, SecureKeyError>;
    // The job owns the secret; if it never runs, the secret is wiped with it.
    auto owned = std::make_shared<util::SecretString>(std::move(secret));
    return on_store_thread<R>("write", [account = std::string(account), at, owned](std::stop_token stop) -> R {
        auto& st = store();
        if (auto failure = credential_backend()->write(at, owned->view(), stop)) return map_keyring_error(*failure);
        util::MutexLock lock(st.cache.mutex);
        put(st.cache.map, account, std::move(*owned));
        return Unit{};
    });
}

Result<Unit, SecureKeyError> secure_key_delete(std::string_view account) {
    auto& s = store();
    if (is_temp_account(account)) {
        drop(s.temp, account);
        return Unit{};
    }
    drop(s.cache, account);
    using R = Result<Unit, SecureKeyError>;
    return on_store_thread<R>("delete", [account = std::string(account)](std::stop_token stop) -> R {
        // A write queued before this delete may have cached the account meanwhile.
        drop(store().cache, account);
        if (auto failure = credential_backend()->remove(credential_address(account), stop))
            return map_keyring_error(*failure);
        return Unit{};
    });
}

void set_keyring_answer_limit(std::chrono::milliseconds limit) { store().answer_limit_ms.store(limit.count()); }

void wipe_temp_secrets() noexcept { wipe_map(store().temp); }
void wipe_secret_cache() noexcept { wipe_map(store().cache); }

void reset_secret_store_for_tests() {
    wipe_temp_secrets();
    wipe_secret_cache();
}

bool secret_cache_holds(std::string_view account) {
    auto& s = store();
    util::MutexLock lock(s.cache.mutex);
    return s.cache.map.find(account) != s.cache.map.end();
}

}  // namespace qarn_wallet_lib::security::vault::credential_store
