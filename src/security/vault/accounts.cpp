#include "security/vault/accounts.hpp"

#include "platform/log.hpp"
#include "security/vault/credential_store.hpp"
#include "security/vault/text.hpp"

#include <fmt/format.h>

namespace qarn_wallet_lib::security::vault::accounts {

namespace {

constexpr std::string_view LOG_TARGET = "qarn_wallet_lib::commands::secure_key";

bool starts_with(std::string_view s, std::string_view p) noexcept { return s.substr(0, p.size()) == p; }

bool is_onboarding_account(std::string_view account) noexcept {
    if (!credential_store::is_temp_account(account)) return false;
    const std::string_view rest = account.substr(credential_store::TEMP_ACCOUNT_PREFIX.size());
    if (rest.empty() || rest.size() > 64) return false;
    for (const char c : rest) {
        const bool ok = c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!ok) return false;
    }
    return true;
}

bool is_short_name(std::string_view rest) noexcept {
    if (rest.empty() || rest.size() > 32) return false;
    for (const char c : rest) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

}  // namespace

AccountClass classify_account(std::string_view account) noexcept {
    if (account == INSTALLATION_KEY || account == DB_CREDENTIALS || is_onboarding_account(account)) {
        return AccountClass::Page;
    }
    if (starts_with(account, SEED_PREFIX) && commands::errors::is_wallet_id(account.substr(SEED_PREFIX.size()))) {
        return AccountClass::Seed;
    }
    return AccountClass::Refused;
}

bool is_renderer_account(std::string_view account) noexcept { return classify_account(account) == AccountClass::Page; }

std::string account_log_name(std::string_view account) {
    using commands::errors::is_wallet_id;
    const bool known =
        account == INSTALLATION_KEY || account == DB_CREDENTIALS || account == WALLET_INDEX ||
        is_onboarding_account(account) ||
        (starts_with(account, SEED_PREFIX) && is_wallet_id(account.substr(SEED_PREFIX.size()))) ||
        (starts_with(account, LEGACY_SEED_PREFIX) && is_wallet_id(account.substr(LEGACY_SEED_PREFIX.size()))) ||
        (starts_with(account, "vault:") && is_short_name(account.substr(6))) ||
        (starts_with(account, "bundle:") && is_short_name(account.substr(7)));
    if (known) return std::string(account);
    return fmt::format("<unknown account, {} chars>", text::scalar_count(account));
}

commands::errors::SecureKeyError log_refused_account(std::string_view operation, std::string_view account) {
    log::warn(LOG_TARGET, "[secure_key] {} refused: {} is not an account the renderer may use", operation,
              account_log_name(account));
    return commands::errors::SecureKeyError::not_allowed();
}

std::string seed_account(std::string_view wallet_id) { return fmt::format("{}{}", SEED_PREFIX, wallet_id); }

std::array<std::string, 2> seed_account_names(std::string_view wallet_id) {
    return {seed_account(wallet_id), fmt::format("{}{}", LEGACY_SEED_PREFIX, wallet_id)};
}

std::optional<std::string> seed_account_wallet_id(std::string_view account) {
    if (starts_with(account, SEED_PREFIX)) return std::string(account.substr(SEED_PREFIX.size()));
    if (starts_with(account, LEGACY_SEED_PREFIX)) return std::string(account.substr(LEGACY_SEED_PREFIX.size()));
    return std::nullopt;
}

}  // namespace qarn_wallet_lib::security::vault::accounts
