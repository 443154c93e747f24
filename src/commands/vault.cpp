// The vault commands: create, unlock, lock, status, change the PIN, seal legacy
// phrases and erase everything (the forgotten-PIN reset); the wallet index
// commands; and deleting one wallet's phrase after a native confirmation.
#include "commands/vault.hpp"

#include "commands/errors.hpp"
#include "commands/guarded.hpp"
#include "platform/log.hpp"
#include "security/confirm_dialog.hpp"
#include "security/signing_permit.hpp"
#include "security/vault/accounts.hpp"
#include "security/vault/credential_store.hpp"
#include "security/vault/record.hpp"
#include "security/vault/sealed.hpp"
#include "security/vault/session.hpp"
#include "security/vault/text.hpp"
#include "security/vault/wallet_index.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <variant>

namespace qarn_wallet_lib::commands::vault {

namespace {

// Events of the vault record are logged under this target, those of wallet phrases and the index
// under the next one. vault_destroy uses both, as it deletes both kinds of data.
constexpr std::string_view LOG_TARGET = "qarn_wallet_lib::commands::vault";
constexpr std::string_view SECURE_KEY_TARGET = "qarn_wallet_lib::commands::secure_key";

namespace cd = security::confirm_dialog;
namespace cs = security::vault::credential_store;
namespace rec = security::vault::record;
namespace session = security::vault::session;
namespace wi = security::vault::wallet_index;
using errors::Result;
using errors::SecureKeyError;
using errors::Unit;
using errors::VaultError;

// Lets a body that returns VaultError pass on a credential store failure. The two wallet index
// commands skip this step and answer the SecureKeyError itself.
VaultError storage_from(const SecureKeyError& e) { return errors::vault_error_from_secure_key(e); }

// Runs a body and turns any escaping exception into a crypto failure, so no
// exception ever leaves a command.
template <class F>
Outcome guarded(F&& body) {
    // The fallback carries no detail of the exception, so the page sees a plain crypto error.
    // Refusals that a body returns as values do not go through it.
    return run_guarded(LOG_TARGET, "vault", body,
                       [] { return Outcome::fail(errors::vault_error_json(VaultError::crypto())); });
}

// An empty result means the user confirmed and the caller may go on; any value is the error to
// return before deleting anything.
std::optional<VaultError> refusal_of(cd::ConfirmOutcome outcome) {
    switch (outcome) {
        case cd::ConfirmOutcome::Confirmed: return std::nullopt;
        case cd::ConfirmOutcome::Declined: return VaultError::declined();
        case cd::ConfirmOutcome::AnsweredTooFast: return VaultError::answered_too_fast();
        case cd::ConfirmOutcome::DialogOpen: return VaultError::dialog_open();
        case cd::ConfirmOutcome::TimedOut: return VaultError::dialog_timed_out();
    }
    // Reached only by a value outside the enumerators above. Treating it as declined means an
    // unknown answer cannot lead to a deletion.
    return VaultError::declined();
}

// Takes the erase slot shared by the erase of all wallets and the deletion of one.
std::variant<cd::ConfirmSlot, VaultError> acquire_erase_slot(platform::AppHandle& app) {
    // The slot is moved out to the caller, who has to keep it alive for as long as a second erase
    // must be kept out. A refusal because of the cooldown also tells how long to wait; any other
    // refusal is reported as an open dialog.
    auto got = cd::acquire_confirm_slot(cd::ERASE_CONFIRM_GUARD, app.clock().mono_now());
    if (auto* slot = std::get_if<cd::ConfirmSlot>(&got)) return std::move(*slot);
    const auto& refused = std::get<cd::SlotRefused>(got);
    if (refused.kind == cd::SlotRefused::Kind::CoolingDown) return VaultError::cooling_down(refused.retry_in_ms);
    return VaultError::dialog_open();
}

// Asks the erase question and starts the slot's cooldown from the answer.
cd::ConfirmOutcome ask_erase(platform::AppHandle& app, const std::string& title, std::string body,
                             const std::string& button) {
    const auto outcome = cd::native_confirm(app, title, std::move(body), button, cd::ConfirmKind::Destructive);
    // The clock is read again here, after the answer. A time taken before the dialog opened would
    // let the seconds the user spent reading count towards the cooldown.
    cd::start_confirm_cooldown(cd::ERASE_CONFIRM_GUARD, outcome, app.clock().mono_now());
    return outcome;
}

// Why an id of the page's list cannot name a wallet entry, or none.
std::optional<std::string_view> registry_id_problem(std::string_view id) {
    if (id.empty()) return "empty";
    // The size is in bytes: 128 still passes, 129 does not.
    if (id.size() > 128) return "longer than 128 characters";
    // The cast matters where char is signed: a byte such as 0xC3 would be negative there and slip
    // through the comparison with 127.
    if (std::any_of(id.begin(), id.end(), [](char c) { return static_cast<unsigned char>(c) > 127; })) {
        return "not ASCII";
    }
    // Covers the codes 0 to 31 and 127. A space, code 32, is accepted.
    if (std::any_of(id.begin(), id.end(), [](char c) {
            const auto b = static_cast<unsigned char>(c);
            return b < 32 || b == 127;
        })) {
        return "contains a control character";
    }
    return std::nullopt;
}

// Keeps the order of the ids. An empty list gives an empty array, not null, so the page can
// iterate over the answer without a special case.
Json index_json(const std::vector<std::string>& ids) {
    Json arr = Json::array();
    for (const auto& id : ids) arr.push_back(id);
    return arr;
}

}  // namespace

// Acquires no MutexLock here, because vault_destroy calls it with the vault lock already held and
// would otherwise take that lock twice on one thread.
void lock_vault() {
    session::clear_session_key();
    security::signing_permit::revoke_all_permits();
}

Outcome vault_create(platform::AppHandle& /*app*/, util::SecretString pin, std::vector<std::string> wallet_ids) {
    return guarded([&]() -> Outcome {
        // The inner lambda turns every early return into a value, so control still reaches the
        // clearing of the PIN below on a refusal. The commands that take a PIN share this shape; a
        // return placed outside the lambda would skip the clearing.
        auto result = [&]() -> Result<std::uint32_t, VaultError> {
            if (auto valid = rec::validate_pin(pin.view()); !valid.ok()) return valid.error();
            // Held from the check for an existing vault to the end of the sealing. Two concurrent
            // calls could otherwise both find no vault, and the later write would replace the key
            // of the earlier one.
            util::MutexLock vault_lock(session::vault_lock());
            auto existing = rec::read_vault_meta();
            if (!existing.ok()) return existing.error();
            if (existing.value()) return VaultError::already_exists();

            // The data key is random and not derived from the PIN; the PIN only wraps it. That is
            // what lets vault_change_pin replace the wrapping while the key stays the same.
            session::Key32 dek;
            if (!rec::random_bytes(std::span<std::uint8_t>(dek.data(), dek.size()))) return VaultError::crypto();
            rec::VaultMeta meta;
            meta.version = 1;
            meta.kdf = rec::create_kdf_params();
            auto wrapped = rec::wrap_dek(dek, pin.view(), meta.kdf);
            if (!wrapped.ok()) return VaultError::crypto();
            meta.pin = std::move(wrapped).value();
            meta.lockout = {};
            // Written before the key enters the session, so a failed write returns without leaving
            // a session key that no stored record can give back.
            if (auto written = rec::write_vault_meta(meta); !written.ok()) return written.error();
            rec::reset_lockout_mirror();
            // Has to come before the sealing, which is handed no key and works on the unlocked
            // vault.
            session::store_session_key(std::move(dek));

            // An error from here is returned, but the vault written above stays in place and
            // unlocked. Calling vault_create again then answers already_exists; vault_seal_legacy
            // is the command that seals entries later.
            auto sealed = security::vault::sealed::seal_legacy_entries(wallet_ids);
            if (!sealed.ok()) return sealed.error();
            const std::uint32_t count = sealed.value();
            log::info(LOG_TARGET, "[vault] created (kdf m={}KiB t={}), {} legacy entr{} sealed out of {} ids",
                      meta.kdf.m_cost_kib, meta.kdf.t_cost, count, count == 1 ? "y" : "ies", wallet_ids.size());
            return count;
        }();
        pin.clear();
        return errors::vault_error_response(result);
    });
}

Outcome vault_unlock(platform::AppHandle& app, util::SecretString pin) {
    return guarded([&]() -> Outcome {
        auto result = [&]() -> Result<Unit, VaultError> {
            // Checked before the lock and before any PIN verification, so a malformed PIN is
            // refused without reaching verify_pin.
            if (auto valid = rec::validate_pin(pin.view()); !valid.ok()) return valid.error();
            util::MutexLock vault_lock(session::vault_lock());
            auto meta = rec::read_vault_meta();
            if (!meta.ok()) return meta.error();
            // A read has three results: an error, success without a record, and success with one.
            // Only the last may be dereferenced, which is why both checks stand before verify_pin.
            if (!meta.value()) {
                log::warn(LOG_TARGET, "[vault] unlock requested but no vault exists");
                return VaultError::not_found();
            }
            // The clock is passed along for the lockout. On success the result is the unwrapped
            // data key, which is moved into the session and not copied.
            auto dek = rec::verify_pin(*meta.value(), pin.view(), app.clock());
            if (!dek.ok()) return dek.error();
            session::store_session_key(std::move(dek).value());
            log::info(LOG_TARGET, "[vault] unlocked");
            return Unit{};
        }();
        pin.clear();
        return errors::vault_error_response(result);
    });
}

Outcome vault_lock(platform::AppHandle& /*app*/) {
    return guarded([&]() -> Outcome {
        lock_vault();
        log::info(LOG_TARGET, "[vault] locked");
        return Outcome::ok(nullptr);
    });
}

Outcome vault_status(platform::AppHandle& app) {
    return guarded([&]() -> Outcome {
        auto meta = rec::read_vault_meta();
        if (!meta.ok()) return Outcome::fail(errors::vault_error_json(meta.error()));
        std::uint64_t locked_until = 0;
        // A missing record is not an error here: the answer is then exists false and
        // locked_until_ms 0.
        if (meta.value()) {
            const auto merged = rec::merged_lockout(meta.value()->lockout);
            // An expired lockout is reported as 0, and the comparison is strict. With until_ms
            // 5000, a call at 4999 answers 5000 and a call at 5000 answers 0.
            if (merged.until_ms > rec::unix_time_ms(app.clock())) locked_until = merged.until_ms;
        }
        Json status = Json::object();
        status["exists"] = meta.value().has_value();
        status["unlocked"] = session::vault_is_unlocked();
        status["locked_until_ms"] = locked_until;
        return Outcome::ok(std::move(status));
    });
}

Outcome vault_change_pin(platform::AppHandle& app, util::SecretString current_pin, util::SecretString new_pin) {
    return guarded([&]() -> Outcome {
        auto result = [&]() -> Result<Unit, VaultError> {
            if (auto valid = rec::validate_pin(current_pin.view()); !valid.ok()) return valid.error();
            // Both PINs are checked before the current one is verified, so an unusable new PIN
            // does not lead to a verification attempt.
            if (auto valid = rec::validate_pin(new_pin.view()); !valid.ok()) return valid.error();
            util::MutexLock vault_lock(session::vault_lock());
            auto read = rec::read_vault_meta();
            if (!read.ok()) return read.error();
            if (!read.value()) return VaultError::not_found();
            rec::VaultMeta meta = std::move(*read.value());
            auto dek = rec::verify_pin(meta, current_pin.view(), app.clock());
            if (!dek.ok()) return dek.error();
            // Wraps the same data key again, with the key derivation settings already in the
            // record. Entries sealed earlier depend on the data key and not on the PIN, so none of
            // them has to be rewritten.
            auto wrapped = rec::wrap_dek(dek.value(), new_pin.view(), meta.kdf);
            if (!wrapped.ok()) return VaultError::crypto();
            meta.pin = std::move(wrapped).value();
            // The record is written back as a whole, so the counters are zeroed in the same write
            // that stores the new wrapping.
            meta.lockout.attempts = 0;
            meta.lockout.until_ms = 0;
            meta.lockout.multiplier = 0;
            if (auto written = rec::write_vault_meta(meta); !written.ok()) return written.error();
            // Comes after the write, so a failed write returns before this command touches the
            // session. Storing the key also unlocks a vault that was locked when the call came in.
            session::store_session_key(std::move(dek).value());
            log::info(LOG_TARGET, "[vault] pin changed (dek re-wrapped)");
            return Unit{};
        }();
        current_pin.clear();
        new_pin.clear();
        return errors::vault_error_response(result);
    });
}

Outcome vault_seal_legacy(platform::AppHandle& /*app*/, std::vector<std::string> wallet_ids) {
    return guarded([&]() -> Outcome {
        // Answers locked before any entry is looked at; sealing needs the session's data key.
        if (!session::vault_is_unlocked()) return Outcome::fail(errors::vault_error_json(VaultError::locked()));
        return errors::vault_error_response(security::vault::sealed::seal_legacy_entries(wallet_ids));
    });
}

Outcome vault_destroy(platform::AppHandle& app, std::vector<std::string> wallet_ids) {
    return guarded([&]() -> Outcome {
        auto result = [&]() -> Result<std::uint32_t, VaultError> {
            // Tested before the slot is taken, so an oversized list opens no dialog and starts no
            // cooldown.
            if (wallet_ids.size() > security::vault::sealed::MAX_WALLET_IDS) {
                return VaultError::storage("too many wallet ids");
            }
            auto acquired = acquire_erase_slot(app);
            if (auto* refused = std::get_if<VaultError>(&acquired)) return *refused;
            // Looks unused but holds the slot by its lifetime. It stays taken through the
            // deletions below, so another erase cannot begin to ask while this one is still
            // running.
            cd::ConfirmSlot slot = std::move(std::get<cd::ConfirmSlot>(acquired));  // released on every return

            const auto outcome =
                ask_erase(app, "Erase all wallets on this device?",
                          "Qarn Wallet is about to erase every wallet on this device, and the PIN.\n\n"
                          "Only their recovery phrases can restore the wallets. A wallet whose phrase you have not "
                          "written down is lost, with its funds. Continue only if you asked for this.",
                          "Erase all wallets");
            if (auto refused = refusal_of(outcome)) {
                log::warn(LOG_TARGET, "[vault] destroy refused before anything was deleted: {}", refused->text());
                return *refused;
            }

            {
                // The block ends the vault lock before the seed lock is taken, so this command
                // does not hold both at once.
                util::MutexLock vault_lock(session::vault_lock());
                lock_vault();
                // The vault record goes before the phrases. If this delete fails, the command
                // returns with the session locked and no wallet entry erased.
                auto deleted = cs::secure_key_delete(rec::META_ACCOUNT);
                if (!deleted.ok()) return storage_from(deleted.error());
                rec::reset_lockout_mirror();
                log::warn(LOG_TARGET, "[vault] destroyed (forgot-PIN reset)");
            }

            util::MutexLock seed_lock(session::seed_write_lock());
            // Permits were already revoked by lock_vault, but that was before the seed lock was
            // held. This second call removes a permit granted in between, before the first phrase
            // is erased.
            security::signing_permit::revoke_all_permits();
            auto index = wi::read_wallet_index();
            if (!index.ok()) return storage_from(index.error());
            std::uint32_t count = 0;
            // Only indexed wallets are counted. With a and b in the index and b and c in
            // wallet_ids, this loop erases a and b, the next one skips b and erases c, and the
            // answer is 2.
            for (const auto& id : index.value()) {
                auto erased = wi::erase_wallet_entries(id);
                if (!erased.ok()) return storage_from(erased.error());
                ++count;
            }
            for (const auto& id : wallet_ids) {
                if (std::find(index.value().begin(), index.value().end(), id) != index.value().end()) continue;
                // The list comes from the page, so an id that cannot name an entry is skipped and
                // does not stop the reset. The log gets its length and the reason, not its text.
                if (auto problem = registry_id_problem(id)) {
                    log::warn(SECURE_KEY_TARGET, "[secure_key] erase-all skipped a registry wallet id ({} chars): {}",
                              security::vault::text::scalar_count(id), *problem);
                    continue;
                }
                auto erased = wi::erase_wallet_seeds(id);
                if (!erased.ok()) return storage_from(erased.error());
            }
            // Reached only when both loops finished. A failed erase returns earlier, before this
            // step removes the list of wallets that a later attempt reads.
            auto index_deleted = cs::secure_key_delete(security::vault::accounts::WALLET_INDEX);
            if (!index_deleted.ok()) return storage_from(index_deleted.error());
            log::warn(SECURE_KEY_TARGET, "[secure_key] wiped {} indexed seeds and the wallet index", count);
            return count;
        }();
        return errors::vault_error_response(result);
    });
}

Outcome wallet_index_list_cmd(platform::AppHandle& /*app*/) {
    return guarded([&]() -> Outcome {
        auto ids = wi::read_wallet_index();
        if (!ids.ok()) return Outcome::fail(errors::secure_key_error_json(ids.error()));
        return Outcome::ok(index_json(ids.value()));
    });
}

Outcome wallet_index_sync(platform::AppHandle& /*app*/, std::vector<std::string> wallet_ids) {
    return guarded([&]() -> Outcome {
        auto ids = wi::sync_wallet_index(wallet_ids);
        if (!ids.ok()) return Outcome::fail(errors::secure_key_error_json(ids.error()));
        return Outcome::ok(index_json(ids.value()));
    });
}

Outcome wallet_seed_delete(platform::AppHandle& app, std::string wallet_id) {
    return guarded([&]() -> Outcome {
        auto result = [&]() -> Result<Unit, VaultError> {
            // Comes first because the id is later shown in the dialog and written to the log as it
            // stands. An id refused here is logged by its length alone.
            if (!errors::is_wallet_id(wallet_id)) {
                log::warn(SECURE_KEY_TARGET, "[secure_key] seed delete refused: not a wallet id ({} chars)",
                          security::vault::text::scalar_count(wallet_id));
                return storage_from(SecureKeyError::not_allowed());
            }
            bool stored = false;
            // Does not stop at the first entry found: a failed read of any name is returned as an
            // error. The wallet therefore counts as not stored only when every name was read and
            // all were empty.
            for (const auto& name : security::vault::accounts::seed_account_names(wallet_id)) {
                auto read = cs::secure_key_read(name);
                if (!read.ok()) return storage_from(read.error());
                stored = stored || read.value().has_value();
            }
            if (!stored) {
                // No phrase can be lost here, so the user is not asked, and neither the slot nor
                // its cooldown is touched.
                auto removed = wi::remove_from_wallet_index(wallet_id);
                if (!removed.ok()) return storage_from(removed.error());
                log::info(SECURE_KEY_TARGET, "[secure_key] seed delete of {}: nothing stored, no confirmation asked",
                          wallet_id);
                return Unit{};
            }

            auto acquired = acquire_erase_slot(app);
            if (auto* refused = std::get_if<VaultError>(&acquired)) {
                log::warn(SECURE_KEY_TARGET, "[secure_key] seed delete of {} refused before asking: {}", wallet_id,
                          refused->text());
                return *refused;
            }
            // Kept until the function returns, so the slot also covers the deletion after the
            // dialog.
            cd::ConfirmSlot slot = std::move(std::get<cd::ConfirmSlot>(acquired));

            const auto outcome = ask_erase(
                app, "Delete this wallet from this device?",
                fmt::format("Qarn Wallet is about to delete a wallet's secret phrase from this device.\n\n"
                            "Wallet: {}\n"
                            "(the id shown under the wallet's name in Settings \u203a Wallets)\n\n"
                            "Only the recovery phrase you wrote down can restore this wallet. Without it, the "
                            "wallet and its funds cannot be recovered. Continue only if you asked for this.",
                            wallet_id),
                "Delete wallet");
            if (auto refused = refusal_of(outcome)) {
                log::warn(SECURE_KEY_TARGET, "[secure_key] seed delete of {} refused before anything was deleted: {}",
                          wallet_id, refused->text());
                return *refused;
            }

            // Taken only after the answer, so a dialog left open does not block other holders of
            // the seed lock.
            util::MutexLock seed_lock(session::seed_write_lock());
            auto erased = wi::erase_wallet_entries(wallet_id);
            // Runs before the result of the erase is checked. If the erase failed, perhaps
            // partway, the wallet's permits are revoked all the same.
            security::signing_permit::revoke_wallet_permits(wallet_id);
            if (!erased.ok()) return storage_from(erased.error());
            log::warn(SECURE_KEY_TARGET, "[secure_key] seed of {} deleted after the user confirmed", wallet_id);
            return Unit{};
        }();
        return errors::vault_error_response(result);
    });
}

}  // namespace qarn_wallet_lib::commands::vault
