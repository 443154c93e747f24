/*
 * Derives wallet keys from a stored recovery phrase and answers public keys, signatures and
 * ownership proofs as JSON outcomes. A request is first matched to a network and derivation path,
 * so a bad one fails before any secret is read. Public-key requests then go through a cache tied
 * to the stored entry, while signing opens the phrase afresh and derives the private key for that
 * one call. The digest command must use up a permit before it signs; the ownership command needs
 * none, since it composes the signed text itself. Failures travel as SignerError values, and the
 * command bodies turn those and standard exceptions into error records.
 */
#include "commands/signer.hpp"

#include "crypto/hd/bip32.hpp"
#include "crypto/hd/cardano.hpp"
#include "crypto/hd/seed.hpp"
#include "crypto/hd/slip10.hpp"
#include "crypto/primitives.hpp"
#include "crypto/schemes.hpp"
#include "platform/log.hpp"
#include "security/signing_permit.hpp"
#include "security/vault/key_cache.hpp"
#include "security/vault/sealed.hpp"
#include "security/vault/session.hpp"
#include "security/vault/wallet_index.hpp"

#include <fmt/format.h>

#include <atomic>

namespace qarn_wallet_lib::commands::signer {

namespace {

namespace net = security::signer_networks;
namespace hd = crypto::hd;
using util::SecretString;

constexpr std::string_view LOG_TARGET = "qarn_wallet_lib::commands::signer";
// These three limits bound one ownership request. The entry count matters most for cost, as an
// entry can mean a public-key derivation and then a separate derivation for signing.
constexpr std::size_t MAX_PROOF_ENTRIES = 40;
constexpr std::size_t MAX_PUSH_TOKEN = 512;
constexpr std::size_t MAX_ADDRESS = 128;

// Where a request's key comes from, decided before any secret is read.
struct KeySource {
    const net::NetworkSpec* row = nullptr;  // null: Cardano
    std::string path;                       // the row's derivation path
};

// Works on the request alone and touches no stored entry, which lets both callers refuse before
// reading a secret. On success a null row means Cardano, and callers must test for it before using
// the row or the path.
std::variant<KeySource, SignerError> resolve(std::string_view network_id, std::uint32_t account,
                                             const std::optional<net::KeyPath>& key_path) {
    if (network_id == net::CARDANO) {
        // Cardano keys are derived from the account alone, so a key path is refused here; dropping
        // it silently would answer with a key other than the one asked for.
        if (key_path) return SignerError::invalid_request();
        return KeySource{};
    }
    const net::NetworkSpec* row = net::find_network(network_id);
    if (row == nullptr) return SignerError::unknown_network();
    auto path = net::derivation_path(*row, account, key_path);
    if (!path) return SignerError::invalid_request();
    return KeySource{row, std::move(*path)};
}

namespace kc = security::vault::key_cache;
namespace wi = security::vault::wallet_index;

// The cache's name of one key: network, account and key path.
std::string key_id(std::string_view network_id, std::uint32_t account, const std::optional<net::KeyPath>& key_path) {
    if (!key_path) return fmt::format("{}/{}", network_id, account);
    return fmt::format("{}/{}/{}/{}", network_id, account, key_path->change, key_path->index);
}

// The read path for signing. It goes to the stored seed on each call and does not consult the key
// cache, so a missing phrase or a locked vault shows up as a keyring error.
std::variant<SecretString, SignerError> read_phrase(std::string_view wallet_id) {
    auto phrase = security::vault::wallet_index::read_wallet_seed(wallet_id);
    if (!phrase.ok()) return SignerError::keyring(phrase.error());
    return std::move(phrase).value();
}

// Null means success. The pointer refers into `d`, so the result has to be a named variable that
// outlives the check, as it is at the call sites.
template <class T>
const hd::DerivationError* failed(const hd::Derived<T>& d) {
    return std::get_if<hd::DerivationError>(&d);
}

// Ids come from the request, so only a well-formed one is copied into the log; other text is
// replaced by a fixed phrase.
std::string wallet_label(std::string_view wallet_id) {
    return errors::is_wallet_id(wallet_id) ? std::string(wallet_id) : std::string("a malformed wallet id");
}

std::string network_label(std::string_view network_id) {
    return net::is_known_network(network_id) ? std::string(network_id) : std::string("an unknown network");
}

Outcome fail(const SignerError& e) { return Outcome::fail(signer_error_json(e)); }

bool is_token_byte(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':' || c == '_' ||
           c == '-' || c == '[' || c == ']' || c == '.';
}

// Neither a space nor a line feed is accepted. The address goes into the ownership text as it
// stands, and a line feed there could add or imitate one of its lines.
bool is_address_byte(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
           c == '=' || c == '_' || c == ':' || c == '.' || c == '-';
}

template <class Pred>
bool all_bytes(std::string_view s, Pred pred) {
    // The cast keeps bytes above 127 from reaching the predicate as negative values. An empty
    // string passes, so callers check for emptiness themselves.
    return std::all_of(s.begin(), s.end(), [&](char c) { return pred(static_cast<unsigned char>(c)); });
}

// Used where there is no derivation message to pass on. The exception's own text is dropped and
// does not reach the answer.
SignerError internal_failure() { return SignerError::derivation("internal failure"); }

std::atomic<void (*)()> g_after_entry_read{nullptr};

}  // namespace

// The hook stays in place until it is replaced, so a test has to store null again or later
// requests will run it too.
void set_after_entry_read_for_tests(void (*hook)()) noexcept { g_after_entry_read.store(hook); }

// The visitor has one overload for each reason, so adding a reason to the variant fails to compile
// until its record is written here.
Json signer_error_json(const SignerError& e) {
    struct Record {
        Json operator()(const SignerError::UnknownNetwork&) const {
            return errors::error_json_end(errors::error_json_kind("unknown_network"));
        }
        Json operator()(const SignerError::Derivation& d) const {
            Json r = errors::error_json_kind("derivation");
            errors::error_json_message(r, "message", d.message);
            return errors::error_json_end(std::move(r));
        }
        Json operator()(const SignerError::Keyring& k) const {
            Json r = errors::error_json_kind("keyring");
            r["cause"] = errors::secure_key_error_json(k.cause);
            return errors::error_json_end(std::move(r));
        }
        Json operator()(const SignerError::NoPermit&) const {
            return errors::error_json_end(errors::error_json_kind("no_permit"));
        }
        Json operator()(const SignerError::InvalidRequest&) const {
            return errors::error_json_end(errors::error_json_kind("invalid_request"));
        }
    };
    return std::visit(Record{}, e.reason);
}

// Tries the cheapest source first: the cached public key, then the cached seed, then the phrase
// itself. Whatever had to be derived is put in the cache on the way out, provided the entry is
// sealed.
std::variant<std::string, SignerError> signer_get_public_key_impl(std::string_view wallet_id,
                                                                  std::string_view network_id, std::uint32_t account,
                                                                  const std::optional<net::KeyPath>& key_path) {
    auto source = resolve(network_id, account, key_path);
    if (auto* e = std::get_if<SignerError>(&source)) return std::move(*e);
    const auto& src = std::get<KeySource>(source);
    // Keys of a sealed entry are kept while the vault stays unlocked: the seed is
    // derived once per wallet and unlock, each public key once. (A plain entry of
    // an earlier version is sealed by its first opening below, and kept from then on.)
    // The generation is taken before the entry is read, so that an erase landing
    // after the read (the entry gone, the generation moved on) drops what is derived here.
    const kc::Generation generation = kc::generation();
    // The entry is read even when the key is already cached. Its digest is part of the lookup, so
    // a replaced entry misses the old keys and a failed read is reported instead of being hidden
    // by a hit.
    auto stored = wi::read_stored_seed_entry(wallet_id);
    if (!stored.ok()) return SignerError::keyring(stored.error());
    if (auto* hook = g_after_entry_read.load()) hook();

    const bool cacheable = security::vault::sealed::is_sealed_blob(stored.value().view());
    // A plain entry gets a default digest that is never used, because each cache call below is
    // guarded by `cacheable`. A new cache call needs the same guard, or plain entries would share
    // one digest.
    const kc::Digest digest = cacheable ? kc::entry_digest(stored.value().view()) : kc::Digest{};
    const std::string id = key_id(network_id, account, key_path);
    if (cacheable) {
        if (auto hit = kc::public_key(wallet_id, digest, id)) return std::move(*hit);
    }
    // The success paths below return through this helper, so a newly derived key is stored under
    // the generation taken before the entry was read.
    const auto keep = [&](std::string pub) {
        if (cacheable) kc::put_public_key(generation, wallet_id, digest, id, pub);
        return pub;
    };

    std::optional<util::LockedBytes> seed = cacheable ? kc::seed(wallet_id, digest) : std::nullopt;
    // Cardano derives from the phrase and not from the seed, so a cached seed does not help it and
    // the phrase is opened on a public-key miss. The other networks open it only when no seed is
    // cached.
    if (src.row == nullptr || !seed) {
        auto phrase_r = wi::open_stored_seed_entry(wallet_id, stored.value().view());
        if (!phrase_r.ok()) return SignerError::keyring(phrase_r.error());
        const SecretString& phrase = phrase_r.value();
        if (src.row == nullptr) {
            const auto keys = hd::cardano_keys(phrase.view(), account);
            if (const auto* e = failed(keys)) return SignerError::derivation(e->message);
            const auto& k = std::get<hd::CardanoAccountKeys>(keys);
            // Two 32-byte keys make 64 + 64 = 128 digits. The payment key comes first, and a
            // reader of the text has to split it in that order.
            return keep(errors::encode_hex(k.payment_public) + errors::encode_hex(k.stake_public));
        }
        auto derived = hd::mnemonic_to_seed(phrase.view());
        if (const auto* e = failed(derived)) return SignerError::derivation(e->message);
        seed.emplace(std::get<util::SecretBytes>(derived).span());
        // Stops an empty buffer before it can be cached or used for derivation.
        if (seed->empty()) return internal_failure();
        // The cache gets its own copy, since the derivation below still needs this one.
        if (cacheable) kc::put_seed(generation, wallet_id, digest, seed->clone());
    }
    // This choice follows the row's derivation, while signing chooses by the row's scheme. The two
    // columns must agree for a network, or the public key answered here would not verify its
    // signatures.
    if (src.row->derivation == net::DerivationKind::Bip32Secp256k1) {
        const auto key = hd::bip32_derive(seed->span(), src.path);
        if (const auto* e = failed(key)) return SignerError::derivation(e->message);
        return keep(errors::encode_hex(std::get<hd::Secp256k1Key>(key).public_key));
    }
    const auto key = hd::slip10_ed25519_derive(seed->span(), src.path);
    if (const auto* e = failed(key)) return SignerError::derivation(e->message);
    return keep(errors::encode_hex(std::get<hd::Ed25519Key>(key).public_key));
}

// Checks no permit, so a caller signing bytes it did not compose has to take one first. The
// phrase, seed and private key are derived again for each call and nothing is put in the cache
// here.
std::variant<SignatureResult, SignerError> sign_with_scheme(std::string_view wallet_id, std::string_view network_id,
                                                            std::uint32_t account,
                                                            const std::optional<net::KeyPath>& key_path,
                                                            std::span<const std::uint8_t> bytes) {
    auto source = resolve(network_id, account, key_path);
    if (auto* e = std::get_if<SignerError>(&source)) return std::move(*e);
    const auto& src = std::get<KeySource>(source);
    auto phrase_r = read_phrase(wallet_id);
    if (auto* e = std::get_if<SignerError>(&phrase_r)) return std::move(*e);
    const SecretString& phrase = std::get<SecretString>(phrase_r);

    // Copies the signature into a vector so that schemes with different lengths share one result
    // type. The scheme stays a view, so its text must outlive the result.
    const auto to_result = [](std::string_view scheme, auto&& sig) {
        return SignatureResult{scheme, std::vector<std::uint8_t>(sig.begin(), sig.end())};
    };
    if (src.row == nullptr) {
        const auto keys = hd::cardano_keys(phrase.view(), account);
        if (const auto* e = failed(keys)) return SignerError::derivation(e->message);
        const auto sig = crypto::sign_cardano(std::get<hd::CardanoAccountKeys>(keys).payment, bytes);
        if (const auto* e = failed(sig)) return SignerError::derivation(e->message);
        // The first alternative holds the signature. Taking it is valid only after the failure
        // check above, as std::get would otherwise throw.
        return to_result(net::scheme_text(net::SignatureScheme::Ed25519), std::get<0>(sig));
    }
    const auto seed = hd::mnemonic_to_seed(phrase.view());
    if (const auto* e = failed(seed)) return SignerError::derivation(e->message);
    const auto& seed_bytes = std::get<util::SecretBytes>(seed);
    const std::string_view scheme = net::scheme_text(src.row->scheme);
    // The scheme picks the derivation: both secp256k1 schemes use BIP-32, Ed25519 uses SLIP-0010.
    if (src.row->scheme == net::SignatureScheme::Ed25519) {
        const auto key = hd::slip10_ed25519_derive(seed_bytes.span(), src.path);
        if (const auto* e = failed(key)) return SignerError::derivation(e->message);
        return to_result(scheme, crypto::sign_ed25519(std::get<hd::Ed25519Key>(key).secret.span(), bytes));
    }
    const auto key = hd::bip32_derive(seed_bytes.span(), src.path);
    if (const auto* e = failed(key)) return SignerError::derivation(e->message);
    const auto& secret = std::get<hd::Secp256k1Key>(key).secret;
    // Both remaining schemes share the BIP-32 key and differ in the output: the recoverable form
    // carries a recovery id, giving 65 bytes where plain ECDSA gives 64.
    if (src.row->scheme == net::SignatureScheme::Secp256k1Recoverable) {
        const auto sig = crypto::sign_recoverable(secret.span(), bytes);
        if (const auto* e = failed(sig)) return SignerError::derivation(e->message);
        return to_result(scheme, std::get<0>(sig));
    }
    const auto sig = crypto::sign_ecdsa(secret.span(), bytes);
    if (const auto* e = failed(sig)) return SignerError::derivation(e->message);
    return to_result(scheme, std::get<0>(sig));
}

// The token enters only as its SHA-256, 64 hex digits, so the text binds the proof to a device
// without showing the token. The wording, line order and line feeds are all signed, so changing
// one character changes the digest and a verifier using the former text would reject the proof.
std::string ownership_message(std::string_view network_id, std::string_view address, std::string_view push_token) {
    std::array<std::uint8_t, 32> device{};
    crypto::sha256(crypto::bytes_of(push_token.data(), push_token.size()), device);
    return fmt::format("Qarn address ownership v1\nchain:{}\naddress:{}\ndevice:{}", network_id, address,
                       errors::encode_hex(device));
}

Outcome signer_get_public_key(platform::AppHandle&, std::string network_id, std::uint32_t account_index,
                              std::string wallet_id, std::optional<std::uint32_t> change,
                              std::optional<std::uint32_t> index) {
    try {
        const auto kp = net::key_path_from_args(change, index);
        // A refused pair is distinct from an absent one: with neither argument given the path is
        // empty and the network's default applies, while a lone `change` stops here.
        if (kp.refused) return fail(SignerError::invalid_request());
        auto pub = signer_get_public_key_impl(wallet_id, network_id, account_index, kp.path);
        if (const auto* e = std::get_if<SignerError>(&pub)) return fail(*e);
        Json answer = Json::object();
        answer["pubkey_hex"] = std::move(std::get<std::string>(pub));
        answer["address"] = "";
        return Outcome::ok(std::move(answer));
    } catch (const std::exception&) {
        return fail(internal_failure());
    }
}

// All or nothing: a failure on the third network discards the two keys already listed. An empty
// request answers an empty list, and a repeated network is listed again.
Outcome signer_derive_many_pubkeys(platform::AppHandle&, std::string wallet_id, std::uint32_t account_index,
                                   std::vector<std::string> network_ids) {
    try {
        Json list = Json::array();
        for (const auto& id : network_ids) {
            auto pub = signer_get_public_key_impl(wallet_id, id, account_index, std::nullopt);
            if (const auto* e = std::get_if<SignerError>(&pub)) return fail(*e);
            const auto* row = net::find_network(id);
            Json item = Json::object();
            item["network_id"] = id;
            item["pubkey_hex"] = std::move(std::get<std::string>(pub));
            // Unknown ids were already refused by the call above, so a null row here can only be
            // Cardano, which signs with Ed25519.
            item["scheme"] = net::scheme_text(row != nullptr ? row->scheme : net::SignatureScheme::Ed25519);
            list.push_back(std::move(item));
        }
        return Outcome::ok(std::move(list));
    } catch (const std::exception&) {
        return fail(internal_failure());
    }
}

Outcome signer_sign_digest(platform::AppHandle& app, std::string network_id, std::uint32_t account_index,
                           std::string wallet_id, std::vector<std::uint8_t> digest, std::optional<std::uint32_t> change,
                           std::optional<std::uint32_t> index) {
    try {
        const auto kp = net::key_path_from_args(change, index);
        if (kp.refused) return fail(SignerError::invalid_request());
        // The permit is looked up by wallet and network without the account. Fixing the account at
        // 0 before that lookup keeps a permit from being spent on another account's key, and this
        // refusal uses none up.
        if (account_index != 0) {
            log::warn(LOG_TARGET, "[signing] signature refused for {} on {}: account {} (desktop signs account 0 only)",
                      wallet_label(wallet_id), network_label(network_id), account_index);
            return fail(SignerError::no_permit());
        }
        // The signature is used up here, before the phrase is read: a later failure does not give it back.
        const auto now = security::signing_permit::permit_now(app.clock());
        // From here on each failure costs the permit, including an unknown network or a key path
        // that does not fit it, because those are found inside the signing call. A lone change or
        // index was refused earlier and costs nothing.
        if (!security::signing_permit::PERMIT_REGISTRY.consume_permit(wallet_id, network_id, now)) {
            log::warn(LOG_TARGET, "[signing] signature refused: no signing permit for {} on {}",
                      wallet_label(wallet_id), network_label(network_id));
            return fail(SignerError::no_permit());
        }
        auto sig = sign_with_scheme(wallet_id, network_id, 0, kp.path, digest);
        if (const auto* e = std::get_if<SignerError>(&sig)) return fail(*e);
        const auto& result = std::get<SignatureResult>(sig);
        Json answer = Json::object();
        answer["scheme"] = result.scheme;
        answer["bytes"] = result.bytes;
        return Outcome::ok(std::move(answer));
    } catch (const std::exception&) {
        return fail(internal_failure());
    }
}

// Fails in two ways. A malformed entry refuses the whole request before any secret is read; once
// signing has begun, a network that fails is skipped and the rest go on.
Outcome signer_prove_ownership(platform::AppHandle&, std::string wallet_id, std::string push_token,
                               std::vector<OwnershipEntry> entries) {
    try {
        // The checks on network and address also protect the signed text, since both are placed in
        // it unescaped. An empty entry list is valid and yields an empty list of proofs.
        const bool valid = errors::is_wallet_id(wallet_id) && !push_token.empty() &&
                           push_token.size() <= MAX_PUSH_TOKEN && all_bytes(push_token, is_token_byte) &&
                           entries.size() <= MAX_PROOF_ENTRIES &&
                           std::all_of(entries.begin(), entries.end(), [](const OwnershipEntry& e) {
                               return net::is_known_network(e.network_id) && !e.address.empty() &&
                                      e.address.size() <= MAX_ADDRESS && all_bytes(e.address, is_address_byte);
                           });
        if (!valid) {
            log::warn(LOG_TARGET, "[signing] ownership proofs refused: malformed request ({} entries)", entries.size());
            return fail(SignerError::invalid_request());
        }
        // Asked once in front of the loop, because inside it a locked vault would make the entries
        // fail one by one and the answer would be a successful empty list. If the vault locks
        // midway, entries that then fail are left out.
        if (!security::vault::session::vault_is_unlocked()) {
            return fail(SignerError::keyring(errors::SecureKeyError::vault_locked()));
        }
        Json proofs = Json::array();
        std::vector<std::string> unsigned_networks;
        for (const auto& entry : entries) {
            const std::string message = ownership_message(entry.network_id, entry.address, push_token);
            std::array<std::uint8_t, 32> digest{};
            crypto::sha256(crypto::bytes_of(message.data(), message.size()), digest);
            // Account 0 and the default key path are used both here and for the signature below.
            // They must stay the same in both calls, or the proof would pair a public key with
            // another key's signature.
            auto pub = signer_get_public_key_impl(wallet_id, entry.network_id, 0, std::nullopt);
            if (std::holds_alternative<SignerError>(pub)) {
                unsigned_networks.push_back(entry.network_id);
                continue;
            }
            // The 32-byte digest is what gets signed, also on Ed25519 networks, where it serves as
            // the message. A verifier there checks the signature against the hash and not against
            // the four-line text.
            auto sig = sign_with_scheme(wallet_id, entry.network_id, 0, std::nullopt, digest);
            if (std::holds_alternative<SignerError>(sig)) {
                unsigned_networks.push_back(entry.network_id);
                continue;
            }
            Json proof = Json::object();
            proof["network_id"] = entry.network_id;
            proof["pubkey_hex"] = std::move(std::get<std::string>(pub));
            proof["signature_hex"] = errors::encode_hex(std::get<SignatureResult>(sig).bytes);
            proofs.push_back(std::move(proof));
        }
        // The answer does not say which entries were left out or why; a caller finds them by
        // comparing network ids with its request, and this line names them in the log.
        if (!unsigned_networks.empty()) {
            log::warn(LOG_TARGET, "[signing] ownership proof not signed on {}", fmt::join(unsigned_networks, ", "));
        }
        return Outcome::ok(std::move(proofs));
    } catch (const std::exception&) {
        return fail(internal_failure());
    }
}

}  // namespace qarn_wallet_lib::commands::signer
