/*
 * Turns a network id and an account number into a derivation path by filling in a template from a
 * constant table. A caller finds the row first and passes it to `derivation_path`. Optional change
 * and index values go through `key_path_from_args` beforehand, because the path builder does not
 * check their ranges. Cardano has no row and gets its paths from two functions of its own.
 */
#include "security/signer_networks.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace qarn_wallet_lib::security::signer_networks {

namespace {
constexpr auto R = SignatureScheme::Secp256k1Recoverable;
constexpr auto E = SignatureScheme::Secp256k1Ecdsa;
constexpr auto ED = SignatureScheme::Ed25519;
constexpr auto B32 = DerivationKind::Bip32Secp256k1;
constexpr auto S10 = DerivationKind::Slip10Ed25519;
constexpr std::string_view EVM_PATH = "m/44'/60'/0'/0/{account}";
constexpr std::string_view PLACEHOLDER = "{account}";
constexpr std::string_view KEY_PATH_TAIL = "/0/{account}";
}  // namespace

// Editing a template moves users to different keys and addresses. Ed25519 rows harden every level,
// as SLIP-0010 requires for that curve; the secp256k1 rows all end in an unhardened account level.
const std::array<NetworkSpec, 22> NETWORKS = {{
    {"ethereum", EVM_PATH, R, B32},
    {"polygon", EVM_PATH, R, B32},
    {"bsc", EVM_PATH, R, B32},
    {"arbitrum", EVM_PATH, R, B32},
    {"optimism", EVM_PATH, R, B32},
    {"avalanche", EVM_PATH, R, B32},
    {"base", EVM_PATH, R, B32},
    {"linea", EVM_PATH, R, B32},
    {"bitcoin", "m/84'/0'/0'/0/{account}", E, B32},
    {"litecoin", "m/84'/2'/0'/0/{account}", E, B32},
    {"dogecoin", "m/44'/3'/0'/0/{account}", E, B32},
    {"tron", "m/44'/195'/0'/0/{account}", R, B32},
    {"xrp", "m/44'/144'/0'/0/{account}", E, B32},
    {"cosmos", "m/44'/118'/0'/0/{account}", E, B32},
    {"thorchain", "m/44'/931'/0'/0/{account}", E, B32},
    {"solana", "m/44'/501'/{account}'/0'", ED, S10},
    {"ton", "m/44'/607'/{account}'", ED, S10},
    {"stellar", "m/44'/148'/{account}'", ED, S10},
    {"near", "m/44'/397'/{account}'", ED, S10},
    {"sui", "m/44'/784'/{account}'/0'/0'", ED, S10},
    {"aptos", "m/44'/637'/{account}'/0'/0'", ED, S10},
    {"polkadot", "m/44'/354'/{account}'/0'/0'", ED, S10},
}};

// Kept apart from the table: a new EVM row must be added here as well, or `is_evm_network` denies
// it.
const std::array<std::string_view, 8> EVM_NETWORKS = {"ethereum", "polygon",   "bsc",  "arbitrum",
                                                      "optimism", "avalanche", "base", "linea"};
const std::array<std::string_view, 3> UTXO_NETWORKS = {"bitcoin", "litecoin", "dogecoin"};

const NetworkSpec* find_network(std::string_view name) noexcept {
    for (const auto& row : NETWORKS) {
        if (row.name == name) return &row;
    }
    return nullptr;
}

// For "cardano" this is true while `find_network` returns null, so a known name does not guarantee
// a row.
bool is_known_network(std::string_view name) noexcept { return find_network(name) != nullptr || name == CARDANO; }

bool is_evm_network(std::string_view name) noexcept {
    return std::find(EVM_NETWORKS.begin(), EVM_NETWORKS.end(), name) != EVM_NETWORKS.end();
}

bool is_utxo_network(std::string_view name) noexcept {
    return std::find(UTXO_NETWORKS.begin(), UTXO_NETWORKS.end(), name) != UTXO_NETWORKS.end();
}

std::string_view scheme_text(SignatureScheme scheme) noexcept {
    switch (scheme) {
        case SignatureScheme::Secp256k1Ecdsa: return "secp256k1_ecdsa";
        case SignatureScheme::Secp256k1Recoverable: return "secp256k1_recoverable";
        case SignatureScheme::Ed25519: return "ed25519";
    }
    // Reached only by a value outside the enumeration.
    return "ed25519";
}

std::optional<std::string> derivation_path(const NetworkSpec& spec, std::uint32_t account,
                                           const std::optional<KeyPath>& key_path) {
    const std::string_view tpl = spec.path_template;
    if (!key_path) {
        std::string out;
        const std::string number = std::to_string(account);
        std::size_t pos = 0;
        while (true) {
            // The search resumes after each placeholder, and the rest of the template is copied at
            // the end. Solana with account 3 gives m/44'/501'/3'/0'.
            const std::size_t hit = tpl.find(PLACEHOLDER, pos);
            if (hit == std::string_view::npos) break;
            out.append(tpl.substr(pos, hit - pos));
            out.append(number);
            pos = hit + PLACEHOLDER.size();
        }
        out.append(tpl.substr(pos));
        return out;
    }
    // The key path takes over the level that holds the account number, so another account would be
    // silently lost.
    if (account != 0) return std::nullopt;
    // The template test below is not enough: tron and xrp end in the same tail but take no key
    // path.
    if (!is_utxo_network(spec.name)) return std::nullopt;
    if (tpl.size() < KEY_PATH_TAIL.size() || !tpl.ends_with(KEY_PATH_TAIL)) return std::nullopt;
    // Bitcoin with change 1 and index 5 gives m/84'/0'/0'/1/5. Change 0 and index 0 give the same
    // path as account 0 without a key path.
    return fmt::format("{}/{}/{}", tpl.substr(0, tpl.size() - KEY_PATH_TAIL.size()), key_path->change, key_path->index);
}

KeyPathArgs key_path_from_args(std::optional<std::uint32_t> change, std::optional<std::uint32_t> index) {
    if (!change && !index) return {};
    // A lone value is refused, not completed with a zero, so the caller never gets an address it
    // did not fully name.
    if (!change || !index) return {.refused = true, .path = std::nullopt};
    // BIP-32 reserves indexes from 2^31 for hardened keys: 2147483647 passes, 2147483648 is
    // refused.
    if (*change >= 2 || *index >= 0x80000000u) return {.refused = true, .path = std::nullopt};
    return {.refused = false, .path = KeyPath{*change, *index}};
}

std::string cardano_payment_path(std::uint32_t account) {
    return fmt::format("m/1852'/1815'/{}'/{}/{}", account, 0, 0);
}

// Differs from the payment path only in the role level, 2 in place of 0, so both keys belong to
// the same account: account 1 gives m/1852'/1815'/1'/2/0.
std::string cardano_stake_path(std::uint32_t account) { return fmt::format("m/1852'/1815'/{}'/{}/0", account, 2); }

}  // namespace qarn_wallet_lib::security::signer_networks
