#include "commands/vault.hpp"
#include "support/command_harness.hpp"
#include "security/signing_permit.hpp"
#include "security/vault/accounts.hpp"
#include "security/vault/sealed.hpp"
#include "security/vault/wallet_index.hpp"
#include "vault_support.hpp"

#include <argon2.h>
#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace qarn_vault_test;
namespace vault = qarn_wallet_lib::commands::vault;
namespace sealed = qarn_wallet_lib::security::vault::sealed;
namespace wi = qarn_wallet_lib::security::vault::wallet_index;
using qarn_wallet_lib::commands::Json;
using qarn_wallet_lib::commands::errors::SecureKeyError;
using qarn_wallet_lib::commands::errors::VaultError;

// ---------------------------------------------------------------------------
// The stored record

rec::VaultMeta cheap_meta(std::string_view pin, session::Key32& dek_out) {
    std::array<std::uint8_t, 32> k{};
    EXPECT_TRUE(rec::random_bytes(k));
    dek_out = session::Key32(k);
    rec::VaultMeta meta;
    meta.kdf = cheap_params();
    auto w = rec::wrap_dek(dek_out, pin, meta.kdf);
    EXPECT_TRUE(w.ok());
    meta.pin = w.value();
    return meta;
}

TEST(VaultRecordTest, EncodesInMemberOrderAndReadsStrictly) {
    rec::VaultMeta m;
    m.pin = {"pin", "aa", "bb", "cc"};
    m.lockout = {1, 2, 3, 4};
    EXPECT_EQ(rec::encode_vault_meta(m),
              R"({"version":1,"kdf":{"alg":"argon2id","m_cost_kib":65536,"t_cost":3,"p_cost":1},)"
              R"("pin":{"kind":"pin","salt":"aa","nonce":"bb","ct":"cc"},)"
              R"("lockout":{"attempts":1,"until_ms":2,"multiplier":3,"total":4}})");

    const std::string kdf = R"("kdf":{"alg":"argon2id","m_cost_kib":8,"t_cost":1,"p_cost":1})";
    const std::string pin = R"("pin":{"kind":"pin","salt":"s","nonce":"n","ct":"c"})";
    std::string error;
    auto no_lockout = rec::decode_vault_meta("{\"version\":7," + kdf + "," + pin + "}", error);
    ASSERT_TRUE(no_lockout);
    EXPECT_EQ(no_lockout->version, 7);
    EXPECT_EQ(no_lockout->lockout, rec::LockoutState{});
    auto partial =
        rec::decode_vault_meta("{\"version\":1," + kdf + "," + pin + ",\"lockout\":{\"attempts\":2}}", error);
    ASSERT_TRUE(partial);
    EXPECT_EQ(partial->lockout, (rec::LockoutState{2, 0, 0, 0}));

    const std::vector<std::string> unreadable = {
        "{\"version\":256," + kdf + "," + pin + "}",
        "{\"version\":-1," + kdf + "," + pin + "}",
        "{\"version\":\"1\"," + kdf + "," + pin + "}",
        "{\"version\":1," + kdf + "}",
        "{\"version\":1," + kdf + "," + pin + ",\"lockout\":{\"total\":1.5}}",
        "{\"version\":1," + kdf + "," + pin + ",\"lockout\":null}",
        "{\"version\":1,\"version\":1," + kdf + "," + pin + "}",
        "{\"version\":1," + kdf + "," + pin + "} x",
        "[]",
    };
    for (const auto& text : unreadable) EXPECT_FALSE(rec::decode_vault_meta(text, error)) << text;
}

class VaultPinTest : public VaultFixture {};

TEST_F(VaultPinTest, KeyDerivationMatchesTheReferenceArgon2id) {
    const std::array<std::uint8_t, 16> salt = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    for (std::uint32_t lanes : {1u, 2u}) {
        const rec::KdfParams params{"argon2id", 64, 2, lanes};
        auto kek = rec::derive_kek("pin-\xc3\xa9", salt, params);
        ASSERT_TRUE(kek.ok());
        std::array<std::uint8_t, 32> expected{};
        ASSERT_EQ(argon2id_hash_raw(2, 64, lanes, "pin-\xc3\xa9", 6, salt.data(), salt.size(), expected.data(), 32),
                  ARGON2_OK);
        EXPECT_EQ(std::memcmp(kek.value().data(), expected.data(), 32), 0) << lanes << " lanes";
    }
    EXPECT_EQ(rec::derive_kek("123456", salt, {"argon2id", 8, 0, 1}).error().text(),
              "kdf: invalid params: Time cost is too small");
}

TEST_F(VaultPinTest, PinRuleCountsCharactersNotBytes) {
    EXPECT_TRUE(rec::validate_pin("\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9").ok());  // six accented letters
    EXPECT_FALSE(rec::validate_pin("12345").ok());
    EXPECT_FALSE(rec::validate_pin(std::string(65, '1')).ok());
    EXPECT_TRUE(rec::validate_pin(std::string(64, '1')).ok());
}

TEST_F(VaultPinTest, LockoutGrowsAndTheMirrorOutlivesARestoredRecord) {
    session::Key32 dek;
    auto meta = cheap_meta("123456", dek);
    ASSERT_TRUE(rec::write_vault_meta(meta).ok());
    const std::string fresh_record = *stored("vault:meta");

    for (std::uint32_t left : {4u, 3u, 2u, 1u}) {
        auto r = rec::verify_pin(meta, "654321", app.clock());
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), VaultError::wrong_pin(left));
    }
    auto fifth = rec::verify_pin(meta, "654321", app.clock());
    EXPECT_EQ(fifth.error(), VaultError::locked_out(30000));
    EXPECT_EQ(meta.lockout, (rec::LockoutState{0, rec::unix_time_ms(app.clock()) + 30000, 1, 5}));
    EXPECT_TRUE(logged("[vault] wrong pin (attempts=0, lockout_until_ms="));

    // Putting back the record from before the lockout does not lift it.
    stage("vault:meta", fresh_record);
    auto restored = rec::read_vault_meta();
    ASSERT_TRUE(restored.ok() && restored.value());
    app.fake_clock.advance(std::chrono::seconds(10));
    EXPECT_EQ(rec::verify_pin(*restored.value(), "123456", app.clock()).error(), VaultError::locked_out(20000));

    app.fake_clock.advance(std::chrono::seconds(20));
    for (int i = 0; i < 4; ++i) (void)rec::verify_pin(meta, "654321", app.clock());
    EXPECT_EQ(rec::verify_pin(meta, "654321", app.clock()).error(), VaultError::locked_out(60000));

    // A correct PIN after the lockout resets the counters, keeps the total, writes once.
    app.fake_clock.advance(std::chrono::seconds(60));
    const int writes = backend->writes();
    auto ok = rec::verify_pin(meta, "123456", app.clock());
    ASSERT_TRUE(ok.ok());
    EXPECT_EQ(std::memcmp(ok.value().data(), dek.data(), 32), 0);
    EXPECT_EQ(meta.lockout, (rec::LockoutState{0, 0, 0, 10}));
    EXPECT_EQ(backend->writes(), writes + 1);
    ASSERT_TRUE(rec::verify_pin(meta, "123456", app.clock()).ok());
    EXPECT_EQ(backend->writes(), writes + 1) << "nothing changed, nothing written";
}

TEST_F(VaultPinTest, MultiplierIsCappedAndMalformedRecordsCountNothing) {
    session::Key32 dek;
    auto meta = cheap_meta("123456", dek);
    meta.lockout = {4, 0, 40, 100};
    EXPECT_EQ(rec::verify_pin(meta, "000000", app.clock()).error(), VaultError::locked_out(30720000));
    EXPECT_EQ(meta.lockout.multiplier, 11u);

    rec::reset_lockout_mirror();
    struct Case {
        const char* what;
        void (*spoil)(rec::VaultMeta&);
        VaultError answer;
    };
    const Case cases[] = {
        {"kind password", [](rec::VaultMeta& m) { m.pin.kind = "password"; }, VaultError::crypto()},
        {"short salt", [](rec::VaultMeta& m) { m.pin.salt = "00"; }, VaultError::crypto()},
        {"unknown alg", [](rec::VaultMeta& m) { m.kdf.alg = "scrypt"; }, VaultError::crypto()},
        {"too little memory", [](rec::VaultMeta& m) { m.kdf.m_cost_kib = 7; }, VaultError::crypto()},
        {"ct shorter than the tag", [](rec::VaultMeta& m) { m.pin.ct = "00"; }, VaultError::wrong_pin(4)},
    };
    for (const auto& c : cases) {
        rec::reset_lockout_mirror();
        auto m = cheap_meta("123456", dek);
        c.spoil(m);
        EXPECT_EQ(rec::verify_pin(m, "123456", app.clock()).error(), c.answer) << c.what;
    }
}

// ---------------------------------------------------------------------------
// Sealed secrets

class VaultSealedTest : public VaultFixture {};

TEST_F(VaultSealedTest, BlobsOpenOnlyUnderTheirEntryName) {
    unlock_with_random_key();
    auto key = session::session_key_copy();
    auto blob = sealed::seal_secret(*key, "mnemonic:wallet-1", "alpha beta");
    ASSERT_TRUE(blob.ok());
    EXPECT_EQ(blob.value().substr(0, 12), R"({"v":1,"n":")");

    auto opened = sealed::open_seed_entry("mnemonic:wallet-1", "  " + blob.value() + "\n");
    ASSERT_TRUE(opened.ok());
    EXPECT_EQ(opened.value().view(), "alpha beta");

    auto moved = sealed::open_seed_entry("mnemonic:wallet-2", blob.value());
    EXPECT_EQ(moved.error(), SecureKeyError::keyring("sealed secret failed to open (cipher failure)"));
    auto bad_nonce = sealed::open_seed_entry("mnemonic:wallet-1", R"({"v":1,"n":"00","c":""})");
    EXPECT_EQ(bad_nonce.error(), SecureKeyError::keyring("sealed secret failed to open (malformed vault data)"));

    auto empty = sealed::seal_secret(*key, "mnemonic:wallet-1", "");
    EXPECT_EQ(empty.value().size(), std::string(R"({"v":1,"n":"","c":""})").size() + 24 + 32);

    session::clear_session_key();
    EXPECT_EQ(sealed::open_seed_entry("mnemonic:wallet-1", blob.value()).error(), SecureKeyError::vault_locked());
    EXPECT_TRUE(logged("[secure_key] read of mnemonic:wallet-1 refused: vault locked"));
}

TEST_F(VaultSealedTest, LegacyPlainEntriesAreSealedInPlace) {
    unlock_with_random_key();
    const std::string v2 = R"({"v":2,"n":"00","c":"11"})";
    stage("mnemonic:wallet-3", v2);
    auto opened = sealed::open_seed_entry("mnemonic:wallet-3", v2);
    ASSERT_TRUE(opened.ok());
    EXPECT_EQ(opened.value().view(), v2);
    ASSERT_TRUE(stored("mnemonic:wallet-3"));
    EXPECT_TRUE(sealed::is_sealed_blob(*stored("mnemonic:wallet-3")));

    auto key = session::session_key_copy();
    stage("mnemonic:wallet-1", "legacy words");
    const std::string blob2 = sealed::seal_secret(*key, "mnemonic:wallet-2", "other").value();
    stage("mnemonic:wallet-2", blob2);
    auto count = sealed::seal_legacy_entries({"wallet-1", "legacy", "wallet-2"});
    ASSERT_TRUE(count.ok());
    EXPECT_EQ(count.value(), 1u);
    EXPECT_EQ(stored("mnemonic:wallet-2"), blob2);
    EXPECT_TRUE(sealed::is_sealed_blob(*stored("mnemonic:wallet-1")));
    EXPECT_EQ(sealed::seal_legacy_entries(std::vector<std::string>(257, "wallet-1")).error(),
              VaultError::storage("too many wallet ids"));
}

TEST_F(VaultSealedTest, DamagedBlobsFailToOpenAndStayAsFound) {
    unlock_with_random_key();
    auto key = session::session_key_copy();
    const std::string blob = sealed::seal_secret(*key, "mnemonic:wallet-1", "alpha beta").value();
    std::string flipped = blob;
    flipped[flipped.find(R"(","c")")] = '#';  // the quote that closes "n"
    const std::string damaged[] = {
        blob.substr(0, blob.size() - 1),             // the closing brace cut off
        blob.substr(0, blob.size() / 2),             // cut in the middle of "c"
        flipped,                                     // a bit of the structure flipped
        blob.substr(0, blob.find(R"(,"c")")) + "}",  // "c" lost
        "\n " + blob.substr(0, blob.size() - 2),     // leading white space, then a cut blob
    };
    for (const auto& text : damaged) {
        stage("mnemonic:wallet-1", text);
        EXPECT_FALSE(sealed::is_sealed_blob(text)) << text;
        EXPECT_EQ(wi::read_wallet_seed("wallet-1").error(),
                  SecureKeyError::keyring("sealed secret failed to open (malformed vault data)"))
            << text;
        EXPECT_EQ(sealed::seal_legacy_entries({"wallet-1"}).value(), 0u) << text;
        EXPECT_EQ(stored("mnemonic:wallet-1"), text) << "a damaged entry is never re-sealed";
    }
    EXPECT_TRUE(logged("[secure_key] sealed mnemonic:wallet-1 failed to open: malformed vault data"));
}

// ---------------------------------------------------------------------------
// Wallet index

class VaultIndexTest : public VaultFixture {};

TEST_F(VaultIndexTest, ReadsLenientlyAndSyncWritesOnlyWhenItAdds) {
    stage("wallet-index", R"( ["wallet-2","wallet-10","x","wallet-2"] )");
    EXPECT_EQ(wi::read_wallet_index().value(), (std::vector<std::string>{"wallet-10", "wallet-2"}));

    for (const char* text : {R"({"a":1})", R"(["wallet-1",2])", R"(["wallet-1"] x)"}) {
        stage("wallet-index", text);
        EXPECT_TRUE(wi::read_wallet_index().value().empty()) << text;
        EXPECT_EQ(stored("wallet-index"), text) << "a read never rewrites the index";
    }
    EXPECT_TRUE(logged("wallet index unreadable"));

    stage("wallet-index", "[]");
    auto synced = wi::sync_wallet_index({"wallet-3", "wallet-3", "bogus"});
    EXPECT_EQ(synced.value(), (std::vector<std::string>{"wallet-3"}));
    EXPECT_EQ(stored("wallet-index"), R"(["wallet-3"])");
    const int writes = backend->writes();
    EXPECT_EQ(wi::sync_wallet_index({}).value(), (std::vector<std::string>{"wallet-3"}));
    EXPECT_EQ(backend->writes(), writes);
}

TEST_F(VaultIndexTest, ReadWalletSeed) {
    EXPECT_EQ(wi::read_wallet_seed("wallet-x").error(), SecureKeyError::not_found());
    EXPECT_EQ(wi::read_wallet_seed("wallet-4").error(), SecureKeyError::not_found());
    stage("mnemonic:wallet-4", "plain words");
    EXPECT_EQ(wi::read_wallet_seed("wallet-4").error(), SecureKeyError::vault_locked());
    unlock_with_random_key();
    auto seed = wi::read_wallet_seed("wallet-4");
    ASSERT_TRUE(seed.ok());
    EXPECT_EQ(seed.value().view(), "plain words");
    EXPECT_EQ(stored("wallet-index"), R"(["wallet-4"])");
}

// ---------------------------------------------------------------------------
// Commands

class VaultCommandTest : public VaultFixture {
protected:
    static std::string dump(const qarn_wallet_lib::commands::Outcome& o) {
        return (o.is_ok() ? "ok " : "err ") + o.value().dump();
    }
    std::string create(std::string pin = "123456", std::vector<std::string> ids = {}) {
        return dump(vault::vault_create(app, SecretString(pin), std::move(ids)));
    }
    std::string unlock(std::string pin) { return dump(vault::vault_unlock(app, SecretString(pin))); }
};

TEST_F(VaultCommandTest, CreateUnlockLockStatusAndChangePin) {
    EXPECT_EQ(dump(vault::vault_status(app)), R"(ok {"exists":false,"unlocked":false,"locked_until_ms":0})");
    EXPECT_EQ(unlock("123456"), R"(err {"kind":"not_found"})");
    EXPECT_TRUE(logged("[vault] unlock requested but no vault exists"));
    EXPECT_EQ(
        dump(vault::vault_change_pin(app, SecretString(std::string("123456")), SecretString(std::string("654321")))),
        R"(err {"kind":"not_found"})");

    EXPECT_EQ(create(), "ok 0");
    EXPECT_EQ(dump(vault::vault_status(app)), R"(ok {"exists":true,"unlocked":true,"locked_until_ms":0})");
    EXPECT_EQ(create(), R"(err {"kind":"already_exists"})");

    EXPECT_EQ(dump(vault::vault_lock(app)), "ok null");
    EXPECT_EQ(dump(vault::vault_lock(app)), "ok null");
    EXPECT_FALSE(session::vault_is_unlocked());

    const int reads = backend->reads();
    EXPECT_EQ(unlock("12345"), R"(err {"kind":"invalid_pin"})");
    EXPECT_EQ(backend->reads(), reads);

    for (int left = 4; left >= 1; --left) {
        EXPECT_EQ(unlock("000000"), R"(err {"kind":"wrong_pin","attempts_left":)" + std::to_string(left) + "}");
    }
    EXPECT_EQ(unlock("000000"), R"(err {"kind":"locked_out","retry_in_ms":30000})");
    const auto until = rec::unix_time_ms(app.clock()) + 30000;
    EXPECT_EQ(dump(vault::vault_status(app)),
              R"(ok {"exists":true,"unlocked":false,"locked_until_ms":)" + std::to_string(until) + "}");
    app.fake_clock.advance(std::chrono::seconds(31));
    EXPECT_EQ(unlock("123456"), "ok null");

    EXPECT_EQ(
        dump(vault::vault_change_pin(app, SecretString(std::string("123456")), SecretString(std::string("abcdef")))),
        "ok null");
    EXPECT_EQ(dump(vault::vault_lock(app)), "ok null");
    EXPECT_EQ(unlock("123456"), R"(err {"kind":"wrong_pin","attempts_left":4})");
    EXPECT_EQ(unlock("abcdef"), "ok null");
}

TEST_F(VaultCommandTest, CreateWithTooManyIdsStillCreates) {
    EXPECT_EQ(create("123456", std::vector<std::string>(300, "wallet-1")),
              R"(err {"kind":"storage","message":"too many wallet ids"})");
    EXPECT_TRUE(session::vault_is_unlocked());
    EXPECT_TRUE(stored("vault:meta"));
}

TEST_F(VaultCommandTest, SealLegacyNeedsAnUnlockedVault) {
    EXPECT_EQ(dump(vault::vault_seal_legacy(app, {"wallet-1"})), R"(err {"kind":"locked"})");
    stage("mnemonic:wallet-1", "legacy words");
    EXPECT_EQ(create("123456", {"wallet-1"}), "ok 1");
    EXPECT_TRUE(sealed::is_sealed_blob(*stored("mnemonic:wallet-1")));
}

TEST_F(VaultCommandTest, DestroyAsksThenErasesEverything) {
    EXPECT_EQ(dump(vault::vault_destroy(app, std::vector<std::string>(257, "wallet-1"))),
              R"(err {"kind":"storage","message":"too many wallet ids"})");
    EXPECT_TRUE(app.fake_dialogs.shown_confirms().empty());

    EXPECT_EQ(create(), "ok 0");
    app.fake_dialogs.script_confirm(false);
    EXPECT_EQ(dump(vault::vault_destroy(app, {})), R"(err {"kind":"declined"})");
    EXPECT_TRUE(logged("[vault] destroy refused before anything was deleted: declined"));
    EXPECT_EQ(dump(vault::vault_destroy(app, {})), R"(err {"kind":"cooling_down","retry_in_ms":30000})");
    ASSERT_EQ(app.fake_dialogs.shown_confirms().size(), 1u);
    EXPECT_EQ(app.fake_dialogs.shown_confirms()[0].title, "Erase all wallets on this device?");
    EXPECT_EQ(app.fake_dialogs.shown_confirms()[0].confirm_label, "Erase all wallets");
    app.fake_clock.advance(std::chrono::seconds(30));

    stage("mnemonic:wallet-7", "a");
    stage("wallet-mnemonic-wallet-7", "b");
    stage("wallet-index", R"(["wallet-7"])");
    stage("mnemonic:wallet-8", "c");
    app.fake_dialogs.script_confirm(true);
    EXPECT_EQ(dump(vault::vault_destroy(app, {"wallet-7", "", std::string(129, 'w'), "wallet-8"})), "ok 1");
    EXPECT_TRUE(logged("erase-all skipped a registry wallet id (0 chars): empty"));
    EXPECT_TRUE(logged("erase-all skipped a registry wallet id (129 chars): longer than 128 characters"));
    EXPECT_EQ(backend->size(), 0u) << "vault, seeds (indexed and listed) and index are gone";
    EXPECT_FALSE(session::vault_is_unlocked());

    // Without a vault the erase still wipes indexed seeds.
    stage("mnemonic:wallet-9", "d");
    stage("wallet-index", R"(["wallet-9"])");
    app.fake_dialogs.script_confirm(true);
    EXPECT_EQ(dump(vault::vault_destroy(app, {})), "ok 1");
    EXPECT_EQ(backend->size(), 0u);
}

TEST_F(VaultCommandTest, SeedDelete) {
    EXPECT_EQ(dump(vault::wallet_seed_delete(app, "Wallet-1")), R"(err {"kind":"storage","message":"NotAllowed"})");

    stage("wallet-index", R"(["wallet-1","wallet-2"])");
    EXPECT_EQ(dump(vault::wallet_seed_delete(app, "wallet-1")), "ok null");
    EXPECT_TRUE(app.fake_dialogs.shown_confirms().empty()) << "nothing stored, nothing asked";
    EXPECT_EQ(stored("wallet-index"), R"(["wallet-2"])");

    stage("wallet-mnemonic-wallet-2", "old words");
    app.fake_dialogs.script_confirm(false);
    EXPECT_EQ(dump(vault::wallet_seed_delete(app, "wallet-2")), R"(err {"kind":"declined"})");
    EXPECT_EQ(dump(vault::wallet_seed_delete(app, "wallet-2")), R"(err {"kind":"cooling_down","retry_in_ms":30000})");
    EXPECT_EQ(dump(vault::vault_destroy(app, {})), R"(err {"kind":"cooling_down","retry_in_ms":30000})");
    app.fake_clock.advance(std::chrono::seconds(30));

    auto& permits = qarn_wallet_lib::security::signing_permit::PERMIT_REGISTRY;
    const auto generation = permits.wallet_generation("wallet-2");
    app.fake_dialogs.script_confirm(true);
    EXPECT_EQ(dump(vault::wallet_seed_delete(app, "wallet-2")), "ok null");
    EXPECT_GT(permits.wallet_generation("wallet-2"), generation) << "the wallet's permits are revoked";
    const auto shown = app.fake_dialogs.shown_confirms();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1].title, "Delete this wallet from this device?");
    EXPECT_NE(shown[1].body.find("\n\nWallet: wallet-2\n(the id shown under"), std::string::npos);
    EXPECT_FALSE(stored("wallet-mnemonic-wallet-2"));
    EXPECT_EQ(stored("wallet-index"), "[]");
}

TEST_F(VaultCommandTest, SeedDeleteWhileAnEraseDialogIsOpen) {
    stage("mnemonic:wallet-5", "words");
    std::thread erase_all([&] { (void)vault::vault_destroy(app, {}); });  // no scripted answer: stays open
    ASSERT_TRUE(qarn_test::wait_until([&] { return app.fake_dialogs.shown_confirms().size() == 1; }));
    EXPECT_EQ(dump(vault::wallet_seed_delete(app, "wallet-5")), R"(err {"kind":"dialog_open"})");
    app.fake_clock.advance(std::chrono::seconds(1));
    ASSERT_TRUE(app.fake_dialogs.answer_pending(false));
    erase_all.join();
    EXPECT_TRUE(stored("mnemonic:wallet-5"));
}

TEST_F(VaultCommandTest, IndexCommands) {
    EXPECT_EQ(dump(vault::wallet_index_sync(app, {"wallet-2", "wallet-10", "nope"})), R"(ok ["wallet-10","wallet-2"])");
    EXPECT_EQ(dump(vault::wallet_index_sync(app, {"wallet-3"})), R"(ok ["wallet-10","wallet-2","wallet-3"])");
    EXPECT_EQ(dump(vault::wallet_index_list_cmd(app)), R"(ok ["wallet-10","wallet-2","wallet-3"])");
    backend->fail_with("Platform secure storage failure: Windows error code 5");
    cs::reset_secret_store_for_tests();
    EXPECT_EQ(dump(vault::wallet_index_list_cmd(app)),
              R"(err {"kind":"keyring","message":"Platform secure storage failure: Windows error code 5"})");
}

TEST_F(VaultCommandTest, ThroughTheCommandTable) {
    qarn_test::CommandHarness harness(app);
    auto created = harness.call("vault_create", Json::parse(R"({"pin":"123456","walletIds":[]})"));
    EXPECT_TRUE(created.ok);
    EXPECT_EQ(created.value.dump(), "0");
    auto status = harness.call("vault_status");
    EXPECT_EQ(status.value.dump(), R"({"exists":true,"unlocked":true,"locked_until_ms":0})");
    auto wrong = harness.call("vault_unlock", Json::parse(R"({"pin":"000000"})"));
    EXPECT_FALSE(wrong.ok);
    EXPECT_EQ(wrong.value.dump(), R"({"kind":"wrong_pin","attempts_left":4})");
}

TEST_F(VaultCommandTest, UnreadableRecordIsReportedWithoutQuotingIt) {
    stage("vault:meta", R"({"version":1,"kdf":{"salt":"00112233"})");
    const std::string answer = dump(vault::vault_status(app));
    EXPECT_EQ(answer.rfind(R"(err {"kind":"storage","message":"vault meta corrupt: )", 0), 0u) << answer;
    EXPECT_EQ(answer.find("00112233"), std::string::npos);
    EXPECT_TRUE(logged("[vault] meta blob does not parse: "));
}

// The real key derivation, once: what a new user's vault costs.
TEST_F(VaultCommandTest, CreateWithTheRealParameters) {
    rec::set_create_kdf_params_for_tests(std::nullopt);
    EXPECT_EQ(create(), "ok 0");
    EXPECT_NE(stored("vault:meta")->find(R"("kdf":{"alg":"argon2id","m_cost_kib":65536,"t_cost":3,"p_cost":1})"),
              std::string::npos);
    EXPECT_EQ(dump(vault::vault_lock(app)), "ok null");
    EXPECT_EQ(unlock("123456"), "ok null");
}

}  // namespace
