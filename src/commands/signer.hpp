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

/// The command error record of the signer commands: one of the reasons below.
struct SignerError {
    struct UnknownNetwork {
        bool operator==(const UnknownNetwork&) const = default;
    };
    struct Derivation {
        std::string message;
        bool operator==(const Derivation&) const = default;
    };
    struct Keyring {
        errors::SecureKeyError cause;
        bool operator==(const Keyring&) const = default;
    };
    struct NoPermit {
        bool operator==(const NoPermit&) const = default;
    };
    struct InvalidRequest {
        bool operator==(const InvalidRequest&) const = default;
    };
    using Reason = std::variant<UnknownNetwork, Derivation, Keyring, NoPermit, InvalidRequest>;

    Reason reason = InvalidRequest{};

    static SignerError unknown_network() { return {UnknownNetwork{}}; }
    static SignerError derivation(std::string message) { return {Derivation{std::move(message)}}; }
    static SignerError keyring(errors::SecureKeyError cause) { return {Keyring{std::move(cause)}}; }
    static SignerError no_permit() { return {NoPermit{}}; }
    static SignerError invalid_request() { return {InvalidRequest{}}; }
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

/// The public key of `wallet_id` on `network_id` at `account_index`.
/// Returns: {"pubkey_hex", "address": ""}: 66 hex digits (secp256k1), 64
///   (Ed25519) or 128 (Cardano: payment then stake key).
/// Requires: the vault unlocked; `change` and `index` both or neither (change
///   0 or 1, index below 2^31), never on Cardano.
/// Refuses: invalid_request, unknown_network (both before the phrase is read),
///   keyring {cause}, derivation {message}.
/// Never: needs a signing permit; reads the phrase for a request it refuses.
[[nodiscard]] Outcome signer_get_public_key(platform::AppHandle& app, std::string network_id,
                                            std::uint32_t account_index, std::string wallet_id,
                                            std::optional<std::uint32_t> change, std::optional<std::uint32_t> index);
/// Signs `digest` with the key of `wallet_id` on `network_id`, account 0, using up
/// the signing permit of that wallet and network.
/// Returns: {"scheme", "bytes"}: 64 bytes r||s (ecdsa), 65 with the recovery id
///   0..3 (recoverable), or 64 Ed25519 bytes over `digest` as the message.
/// Requires: a permit granted for this wallet and network (signing_permit_grant);
///   for the secp256k1 schemes `digest` is already hashed (16..31 bytes are
///   left-padded, more than 32 cut to 32); `change` and `index` both or neither.
/// Refuses: invalid_request (a lone or out-of-range change/index, a key path the
///   network cannot place), no_permit (account other than 0, no permit in force),
///   unknown_network, keyring {cause} (vault locked, no phrase), derivation {message}.
/// Never: gives a permit back once taken (it is used up before the phrase is read).
[[nodiscard]] Outcome signer_sign_digest(platform::AppHandle& app, std::string network_id, std::uint32_t account_index,
                                         std::string wallet_id, std::vector<std::uint8_t> digest,
                                         std::optional<std::uint32_t> change, std::optional<std::uint32_t> index);
/// The public keys of `wallet_id` at `account_index` on each of `network_ids`, at
/// the networks' default key paths.
/// Returns: [{"network_id", "pubkey_hex", "scheme"}] in the order asked.
/// Requires: the vault unlocked.
/// Refuses: the first failure of any network, as signer_get_public_key's, and
///   then answers no key at all.
[[nodiscard]] Outcome signer_derive_many_pubkeys(platform::AppHandle& app, std::string wallet_id,
                                                 std::uint32_t account_index, std::vector<std::string> network_ids);
/// Ownership proofs: for each entry, account 0's signature over the digest
/// (SHA-256) of `ownership_message(network, address, push_token)`.
/// Returns: [{"network_id", "pubkey_hex", "signature_hex"}] of the entries that
///   could be signed; the others are left out (and logged).
/// Requires: the vault unlocked; a wallet id, a push token of 1..512 token bytes,
///   at most 40 entries, each a known network and an address of 1..128 bytes.
/// Refuses: invalid_request (malformed request), keyring vault_locked.
/// Never: needs or uses up a signing permit (it signs only its own fixed text).
[[nodiscard]] Outcome signer_prove_ownership(platform::AppHandle& app, std::string wallet_id, std::string push_token,
                                             std::vector<OwnershipEntry> entries);

}  // namespace qarn_wallet_lib::commands::signer
