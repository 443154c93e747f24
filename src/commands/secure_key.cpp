// The secure-key commands: the page's road to the credential store, behind the
// account policy (which names the page may use, and how), and the biometric
// commands of a platform without a biometric facility.
#include "commands/secure_key.hpp"

#include "commands/guarded.hpp"
#include "security/storage/early_key.hpp"
#include "crypto/bip39.hpp"
#include "platform/log.hpp"
#include "security/platform_biometric.hpp"
#include "security/signing_permit.hpp"
#include "security/vault/accounts.hpp"
#include "security/vault/credential_store.hpp"
#include "security/vault/sealed.hpp"
#include "security/vault/session.hpp"
#include "security/vault/wallet_index.hpp"

#include <openssl/crypto.h>

#include <fmt/format.h>

namespace qarn_wallet_lib::commands::secure_key {

namespace {

constexpr std::string_view LOG_TARGET = "qarn_wallet_lib::commands::secure_key";

namespace acc = security::vault::accounts;
namespace cs = security::vault::credential_store;
namespace sealed = security::vault::sealed;
namespace session = security::vault::session;
namespace early_key = security::storage::early_key;
using errors::Result;
using errors::SecureKeyError;
using errors::Unit;

Outcome answer(const Result<Unit, SecureKeyError>& r) {
    if (r.ok()) return Outcome::ok(nullptr);
    return Outcome::fail(errors::secure_key_error_json(r.error()));
}

template <class F>
Outcome guarded(F&& body) {
    return run_guarded(LOG_TARGET, "secure_key", body, [] {
        return Outcome::fail(errors::secure_key_error_json(SecureKeyError::keyring("internal failure")));
    });
}

// Compares secrets without stopping at the first differing byte, so the timing does not tell where
// they part. Only a difference in length returns early. Two empty texts are equal, and their data
// pointers never reach the comparison.
bool same_bytes(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// The seed path of store_wallet_secret; the caller has classified the account.
Result<Unit, SecureKeyError> store_seed(std::string_view account, util::SecretString secret) {
    const std::string log_name = acc::account_log_name(account);
    // A locked vault is refused before the lock is taken or the store is read, so a seed is never
    // written unsealed for want of a key.
    if (!session::vault_is_unlocked()) {
        log::warn(LOG_TARGET, "[secure_key] set of {} refused: vault locked", log_name);
        return SecureKeyError::vault_locked();
    }
    // Held until the function returns, so that reading, comparing and writing are one step.
    // Without it two calls could both find the account empty, and the later write would replace
    // the other's seed.
    util::MutexLock seed_lock(session::seed_write_lock());
    auto read = cs::secure_key_read(account);
    if (!read.ok()) return read.error();
    const bool had_seed = read.value().has_value();
    if (had_seed) {
        bool same = false;
        const std::string_view stored = read.value()->view();
        if (sealed::is_sealed_blob(stored)) {
            // A sealed text never takes the seed-write lock inside the opening.
            auto opened = sealed::open_seed_entry(account, stored);
            // A vault that locked in the meantime is reported as locked, not as a conflict. Any
            // other failure to open leaves `same` false, so an entry that cannot be read is
            // treated as a different seed and is not overwritten.
            if (!opened.ok() && opened.error().kind == SecureKeyError::Kind::VaultLocked) return opened.error();
            same = opened.ok() && same_bytes(opened.value().view(), secret.view());
        } else {
            // An entry stored unsealed is compared as it stands. When it matches, the code goes on
            // to write it again, which replaces the plain text with a sealed one.
            same = same_bytes(stored, secret.view());
        }
        if (!same) {
            log::warn(LOG_TARGET, "[secure_key] set refused: {} already holds a different seed; nothing was written",
                      log_name);
            return SecureKeyError::already_exists();
        }
    }
    // The vault may have locked since the check at the top, so the key can be missing here even
    // though that check passed.
    auto key = session::session_key_copy();
    if (!key) return SecureKeyError::vault_locked();
    auto blob = sealed::seal_secret(*key, account, secret.view());
    // Key and plain text are wiped before the sealing result is looked at, so the error return
    // leaves neither behind.
    key->wipe();
    secret.clear();
    if (!blob.ok()) return SecureKeyError::keyring(fmt::format("seal: {}", blob.error().text()));
    auto written = cs::secure_key_write(account, util::SecretString(std::move(blob).value()));
    if (written.ok()) security::vault::wallet_index::index_wallet(account);
    // Only an account that held no seed before has its wallet's permits revoked; storing the same
    // seed again leaves them in place.
    if (!had_seed) {
        if (auto id = acc::seed_account_wallet_id(account)) security::signing_permit::revoke_wallet_permits(*id);
    }
    return written;
}

}  // namespace

// True when the text holds six listed words in a row, in any letter case. Words are runs of ASCII
// letters, so digits, punctuation and line breaks merely separate them: "Abandon1ability, able
// about above absent" is caught. One unlisted word restarts the count. No checksum is tested, so
// part of a phrase is enough.
bool is_phrase_shaped(std::string_view secret) {
    util::SecretString lower(secret);
    for (char& c : lower.mut()) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    const std::string_view s = lower.view();
    int run = 0;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && !(s[i] >= 'a' && s[i] <= 'z')) ++i;
        const std::size_t start = i;
        while (i < s.size() && s[i] >= 'a' && s[i] <= 'z') ++i;
        // An empty run means that only separators were left before the end of the text.
        if (start == i) break;
        if (crypto::bip39::word_index(s.substr(start, i - start))) {
            // `run` counts the listed words before this one, so 5 here makes this the sixth.
            if (run == 5) return true;
            ++run;
        } else {
            run = 0;
        }
    }
    return false;
}

// The account's class is settled first, so a refused name never raises a consent prompt, and a
// refused consent writes nothing. Seeds take their own path before the shape check, which would
// otherwise reject them for being phrases.
Result<Unit, SecureKeyError> store_wallet_secret(std::string_view account, util::SecretString secret,
                                                 bool require_biometric) {
    const auto cls = acc::classify_account(account);
    if (cls == acc::AccountClass::Refused) return acc::log_refused_account("set", account);
    if (require_biometric) {
        auto consent = security::platform_biometric::request_biometric_consent("Authorize secret storage");
        if (!consent.ok()) return consent.error();
    }
    if (cls == acc::AccountClass::Seed) return store_seed(account, std::move(secret));
    // Keeps a recovery phrase from being stored under an ordinary name, where it would skip the
    // sealing and overwrite rules of `store_seed`. Temporary accounts are exempt.
    if (!cs::is_temp_account(account) && is_phrase_shaped(secret.view())) {
        return SecureKeyError::forbidden_secret_shape();
    }
    return cs::secure_key_write(account, std::move(secret));
}

Outcome secure_key_storage_class(platform::AppHandle& /*app*/) {
    return guarded(
        [&]() -> Outcome { return Outcome::ok(Json(std::string(cs::credential_backend()->storage_class()))); });
}

Outcome secure_key_dev_keyring_file(platform::AppHandle& /*app*/) { return Outcome::ok(nullptr); }

Outcome secure_key_has(platform::AppHandle& /*app*/, std::string account) {
    return guarded([&]() -> Outcome {
        if (acc::classify_account(account) == acc::AccountClass::Refused) {
            return answer(acc::log_refused_account("has", account));
        }
        auto read = cs::secure_key_read(account);
        // A failed read is answered as an error, never as false, so the page cannot take an
        // unreachable store for a missing entry.
        if (!read.ok()) return Outcome::fail(errors::secure_key_error_json(read.error()));
        return Outcome::ok(Json(read.value().has_value()));
    });
}

Outcome secure_key_set(platform::AppHandle& /*app*/, std::string account, util::SecretString secret,
                       bool require_biometric) {
    // A write makes the answer of the read at start stale.
    if (account == early_key::DB_CREDENTIALS_ACCOUNT) early_key::early_db_key().forget_first_read();
    return guarded(
        [&]() -> Outcome { return answer(store_wallet_secret(account, std::move(secret), require_biometric)); });
}

Outcome secure_key_get(platform::AppHandle& /*app*/, std::string account, bool require_biometric) {
    return guarded([&]() -> Outcome {
        if (!acc::is_renderer_account(account)) return answer(acc::log_refused_account("get", account));
        if (require_biometric) {
            auto consent = security::platform_biometric::request_biometric_consent("Authorize secret access");
            if (!consent.ok()) return answer(consent);
        }
        // The database credentials were read once at start already (see storage_key.hpp).
        std::optional<early_key::EarlyDbKey::FirstRead> first;
        // Taken only after the policy and consent checks, so the early read bypasses neither. If
        // there is no early result to take, the store is read as for other accounts.
        if (account == early_key::DB_CREDENTIALS_ACCOUNT) first = early_key::early_db_key().take_first_read();
        auto read = first ? std::move(*first) : cs::secure_key_read(account);
        if (!read.ok()) return Outcome::fail(errors::secure_key_error_json(read.error()));
        // A missing entry is an error here, whereas `secure_key_has` answers false for it.
        if (!read.value()) return Outcome::fail(errors::secure_key_error_json(SecureKeyError::not_found()));
        return Outcome::ok(Json(std::string(read.value()->view())));
    });
}

// Other accounts are answered at once on the calling thread. The database credentials may still be
// on their way from the read at start, so their answer is put off until that read ends. `app` is
// captured by reference and must outlive the wait.
void secure_key_get(platform::AppHandle& app, std::string account, bool require_biometric, Reply reply) {
    if (account != early_key::DB_CREDENTIALS_ACCOUNT) {
        reply(secure_key_get(app, std::move(account), require_biometric));
        return;
    }
    struct Job {
        std::string account;
        Reply reply;
    };
    // Account and reply sit in one shared job because both the callback and the direct path below
    // need them, and only one of the two uses them.
    auto job = std::make_shared<Job>(Job{std::move(account), std::move(reply)});
    const bool later = early_key::early_db_key().after_read([&app, job, require_biometric] {
        // The answer runs as a task of the runtime, so a store read or consent prompt does not
        // hold up whoever calls the callback.
        app.runtime().spawn([&app, job, require_biometric] {
            job->reply(secure_key_get(app, std::move(job->account), require_biometric));
        });
    });
    // False means that the callback was not kept, so the answer has to be given here or the page
    // would get none.
    if (!later) job->reply(secure_key_get(app, std::move(job->account), require_biometric));
}

Outcome secure_key_remove(platform::AppHandle& /*app*/, std::string account) {
    return guarded([&]() -> Outcome {
        switch (acc::classify_account(account)) {
            case acc::AccountClass::Page:
                // Dropped before the deletion, or a later get could still hand out the deleted
                // credentials from the early read.
                if (account == early_key::DB_CREDENTIALS_ACCOUNT) early_key::early_db_key().forget_first_read();
                return answer(cs::secure_key_delete(account));
            case acc::AccountClass::Seed:
                log::warn(LOG_TARGET,
                          "[secure_key] remove refused: {} is a seed, deleted only after an OS confirmation "
                          "(wallet_seed_delete)",
                          acc::account_log_name(account));
                return answer(SecureKeyError::not_allowed());
            case acc::AccountClass::Refused: return answer(acc::log_refused_account("remove", account));
        }
        return answer(SecureKeyError::not_allowed());
    });
}

Outcome biometric_is_available(platform::AppHandle& /*app*/) {
    return Outcome::ok(Json(security::platform_biometric::is_available()));
}

// Asking for the enrolled kinds succeeds with an empty array; only an attempt to authenticate
// fails.
Outcome biometric_enrolled_kinds(platform::AppHandle& /*app*/) { return Outcome::ok(Json::array()); }

Outcome biometric_authenticate(platform::AppHandle& /*app*/, std::string /*reason*/) {
    return Outcome::fail(errors::secure_key_error_json(SecureKeyError::hardware_unavailable()));
}

}  // namespace qarn_wallet_lib::commands::secure_key
