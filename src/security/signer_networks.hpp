// The signer's compiled-in network table. The page names a network id and an
// account number; this table alone turns them into a derivation path, a
// signature scheme and a derivation kind, so it decides every public key (and
// so every address) the wallet shows. The page never supplies a path.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qarn_wallet_lib::security::signer_networks {

/// Signature forms, with the wire text the signer commands write.
enum class SignatureScheme : std::uint8_t { Secp256k1Ecdsa, Secp256k1Recoverable, Ed25519 };

/// How a row's key comes from the wallet's recovery phrase.
enum class DerivationKind : std::uint8_t {
    Bip32Secp256k1,  ///< BIP-32 over secp256k1 from the BIP-39 seed
    Slip10Ed25519,   ///< SLIP-0010 for Ed25519 from the BIP-39 seed, hardened segments only
};

/// One immutable row of `NETWORKS`.
struct NetworkSpec {
    std::string_view name;           ///< the network id, lower-case ASCII
    std::string_view path_template;  ///< a path with exactly one "{account}"
    SignatureScheme scheme;
    DerivationKind derivation;
};

/// Selects one address of a UTXO account: replaces the last two levels of the account-0 path.
struct KeyPath {
    std::uint32_t change = 0;
    std::uint32_t index = 0;
    bool operator==(const KeyPath&) const = default;
};

extern const std::array<NetworkSpec, 22> NETWORKS;

/// The eight EVM networks, which share one path and so one key.
extern const std::array<std::string_view, 8> EVM_NETWORKS;
/// The three UTXO networks, the only ones that take a key path.
extern const std::array<std::string_view, 3> UTXO_NETWORKS;

/// Known to the signer without a row: its keys follow a scheme of their own.
inline constexpr std::string_view CARDANO = "cardano";

/// The row whose name equals `name` byte for byte (no trimming, no case folding).
[[nodiscard]] const NetworkSpec* find_network(std::string_view name) noexcept;
/// A row exists, or `name` is exactly "cardano".
[[nodiscard]] bool is_known_network(std::string_view name) noexcept;
[[nodiscard]] bool is_evm_network(std::string_view name) noexcept;
[[nodiscard]] bool is_utxo_network(std::string_view name) noexcept;

/// "secp256k1_ecdsa", "secp256k1_recoverable" or "ed25519".
[[nodiscard]] std::string_view scheme_text(SignatureScheme scheme) noexcept;

/// The row's path for `account`, with an optional key path. None when the key
/// path cannot be placed: an account other than 0, a row outside the UTXO set,
/// or a template that does not end in "/0/{account}".
[[nodiscard]] std::optional<std::string> derivation_path(const NetworkSpec& spec, std::uint32_t account,
                                                         const std::optional<KeyPath>& key_path);

/// The check of the optional `change` and `index` arguments.
struct KeyPathArgs {
    bool refused = false;         ///< the arguments break the rule (invalid_request)
    std::optional<KeyPath> path;  ///< none when both were absent
};
/// Both absent: no key path. Exactly one given: refused. Both given: refused when
/// change >= 2 or index >= 2^31, else the key path.
[[nodiscard]] KeyPathArgs key_path_from_args(std::optional<std::uint32_t> change, std::optional<std::uint32_t> index);

/// Cardano's payment path m/1852'/1815'/{account}'/0/0 and stake path m/1852'/1815'/{account}'/2/0.
[[nodiscard]] std::string cardano_payment_path(std::uint32_t account);
[[nodiscard]] std::string cardano_stake_path(std::uint32_t account);

}  // namespace qarn_wallet_lib::security::signer_networks
