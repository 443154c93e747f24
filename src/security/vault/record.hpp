// The stored vault record "vault:meta", the PIN rule, the key derivation, the
// wrapping of the data key under the PIN, and the lockout that slows PIN
// guessing (with its in-process mirror, so that putting back an older copy of
// the record cannot shorten a lockout while the process runs).
#pragma once

#include "commands/errors.hpp"
#include "platform/app.hpp"
#include "security/vault/session.hpp"
#include "util/secure.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qarn_wallet_lib::security::vault::record {

using commands::errors::Result;
using commands::errors::Unit;
using commands::errors::VaultCryptoError;
using commands::errors::VaultError;
using session::Key32;

inline constexpr std::string_view META_ACCOUNT = "vault:meta";
inline constexpr std::string_view PIN_AAD = "qarn-vault-v1:pin";
inline constexpr std::uint32_t LOCKOUT_THRESHOLD = 5;
inline constexpr std::uint32_t MAX_MULTIPLIER = 11;
inline constexpr std::uint64_t BASE_LOCKOUT_MS = 30000;

struct KdfParams {
    std::string alg = "argon2id";
    std::uint32_t m_cost_kib = 65536;
    std::uint32_t t_cost = 3;
    std::uint32_t p_cost = 1;
    bool operator==(const KdfParams&) const = default;
};

struct WrappedDek {
    std::string kind = "pin";
    std::string salt;   //!< hex of 16 bytes
    std::string nonce;  //!< hex of 12 bytes
    std::string ct;     //!< hex of the ciphertext and tag
    bool operator==(const WrappedDek&) const = default;
};

struct LockoutState {
    std::uint32_t attempts = 0;
    std::uint64_t until_ms = 0;
    std::uint32_t multiplier = 0;
    std::uint64_t total = 0;
    bool operator==(const LockoutState&) const = default;
};

struct VaultMeta {
    std::uint8_t version = 1;
    KdfParams kdf;
    WrappedDek pin;
    LockoutState lockout;
    bool operator==(const VaultMeta&) const = default;
};

/// The parameters vault_create uses (64 MiB, 3 passes, 1 lane). Tests may
/// lower them; a stored record always carries its own.
[[nodiscard]] KdfParams create_kdf_params();
void set_create_kdf_params_for_tests(std::optional<KdfParams> params);

/// Compact JSON in the record's member order.
[[nodiscard]] std::string encode_vault_meta(const VaultMeta& meta);
/// Parses a record text by the reading rules; on failure `error` says why,
/// never quoting the text.
[[nodiscard]] std::optional<VaultMeta> decode_vault_meta(std::string_view text, std::string& error);

/// Reads "vault:meta": none when it does not exist.
[[nodiscard]] Result<std::optional<VaultMeta>, VaultError> read_vault_meta();
[[nodiscard]] Result<Unit, VaultError> write_vault_meta(const VaultMeta& meta);

/// 6 to 64 Unicode scalar values; otherwise invalid_pin.
[[nodiscard]] Result<Unit, VaultError> validate_pin(std::string_view pin);

/// Argon2id (version 0x13) of the PIN's UTF-8 bytes with the record's parameters.
[[nodiscard]] Result<Key32, VaultCryptoError> derive_kek(std::string_view pin, std::span<const std::uint8_t> salt,
                                                         const KdfParams& params);

struct Sealed {
    std::array<std::uint8_t, 12> nonce{};
    std::vector<std::uint8_t> ct;  //!< ciphertext followed by the 16-byte tag
};
/// AES-256-GCM with a fresh random nonce.
[[nodiscard]] Result<Sealed, VaultCryptoError> aead_seal(const Key32& key, std::span<const std::uint8_t> aad,
                                                         std::span<const std::uint8_t> plaintext);
/// Opens ciphertext-and-tag; any failure (including a text shorter than the tag) is Cipher.
[[nodiscard]] Result<util::SecretBytes, VaultCryptoError> aead_open(const Key32& key, std::span<const std::uint8_t> aad,
                                                                    std::span<const std::uint8_t, 12> nonce,
                                                                    std::span<const std::uint8_t> ct);

/// Wraps the data key under the PIN with a fresh salt and nonce.
[[nodiscard]] Result<WrappedDek, VaultCryptoError> wrap_dek(const Key32& dek, std::string_view pin,
                                                            const KdfParams& params);

/// Applies the lockout, unwraps the data key and updates the lockout in `meta`,
/// in the mirror and in the stored record. The caller holds the vault lock and
/// has already applied `validate_pin`. Times come from `clock`.
[[nodiscard]] Result<Key32, VaultError> verify_pin(VaultMeta& meta, std::string_view pin, const platform::Clock& clock)
    QARN_REQUIRES(session::vault_lock());

/// Field-wise maximum of `stored` and LOCKOUT_MIRROR.
[[nodiscard]] LockoutState merged_lockout(const LockoutState& stored);
/// Sets LOCKOUT_MIRROR back to all zero (vault_create, vault_destroy).
void reset_lockout_mirror();

/// Milliseconds since 1970-01-01 UTC of `clock`'s wall time; 0 before 1970.
[[nodiscard]] std::uint64_t unix_time_ms(const platform::Clock& clock);

/// Secure random bytes from the system's generator; false on failure.
[[nodiscard]] bool random_bytes(std::span<std::uint8_t> out) noexcept;

}  // namespace qarn_wallet_lib::security::vault::record
