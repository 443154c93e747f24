// Signer commands: public keys, digest signatures and ownership proofs.
// Each function is one command body: it never throws, and answers its result or
// its error value through the returned Outcome.
#pragma once

#include "commands/command.hpp"
#include "commands/errors.hpp"
#include "platform/app.hpp"
#include "security/signer_networks.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qarn_wallet_lib::commands::signer {

/// One entry of `signer_prove_ownership`: the network and the address to prove.
struct OwnershipEntry {
    std::string network_id;
    std::string address;
};

/// The command error record of the signer commands.
struct SignerError {
    enum class Kind : std::uint8_t { UnknownNetwork, Derivation, Keyring, NoPermit, InvalidRequest };
    Kind kind = Kind::InvalidRequest;
    std::string message;                    //!< Derivation only
    errors::SecureKeyError cause;           //!< Keyring only

    static SignerError unknown_network() { return {Kind::UnknownNetwork, {}, {}}; }
    static SignerError derivation(std::string message) { return {Kind::Derivation, std::move(message), {}}; }
    static SignerError keyring(errors::SecureKeyError cause) { return {Kind::Keyring, {}, std::move(cause)}; }
    static SignerError no_permit() { return {Kind::NoPermit, {}, {}}; }
    static SignerError invalid_request() { return {Kind::InvalidRequest, {}, {}}; }
    bool operator==(const SignerError&) const = default;
};

/// {"kind": ...} with `message` for derivation and the nested `cause` record for keyring.
[[nodiscard]] Json signer_error_json(const SignerError& error);

/// A signature as the commands answer it.
struct SignatureResult {
    std::string_view scheme;  //!< wire text of the scheme
    std::vector<std::uint8_t> bytes;
};

/// The public key text of one network and account: 66 hex digits for secp256k1
/// rows, 64 for Ed25519 rows, 128 for Cardano (payment then stake key).
/// Unknown networks and unplaceable key paths are refused before the wallet's
/// phrase is read; the phrase and every key are wiped before returning.
[[nodiscard]] std::variant<std::string, SignerError> signer_get_public_key_impl(
    std::string_view wallet_id, std::string_view network_id, std::uint32_t account,
    const std::optional<security::signer_networks::KeyPath>& key_path);

/// Tests: a function run by each public-key request right after it read the
/// wallet's stored entry and before it keeps anything derived from it (null: none).
void set_after_entry_read_for_tests(void (*hook)()) noexcept;

/// Signs `bytes` (a digest for the secp256k1 schemes, a message for Ed25519) with
/// the key of one network and account, checked and read as for the public key.
[[nodiscard]] std::variant<SignatureResult, SignerError> sign_with_scheme(
    std::string_view wallet_id, std::string_view network_id, std::uint32_t account,
    const std::optional<security::signer_networks::KeyPath>& key_path, std::span<const std::uint8_t> bytes);

/// The text signed by an ownership proof (four lines, no final line feed).
[[nodiscard]] std::string ownership_message(std::string_view network_id, std::string_view address,
                                            std::string_view push_token);

[[nodiscard]] Outcome signer_get_public_key(platform::AppHandle& app, std::string network_id, std::uint32_t account_index,
                                            std::string wallet_id, std::optional<std::uint32_t> change,
                                            std::optional<std::uint32_t> index);
[[nodiscard]] Outcome signer_sign_digest(platform::AppHandle& app, std::string network_id, std::uint32_t account_index,
                                         std::string wallet_id, std::vector<std::uint8_t> digest,
                                         std::optional<std::uint32_t> change, std::optional<std::uint32_t> index);
[[nodiscard]] Outcome signer_derive_many_pubkeys(platform::AppHandle& app, std::string wallet_id, std::uint32_t account_index,
                                                 std::vector<std::string> network_ids);
[[nodiscard]] Outcome signer_prove_ownership(platform::AppHandle& app, std::string wallet_id, std::string push_token,
                                             std::vector<OwnershipEntry> entries);

}  // namespace qarn_wallet_lib::commands::signer
