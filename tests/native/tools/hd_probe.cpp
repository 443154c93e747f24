// Test-only probe of the key derivations, for checking them against published
// vectors by hand. Never shipped and never touches the credential store: the
// phrase comes on standard input, as one JSON object:
//   {"phrase": "...", "passphrase": "", "paths": [{"kind": "bip32", "path": "m/44'/60'/0'/0/0"},
//                                                 {"kind": "slip10", "path": "m/44'/501'/0'/0'"},
//                                                 {"kind": "cardano", "path": "m/1852'/1815'/0'/0/0"}]}
// and the answer is printed as JSON: the seed, the three master keys, and for
// each path its secret and public key (or the derivation error).
#include "commands/errors.hpp"
#include "crypto/bip39.hpp"
#include "crypto/hd/bip32.hpp"
#include "crypto/hd/cardano.hpp"
#include "crypto/hd/slip10.hpp"
#include "crypto/primitives.hpp"

#include <nlohmann/json.hpp>

#include <iostream>
#include <iterator>
#include <string>

using namespace qarn_wallet_lib::crypto;
using qarn_wallet_lib::commands::errors::encode_hex;
using Json = nlohmann::ordered_json;

int main() {
    Json in;
    try {
        const std::string text((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
        in = Json::parse(text);
    } catch (const std::exception& e) {
        std::cerr << "input is not JSON: " << e.what() << "\n";
        return 2;
    }
    const auto phrase = bip39::normalize_phrase(in.value("phrase", std::string()));
    const std::string passphrase = in.value("passphrase", std::string());
    Json out = Json::object();
    out["normalized_words"] = std::count(phrase.view().begin(), phrase.view().end(), ' ') + (phrase.empty() ? 0 : 1);
    auto entropy = bip39::mnemonic_to_entropy(phrase.view());
    if (const auto* e = std::get_if<bip39::MnemonicError>(&entropy)) {
        out["error"] = "invalid mnemonic: " + e->description();
        std::cout << out.dump(1) << "\n";
        return 1;
    }
    const auto& ent = std::get<qarn_wallet_lib::util::SecretBytes>(entropy);
    const auto seed = bip39::seed_from_phrase(phrase.view(), passphrase);
    out["entropy_hex"] = encode_hex(ent.span());
    out["seed_hex"] = encode_hex(seed.span());

    const auto master = hd::bip32_master(seed.span());
    if (master) {
        out["bip32_master"] = {{"secret_hex", encode_hex(master->secret.span())},
                               {"chain_code_hex", encode_hex(master->chain_code.span())}};
    }
    SecretArray<64> slip;
    const std::string_view slip_key = "ed25519 seed";
    if (hmac_sha512(bytes_of(slip_key.data(), slip_key.size()), seed.span(), slip.span())) {
        out["slip10_master"] = {{"secret_hex", encode_hex(slip.sub<0, 32>())},
                                {"chain_code_hex", encode_hex(slip.sub<32, 32>())}};
    }
    // Icarus master with the given passphrase as the PBKDF2 password (the wallet itself uses none).
    hd::ExtendedKey icarus;
    if (pbkdf2_sha512(bytes_of(passphrase.data(), passphrase.size()), ent.span(), 4096,
                      std::span<std::uint8_t>(icarus.data(), 96))) {
        icarus[0] &= 0xF8;
        icarus[31] = static_cast<std::uint8_t>((icarus[31] & 0x1F) | 0x40);
        out["cardano_master_hex"] = encode_hex(icarus.span());
    }

    Json keys = Json::array();
    for (const auto& req : in.value("paths", Json::array())) {
        const std::string kind = req.value("kind", std::string());
        const std::string path = req.value("path", std::string());
        Json k = {{"kind", kind}, {"path", path}};
        if (kind == "bip32") {
            const auto r = hd::bip32_derive(seed.span(), path);
            if (const auto* key = std::get_if<hd::Secp256k1Key>(&r)) {
                k["secret_hex"] = encode_hex(key->secret.span());
                k["public_hex"] = encode_hex(key->public_key);
            } else {
                k["error"] = std::get<hd::DerivationError>(r).message;
            }
        } else if (kind == "slip10") {
            const auto r = hd::slip10_ed25519_derive(seed.span(), path);
            if (const auto* key = std::get_if<hd::Ed25519Key>(&r)) {
                k["secret_hex"] = encode_hex(key->secret.span());
                k["public_hex"] = encode_hex(key->public_key);
            } else {
                k["error"] = std::get<hd::DerivationError>(r).message;
            }
        } else if (kind == "cardano") {
            const auto r = hd::bip32_ed25519_derive(icarus, path);
            if (const auto* key = std::get_if<hd::ExtendedKey>(&r)) {
                k["extended_hex"] = encode_hex(key->span());
                k["public_hex"] = encode_hex(hd::ed25519_extended_public_key(*key));
            } else {
                k["error"] = std::get<hd::DerivationError>(r).message;
            }
        } else {
            k["error"] = "kind must be bip32, slip10 or cardano";
        }
        keys.push_back(std::move(k));
    }
    out["keys"] = std::move(keys);
    std::cout << out.dump(1) << "\n";
    return 0;
}
