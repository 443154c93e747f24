#include "security/vault/credential_store.hpp"

#include "platform/log.hpp"
#include "util/unicode_text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <map>

namespace qarn_wallet_lib::security::vault::credential_store {

namespace {

constexpr std::string_view LOG_TARGET = "qarn_wallet_lib::commands::secure_key";

// Limits of one credential, as the Windows store has them; checked before the
// store is called so every platform refuses the same secrets.
constexpr std::size_t MAX_USER_BYTES = 513;
constexpr std::size_t MAX_TARGET_BYTES = 32767;
constexpr std::size_t MAX_BLOB_BYTES = 2560;

using SecretMap = std::map<std::string, util::SecretString, std::less<>>;

struct Store {
    std::mutex backend_mutex;
    std::shared_ptr<platform::CredentialBackend> backend;

    std::mutex store_lock;  // STORE_LOCK
    std::mutex cache_mutex;
    SecretMap cache;  // SECRET_CACHE
    std::mutex temp_mutex;
    SecretMap temp;  // TEMP_SECRETS
};

Store& store() {
    static Store s;
    return s;
}

void put(SecretMap& map, std::string_view account, util::SecretString secret) {
    auto it = map.find(account);
    if (it != map.end()) {
        it->second = std::move(secret);  // the old secret wipes itself on reassignment
    } else {
        map.emplace(std::string(account), std::move(secret));
    }
}

std::optional<util::SecretString> find_copy(std::mutex& m, SecretMap& map, std::string_view account) {
    std::lock_guard lock(m);
    auto it = map.find(account);
    if (it == map.end()) return std::nullopt;
    return it->second.clone();
}

void wipe_map(std::mutex& m, SecretMap& map) noexcept {
    std::lock_guard lock(m);
    for (auto& [name, secret] : map) secret.clear();
    map.clear();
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
    std::lock_guard lock(s.backend_mutex);
    s.backend = std::move(backend);
}

std::shared_ptr<platform::CredentialBackend> credential_backend() {
    auto& s = store();
    std::lock_guard lock(s.backend_mutex);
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
    if (is_temp_account(account)) return find_copy(s.temp_mutex, s.temp, account);
    if (auto hit = find_copy(s.cache_mutex, s.cache, account)) return std::optional(std::move(*hit));

    std::lock_guard store_lock(s.store_lock);
    // Another caller may have filled the cache while this one waited.
    if (auto hit = find_copy(s.cache_mutex, s.cache, account)) return std::optional(std::move(*hit));

    auto read = credential_backend()->read(credential_address(account));
    if (auto* failure = std::get_if<platform::CredentialFailure>(&read)) return map_keyring_error(*failure);
    auto& found = std::get<std::optional<util::SecretString>>(read);
    if (!found) return std::optional<util::SecretString>{};
    if (!util::is_valid_utf8(found->view())) return map_keyring_error({"Data is not UTF-8 encoded"});
    {
        std::lock_guard lock(s.cache_mutex);
        put(s.cache, account, found->clone());
    }
    return std::move(found);
}

Result<Unit, SecureKeyError> secure_key_write(std::string_view account, util::SecretString secret) {
    auto& s = store();
    if (is_temp_account(account)) {
        std::lock_guard lock(s.temp_mutex);
        put(s.temp, account, std::move(secret));
        return Unit{};
    }
    std::lock_guard store_lock(s.store_lock);
    const auto at = credential_address(account);
    if (auto refused = check_limits(at, secret.view())) return map_keyring_error(*refused);
    if (auto failure = credential_backend()->write(at, secret.view())) return map_keyring_error(*failure);
    std::lock_guard lock(s.cache_mutex);
    put(s.cache, account, std::move(secret));
    return Unit{};
}

Result<Unit, SecureKeyError> secure_key_delete(std::string_view account) {
    auto& s = store();
    if (is_temp_account(account)) {
        std::lock_guard lock(s.temp_mutex);
        auto it = s.temp.find(account);
        if (it != s.temp.end()) {
            it->second.clear();
            s.temp.erase(it);
        }
        return Unit{};
    }
    std::lock_guard store_lock(s.store_lock);
    {
        std::lock_guard lock(s.cache_mutex);
        auto it = s.cache.find(account);
        if (it != s.cache.end()) {
            it->second.clear();
            s.cache.erase(it);
        }
    }
    if (auto failure = credential_backend()->remove(credential_address(account))) return map_keyring_error(*failure);
    return Unit{};
}

void wipe_temp_secrets() noexcept { wipe_map(store().temp_mutex, store().temp); }
void wipe_secret_cache() noexcept { wipe_map(store().cache_mutex, store().cache); }

void reset_secret_store_for_tests() {
    wipe_temp_secrets();
    wipe_secret_cache();
}

bool secret_cache_holds(std::string_view account) {
    auto& s = store();
    std::lock_guard lock(s.cache_mutex);
    return s.cache.find(account) != s.cache.end();
}

}  // namespace qarn_wallet_lib::security::vault::credential_store
