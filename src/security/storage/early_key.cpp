#include "security/storage/early_key.hpp"

#include "security/storage/database.hpp"
#include "ipc_message.hpp"
#include "platform/log.hpp"
#include "security/vault/credential_store.hpp"

#include <nlohmann/json.hpp>
#include <sodium.h>

#include <pthread.h>

#include <algorithm>
#include <thread>
#include <utility>

namespace qarn_wallet_lib::security::storage::early_key {

namespace {

using commands::Json;

constexpr std::string_view TARGET = "qarn_wallet_lib::security::storage::early_key";

/// The passphrase and salt of stored credentials in the page's form (an object
/// whose "passphrase" and "salt" are non-empty texts, the salt 16 bytes in hex);
/// none for anything else. Every parsed string is wiped before it is dropped.
std::optional<std::pair<util::SecretString, std::vector<std::uint8_t>>> read_form(const util::SecretString& stored) {
    Json parsed = Json::parse(stored.view(), nullptr, false);
    std::optional<std::pair<util::SecretString, std::vector<std::uint8_t>>> out;
    if (parsed.is_object()) {
        const auto pass = parsed.find("passphrase");
        const auto salt = parsed.find("salt");
        if (pass != parsed.end() && salt != parsed.end() && pass->is_string() && salt->is_string() &&
            !pass->get_ref<const std::string&>().empty()) {
            if (auto bytes = errors::decode_hex(salt->get_ref<const std::string&>()); bytes && bytes->size() == 16)
                out.emplace(util::SecretString(std::string_view(pass->get_ref<const std::string&>())),
                            std::move(*bytes));
        }
    }
    ipc::wipe_strings(parsed);
    return out;
}

}  // namespace

bool EarlyDbKey::begin() noexcept {
    util::MutexLock lock(m_mutex);
    if (m_started || m_closed) return false;
    m_started = true;
    m_running = true;
    m_read_done = false;
    return true;
}

void EarlyDbKey::run(const ReadCredentials& read, const Derive& derive) {
    {
        util::MutexLock lock(m_mutex);
        m_started = true;
        m_read_done = false;
    }
    std::optional<Slot> slot;
    // Hands on the page reads that waited for the read at start; once.
    auto end_read = [this] {
        std::vector<std::function<void()>> readers;
        {
            util::MutexLock lock(m_mutex);
            m_read_done = true;
            readers.swap(m_read_waiting);
        }
        for (auto& then : readers) then();
    };
    try {
        auto stored = read();
        {
            util::MutexLock lock(m_mutex);
            if (!stored.ok())
                m_first_read.emplace(stored.error());
            else if (!stored.value())
                m_first_read.emplace(std::nullopt);
        }
        end_read();
        if (stored.ok() && stored.value()) {
            if (auto form = read_form(*stored.value())) {
                auto key = derive(form->first, form->second);
                if (key.ok())
                    slot.emplace(Slot{std::move(form->first), std::move(form->second), std::move(key.value())});
            }
        }
    } catch (const std::exception& e) {
        log::warn(TARGET, "[storage] the database key was not derived ahead: {}", e.what());
    }
    end_read();  // when the read itself threw
    std::vector<std::function<void()>> waiting;
    {
        util::MutexLock lock(m_mutex);
        if (!m_closed) m_slot = std::move(slot);
        m_running = false;
        waiting.swap(m_waiting);
    }
    // A slot the exit hook closed meanwhile is wiped here, as it goes out of scope.
    for (auto& then : waiting) then();
}

bool EarlyDbKey::settled() const {
    util::MutexLock lock(m_mutex);
    return !m_running;
}

void EarlyDbKey::when_settled(std::function<void()> then) {
    {
        util::MutexLock lock(m_mutex);
        if (m_running) {
            m_waiting.push_back(std::move(then));
            return;
        }
    }
    then();
}

std::optional<util::SecretBytes> EarlyDbKey::take(const util::SecretString& passphrase,
                                                  std::span<const std::uint8_t> salt) {
    std::optional<Slot> slot;
    {
        util::MutexLock lock(m_mutex);
        slot.swap(m_slot);
    }
    if (!slot) return std::nullopt;
    const bool same_pass =
        slot->passphrase.size() == passphrase.size() &&
        sodium_memcmp(slot->passphrase.view().data(), passphrase.view().data(), passphrase.size()) == 0;
    const bool same_salt =
        slot->salt.size() == salt.size() && std::equal(slot->salt.begin(), slot->salt.end(), salt.begin());
    if (!same_pass || !same_salt) return std::nullopt;
    return std::move(slot->key);
}

void EarlyDbKey::wipe() noexcept {
    std::optional<Slot> slot;
    util::MutexLock lock(m_mutex);
    m_closed = true;
    slot.swap(m_slot);
    // The slot's buffers wipe themselves as `slot` is destroyed.
}

bool EarlyDbKey::holds_key() const {
    util::MutexLock lock(m_mutex);
    return m_slot.has_value();
}

bool EarlyDbKey::after_read(std::function<void()> then) {
    util::MutexLock lock(m_mutex);
    if (!m_started || m_read_done) return false;
    m_read_waiting.push_back(std::move(then));
    return true;
}

std::optional<EarlyDbKey::FirstRead> EarlyDbKey::take_first_read() {
    util::MutexLock lock(m_mutex);
    if (!m_read_done || !m_first_read) return std::nullopt;
    std::optional<std::optional<errors::SecureKeyError>> first;
    first.swap(m_first_read);
    if (*first) return FirstRead(std::move(**first));
    return FirstRead(std::optional<util::SecretString>{});
}

void EarlyDbKey::forget_first_read() noexcept {
    util::MutexLock lock(m_mutex);
    m_first_read.reset();
}

void EarlyDbKey::reset_for_tests() {
    util::MutexLock lock(m_mutex);
    m_first_read.reset();
    m_read_done = false;
    m_started = m_running = m_closed = false;
    m_slot.reset();
    m_waiting.clear();
    m_read_waiting.clear();
}

EarlyDbKey& early_db_key() {
    static EarlyDbKey key;
    return key;
}

void start_early_db_key() {
    if (!early_db_key().begin()) return;
    std::thread([] {
        pthread_setname_np(pthread_self(), "db-key-early");
        early_db_key().run([] { return security::vault::credential_store::secure_key_read(DB_CREDENTIALS_ACCOUNT); },
                           [](const util::SecretString& passphrase, std::span<const std::uint8_t> salt) {
                               return database::derive_db_key(passphrase, salt);
                           });
    }).detach();
}

}  // namespace qarn_wallet_lib::security::storage::early_key
