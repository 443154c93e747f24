/*
 * Drives the signing permit command from validation through the confirm dialog to the permit it
 * grants, with a fake clock and scripted answers in place of real time and a real user. Most tests
 * unlock the vault, script an answer, send a request and compare the "kind" of the outcome.
 * Permits, the dialog slot and the confirm state live outside the fixture, so they are reset
 * before each test. Time moves only when a test or a dialog hook advances the clock, which makes
 * cooldowns and gaps exact to the millisecond. The later tests take the same road through the
 * command table and through an application whose clock throws.
 */
#include "commands/signer.hpp"
#include "commands/signing_permit.hpp"
#include "commands/vault.hpp"
#include "security/signing_guard.hpp"
#include "security/signing_permit.hpp"
#include "support/command_harness.hpp"
#include "vault_support.hpp"

#include <gtest/gtest.h>

#include <future>

namespace cmd = qarn_wallet_lib::commands::signing_permit;
namespace sp = qarn_wallet_lib::security::signing_permit;
using qarn_wallet_lib::commands::Json;
using qarn_wallet_lib::security::SigningGuardState;
using namespace std::chrono_literals;
namespace cd = qarn_vault_test::cd;
namespace session = qarn_vault_test::session;

namespace {

// The registry and the native dialog slot are not members of the fixture's app, so a permit or a
// cooldown left by one test would change the answers in the next. SetUp clears them after the base
// fixture has built the app.
class PermitRequestTest : public qarn_vault_test::VaultFixture {
protected:
    void SetUp() override {
        VaultFixture::SetUp();
        // The command looks its guard state up in the app, so the state is registered before the
        // first request.
        app.states().manage<SigningGuardState>();
        sp::PERMIT_REGISTRY.revoke_all_permits();
        // The confirm state is shared with requests on other threads and is written only under its
        // mutex.
        std::lock_guard l(sp::PERMIT_REGISTRY.confirm_mutex);
        sp::PERMIT_REGISTRY.confirm = {};
        cd::give_back_native_dialog();
    }

    // The defaults make a valid request for wallet-1, so a test spells out only the field it is
    // about.
    static cmd::PermitRequest req(std::string kind, std::string network, std::uint32_t signatures,
                                  std::vector<std::string> summary = {"Send 0.1 BTC"},
                                  std::string wallet = "wallet-1") {
        return {std::move(kind), std::move(wallet), std::move(network), signatures, std::move(summary)};
    }
    // Each request comes after the rate guard's short gap.
    qarn_wallet_lib::commands::Outcome ask(cmd::PermitRequest r) {
        app.fake_clock.advance(3s);
        return cmd::signing_permit_request(app, std::move(r));
    }
    // Reduces an outcome to one word for comparison. It needs an error that is a JSON object:
    // value() throws on a plain string, which is what an internal failure returns.
    static std::string kind_of(const qarn_wallet_lib::commands::Outcome& o) {
        return o.is_ok() ? "ok" : o.value().value("kind", "?");
    }
};

}  // namespace

// Each row breaks a rule while passing the ones reported before it, so the table fixes the order
// of the checks as well as their texts.
TEST_F(PermitRequestTest, ValidationReasonsInOrderAndLogged) {
    unlock_with_random_key();
    struct Case {
        cmd::PermitRequest request;
        Json error;
    };
    // 33 empty lines are both too many and blank, and the raw count is reported. 32 blank lines
    // pass that limit and fail as an empty summary, and 17 real lines pass both but exceed 16.
    const std::vector<std::string> blank32(32, "  "), empty33(33, ""), many17(17, "line");
    // 13 lines are within the limit of 16, but 160 characters wrap at 53 into 4 pieces, so the
    // dialog would need 52 lines against a limit of 20.
    const std::vector<std::string> long13(13, std::string(160, 'x'));
    const Case cases[] = {
        {req("Send", "bitcoin", 1), {{"kind", "invalid_request"}, {"reason", "unknown kind"}}},
        {req("send", "bitcoin", 1, {"x"}, "wallet-x"), {{"kind", "invalid_request"}, {"reason", "not a wallet id"}}},
        {req("send", "spark", 1), {{"kind", "invalid_request"}, {"reason", "unknown network"}}},
        {req("dapp", "polygon", 1), {{"kind", "invalid_request"}, {"reason", "network not allowed for this kind"}}},
        {req("send", "bitcoin", 1, empty33),
         {{"kind", "invalid_request"}, {"reason", "more than 32 raw summary lines"}}},
        {req("send", "bitcoin", 1, {std::string(1025, 'a')}),
         {{"kind", "invalid_request"}, {"reason", "a summary line over 1 KiB"}}},
        {req("send", "bitcoin", 1, blank32), {{"kind", "invalid_request"}, {"reason", "an empty summary"}}},
        {req("send", "bitcoin", 1, many17), {{"kind", "invalid_request"}, {"reason", "more than 16 summary lines"}}},
        {req("send", "bitcoin", 1, long13),
         {{"kind", "invalid_request"}, {"reason", "more than 20 dialog lines once wrapped"}}},
        {req("send", "bitcoin", 0), {{"kind", "invalid_request"}, {"reason", "no signatures"}}},
        {req("send", "bitcoin", 1501), {{"kind", "too_many_signatures"}, {"cap", 1500}}},
        {req("send", "ethereum", 2), {{"kind", "too_many_signatures"}, {"cap", 1}}},
        {req("swap", "cardano", 2), {{"kind", "too_many_signatures"}, {"cap", 1}}},
        {req("swap_two_step", "solana", 3), {{"kind", "too_many_signatures"}, {"cap", 2}}},
    };
    for (const auto& c : cases) {
        // The table is const and the command takes its request by value, so each row is copied.
        const auto o = ask(cmd::PermitRequest(c.request));
        ASSERT_FALSE(o.is_ok());
        EXPECT_EQ(o.value(), c.error) << c.error.dump();
    }
    EXPECT_TRUE(logged("[signing] permit request refused: invalid request: unknown kind"));
    EXPECT_TRUE(logged("[signing] permit request refused: too many signatures (cap 1500)"));
    // None of the refusals reached the user. The request below then succeeds, so they left neither
    // a cooldown nor a live permit behind.
    EXPECT_TRUE(app.fake_dialogs.shown_confirms().empty());
    // The limits themselves are accepted: 1024 bytes, 1500 UTXO signatures.
    app.fake_dialogs.script_confirm(true);
    EXPECT_EQ(kind_of(ask(req("send", "bitcoin", 1500, {std::string(1024, 'a')}))), "ok");
}

TEST_F(PermitRequestTest, GrantShowsTheDialogAndPermitsSignatures) {
    unlock_with_random_key();
    app.fake_dialogs.script_confirm(true);
    // The first three bytes are U+202E, a right-to-left override that could reorder the text on
    // screen. The literal is split after them because the "e" of "evil" is a hex digit and would
    // be read as part of the escape.
    const auto o = ask(req("send", "bitcoin", 2,
                           {"Send 0.1 BTC",
                            "\xE2\x80\xAE"
                            "evil"}));
    ASSERT_TRUE(o.is_ok()) << o.value().dump();
    const std::string id = o.value()["permit_id"];
    EXPECT_EQ(id.size(), 32u);
    // 120000 ms is the "valid 2 min" that the dialog body promises.
    EXPECT_EQ(o.value()["expires_in_ms"], 120000);
    // "expires_in_ms" would come first in sorted order, so this holds the reply to insertion
    // order.
    EXPECT_EQ(o.value().begin().key(), "permit_id");
    const auto shown = app.fake_dialogs.shown_confirms();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "2 signatures \xC2\xB7 bitcoin \xC2\xB7 Confirm send");
    EXPECT_EQ(shown[0].confirm_label, "Sign");
    EXPECT_NE(shown[0].body.find("wallet-1 \xC2\xB7 bitcoin \xC2\xB7 up to 2 signatures \xC2\xB7 valid 2 min"),
              std::string::npos);
    // The override has become a single "?", and the line carries the prefix that marks text
    // supplied by the page.
    EXPECT_NE(shown[0].body.find("\xE2\x80\xBA\xC2\xA0?evil"), std::string::npos);
    EXPECT_TRUE(logged("[signing] permit granted kind=send wallet=wallet-1 network=bitcoin signatures=2"));

    // A second request for the same wallet and network is busy before any dialog.
    EXPECT_EQ(kind_of(ask(req("send", "bitcoin", 1))), "busy");
    EXPECT_EQ(app.fake_dialogs.shown_confirms().size(), 1u);
    // The permit still has both signatures unused. Releasing it by id is what lets the next
    // request for this wallet and network reach a dialog.
    EXPECT_TRUE(cmd::signing_permit_release(app, id).is_ok());
    app.fake_dialogs.script_confirm(true);
    EXPECT_EQ(kind_of(ask(req("send", "bitcoin", 1))), "ok");
}

TEST_F(PermitRequestTest, LockedVaultAndRevocationDuringTheDialog) {
    EXPECT_EQ(kind_of(ask(req("send", "bitcoin", 1))), "vault_locked");
    unlock_with_random_key();
    // The vault is locked while the dialog is up: the confirmation grants nothing.
    app.fake_dialogs.before_answer = [this] {
        // A confirm that arrives with no time passed is answered "too_fast", so each hook in this
        // test moves the clock before it does its work.
        app.fake_clock.advance(1s);
        ASSERT_TRUE(qarn_wallet_lib::commands::vault::vault_lock(app).is_ok());
    };
    app.fake_dialogs.script_confirm(true);
    EXPECT_EQ(kind_of(ask(req("send", "bitcoin", 1))), "vault_locked");
    EXPECT_TRUE(sp::PERMIT_REGISTRY.permits().empty());

    // The hook above locked the vault, so it has to be opened again before the next case.
    unlock_with_random_key();
    app.fake_dialogs.before_answer = [this] {
        app.fake_clock.advance(1s);
        // Revoking the wallet named in the request cancels the confirmation under way, even though
        // there is no granted permit to remove yet.
        sp::revoke_wallet_permits("wallet-1");
    };
    app.fake_dialogs.script_confirm(true);
    EXPECT_EQ(kind_of(ask(req("send", "bitcoin", 1))), "wallet_changed");
    app.fake_dialogs.before_answer = [this] {
        app.fake_clock.advance(1s);
        // Revoking another wallet leaves this confirmation alone. The request also comes before a
        // 10 s decline cooldown could have run out, so "wallet_changed" did not count as a strike.
        sp::revoke_wallet_permits("wallet-2");
    };
    app.fake_dialogs.script_confirm(true);
    EXPECT_EQ(kind_of(ask(req("send", "bitcoin", 1))), "ok");
}

TEST_F(PermitRequestTest, DeclinesEscalateTheCooldownAndAConfirmResetsIt) {
    unlock_with_random_key();
    // Declines once and measures the cooldown that follows. It leaves the clock exactly at the
    // end, so the next call starts with no cooldown but with the strike still counted.
    const auto expect_cooldown = [this](std::chrono::seconds length) {
        app.fake_dialogs.script_confirm(false);
        ASSERT_EQ(kind_of(ask(req("send", "bitcoin", 1))), "declined");
        // Just before the end the request is still cooling down, then it is not.
        app.fake_clock.advance(length - 1ms);
        // Calls the command directly, because ask() would move the clock 3 s and jump past the
        // last millisecond.
        const auto o = cmd::signing_permit_request(app, req("send", "bitcoin", 1));
        EXPECT_EQ(o.value(), (Json{{"kind", "cooling_down"}, {"retry_in_ms", 1}}));
        app.fake_clock.advance(1ms);
    };
    // The cooldown doubles with each decline in a row: 10 s, 20 s, 40 s.
    expect_cooldown(10s);
    expect_cooldown(20s);
    expect_cooldown(40s);
    app.fake_dialogs.script_confirm(true);
    const auto granted = ask(req("send", "bitcoin", 1));
    ASSERT_TRUE(granted.is_ok());
    // Without the release the permit would stay live and the next request would be "busy" instead
    // of reaching the dialog.
    ASSERT_TRUE(cmd::signing_permit_release(app, granted.value()["permit_id"].get<std::string>()).is_ok());
    expect_cooldown(10s);

    // A too-fast answer counts as a strike as well (no time passes before the answer).
    app.fake_dialogs.before_answer = nullptr;
    app.fake_dialogs.script_confirm(true);
    EXPECT_EQ(kind_of(ask(req("send", "bitcoin", 1))), "too_fast");
    // The decline before was the first strike, so this is the second and cools down for 20 s.
    // After 16.999 s a first-strike cooldown of 10 s would be over, so "cooling_down" shows that
    // the strike was counted.
    app.fake_clock.advance(20s - 3s - 1ms);
    EXPECT_EQ(kind_of(cmd::signing_permit_request(app, req("send", "bitcoin", 1))), "cooling_down");
}

TEST_F(PermitRequestTest, OneDialogAtATimeAndTheRateGuard) {
    unlock_with_random_key();
    // The clock is moved here rather than through ask(), so the worker thread does nothing but
    // make the request.
    app.fake_clock.advance(3s);
    auto first =
        std::async(std::launch::async, [this] { return cmd::signing_permit_request(app, req("send", "bitcoin", 1)); });
    // No answer is scripted, so the first request waits in its dialog. The second must not start
    // until that dialog is really up.
    ASSERT_TRUE(qarn_test::wait_until([this] { return app.fake_dialogs.shown_confirms().size() == 1; }));
    // Ethereum is used because a second bitcoin request for this wallet could be refused for a
    // different reason.
    EXPECT_EQ(kind_of(ask(req("send", "ethereum", 1))), "dialog_open");
    app.fake_clock.advance(1s);
    ASSERT_TRUE(app.fake_dialogs.answer_pending(true));
    EXPECT_EQ(kind_of(first.get()), "ok");

    // Another native dialog on screen: refused without showing anything.
    ASSERT_TRUE(cd::take_native_dialog());
    EXPECT_EQ(kind_of(ask(req("send", "ethereum", 1))), "dialog_open");
    cd::give_back_native_dialog();

    // Two requests 1 s apart: the second waits for the rest of the 3 s gap.
    app.fake_dialogs.script_confirm(true);
    ASSERT_EQ(kind_of(ask(req("send", "ethereum", 1))), "ok");
    app.fake_clock.advance(1s);
    // Solana has no live permit here, unlike bitcoin and ethereum, so the rate guard is what
    // answers. ask() would have waited out the gap.
    const auto limited = cmd::signing_permit_request(app, req("send", "solana", 1));
    EXPECT_EQ(limited.value(), (Json{{"kind", "rate_limited"}, {"retry_in_ms", 1000}}));
    // The two dialogs are those of the granted bitcoin and ethereum requests; the three refusals
    // showed none.
    EXPECT_EQ(app.fake_dialogs.shown_confirms().size(), 2u);
}

TEST_F(PermitRequestTest, ResetRevokesEveryPermit) {
    unlock_with_random_key();
    app.fake_dialogs.script_confirm(true);
    ASSERT_TRUE(ask(req("dapp", "ethereum", 1)).is_ok());
    EXPECT_TRUE(cmd::signing_permit_reset(app).is_ok());
    EXPECT_TRUE(sp::PERMIT_REGISTRY.permits().empty());
    // Releasing an id that matches no permit succeeds, so a caller may release a permit that is
    // already gone.
    EXPECT_TRUE(cmd::signing_permit_release(app, "not-an-id").is_ok());
}

// The whole road through the command table, as the page calls it.
TEST_F(PermitRequestTest, ThroughTheCommandTable) {
    stage("mnemonic:wallet-1",
          "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about");
    unlock_with_random_key();
    qarn_test::CommandHarness h(app);
    // The permit command takes one nested "request" object with snake_case keys, while the signer
    // commands below take camelCase keys at the top level.
    const Json request = {{"request",
                           {{"kind", "send"},
                            {"wallet_id", "wallet-1"},
                            {"network", "bitcoin"},
                            {"signatures", 2},
                            {"summary", {"Send 0.001 BTC", "to bc1qxy2kgdygjrsqtzq2n0yrf2493p83kkfjhx0wlh"}}}}};
    app.fake_dialogs.script_confirm(true);
    // The harness does not go through ask(), so the rate guard's gap is passed by hand.
    app.fake_clock.advance(3s);
    const auto granted = h.call("signing_permit_request", request);
    ASSERT_TRUE(granted.ok) << granted.value.dump();
    EXPECT_EQ(granted.value["permit_id"].get<std::string>().size(), 32u);
    EXPECT_EQ(granted.value["expires_in_ms"], 120000);

    const Json sign_args = {{"networkId", "bitcoin"}, {"accountIndex", 0},
                            {"walletId", "wallet-1"}, {"digest", std::vector<int>(32, 7)},
                            {"change", nullptr},      {"index", nullptr}};
    // The permit was granted for 2 signatures and each call uses one, so the third identical call
    // finds no permit.
    for (int i = 0; i < 2; ++i) {
        const auto s = h.call("signer_sign_digest", sign_args);
        ASSERT_TRUE(s.ok) << s.value.dump();
        EXPECT_EQ(s.value["scheme"], "secp256k1_ecdsa");
        EXPECT_EQ(s.value["bytes"].size(), 64u);
    }
    const auto third = h.call("signer_sign_digest", sign_args);
    EXPECT_FALSE(third.ok);
    EXPECT_EQ(third.value, (Json{{"kind", "no_permit"}}));

    app.fake_dialogs.script_confirm(false);
    app.fake_clock.advance(3s);
    Json eth = request;
    eth["request"]["network"] = "ethereum";
    eth["request"]["signatures"] = 1;
    EXPECT_EQ(h.call("signing_permit_request", eth).value, (Json{{"kind", "declined"}}));
    // The clock is not advanced between the two calls, and the answer is the cooldown of the
    // decline, not "rate_limited".
    EXPECT_EQ(h.call("signing_permit_request", eth).value["kind"], "cooling_down");

    EXPECT_TRUE(h.call("signing_permit_reset").ok);
    // Both signatures are spent and the permits have been reset, so this success shows that an
    // ownership proof needs no permit. One entry gives one proof.
    const auto proofs =
        h.call("signer_prove_ownership", {{"walletId", "wallet-1"},
                                          {"pushToken", "tok"},
                                          {"entries", {{{"network_id", "near"}, {"address", "a.near"}}}}});
    ASSERT_TRUE(proofs.ok) << proofs.value.dump();
    EXPECT_EQ(proofs.value.size(), 1u);
}

namespace {

// An application whose clock fails: a failure inside the request, after validation.
class FailingClockApp final : public qarn_wallet_lib::platform::AppHandle {
public:
    // Both clocks throw, so the request fails at its first reading of the time, whichever clock it
    // asks.
    struct BrokenClock final : qarn_wallet_lib::platform::Clock {
        std::chrono::steady_clock::time_point mono_now() const override { throw std::runtime_error("clock gone"); }
        std::chrono::system_clock::time_point wall_now() const override { throw std::runtime_error("clock gone"); }
    };
    // The fixture registered the guard state only in its own app, and this one keeps separate
    // states.
    FailingClockApp() { states().manage<SigningGuardState>(); }
    // Apart from the clock, the main thread check and events, calls go to a complete fake app,
    // which also records any dialog shown.
    qarn_wallet_lib::platform::Runtime& runtime() override { return inner.runtime(); }
    qarn_wallet_lib::platform::Clock& clock() override { return broken; }
    qarn_wallet_lib::platform::DialogPresenter& dialogs() override { return inner.dialogs(); }
    bool on_main_thread() const override { return false; }
    void run_on_main(std::function<void()> fn) override { inner.run_on_main(std::move(fn)); }
    void post_to_main(std::function<void()> fn) override { inner.post_to_main(std::move(fn)); }
    void emit_to(std::string_view, std::string_view, const Json&) override {}
    std::optional<std::filesystem::path> local_data_dir() const override { return inner.local_data_dir(); }
    std::optional<std::filesystem::path> roaming_data_dir() const override { return inner.roaming_data_dir(); }
    std::optional<std::filesystem::path> downloads_dir() const override { return inner.downloads_dir(); }

    qarn_test::FakeApp inner;
    BrokenClock broken;
};

}  // namespace

TEST_F(PermitRequestTest, InternalFailureIsAnErrorNotADecline) {
    unlock_with_random_key();
    FailingClockApp failing;
    const auto o = cmd::signing_permit_request(failing, req("send", "bitcoin", 1));
    ASSERT_FALSE(o.is_ok());
    // The error is a plain string with no "kind", and the exception's own text, "clock gone", does
    // not reach the caller.
    EXPECT_EQ(o.value(), Json("signing permit request failed: internal error"));
    EXPECT_TRUE(failing.inner.fake_dialogs.shown_confirms().empty());
    // The flow's dialog slot was given back: the next request reaches the dialog.
    app.fake_dialogs.script_confirm(false);
    // "declined" can only come from a dialog that was shown; a slot still held would have given
    // "dialog_open".
    EXPECT_EQ(kind_of(ask(req("send", "bitcoin", 1))), "declined");
}
