/*
 * Pins the exact JSON, display text and debug text of the command error types, where a change of
 * one byte counts as a failure. Most cases build an error through a named constructor, pass it
 * through a conversion or `*_error_json` function and compare the resulting string. The later
 * tests cover the response wrapper, the wallet id rule, the hex helpers and `run_guarded`, which
 * turns an escaping exception into a fallback outcome. The tests are independent of each other;
 * only the last touches shared state, the log sink, and it puts that back itself.
 */
#include "commands/errors.hpp"
#include "commands/guarded.hpp"
#include "platform/log.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace qarn_wallet_lib::commands::errors;
using qarn_wallet_lib::commands::Json;

// Field order is part of the contract. "attempts_left" sorts before "kind", so the first case
// passes only while the JSON type keeps insertion order rather than sorting its keys.
TEST(ErrorsTest, RecordsAreByteExactWithKindFirst) {
    struct Case {
        Json record;
        std::string dumped;
    };
    // 18446744073709551615 is the largest unsigned 64-bit value, so a detour through a signed
    // integer or a double would change its digits. The converted errors show two routes:
    // already_exists keeps a kind of its own, while vault_locked becomes a storage record whose
    // message is the debug text "VaultLocked".
    const std::vector<Case> cases = {
        {vault_error_json(VaultError::wrong_pin(3)), R"({"kind":"wrong_pin","attempts_left":3})"},
        {vault_error_json(VaultError::locked()), R"({"kind":"locked"})"},
        {vault_error_json(VaultError::locked_out(30000)), R"({"kind":"locked_out","retry_in_ms":30000})"},
        {vault_error_json(VaultError::cooling_down(18446744073709551615ull)),
         R"({"kind":"cooling_down","retry_in_ms":18446744073709551615})"},
        {vault_error_json(VaultError::dialog_timed_out()), R"({"kind":"dialog_timed_out"})"},
        {vault_error_json(vault_error_from_secure_key(SecureKeyError::keyring("access denied"))),
         R"({"kind":"storage","message":"Keyring { message: \"access denied\" }"})"},
        {secure_key_error_json(SecureKeyError::keyring_unavailable("no dbus")),
         R"({"kind":"keyring_unavailable","reason":"no dbus"})"},
        {secure_key_error_json(SecureKeyError::forbidden_secret_shape()), R"({"kind":"forbidden_secret_shape"})"},
        {onboarding_error_json(OnboardingError::invalid_word_count(18)), R"({"kind":"invalid_word_count","count":18})"},
        {onboarding_error_json(onboarding_error_from_secure_key(SecureKeyError::already_exists())),
         R"({"kind":"already_exists"})"},
        {onboarding_error_json(onboarding_error_from_secure_key(SecureKeyError::vault_locked())),
         R"({"kind":"storage","message":"VaultLocked"})"},
        {storage_error_json(StorageError::sqlite("disk I/O error")), R"({"kind":"sqlite","message":"disk I/O error"})"},
        {storage_error_json(StorageError::invalid_key_or_corrupt()), R"({"kind":"invalid_key_or_corrupt"})"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.record.dump(), c.dumped);
}

TEST(ErrorsTest, TextFormsAndDebugRenderings) {
    EXPECT_EQ(VaultError::storage("too many wallet ids").text(), "storage: too many wallet ids");
    EXPECT_EQ(VaultError::crypto().text(), "crypto failure");
    EXPECT_EQ(SecureKeyError::keyring_unavailable("x").text(), "keyring unavailable: x");
    EXPECT_EQ(SecureKeyError::auth_failed().text(), "authentication failed");
    EXPECT_EQ(VaultCryptoError::kdf("memory").text(), "kdf: memory");
    EXPECT_EQ(VaultCryptoError::malformed().text(), "malformed vault data");

    EXPECT_EQ(SecureKeyError::not_allowed().debug_string(), "NotAllowed");
    EXPECT_EQ(SecureKeyError::keyring_unavailable("a\"b\\c\td\r\ne\x01").debug_string(),
              "KeyringUnavailable { reason: \"a\\\"b\\\\c\\td\\r\\ne\\u{1}\" }");
}

TEST(ErrorsTest, DebugEscapeLeavesBytesAsTheyAreWhereTheQuotedFormRepairsThem) {
    // The escape function works on raw bytes: 0x7f is escaped, but the invalid byte 0xFF passes
    // through. The debug string built from the same input has U+FFFD (EF BF BD) in its place, and
    // the valid two-byte C3 A9 survives both.
    EXPECT_EQ(debug_escape("\x7f\xff \xC3\xA9"), "\\u{7f}\xff \xC3\xA9");
    EXPECT_EQ(SecureKeyError::keyring("\x7f\xff \xC3\xA9").debug_string(),
              "Keyring { message: \"\\u{7f}\xEF\xBF\xBD \xC3\xA9\" }");
}

TEST(ErrorsTest, BrokenUtf8InMessagesStillSerialises) {
    // 0xFF never occurs in valid UTF-8, so the dumped record has to carry U+FFFD instead, with the
    // text on both sides kept.
    const Json r = vault_error_json(VaultError::storage("bad \xff byte"));
    EXPECT_EQ(r.dump(), "{\"kind\":\"storage\",\"message\":\"bad \xEF\xBF\xBD byte\"}");
}

TEST(ErrorsTest, VaultResponses) {
    // A Unit success becomes JSON null. value() can be read on success and on failure alike, so
    // is_ok() is what tells a result from an error record.
    EXPECT_TRUE(vault_error_response(Result<Unit, VaultError>(Unit{})).value().is_null());
    const auto count = vault_error_response(Result<std::uint32_t, VaultError>(2u));
    ASSERT_TRUE(count.is_ok());
    EXPECT_EQ(count.value().dump(), "2");
    const auto failed = vault_error_response(Result<Unit, VaultError>(VaultError::not_found()));
    EXPECT_FALSE(failed.is_ok());
    EXPECT_EQ(failed.value().dump(), R"({"kind":"not_found"})");
}

TEST(ErrorsTest, WalletIdRule) {
    const std::string digits33(33, '7');
    // The accepted shape is lower-case "wallet-" followed by ASCII digits only, leading zeros
    // included. 33 digits pass and 34 fail, and at least one is required.
    const struct {
        std::string text;
        bool ok;
    } cases[] = {
        {"wallet-1", true},           {"wallet-007", true},
        {"wallet-" + digits33, true}, {"wallet-", false},
        {"wallet-1a", false},         {"Wallet-1", false},
        {"wallet-1 ", false},         {"wallet-" + digits33 + "1", false},
        {"wallet--1", false},         {"wallet-\xd9\xa1", false},  // Arabic-Indic digit one
    };
    for (const auto& c : cases) EXPECT_EQ(is_wallet_id(c.text), c.ok) << c.text;
}

TEST(ErrorsTest, Hex) {
    const std::vector<std::uint8_t> bytes = {0x00, 0xAB, 0xFF};
    EXPECT_EQ(encode_hex(bytes), "00abff");
    EXPECT_EQ(encode_hex({}), "");
    EXPECT_EQ(decode_hex("0A"), std::vector<std::uint8_t>{0x0A});
    EXPECT_EQ(decode_hex("0a"), std::vector<std::uint8_t>{0x0A});
    // Empty input decodes to an empty vector, which is a success and distinct from the refusals
    // below for an odd length or a non-hex digit.
    EXPECT_EQ(decode_hex(""), std::vector<std::uint8_t>{});
    EXPECT_FALSE(decode_hex("abc"));
    EXPECT_FALSE(decode_hex("zz"));
    // The expected size counts bytes, not digits: 22 digits give 11 bytes and are refused, 24 give
    // the required 12.
    EXPECT_FALSE(decode_hex_exact(std::string(22, 'a'), 12));
    EXPECT_TRUE(decode_hex_exact(std::string(24, 'a'), 12));
}

TEST(GuardedTest, AnEscapingExceptionIsLoggedAndAnsweredWithTheFallback) {
    namespace commands = qarn_wallet_lib::commands;
    namespace log = qarn_wallet_lib::log;
    std::vector<std::string> lines;
    log::set_test_sink([&](log::Level, std::string_view target, std::string_view line) {
        lines.push_back(std::string(target) + " " + std::string(line));
    });
    const auto fallback = [] { return commands::Outcome::fail(Json("fallback")); };
    const auto ok = commands::run_guarded(
        "t", "area", [] { return commands::Outcome::ok(Json(1)); }, fallback);
    const auto thrown = commands::run_guarded(
        "t", "area", []() -> commands::Outcome { throw std::runtime_error("boom"); }, fallback);
    // An int has no what(), so this case needs a catch-all handler, and its log line ends without
    // a reason.
    const auto odd = commands::run_guarded(
        "t", "area", []() -> commands::Outcome { throw 7; }, fallback);
    // The sink holds a reference to the local `lines`, so it has to be removed before this test
    // returns.
    log::set_test_sink({});
    EXPECT_TRUE(ok.is_ok());
    EXPECT_EQ(thrown.value(), Json("fallback"));
    EXPECT_FALSE(odd.is_ok());
    EXPECT_EQ(lines, (std::vector<std::string>{"t [area] command failed unexpectedly: boom",
                                               "t [area] command failed unexpectedly"}));
}

}  // namespace
