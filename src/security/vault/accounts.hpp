// The account policy in front of the credential store: which names the page
// may use, how seed entries are named, and how an account is shown in the log
// (text the page chose never reaches the log).
#pragma once

#include "commands/errors.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace qarn_wallet_lib::security::vault::accounts {

enum class AccountClass { Page, Seed, Refused };

inline constexpr std::string_view INSTALLATION_KEY = "installation-key";
inline constexpr std::string_view DB_CREDENTIALS = "qarn.db.credentials";
inline constexpr std::string_view WALLET_INDEX = "wallet-index";
inline constexpr std::string_view SEED_PREFIX = "mnemonic:";
inline constexpr std::string_view LEGACY_SEED_PREFIX = "wallet-mnemonic-";

/// Page accounts: "installation-key", "qarn.db.credentials", "onboarding-temp-"
/// + 1..64 of [0-9a-fA-F-]. Seed accounts: "mnemonic:" + a wallet id. Every
/// other name is refused. Byte-exact and case-sensitive.
[[nodiscard]] AccountClass classify_account(std::string_view account) noexcept;
[[nodiscard]] bool is_renderer_account(std::string_view account) noexcept;

/// The account itself when it is one of the system's known shapes, otherwise
/// "<unknown account, N chars>".
[[nodiscard]] std::string account_log_name(std::string_view account);

/// Logs "[secure_key] <operation> refused: ..." and yields not_allowed.
[[nodiscard]] commands::errors::SecureKeyError log_refused_account(std::string_view operation,
                                                                   std::string_view account);

/// "mnemonic:" + wallet id.
[[nodiscard]] std::string seed_account(std::string_view wallet_id);
/// The two names a wallet's phrase may be stored under: "mnemonic:" + id, then
/// the older "wallet-mnemonic-" + id.
[[nodiscard]] std::array<std::string, 2> seed_account_names(std::string_view wallet_id);
/// The rest of the account after "mnemonic:" or, failing that, after "wallet-mnemonic-".
[[nodiscard]] std::optional<std::string> seed_account_wallet_id(std::string_view account);

}  // namespace qarn_wallet_lib::security::vault::accounts
