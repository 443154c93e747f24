#include "security/vault/wallet_index.hpp"

#include "commands/command.hpp"
#include "platform/log.hpp"
#include "security/vault/accounts.hpp"
#include "security/vault/credential_store.hpp"
#include "security/vault/key_cache.hpp"
#include "security/vault/sealed.hpp"
#include "security/vault/text.hpp"

#include <algorithm>

namespace qarn_wallet_lib::security::vault::wallet_index {

namespace {
constexpr std::string_view LOG_TARGET = "qarn_wallet_lib::commands::secure_key";
using commands::Json;
using commands::errors::is_wallet_id;

void sort_unique(std::vector<std::string>& ids) {
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
}
}  // namespace

util::Mutex& index_lock() noexcept {
    static util::Mutex m;
    return m;
}

Result<std::vector<std::string>, SecureKeyError> read_wallet_index() {
    auto read = credential_store::secure_key_read(accounts::WALLET_INDEX);
    if (!read.ok()) return read.error();
    if (!read.value()) return std::vector<std::string>{};
    std::string error;
    auto parsed = text::parse_strict(read.value()->view(), error);
    if (parsed && !parsed->is_array()) error = "not an array";
    if (parsed && parsed->is_array()) {
        for (const auto& el : *parsed) {
            if (!el.is_string()) {
                error = "an element is not a text";
                break;
            }
        }
    }
    if (!error.empty()) {
        log::warn(LOG_TARGET, "[secure_key] wallet index unreadable ({}); treating as empty", error);
        return std::vector<std::string>{};
    }
    std::vector<std::string> ids;
    for (const auto& el : *parsed) {
        auto s = el.get<std::string>();
        if (is_wallet_id(s)) ids.push_back(std::move(s));
    }
    sort_unique(ids);
    return ids;
}

Result<Unit, SecureKeyError> write_wallet_index(const std::vector<std::string>& ids) {
    Json arr = Json::array();
    for (const auto& id : ids) arr.push_back(id);
    return credential_store::secure_key_write(accounts::WALLET_INDEX, util::SecretString(arr.dump()));
}

Result<std::vector<std::string>, SecureKeyError> sync_wallet_index(const std::vector<std::string>& ids) {
    util::MutexLock lock(index_lock());
    auto read = read_wallet_index();
    if (!read.ok()) return read.error();
    auto list = std::move(read).value();
    bool appended = false;
    for (const auto& id : ids) {
        if (!is_wallet_id(id) || std::find(list.begin(), list.end(), id) != list.end()) continue;
        list.push_back(id);
        appended = true;
    }
    if (appended) {
        std::sort(list.begin(), list.end());
        auto written = write_wallet_index(list);
        if (!written.ok()) return written.error();
    }
    return list;
}

Result<Unit, SecureKeyError> remove_from_wallet_index(std::string_view wallet_id) {
    util::MutexLock lock(index_lock());
    auto read = read_wallet_index();
    if (!read.ok()) return read.error();
    auto list = std::move(read).value();
    const auto before = list.size();
    std::erase(list, std::string(wallet_id));
    if (list.size() == before) return Unit{};
    return write_wallet_index(list);
}

void index_wallet(std::string_view seed_account) {
    const auto id = accounts::seed_account_wallet_id(seed_account);
    if (!id) return;
    auto synced = sync_wallet_index({*id});
    if (!synced.ok()) {
        log::warn(LOG_TARGET, "[secure_key] could not index {} after writing its seed: {}",
                  is_wallet_id(*id) ? *id : std::string("a malformed wallet id"), synced.error().text());
    }
}

Result<Unit, SecureKeyError> erase_wallet_seeds(std::string_view wallet_id) {
    key_cache::forget_wallet(wallet_id);
    for (const auto& name : accounts::seed_account_names(wallet_id)) {
        auto deleted = credential_store::secure_key_delete(name);
        if (!deleted.ok()) return deleted.error();
    }
    return Unit{};
}

Result<Unit, SecureKeyError> erase_wallet_entries(std::string_view wallet_id) {
    auto erased = erase_wallet_seeds(wallet_id);
    if (!erased.ok()) return erased;
    return remove_from_wallet_index(wallet_id);
}

Result<util::SecretString, SecureKeyError> read_stored_seed_entry(std::string_view wallet_id) {
    if (!is_wallet_id(wallet_id)) {
        log::warn(LOG_TARGET, "[secure_key] seed read refused: not a wallet id ({} chars)",
                  text::scalar_count(wallet_id));
        return SecureKeyError::not_found();
    }
    auto read = credential_store::secure_key_read(accounts::seed_account(wallet_id));
    if (!read.ok()) return read.error();
    if (!read.value()) return SecureKeyError::not_found();
    return std::move(*read.value());
}

Result<util::SecretString, SecureKeyError> open_stored_seed_entry(std::string_view wallet_id, std::string_view stored) {
    const std::string entry = accounts::seed_account(wallet_id);
    auto opened = sealed::open_seed_entry(entry, stored);
    if (!opened.ok()) return opened;
    index_wallet(entry);
    return opened;
}

Result<util::SecretString, SecureKeyError> read_wallet_seed(std::string_view wallet_id) {
    auto stored = read_stored_seed_entry(wallet_id);
    if (!stored.ok()) return stored;
    return open_stored_seed_entry(wallet_id, stored.value().view());
}

}  // namespace qarn_wallet_lib::security::vault::wallet_index
