#include "security/vault/sealed.hpp"

#include "platform/log.hpp"
#include "security/vault/accounts.hpp"
#include "security/vault/credential_store.hpp"
#include "security/vault/record.hpp"
#include "security/vault/text.hpp"
#include "util/unicode_text.hpp"

#include <openssl/crypto.h>

#include <fmt/format.h>

#include <cstring>

namespace qarn_wallet_lib::security::vault::sealed {

namespace {

constexpr std::string_view LOG_TARGET = "qarn_wallet_lib::commands::secure_key";
using commands::Json;

struct Blob {
    std::string n;
    std::string c;
};

// A blob by the reading rules: an object with "v" (u8), "n" and "c" (texts),
// no member twice, nothing but white space after it. None otherwise.
std::optional<std::pair<std::uint8_t, Blob>> read_blob(std::string_view input) {
    std::string error;
    auto parsed = text::parse_strict(input, error);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    auto v = parsed->find("v");
    auto n = parsed->find("n");
    auto c = parsed->find("c");
    if (v == parsed->end() || n == parsed->end() || c == parsed->end()) return std::nullopt;
    const auto version = text::as_unsigned(*v, 255);
    if (!version || !n->is_string() || !c->is_string()) return std::nullopt;
    Blob b{n->get<std::string>(), c->get<std::string>()};
    // The parsed copy held only ciphertext; nothing secret to wipe.
    return std::make_pair(static_cast<std::uint8_t>(*version), std::move(b));
}

Result<util::SecretString, VaultCryptoError> open_blob(const session::Key32& key, std::string_view entry,
                                                       std::string_view stored) {
    auto blob = read_blob(util::trim_leading_unicode_white_space(stored));
    if (!blob || blob->first != 1) return VaultCryptoError::malformed();
    const auto nonce = commands::errors::decode_hex_exact(blob->second.n, 12);
    const auto ct = commands::errors::decode_hex(blob->second.c);
    if (!nonce || !ct) return VaultCryptoError::malformed();
    const auto aad = secret_aad(entry);
    auto plain = record::aead_open(key, aad, std::span<const std::uint8_t, 12>(nonce->data(), 12), *ct);
    if (!plain.ok()) return plain.error();
    const std::string_view as_text(reinterpret_cast<const char*>(plain.value().data()), plain.value().size());
    if (!util::is_valid_utf8(as_text)) {
        plain.value().clear();
        return VaultCryptoError::malformed();
    }
    return util::SecretString(as_text);  // `plain` wipes itself
}

bool same_text(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

std::vector<std::uint8_t> secret_aad(std::string_view entry) {
    std::vector<std::uint8_t> aad(SECRET_AAD_PREFIX.size() + entry.size());
    std::memcpy(aad.data(), SECRET_AAD_PREFIX.data(), SECRET_AAD_PREFIX.size());
    if (!entry.empty()) std::memcpy(aad.data() + SECRET_AAD_PREFIX.size(), entry.data(), entry.size());
    return aad;
}

Result<std::string, VaultCryptoError> seal_secret(const session::Key32& key, std::string_view entry,
                                                  std::string_view plaintext) {
    const auto aad = secret_aad(entry);
    auto sealed = record::aead_seal(
        key, aad,
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(plaintext.data()), plaintext.size()));
    if (!sealed.ok()) return sealed.error();
    return fmt::format(R"({{"v":1,"n":"{}","c":"{}"}})", commands::errors::encode_hex(sealed.value().nonce),
                       commands::errors::encode_hex(sealed.value().ct));
}

bool is_sealed_blob(std::string_view stored) {
    const std::string_view rest = util::trim_leading_unicode_white_space(stored);
    if (rest.empty() || rest.front() != '{') return false;
    auto blob = read_blob(rest);
    return blob && blob->first == 1;
}

bool is_damaged_blob(std::string_view stored) {
    const std::string_view rest = util::trim_leading_unicode_white_space(stored);
    return !rest.empty() && rest.front() == '{' && !read_blob(rest);
}

Result<util::SecretString, SecureKeyError> open_seed_entry(std::string_view entry, std::string_view stored) {
    const std::string log_name = accounts::account_log_name(entry);
    auto key = session::session_key_copy();
    if (!key) {
        log::warn(LOG_TARGET, "[secure_key] read of {} refused: vault locked", log_name);
        return SecureKeyError::vault_locked();
    }
    const auto failed_to_open = [&](const VaultCryptoError& error) {
        const std::string why = error.text();
        log::error(LOG_TARGET, "[secure_key] sealed {} failed to open: {}", log_name, why);
        return SecureKeyError::keyring(fmt::format("sealed secret failed to open ({})", why));
    };
    if (is_sealed_blob(stored)) {
        auto opened = open_blob(*key, entry, stored);
        if (!opened.ok()) return failed_to_open(opened.error());
        return std::move(opened).value();
    }
    // A blob cut short or altered is not a phrase: sealing it in place would hand
    // it out as the phrase and hide the damage for good. It stays as it is.
    if (is_damaged_blob(stored)) return failed_to_open(VaultCryptoError::malformed());

    // A legacy plain entry: seal it in place unless another writer changed it.
    auto blob = seal_secret(*key, entry, stored);
    key->wipe();
    if (!blob.ok()) return SecureKeyError::keyring(fmt::format("seal: {}", blob.error().text()));
    util::MutexLock seed_lock(session::seed_write_lock());
    auto again = credential_store::secure_key_read(entry);
    if (!again.ok()) return again.error();
    const auto& now = again.value();
    if (!now || is_sealed_blob(now->view()) || !same_text(now->view(), stored)) {
        log::warn(LOG_TARGET, "[secure_key] legacy entry {} changed since it was read; not re-sealed", log_name);
    } else {
        auto written = credential_store::secure_key_write(entry, util::SecretString(std::move(blob.value())));
        if (!written.ok()) return written.error();
        log::info(LOG_TARGET, "[secure_key] sealed legacy plaintext entry {}", log_name);
    }
    return util::SecretString(stored);
}

Result<std::uint32_t, VaultError> seal_legacy_entries(const std::vector<std::string>& wallet_ids) {
    if (wallet_ids.size() > MAX_WALLET_IDS) return VaultError::storage("too many wallet ids");
    std::uint32_t count = 0;
    for (const auto& id : wallet_ids) {
        if (!commands::errors::is_wallet_id(id)) continue;
        const std::string entry = accounts::seed_account(id);
        auto read = credential_store::secure_key_read(entry);
        if (!read.ok()) return commands::errors::vault_error_from_secure_key(read.error());
        if (!read.value() || is_sealed_blob(read.value()->view()) || is_damaged_blob(read.value()->view())) continue;
        auto opened = open_seed_entry(entry, read.value()->view());
        if (!opened.ok()) return commands::errors::vault_error_from_secure_key(opened.error());
        opened.value().clear();
        ++count;
    }
    return count;
}

}  // namespace qarn_wallet_lib::security::vault::sealed
