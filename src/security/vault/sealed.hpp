// Recovery phrases at rest: AES-256-GCM under the vault's data key, bound to the
// credential-store entry they are stored in, written as
//   {"v":1,"n":"<hex nonce>","c":"<hex ciphertext and tag>"}
// An entry still holding plain text (written by an earlier version) is sealed
// in place the first time it is opened while the vault is unlocked.
#pragma once

#include "commands/errors.hpp"
#include "security/vault/session.hpp"
#include "util/secure.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qarn_wallet_lib::security::vault::sealed {

using commands::errors::Result;
using commands::errors::SecureKeyError;
using commands::errors::VaultCryptoError;
using commands::errors::VaultError;

inline constexpr std::string_view SECRET_AAD_PREFIX = "qarn-vault-v1:secret:";
inline constexpr std::size_t MAX_WALLET_IDS = 256;

/// "qarn-vault-v1:secret:" followed by the entry name.
[[nodiscard]] std::vector<std::uint8_t> secret_aad(std::string_view entry);

/// Seals `plaintext` for `entry` under `key`; answers the blob text.
[[nodiscard]] Result<std::string, VaultCryptoError> seal_secret(const session::Key32& key, std::string_view entry,
                                                                std::string_view plaintext);

/// True when `text`, after leading Unicode white space, reads as a blob of version 1.
[[nodiscard]] bool is_sealed_blob(std::string_view text);

/// True when `text`, after leading Unicode white space, begins with "{" but does
/// not read as a blob of any version: a sealed text cut short, missing a member or
/// with its structure altered. A recovery phrase never begins with a brace, so such
/// a text is damage, never a legacy plain entry.
[[nodiscard]] bool is_damaged_blob(std::string_view text);

/// Opens a stored entry with the session key: a sealed text is opened; a plain
/// text is sealed in place (under the seed-write lock, which the caller must not
/// hold) and given back. A damaged blob (`is_damaged_blob`) fails to open as
/// malformed and is left as it is. While the vault is locked nothing is given out.
[[nodiscard]] Result<util::SecretString, SecureKeyError> open_seed_entry(std::string_view entry,
                                                                         std::string_view stored);

/// Seals the plain "mnemonic:" entries of the listed wallets; answers how many
/// were sealed. Sealed and damaged entries are left alone. More than 256 ids:
/// storage "too many wallet ids".
[[nodiscard]] Result<std::uint32_t, VaultError> seal_legacy_entries(const std::vector<std::string>& wallet_ids);

}  // namespace qarn_wallet_lib::security::vault::sealed
