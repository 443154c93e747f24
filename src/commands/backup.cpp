// The recovery-phrase backup commands: store a phrase for a wallet, and reveal
// a stored phrase to the page after the vault PIN and a native confirmation.
//
// The reveal refuses early, before it looks at the PIN, when another reveal is
// running, when its cooldown is in force, or when another native dialog is on
// screen, so that such a refusal never costs a PIN attempt.
#include "commands/backup.hpp"

#include "commands/errors.hpp"
#include "commands/guarded.hpp"
#include "commands/secure_key.hpp"
#include "platform/log.hpp"
#include "security/confirm_dialog.hpp"
#include "security/vault/accounts.hpp"
#include "security/vault/record.hpp"
#include "security/vault/session.hpp"
#include "security/vault/wallet_index.hpp"

#include <atomic>

namespace qarn_wallet_lib::commands::backup {

namespace {

constexpr std::string_view LOG_TARGET = "qarn_wallet_lib::commands::backup";
namespace cd = security::confirm_dialog;
namespace rec = security::vault::record;
namespace session = security::vault::session;
using errors::Result;
using errors::SecureKeyError;
using errors::VaultError;

// REVEAL_BUSY: at most one reveal at a time in the process.
std::atomic<bool> g_reveal_busy{false};

// Gives REVEAL_BUSY back on every path, a dropped task included.
struct RevealBusy {
    RevealBusy() = default;
    RevealBusy(const RevealBusy&) = delete;
    RevealBusy& operator=(const RevealBusy&) = delete;
    ~RevealBusy() { g_reveal_busy.store(false); }
};

template <class F>
Outcome guarded(F&& body, Json (*fail_json)()) {
    return run_guarded(LOG_TARGET, "backup", body, [fail_json] { return Outcome::fail(fail_json()); });
}

Json vault_crypto_json() { return errors::vault_error_json(VaultError::crypto()); }
Json keyring_json() { return errors::secure_key_error_json(SecureKeyError::keyring("internal failure")); }

constexpr std::string_view REVEAL_TITLE = "Show recovery phrase";
constexpr std::string_view REVEAL_BUTTON = "Show phrase";
constexpr std::string_view REVEAL_MESSAGE =
    "Qarn Wallet is about to show a recovery phrase.\n\n"
    "Anyone who sees these words can take this wallet's funds. Continue only if you asked for it and nobody can "
    "see your screen.";

// Steps after REVEAL_BUSY is held: refusals that need no PIN, the PIN check,
// the confirmation, the read.
Result<util::SecretString, VaultError> reveal(platform::AppHandle& app, const std::string& wallet_id,
                                              util::SecretString& pin) {
    if (auto left = cd::guard_cooldown_remaining_ms(cd::REVEAL_CONFIRM_GUARD, app.clock().mono_now())) {
        return VaultError::cooling_down(*left);
    }
    if (cd::native_dialog_open()) {
        log::warn(LOG_TARGET, "[backup] reveal refused before the PIN: another native dialog is on screen");
        return VaultError::dialog_open();
    }
    if (!errors::is_wallet_id(wallet_id)) return errors::vault_error_from_secure_key(SecureKeyError::not_found());
    if (auto valid = rec::validate_pin(pin.view()); !valid.ok()) return valid.error();
    {
        util::MutexLock vault_lock(session::vault_lock());
        auto meta = rec::read_vault_meta();
        if (!meta.ok()) return meta.error();
        if (!meta.value()) return VaultError::not_found();
        auto dek = rec::verify_pin(*meta.value(), pin.view(), app.clock());
        pin.clear();
        if (!dek.ok()) return dek.error();
        session::store_session_key(std::move(dek).value());
    }

    const auto outcome = cd::native_confirm(app, std::string(REVEAL_TITLE), std::string(REVEAL_MESSAGE),
                                            std::string(REVEAL_BUTTON), cd::ConfirmKind::Destructive);
    cd::start_confirm_cooldown(cd::REVEAL_CONFIRM_GUARD, outcome, app.clock().mono_now());
    switch (outcome) {
        case cd::ConfirmOutcome::Confirmed: break;
        case cd::ConfirmOutcome::Declined: return VaultError::declined();
        case cd::ConfirmOutcome::AnsweredTooFast: return VaultError::answered_too_fast();
        case cd::ConfirmOutcome::DialogOpen: return VaultError::dialog_open();
        case cd::ConfirmOutcome::TimedOut: return VaultError::dialog_timed_out();
    }
    auto seed = security::vault::wallet_index::read_wallet_seed(wallet_id);
    if (!seed.ok()) return errors::vault_error_from_secure_key(seed.error());
    log::warn(LOG_TARGET, "[backup] recovery phrase revealed for {}", wallet_id);
    return std::move(seed).value();
}

}  // namespace

Outcome backup_store_mnemonic(platform::AppHandle& /*app*/, std::string wallet_id, util::SecretString mnemonic) {
    return guarded(
        [&]() -> Outcome {
            auto stored = secure_key::store_wallet_secret(security::vault::accounts::seed_account(wallet_id),
                                                          std::move(mnemonic), false);
            if (!stored.ok()) return Outcome::fail(errors::secure_key_error_json(stored.error()));
            return Outcome::ok(nullptr);
        },
        keyring_json);
}

Outcome backup_reveal_mnemonic(platform::AppHandle& app, std::string wallet_id, util::SecretString pin) {
    return guarded(
        [&]() -> Outcome {
            bool expected = false;
            if (!g_reveal_busy.compare_exchange_strong(expected, true)) {
                pin.clear();
                return Outcome::fail(errors::vault_error_json(VaultError::dialog_open()));
            }
            RevealBusy busy;
            auto phrase = reveal(app, wallet_id, pin);
            pin.clear();
            if (!phrase.ok()) return Outcome::fail(errors::vault_error_json(phrase.error()));
            // The answer holds the only copy the page gets; ours wipes itself here.
            return Outcome::ok(Json(std::string(phrase.value().view())));
        },
        vault_crypto_json);
}

}  // namespace qarn_wallet_lib::commands::backup
