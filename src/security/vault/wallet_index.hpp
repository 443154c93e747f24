// The native list of wallets whose recovery phrases this device holds
// ("wallet-index": a compact JSON array of wallet ids in byte order), the
// erasing of a wallet's seed entries, and `read_wallet_seed`, the one way to
// obtain a wallet's phrase in plain text (for signing and the backup reveal).
#pragma once

#include "commands/errors.hpp"
#include "security/vault/session.hpp"
#include "util/secure.hpp"
#include "util/thread_annotations.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace qarn_wallet_lib::security::vault::wallet_index {

using commands::errors::Result;
using commands::errors::SecureKeyError;
using commands::errors::Unit;

/// INDEX_LOCK: held around every read-modify-write of the index; taken after
/// the seed-write lock and before the credential store's locks.
[[nodiscard]] util::Mutex& index_lock() noexcept;

/// The index: wallet ids only, sorted in byte order, no duplicates. An absent
/// entry is empty; an unreadable one is logged and read as empty (not rewritten).
[[nodiscard]] Result<std::vector<std::string>, SecureKeyError> read_wallet_index();
/// Writes the list, in the order given, as a compact JSON array. The caller holds
/// INDEX_LOCK from the read the list came from to this write.
[[nodiscard]] Result<Unit, SecureKeyError> write_wallet_index(const std::vector<std::string>& ids)
    QARN_REQUIRES(index_lock());
/// Adds the given wallet ids (never removes); writes only when something was
/// added. Answers the index after the call.
[[nodiscard]] Result<std::vector<std::string>, SecureKeyError> sync_wallet_index(const std::vector<std::string>& ids);
[[nodiscard]] Result<Unit, SecureKeyError> remove_from_wallet_index(std::string_view wallet_id);
/// Adds the wallet of a seed account to the index; a failure is only logged.
void index_wallet(std::string_view seed_account);

/// Deletes "mnemonic:" + id, then "wallet-mnemonic-" + id; the first failure stops.
/// A write of seed entries: the caller holds the seed-write lock.
[[nodiscard]] Result<Unit, SecureKeyError> erase_wallet_seeds(std::string_view wallet_id)
    QARN_REQUIRES(session::seed_write_lock());
/// `erase_wallet_seeds`, then `remove_from_wallet_index`; the caller holds the seed-write lock.
[[nodiscard]] Result<Unit, SecureKeyError> erase_wallet_entries(std::string_view wallet_id)
    QARN_REQUIRES(session::seed_write_lock());

/// The wallet's phrase in plain text (the caller wipes it; `SecretString` does
/// so when dropped). Not a wallet id or nothing stored: not_found. While the
/// vault is locked: vault_locked. A successful read indexes the wallet.
[[nodiscard]] Result<util::SecretString, SecureKeyError> read_wallet_seed(std::string_view wallet_id);
/// The two steps of `read_wallet_seed`: the entry as stored (sealed), with the
/// same refusals, and its opening (vault_locked while locked; indexes the wallet).
[[nodiscard]] Result<util::SecretString, SecureKeyError> read_stored_seed_entry(std::string_view wallet_id);
[[nodiscard]] Result<util::SecretString, SecureKeyError> open_stored_seed_entry(std::string_view wallet_id,
                                                                                std::string_view stored);

}  // namespace qarn_wallet_lib::security::vault::wallet_index
