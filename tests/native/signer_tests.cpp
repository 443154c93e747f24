/*
 * Runs the signer commands against a test vault that holds a known phrase: public keys, digest
 * signatures, ownership proofs, and the cache of seeds and keys behind them. Expected public keys
 * come from a JSON data file, while signatures are verified with libsecp256k1 and libsodium
 * instead of being compared to stored bytes. A digest signature first spends one use of a permit
 * in the shared PERMIT_REGISTRY; public keys and ownership proofs need none. The session key is
 * shared state too, so a test that locks the vault does so near its end or puts the key back.
 */
#include "commands/signer.hpp"
#include "commands/signing_permit.hpp"
#include "crypto/primitives.hpp"
#include "crypto/secp256k1_context.hpp"
#include "security/signing_guard.hpp"
#include "security/signing_permit.hpp"
#include "security/vault/key_cache.hpp"
#include "security/vault/wallet_index.hpp"
#include "vault_support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <secp256k1_recovery.h>
#include <sodium.h>

#include <cstdio>
#include <fstream>
#include <future>

namespace sg = qarn_wallet_lib::commands::signer;
namespace sp = qarn_wallet_lib::security::signing_permit;
using qarn_wallet_lib::commands::Json;
using qarn_wallet_lib::commands::errors::decode_hex;
using qarn_wallet_lib::commands::errors::encode_hex;
using namespace std::chrono_literals;
namespace session = qarn_vault_test::session;

namespace {

// The well-known BIP-39 test phrase. It has to be the same phrase as wallet 0 of the data file,
// because the expected keys of W are read from there.
const std::string ABOUT =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";
const std::string W = "wallet-1";

// A missing file fails loudly: parsing a stream that could not be opened throws a parse error
// instead of giving an empty document.
nlohmann::json fixtures() {
    std::ifstream in(std::string(QARN_TEST_DATA_DIR) + "/signer_fixtures.json");
    return nlohmann::json::parse(in);
}

// The expected public key of a network and account of a fixture wallet (0: "abandon ... about").
std::string expected_pub(const std::string& network, std::uint32_t account, std::size_t wallet = 0) {
    // Parsed on the first call and kept for later ones. On a const document operator[] needs the
    // key or index to exist, so `wallet` must be one that the file holds.
    static const auto fx = fixtures();
    for (const auto& k : fx["wallets"][wallet]["keys"]) {
        if (k["network"] == network && k["account"] == account) return k["pubkey_hex"];
    }
    // An entry that is not in the file gives an empty string, which makes a comparison with a real
    // key fail.
    return {};
}

std::string fixture_phrase(std::size_t wallet) {
    static const auto fx = fixtures();
    return fx["wallets"][wallet]["phrase"];
}

std::vector<std::uint8_t> bytes_of(const Json& j) { return j.get<std::vector<std::uint8_t>>(); }

// Gives each test an unlocked vault with the phrase of W staged in it and a registry without
// permits. The helpers shorten the calls to issue a permit, to sign, and to read the kind of an
// outcome.
class SignerTest : public qarn_vault_test::VaultFixture {
protected:
    void SetUp() override {
        VaultFixture::SetUp();
        // The registry outlives a single test. A permit left over from an earlier one could let a
        // signature through, or make grant fail because the wallet and network already have a live
        // permit.
        sp::PERMIT_REGISTRY.revoke_all_permits();
        stage("mnemonic:" + W, ABOUT);
        unlock_with_random_key();
    }
    // The snapshot is taken in the same call, so no revocation falls between it and the issue. A
    // second grant for the same network works only after the first permit is spent or gone. A
    // failed ASSERT leaves just this helper; the test itself runs on.
    void grant(const std::string& network, std::uint32_t signatures, sp::PermitKind kind = sp::PermitKind::Send) {
        auto r = sp::PERMIT_REGISTRY.issue_permit(kind, W, network, signatures, sp::PERMIT_REGISTRY.snapshot(W),
                                                  sp::permit_now(app.clock()));
        ASSERT_TRUE(std::holds_alternative<sp::PermitGrant>(r));
    }
    qarn_wallet_lib::commands::Outcome sign(const std::string& network, std::vector<std::uint8_t> digest,
                                            std::uint32_t account = 0, std::optional<std::uint32_t> change = {},
                                            std::optional<std::uint32_t> index = {}, std::string wallet = W) {
        return sg::signer_sign_digest(app, network, account, std::move(wallet), std::move(digest), change, index);
    }
    // Reduces an outcome to one word for comparison. Success is tested first because value() with
    // a key throws on anything but an object; "?" marks an error record without a kind.
    static std::string kind_of(const qarn_wallet_lib::commands::Outcome& o) {
        return o.is_ok() ? "ok" : o.value().value("kind", "?");
    }
    std::vector<std::uint8_t> digest = std::vector<std::uint8_t>(32, 0x11);
};

// Checks a recoverable signature by computing the public key from it, which also proves the
// recovery id right: a wrong id gives another key or none. The 65 bytes are 64 of compact
// signature and then the id itself, 0 to 3, without an offset. The size test must come first, as
// sig[64] is read right after it.
bool recovers_to(const std::vector<std::uint8_t>& sig, const std::vector<std::uint8_t>& digest32,
                 const std::string& pub_hex) {
    const auto* ctx = qarn_wallet_lib::crypto::secp256k1_ctx();
    secp256k1_ecdsa_recoverable_signature rs;
    if (sig.size() != 65 || secp256k1_ecdsa_recoverable_signature_parse_compact(ctx, &rs, sig.data(), sig[64]) != 1) {
        return false;
    }
    secp256k1_pubkey pk;
    if (secp256k1_ecdsa_recover(ctx, &pk, &rs, digest32.data()) != 1) return false;
    std::array<std::uint8_t, 33> ser{};
    // The length goes in as the capacity of the buffer and comes back as the number of bytes
    // written, 33 for a compressed key.
    std::size_t len = ser.size();
    secp256k1_ec_pubkey_serialize(ctx, ser.data(), &len, &pk, SECP256K1_EC_COMPRESSED);
    return encode_hex(ser) == pub_hex;
}

// Checks a 64-byte compact signature without a recovery id. The && chain matters: the key and the
// signature are parsed before the verify call reads them. libsecp256k1 accepts only the lower-S
// form, so a high-S signature fails here as well. The digest must hold 32 bytes; that is not
// tested.
bool ecdsa_verifies(const std::vector<std::uint8_t>& sig, const std::vector<std::uint8_t>& digest32,
                    const std::string& pub_hex) {
    const auto* ctx = qarn_wallet_lib::crypto::secp256k1_ctx();
    const auto pub = *decode_hex(pub_hex);
    secp256k1_pubkey pk;
    secp256k1_ecdsa_signature s;
    return sig.size() == 64 && secp256k1_ec_pubkey_parse(ctx, &pk, pub.data(), pub.size()) == 1 &&
           secp256k1_ecdsa_signature_parse_compact(ctx, &s, sig.data()) == 1 &&
           secp256k1_ecdsa_verify(ctx, &s, digest32.data(), &pk) == 1;
}

// The key may be longer than 32 bytes, since libsodium reads only the first 32. The message is
// passed unhashed and may be empty.
bool ed25519_verifies(const std::vector<std::uint8_t>& sig, std::span<const std::uint8_t> msg,
                      const std::string& pub_hex) {
    const auto pub = *decode_hex(pub_hex);
    return sig.size() == 64 && pub.size() >= 32 &&
           crypto_sign_verify_detached(sig.data(), msg.data(), msg.size(), pub.data()) == 0;
}

}  // namespace

TEST_F(SignerTest, PublicKeysOfEveryNetwork) {
    std::vector<std::string> all;
    for (const auto& row : qarn_wallet_lib::security::signer_networks::NETWORKS) all.emplace_back(row.name);
    // Cardano has no row in NETWORKS, so it has to be added by hand to cover every network.
    all.emplace_back("cardano");
    for (const auto& n : all) {
        const auto o = sg::signer_get_public_key(app, n, 0, W, std::nullopt, std::nullopt);
        ASSERT_TRUE(o.is_ok()) << n << o.value().dump();
        // The whole record is compared, so the address field must be present and empty, and no
        // further field may appear.
        EXPECT_EQ(o.value(), (Json{{"pubkey_hex", expected_pub(n, 0)}, {"address", ""}})) << n;
    }
    // 128 hex digits are 64 bytes, against 33 bytes for a compressed secp256k1 key. Signatures
    // verify against the first 32 of them, as the Cardano signing test shows.
    EXPECT_EQ(expected_pub("cardano", 0).size(), 128u);
    const auto one = sg::signer_get_public_key(app, "solana", 1, W, std::nullopt, std::nullopt);
    EXPECT_EQ(one.value()["pubkey_hex"], expected_pub("solana", 1));

    // Answers come in the order of the request and duplicates are kept: base is asked for twice
    // and answered twice.
    const auto many = sg::signer_derive_many_pubkeys(app, W, 0, {"base", "cardano", "base", "xrp"});
    ASSERT_TRUE(many.is_ok());
    EXPECT_EQ(
        many.value(),
        (Json::array(
            {{{"network_id", "base"}, {"pubkey_hex", expected_pub("base", 0)}, {"scheme", "secp256k1_recoverable"}},
             {{"network_id", "cardano"}, {"pubkey_hex", expected_pub("cardano", 0)}, {"scheme", "ed25519"}},
             {{"network_id", "base"}, {"pubkey_hex", expected_pub("base", 0)}, {"scheme", "secp256k1_recoverable"}},
             {{"network_id", "xrp"}, {"pubkey_hex", expected_pub("xrp", 0)}, {"scheme", "secp256k1_ecdsa"}}})));
    EXPECT_EQ(sg::signer_derive_many_pubkeys(app, W, 0, {}).value(), Json::array());
    // One unknown name refuses the whole batch, even though bitcoin before it could have been
    // derived.
    EXPECT_EQ(sg::signer_derive_many_pubkeys(app, W, 0, {"bitcoin", "spark"}).value(),
              (Json{{"kind", "unknown_network"}}));
}

TEST_F(SignerTest, PublicKeysKeptWhileUnlockedAndDroppedOnLock) {
    namespace kc = qarn_wallet_lib::security::vault::key_cache;
    std::vector<std::string> all;
    for (const auto& row : qarn_wallet_lib::security::signer_networks::NETWORKS) all.emplace_back(row.name);
    all.emplace_back("cardano");
    // Takes value() without testing for success, so the same helper can also read the error
    // records of an erased wallet and a locked vault.
    const auto pub = [&](const std::string& n, const std::string& wallet = W, std::uint32_t account = 0) {
        return sg::signer_get_public_key(app, n, account, wallet, std::nullopt, std::nullopt).value();
    };
    // Derived fresh, then answered from what was kept: the same keys, one seed held.
    for (int round = 0; round < 2; ++round) {
        for (const auto& n : all) EXPECT_EQ(pub(n)["pubkey_hex"], expected_pub(n, 0)) << n << " round " << round;
    }
    EXPECT_EQ(kc::seeds_held(), 1u);
    // The count is taken before other accounts and key paths are asked for, which would add to it.
    // It is 22 rows plus Cardano, 23 in all; ethereum and base have the same derivation path but
    // are still kept as two entries.
    EXPECT_EQ(kc::public_keys_held(), all.size());
    EXPECT_EQ(pub("solana", W, 1)["pubkey_hex"], expected_pub("solana", 1));
    const auto change = sg::signer_get_public_key(app, "bitcoin", 0, W, 1u, 7u).value();
    EXPECT_NE(change["pubkey_hex"], expected_pub("bitcoin", 0));
    // Change and index must be part of what a kept key is found by. Otherwise this second request
    // could be answered with the plain bitcoin key kept earlier.
    EXPECT_EQ(sg::signer_get_public_key(app, "bitcoin", 0, W, 1u, 7u).value(), change);
    EXPECT_EQ(sg::signer_get_public_key(app, "bitcoin", 0, W, 0u, 0u).value()["pubkey_hex"],
              expected_pub("bitcoin", 0));

    // Another wallet gets its own keys, never the first one's.
    stage("mnemonic:wallet-2", fixture_phrase(1));
    EXPECT_EQ(pub("ethereum", "wallet-2")["pubkey_hex"], expected_pub("ethereum", 0, 1));
    EXPECT_EQ(pub("cardano", "wallet-2")["pubkey_hex"], expected_pub("cardano", 0, 1));
    EXPECT_EQ(pub("tron", "wallet-2")["pubkey_hex"], expected_pub("tron", 0, 1));
    EXPECT_EQ(pub("ethereum")["pubkey_hex"], expected_pub("ethereum", 0));
    EXPECT_EQ(kc::seeds_held(), 2u);

    // A wallet whose stored phrase was replaced meanwhile gets the new phrase's keys.
    stage("mnemonic:wallet-2", fixture_phrase(2));
    // A kept key is looked up by wallet and by a digest of the stored entry. The new phrase
    // changes the entry and with it the digest, so the old keys no longer match.
    EXPECT_EQ(pub("ethereum", "wallet-2")["pubkey_hex"], expected_pub("ethereum", 0, 2));
    EXPECT_EQ(pub("near", "wallet-2")["pubkey_hex"], expected_pub("near", 0, 2));
    // Erased: nothing of it is kept, and nothing is answered.
    ASSERT_TRUE(qarn_wallet_lib::security::vault::wallet_index::erase_wallet_seeds("wallet-2").ok());
    // Two seeds were held; erasing wallet-2 drops its own and leaves that of W.
    EXPECT_EQ(kc::seeds_held(), 1u);
    EXPECT_EQ(pub("ethereum", "wallet-2"), (Json{{"kind", "keyring"}, {"cause", {{"kind", "not_found"}}}}));

    // A lock drops every seed and key; a locked vault answers no key, kept or not.
    auto key = session::session_key_copy();
    ASSERT_TRUE(key.has_value());
    session::clear_session_key();
    EXPECT_EQ(kc::seeds_held(), 0u);
    EXPECT_EQ(kc::public_keys_held(), 0u);
    EXPECT_EQ(pub("ethereum"), (Json{{"kind", "keyring"}, {"cause", {{"kind", "vault_locked"}}}}));
    // The refused request must not have put anything into the cache.
    EXPECT_EQ(kc::public_keys_held(), 0u);
    // The session key was random, so the copy taken before the lock is what reopens the session.
    // As nothing was kept across the lock, the key below is derived anew.
    session::store_session_key(std::move(*key));
    EXPECT_EQ(pub("xrp")["pubkey_hex"], expected_pub("xrp", 0));
}

// The /proc/self/smaps block of the mapping that holds `address`: its "Locked:" kB and its VmFlags.
struct Mapping {
    // The value stays -1, and the flags stay empty, when no mapping holds the address, so the
    // checks made on them then fail.
    long locked_kb = -1;
    std::string flags;
};
Mapping mapping_of(const void* address) {
    std::ifstream in("/proc/self/smaps");
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    Mapping m;
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        std::uintptr_t lo = 0, hi = 0;
        // Tells a header line from a "Name: value" line. In "7f10-7f20 rw-p 00000000 00:00 0" two
        // hex numbers parse and the dash comes before the first colon, which belongs to the device
        // number.
        if (std::sscanf(line.c_str(), "%lx-%lx ", &lo, &hi) == 2 && line.find(':') > line.find('-')) {
            // The lines after a header describe that header's mapping, so the next header ends the
            // block that was wanted.
            if (inside) break;
            // The end address is exclusive: an address equal to hi belongs to the next mapping, if
            // there is one.
            inside = at >= lo && at < hi;
            continue;
        }
        if (!inside) continue;
        if (line.rfind("Locked:", 0) == 0) m.locked_kb = std::stol(line.substr(7));
        // The blank after the colon and the one appended here put a space on both sides of every
        // flag, so a search for " dd " also finds the first or the last flag.
        if (line.rfind("VmFlags:", 0) == 0) m.flags = line.substr(8) + " ";
    }
    return m;
}

TEST_F(SignerTest, AnEraseBetweenTheReadAndTheKeepLeavesNoSeedKept) {
    namespace kc = qarn_wallet_lib::security::vault::key_cache;
    // A first request seals the staged entry (only a sealed entry's keys are kept); then nothing is kept.
    ASSERT_TRUE(sg::signer_get_public_key(app, "ethereum", 0, W, std::nullopt, std::nullopt).is_ok());
    // Starting from an empty cache, anything held at the end can only come from the raced request.
    kc::clear();
    // The wallet's entries are erased right after the request read them, before it keeps what it derived.
    sg::set_after_entry_read_for_tests(+[] {
        // The hook removes itself before it erases, so it runs once and the request made at the
        // end of the test is not disturbed.
        sg::set_after_entry_read_for_tests(nullptr);
        ASSERT_TRUE(qarn_wallet_lib::security::vault::wallet_index::erase_wallet_seeds(W).ok());
    });
    const auto raced = sg::signer_get_public_key(app, "ethereum", 0, W, std::nullopt, std::nullopt);
    // Removed again here in case the request never reached the hook, which would then stay set for
    // later tests.
    sg::set_after_entry_read_for_tests(nullptr);
    // The request had already read the entry, so it still answers with a key. What it must not do
    // is keep the seed or the key of a wallet that has been erased meanwhile.
    ASSERT_TRUE(raced.is_ok());
    EXPECT_EQ(kc::seeds_held(), 0u);
    EXPECT_EQ(kc::public_keys_held(), 0u);
    EXPECT_EQ(kc::held_seed_address(W), nullptr);
    EXPECT_EQ(sg::signer_get_public_key(app, "ethereum", 0, W, std::nullopt, std::nullopt).value(),
              (Json{{"kind", "keyring"}, {"cause", {{"kind", "not_found"}}}}));
}

TEST_F(SignerTest, AKeptSeedLiesInLockedMemoryLeftOutOfCoreDumps) {
    namespace kc = qarn_wallet_lib::security::vault::key_cache;
    // The first request seals the staged entry; the second keeps the seed of the sealed entry.
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(sg::signer_get_public_key(app, "solana", 0, W, std::nullopt, std::nullopt).is_ok());
    bool locked = false;
    const void* seed = kc::held_seed_address(W, &locked);
    // A null address means that no seed is held for the wallet; the test stops here because there
    // would be no mapping to look up.
    ASSERT_NE(seed, nullptr);
    EXPECT_TRUE(locked);
    const auto m = mapping_of(seed);
    EXPECT_NE(m.flags.find(" dd "), std::string::npos) << m.flags;  // VM_DONTDUMP
    EXPECT_NE(m.flags.find(" lo "), std::string::npos) << m.flags;  // VM_LOCKED
    EXPECT_GT(m.locked_kb, 0);
    // The kept seed is the one the keys come from.
    EXPECT_EQ(sg::signer_get_public_key(app, "solana", 0, W, std::nullopt, std::nullopt).value()["pubkey_hex"],
              expected_pub("solana", 0));
}

TEST(SignerKeyCache, FillsThatRacedALockOrAnEraseAreDropped) {
    namespace kc = qarn_wallet_lib::security::vault::key_cache;
    // This test calls the cache directly and has no vault fixture, so it resets the shared session
    // itself. It then stores a session key, because the cache takes nothing while the vault is
    // locked.
    session::reset_session_for_tests();
    std::array<std::uint8_t, 32> k{};
    k.fill(7);
    session::store_session_key(session::Key32(k));
    const auto digest = kc::entry_digest("{\"v\":1}");
    // Builds a new 64-byte buffer for each call, so that every put_seed gets one of its own.
    const auto seed = [] { return qarn_wallet_lib::util::LockedBytes(std::vector<std::uint8_t>(64, 1)); };

    // A caller reads the generation before it starts to derive and hands it back with the result.
    // clear() moves the generation on, so a result begun before it is dropped, even though the
    // vault is unlocked and the entry unchanged.
    auto taken = kc::generation();
    kc::clear();  // a lock, unlock or erase between the start of a derivation and its end
    kc::put_seed(taken, W, digest, seed());
    kc::put_public_key(taken, W, digest, "ethereum/0", "02aa");
    EXPECT_EQ(kc::seeds_held(), 0u);
    EXPECT_EQ(kc::public_keys_held(), 0u);

    // With the generation read anew, the same put is kept, which shows that the stale number alone
    // caused the refusal above.
    taken = kc::generation();
    kc::put_public_key(taken, W, digest, "ethereum/0", "02aa");
    EXPECT_EQ(kc::public_key(W, digest, "ethereum/0"), "02aa");
    // Wallet, entry digest and key name must all match. Another digest or another wallet finds
    // nothing, although the name is the same.
    EXPECT_EQ(kc::public_key(W, kc::entry_digest("{}"), "ethereum/0"), std::nullopt);
    EXPECT_EQ(kc::public_key("wallet-2", digest, "ethereum/0"), std::nullopt);
    kc::forget_wallet(W);
    EXPECT_EQ(kc::public_key(W, digest, "ethereum/0"), std::nullopt);

    // Locked: nothing is kept, whatever the generation.
    session::reset_session_for_tests();
    // The generation is read within the call and so is current; the put is dropped because there
    // is no session key.
    kc::put_seed(kc::generation(), W, digest, seed());
    kc::put_public_key(kc::generation(), W, digest, "ethereum/0", "02aa");
    EXPECT_EQ(kc::seeds_held(), 0u);
    EXPECT_EQ(kc::public_keys_held(), 0u);
}

TEST_F(SignerTest, PublicKeyRefusalsAndTheirOrder) {
    struct Case {
        std::string network;
        std::uint32_t account;
        std::optional<std::uint32_t> change, index;
        std::string wallet;
        Json error;
    };
    // The network name is judged first, then the key path, and only then come derivation and the
    // stored entry. Account 0x80000000 is 2147483648, one above the highest index a path segment
    // may carry. The wording of that error differs between the secp256k1, Ed25519 and Cardano
    // paths, and callers see it as it stands.
    const Case cases[] = {
        {"Ethereum", 0, {}, {}, W, {{"kind", "unknown_network"}}},
        {"spark", 0, {}, {}, W, {{"kind", "unknown_network"}}},
        {"ethereum", 0, 0u, 0u, W, {{"kind", "invalid_request"}}},
        {"cardano", 0, 0u, 0u, W, {{"kind", "invalid_request"}}},
        {"bitcoin", 1, 0u, 0u, W, {{"kind", "invalid_request"}}},
        {"bitcoin", 0, 1u, std::nullopt, W, {{"kind", "invalid_request"}}},
        {"bitcoin", 0, 2u, 0u, W, {{"kind", "invalid_request"}}},
        {"ethereum",
         0x80000000u,
         {},
         {},
         W,
         {{"kind", "derivation"}, {"message", "invalid path: index 2147483648 out of range"}}},
        {"solana",
         0x80000000u,
         {},
         {},
         W,
         {{"kind", "derivation"}, {"message", "path segment '2147483648'' out of range"}}},
        {"cardano",
         0x80000000u,
         {},
         {},
         W,
         {{"kind", "derivation"}, {"message", "Path segment out of range: 2147483648'"}}},
        {"ethereum", 0, {}, {}, "wallet-2", {{"kind", "keyring"}, {"cause", {{"kind", "not_found"}}}}},
        {"ethereum", 0, {}, {}, "not-a-wallet", {{"kind", "keyring"}, {"cause", {{"kind", "not_found"}}}}},
    };
    for (const auto& c : cases) {
        const auto o = sg::signer_get_public_key(app, c.network, c.account, c.wallet, c.change, c.index);
        EXPECT_EQ(o.value(), c.error) << c.network << " " << c.account;
    }
    // A key path on a UTXO network selects another address.
    const auto kp = sg::signer_get_public_key(app, "bitcoin", 0, W, 1u, 7u);
    ASSERT_TRUE(kp.is_ok());
    // 66 hex digits are the 33 bytes of a compressed key.
    EXPECT_EQ(kp.value()["pubkey_hex"].get<std::string>().size(), 66u);
    EXPECT_NE(kp.value()["pubkey_hex"], expected_pub("bitcoin", 0));
    // Path 0/0 on a UTXO network is the same address as no key path at all, so the plain key must
    // come back.
    EXPECT_EQ(sg::signer_get_public_key(app, "dogecoin", 0, W, 0u, 0u).value()["pubkey_hex"],
              expected_pub("dogecoin", 0));

    // Locked: the bad request is still reported first, then the vault.
    session::clear_session_key();
    // The network check needs no key, so it gives the same answer with the vault locked as with it
    // open.
    EXPECT_EQ(sg::signer_get_public_key(app, "spark", 0, W, {}, {}).value(), (Json{{"kind", "unknown_network"}}));
    EXPECT_EQ(sg::signer_get_public_key(app, "near", 0, W, {}, {}).value(),
              (Json{{"kind", "keyring"}, {"cause", {{"kind", "vault_locked"}}}}));
}

TEST_F(SignerTest, StoredPhraseThatIsNotAMnemonic) {
    // The entry exists and can be read, so the error is a derivation error and not a keyring one.
    // Three words is no valid BIP-39 length.
    stage("mnemonic:wallet-9", "abandon abandon abandon");
    EXPECT_EQ(sg::signer_get_public_key(app, "ton", 0, "wallet-9", {}, {}).value(),
              (Json{{"kind", "derivation"}, {"message", "invalid mnemonic: invalid number of words: 3"}}));
    EXPECT_EQ(sg::signer_get_public_key(app, "cardano", 0, "wallet-9", {}, {}).value()["message"],
              "invalid mnemonic: invalid number of words: 3");
}

TEST_F(SignerTest, SignaturesNeedAPermitAndSpendIt) {
    // A send permit for two signatures on bitcoin: two signatures, then no_permit.
    grant("bitcoin", 2);
    const auto a = sign("bitcoin", digest);
    ASSERT_TRUE(a.is_ok()) << a.value().dump();
    EXPECT_EQ(a.value()["scheme"], "secp256k1_ecdsa");
    // The record keeps the order of insertion and begins with the scheme; an object with sorted
    // keys would begin with "bytes".
    EXPECT_EQ(a.value().begin().key(), "scheme");
    const auto b = sign("bitcoin", digest);
    ASSERT_TRUE(b.is_ok());
    // Two signatures of the same digest are equal, yet each one spent a use of the permit.
    EXPECT_EQ(a.value()["bytes"], b.value()["bytes"]);  // deterministic nonces
    EXPECT_TRUE(ecdsa_verifies(bytes_of(a.value()["bytes"]), digest, expected_pub("bitcoin", 0)));
    EXPECT_EQ(kind_of(sign("bitcoin", digest)), "no_permit");
    EXPECT_TRUE(logged("[signing] signature refused: no signing permit for wallet-1 on bitcoin"));

    // Three on ethereum; polygon shares the key but not the permit.
    grant("ethereum", 3, sp::PermitKind::Swap);
    for (int i = 0; i < 3; ++i) {
        const auto s = sign("ethereum", digest);
        ASSERT_TRUE(s.is_ok());
        EXPECT_TRUE(recovers_to(bytes_of(s.value()["bytes"]), digest, expected_pub("ethereum", 0)));
    }
    EXPECT_EQ(kind_of(sign("ethereum", digest)), "no_permit");
    EXPECT_EQ(kind_of(sign("polygon", digest)), "no_permit");
}

TEST_F(SignerTest, RefusalsBeforeAndAfterThePermitIsSpent) {
    // The budget of three is followed through the test: the first two refusals leave it at 3, the
    // key path brings it to 2, the short digest to 1, and the locked vault to 0. Reading
    // permits().at(0) relies on this being the only permit in the registry.
    grant("ethereum", 3, sp::PermitKind::Swap);
    // Account 1: no_permit, logged, and the permit is untouched.
    EXPECT_EQ(kind_of(sign("ethereum", digest, 1)), "no_permit");
    EXPECT_TRUE(
        logged("[signing] signature refused for wallet-1 on ethereum: account 1 (desktop signs account 0 only)"));
    // change without index: refused before the permit.
    EXPECT_EQ(kind_of(sign("ethereum", digest, 0, 0u, std::nullopt)), "invalid_request");
    EXPECT_EQ(sp::PERMIT_REGISTRY.permits().at(0).signatures_left, 3u);
    // A key path on ethereum: the permit is spent, then the path is refused.
    EXPECT_EQ(kind_of(sign("ethereum", digest, 0, 0u, 0u)), "invalid_request");
    // A 15-byte digest spends one too.
    EXPECT_EQ(sign("ethereum", std::vector<std::uint8_t>(15, 1)).value(),
              (Json{{"kind", "derivation"}, {"message", "sig: signature error"}}));
    EXPECT_EQ(sp::PERMIT_REGISTRY.permits().at(0).signatures_left, 1u);
    // A locked vault after the permit check spends the last one.
    session::clear_session_key();
    EXPECT_EQ(sign("ethereum", digest).value(), (Json{{"kind", "keyring"}, {"cause", {{"kind", "vault_locked"}}}}));
    // A permit whose last use is spent leaves the registry, even when that use gave no signature.
    EXPECT_TRUE(sp::PERMIT_REGISTRY.permits().empty());
    // Unchecked page text never reaches the log.
    EXPECT_EQ(kind_of(sign("eth\nfake log line", digest, 0, {}, {}, "evil\nwallet")), "no_permit");
    // A line break in either string would start a line of its own in the log, so both are replaced
    // by set words.
    EXPECT_TRUE(logged("no signing permit for a malformed wallet id on an unknown network"));
}

TEST_F(SignerTest, KeyPathSignaturesAndOtherSchemes) {
    grant("bitcoin", 1500);
    // Asking for the public key needs no permit. It provides the key that the signature for the
    // same change and index is checked against.
    const auto kp = sg::signer_get_public_key(app, "bitcoin", 0, W, 1u, 7u);
    const auto s = sign("bitcoin", digest, 0, 1u, 7u);
    ASSERT_TRUE(s.is_ok());
    EXPECT_TRUE(ecdsa_verifies(bytes_of(s.value()["bytes"]), digest, kp.value()["pubkey_hex"]));
    // 20-byte digests are left-padded to 32.
    const std::vector<std::uint8_t> twenty(20, 0x7f);
    std::vector<std::uint8_t> padded(32, 0x7f);
    // 32 - 20 = 12 zero bytes go in front, followed by the 20 bytes of the digest.
    std::fill(padded.begin(), padded.begin() + 12, std::uint8_t{0});
    EXPECT_TRUE(ecdsa_verifies(bytes_of(sign("bitcoin", twenty).value()["bytes"]), padded, expected_pub("bitcoin", 0)));

    grant("solana", 2, sp::PermitKind::SwapTwoStep);
    // Ed25519 signs the message itself, so any length is taken, here none and 1000 bytes. The two
    // passes use up the grant of two.
    for (const std::size_t n : {std::size_t{0}, std::size_t{1000}}) {
        const std::vector<std::uint8_t> msg(n, 0x33);
        const auto e = sign("solana", msg);
        ASSERT_TRUE(e.is_ok());
        EXPECT_EQ(e.value()["scheme"], "ed25519");
        EXPECT_TRUE(ed25519_verifies(bytes_of(e.value()["bytes"]), msg, expected_pub("solana", 0)));
    }

    grant("cardano", 1);
    const std::vector<std::uint8_t> msg = {1, 2, 3};
    const auto c = sign("cardano", msg);
    ASSERT_TRUE(c.is_ok());
    EXPECT_EQ(c.value()["scheme"], "ed25519");
    const std::string pub = expected_pub("cardano", 0);
    EXPECT_TRUE(ed25519_verifies(bytes_of(c.value()["bytes"]), msg, pub.substr(0, 64)));
    // The second half of the Cardano key string must not verify, which pins the order of the
    // halves.
    EXPECT_FALSE(ed25519_verifies(bytes_of(c.value()["bytes"]), msg, pub.substr(64)));
}

TEST_F(SignerTest, ConcurrentSignaturesAgainstTheLastSignature) {
    grant("tron", 1, sp::PermitKind::Sponsored);
    // The async policy gives each call a thread of its own; with the default policy both could be
    // run one after the other inside get(). Each call copies the digest, so the threads compete
    // only for the permit.
    auto f1 = std::async(std::launch::async, [this] { return sign("tron", digest); });
    auto f2 = std::async(std::launch::async, [this] { return sign("tron", digest); });
    const std::string k1 = kind_of(f1.get()), k2 = kind_of(f2.get());
    // Either thread may win, but two successes would mean the last use was spent twice, and two
    // refusals that it was lost.
    EXPECT_TRUE((k1 == "ok" && k2 == "no_permit") || (k1 == "no_permit" && k2 == "ok")) << k1 << " " << k2;
}

TEST_F(SignerTest, OwnershipProofs) {
    const std::string token = "fcm:abc_DEF-1.[x]";
    const std::vector<sg::OwnershipEntry> entries = {
        {"bitcoin", "bc1qexample"}, {"ethereum", "0xAbC"}, {"solana", "So1ana+/="}, {"cardano", "addr1x"}};
    const auto o = sg::signer_prove_ownership(app, W, token, entries);
    ASSERT_TRUE(o.is_ok()) << o.value().dump();
    ASSERT_EQ(o.value().size(), 4u);
    std::array<std::uint8_t, 32> device{};
    qarn_wallet_lib::crypto::sha256(qarn_wallet_lib::crypto::bytes_of(token.data(), token.size()), device);
    const std::string msg = sg::ownership_message("bitcoin", "bc1qexample", token);
    // The text is pinned exactly, since a verifier has to rebuild the same bytes. The device token
    // appears only as the hex of its SHA-256 hash.
    EXPECT_EQ(msg, "Qarn address ownership v1\nchain:bitcoin\naddress:bc1qexample\ndevice:" + encode_hex(device));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& proof = o.value()[i];
        EXPECT_EQ(proof.begin().key(), "network_id");
        EXPECT_EQ(proof["network_id"], entries[i].network_id);
        EXPECT_EQ(proof["pubkey_hex"], expected_pub(entries[i].network_id, 0));
        const std::string m = sg::ownership_message(entries[i].network_id, entries[i].address, token);
        // What is signed is the SHA-256 hash of the message, for the Ed25519 networks too, so all
        // four checks below take these 32 bytes.
        std::vector<std::uint8_t> d(32);
        qarn_wallet_lib::crypto::sha256(qarn_wallet_lib::crypto::bytes_of(m.data(), m.size()),
                                        std::span<std::uint8_t, 32>(d.data(), 32));
        const auto sig = *decode_hex(proof["signature_hex"].get<std::string>());
        const std::string pub = proof["pubkey_hex"];
        if (entries[i].network_id == "bitcoin") {
            EXPECT_TRUE(ecdsa_verifies(sig, d, pub));
        }
        if (entries[i].network_id == "ethereum") {
            EXPECT_TRUE(recovers_to(sig, d, pub));
        }
        if (entries[i].network_id == "solana") {
            EXPECT_TRUE(ed25519_verifies(sig, d, pub));
        }
        if (entries[i].network_id == "cardano") {
            EXPECT_TRUE(ed25519_verifies(sig, d, pub.substr(0, 64)));
        }
    }
    // The registry was empty from the start and still is: the proofs were signed without a permit
    // and left none behind.
    EXPECT_TRUE(sp::PERMIT_REGISTRY.permits().empty());

    // A wallet without a phrase: every entry is left out and named in the log.
    EXPECT_EQ(sg::signer_prove_ownership(app, "wallet-5", token, {{"ton", "EQx"}, {"xrp", "r1"}}).value(),
              Json::array());
    // An entry that cannot be signed does not fail the request. The result is an empty array, and
    // the log is where the networks left out are named.
    EXPECT_TRUE(logged("[signing] ownership proof not signed on ton, xrp"));
    EXPECT_EQ(sg::signer_prove_ownership(app, W, token, {}).value(), Json::array());
    session::clear_session_key();
    // A locked vault is an error even when there is nothing to sign; the same empty request
    // succeeded just before.
    EXPECT_EQ(sg::signer_prove_ownership(app, W, token, {}).value(),
              (Json{{"kind", "keyring"}, {"cause", {{"kind", "vault_locked"}}}}));
}

TEST_F(SignerTest, MalformedOwnershipRequests) {
    struct Case {
        std::string wallet, token;
        std::vector<sg::OwnershipEntry> entries;
    };
    const std::vector<sg::OwnershipEntry> forty_one(41, {"bitcoin", "bc1q"});
    // Each row breaks one rule and keeps the others: 41 entries, a token of 513 bytes, empty, or
    // with a space, an address with a space, empty, or of 129 bytes, an unknown network, and a
    // wallet id with nothing after the dash.
    const Case cases[] = {
        {W, "t", forty_one},
        {W, std::string(513, 'a'), {}},
        {W, "", {}},
        {W, "with space", {}},
        {W, "t", {{"bitcoin", "bc1 q"}}},
        {W, "t", {{"bitcoin", ""}}},
        {W, "t", {{"bitcoin", std::string(129, 'a')}}},
        {W, "t", {{"spark", "sp1"}}},
        {"wallet-", "t", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sg::signer_prove_ownership(app, c.wallet, c.token, c.entries).value(),
                  (Json{{"kind", "invalid_request"}}));
        // The log line gives only the number of entries, "(41 entries)" for the first row, and
        // none of the request's own text.
        EXPECT_TRUE(logged("[signing] ownership proofs refused: malformed request (" +
                           std::to_string(c.entries.size()) + " entries)"));
    }
    // The limits themselves pass: 40 entries, a 512-byte token, a 128-byte address.
    const std::vector<sg::OwnershipEntry> forty(40, {"near", std::string(128, 'n')});
    const auto ok = sg::signer_prove_ownership(app, W, std::string(512, 'a'), forty);
    ASSERT_TRUE(ok.is_ok());
    // The forty entries are identical and all are answered, so duplicates are not merged.
    EXPECT_EQ(ok.value().size(), 40u);
}

// The records as the page receives them, byte for byte.
TEST(SignerErrorTest, WireForms) {
    using E = sg::SignerError;
    using qarn_wallet_lib::commands::errors::SecureKeyError;
    // Comparing the dumped text pins the order of the fields and the escaping of quotes as well as
    // the values. A default-constructed error comes out as invalid_request.
    const std::pair<E, std::string> cases[] = {
        {E::unknown_network(), R"({"kind":"unknown_network"})"},
        {E::derivation("bad \"path\""), R"({"kind":"derivation","message":"bad \"path\""})"},
        {E::keyring(SecureKeyError::keyring("denied")),
         R"({"kind":"keyring","cause":{"kind":"keyring","message":"denied"}})"},
        {E::no_permit(), R"({"kind":"no_permit"})"},
        {E::invalid_request(), R"({"kind":"invalid_request"})"},
        {E{}, R"({"kind":"invalid_request"})"},
    };
    for (const auto& [error, wire] : cases) EXPECT_EQ(sg::signer_error_json(error).dump(), wire);
}
