// The dApp session registry, host messages into pages and the events to the main window.
#include "commands/dapp_browser.hpp"
#include "security/dapp/session.hpp"
#include "security/dapp/events.hpp"
#include "support/fake_app.hpp"
#include "support/fake_webview_host.hpp"

#include "platform/log.hpp"

#include <gtest/gtest.h>

using namespace qarn_wallet_lib::security::dapp::session;
namespace db = qarn_wallet_lib::commands::dapp_browser;
namespace ev = qarn_wallet_lib::security::dapp::events;
namespace phishing = qarn_wallet_lib::security::phishing;
namespace url = qarn_wallet_lib::net::url;
using qarn_wallet_lib::commands::Json;
using qarn_wallet_lib::security::dapp::error::DappError;

namespace {

constexpr const char* LABEL = "dapp-emb-3-1700000000000";
const qarn_wallet_lib::commands::dapp_wire::DocToken TOKEN{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
const std::string TOKEN_HEX = "000102030405060708090a0b0c0d0e0f";

struct DappSessionTest : ::testing::Test {
    qarn_test::FakeApp app;
    DappSessions& reg = app.states().manage<DappSessions>();
    qarn_test::FakeWebViewHost& host = qarn_test::install_fake_host(app);

    /// An open view whose session committed `u` at `generation`.
    void open_committed(const std::string& u, std::uint64_t generation) {
        ASSERT_TRUE(reg.register_session(LABEL));
        qarn_wallet_lib::platform::ChildViewSpec spec;
        spec.label = LABEL;
        spec.url = u;
        ASSERT_FALSE(host.create_child("main", std::move(spec)));
        std::lock_guard lock(reg.mutex);
        DappSession* s = session_by_label(reg, LABEL);
        s->generation = generation;
        auto parsed = url::parse(u);
        s->committed_url_text = parsed->href();
        if (parsed->scheme() == "https") {
            s->committed_url = parsed;
            s->doc_token = TOKEN;
        }
    }
    std::vector<qarn_test::EmittedEvent> events_named(std::string_view name) {
        std::vector<qarn_test::EmittedEvent> out;
        for (auto& e : app.events())
            if (e.event == name) out.push_back(e);
        return out;
    }
};

}  // namespace

TEST(DappSessionLabels, Grammar) {
    const std::pair<const char*, bool> cases[] = {
        {"dapp-emb-1-1", true},
        {"dapp-emb-1234567890-1234567890123456", true},
        {"dapp-emb--1", false},
        {"dapp-emb-12345678901-1", false},
        {"dapp-emb-1-12345678901234567", false},
        {"dapp-emb-1-2-3", false},
        {"Dapp-emb-1-1", false},
        {"dapp-emb-1-1 ", false},
        {"dapp-emb-1-", false},
        {"dapp-emb-1", false},
        {"main", false},
    };
    for (auto [text, ok] : cases) EXPECT_EQ(parse_dapp_label(text).has_value(), ok) << text;
}

TEST_F(DappSessionTest, LabelsAreNeverReused) {
    EXPECT_TRUE(reg.register_session(LABEL));
    EXPECT_FALSE(reg.register_session(LABEL));
    reg.retire_session(LABEL);
    EXPECT_FALSE(reg.register_session(LABEL));
    // Retiring a label without a session leaves it registrable.
    reg.retire_session("dapp-emb-4-1");
    EXPECT_TRUE(reg.register_session("dapp-emb-4-1"));

    for (const char* text : {"dapp-emb-1", "dapp-emb-9-9", "dapp-emb-3-1700000000000"}) {
        auto known = known_dapp_label(app, text);
        ASSERT_TRUE(std::holds_alternative<DappError>(known)) << text;
        EXPECT_EQ(std::get<DappError>(known), DappError::not_found(text));
    }
    EXPECT_EQ(std::get<std::string>(known_dapp_label(app, "dapp-emb-4-1")), "dapp-emb-4-1");
}

TEST_F(DappSessionTest, GenerationSaturatesAndSnapshotsFollowTheCommittedHost) {
    DappSession s;
    s.generation = MAX_GENERATION;
    s.bump_generation();
    EXPECT_EQ(s.generation, MAX_GENERATION);

    // about:blank: no origin and no bypass, whatever bypasses exist.
    s.bypasses["app.example"] = PhishingBypass{"app.example", BypassScope::Full};
    s.committed_url_text = "about:blank";
    SessionSnapshot blank = session_snapshot(s);
    EXPECT_FALSE(blank.origin);
    EXPECT_EQ(blank.phishing, PagePhishing{});
    EXPECT_EQ(blank.url, "about:blank");

    s.committed_url = url::parse("https://APP.example./x");
    SessionSnapshot snap = session_snapshot(s);
    EXPECT_EQ(snap.origin, "https://app.example.");
    EXPECT_EQ(snap.phishing, (PagePhishing{BypassScope::Full, "app.example"}));

    open_committed("https://app.example/", 1);
    reg.record_bypass(LABEL, "app.example", PhishingBypass{"app.examp1e", BypassScope::ViewOnly});
    EXPECT_EQ(reg.find_bypass(LABEL, *url::parse("https://app.example/other")),
              (PhishingBypass{"app.examp1e", BypassScope::ViewOnly}));
    EXPECT_FALSE(reg.find_bypass(LABEL, *url::parse("about:blank")));
    EXPECT_EQ(reg.snapshot_by_label(LABEL)->phishing.scope, BypassScope::ViewOnly);
}

TEST_F(DappSessionTest, HostMessagesAreGuardedByGenerationAndSize) {
    open_committed("https://app.example/", 7);
    auto fail_json = [&](std::string label, std::uint64_t gen, std::string msg) {
        auto r = db::dapp_post_message(app, std::move(label), gen, std::move(msg));
        return r.is_ok() ? std::string("ok") : r.value().dump();
    };
    EXPECT_EQ(fail_json(LABEL, 6, "{}"), R"({"kind":"stale_generation","current":7,"given":6})");
    EXPECT_EQ(fail_json("dapp-emb-3", 7, "{}"), R"({"kind":"not_found","label":"dapp-emb-3"})");
    EXPECT_EQ(fail_json(LABEL, 7, std::string(100'001, 'x')),
              R"({"kind":"payload_too_large","size":100001,"max":100000})");
    EXPECT_EQ(fail_json(LABEL, 7, std::string(100'000, 'x')), "ok");
    EXPECT_EQ(fail_json(LABEL, 7, "not json"), "ok");
    const auto scripts = host.scripts(LABEL);
    ASSERT_EQ(scripts.size(), 2u);
    EXPECT_EQ(scripts[1],
              "if(window.location.origin==='https://app.example'&&typeof window.__qarnOnHostMessage==='function'){"
              "window.__qarnOnHostMessage('" +
                  TOKEN_HEX + "','not json')}");

    host.fail_next = "view destroyed";
    EXPECT_EQ(fail_json(LABEL, 7, "{}"), R"({"kind":"framework","message":"view destroyed"})");
    host.drop(LABEL);
    EXPECT_EQ(fail_json(LABEL, 7, "{}"), std::string(R"({"kind":"not_found","label":")") + LABEL + "\"}");
    host.main_window = false;
    EXPECT_EQ(fail_json(LABEL, 7, "{}"), R"({"kind":"not_found","label":"main"})");
}

TEST_F(DappSessionTest, HostMessageToABlankPageIsNotCommitted) {
    open_committed("about:blank", 7);
    auto r = db::dapp_post_message(app, LABEL, 6, "{}");
    EXPECT_EQ(r.value().dump(), R"({"kind":"not_committed"})");
    EXPECT_TRUE(host.scripts(LABEL).empty());
}

TEST_F(DappSessionTest, EventPayloads) {
    open_committed("https://app.example/p", 4);
    SessionSnapshot snap = *reg.snapshot_by_label(LABEL);
    ev::emit_message(app, LABEL, snap, 9007199254740992u, "eth_call",
                     R"({"b":[1,[2,{"c":[]}]],"a":18446744073709551615})");
    ev::emit_meta(app, LABEL, 4, "Title", "");
    snap.address_bar = AddressBar::Demoted;
    ev::emit_navigated(app, LABEL, snap);
    SessionSnapshot blank;
    blank.generation = 5;
    ev::emit_navigated(app, LABEL, blank);
    ev::emit_blocked(
        app, LABEL, 5, "https://bad.example/",
        phishing::make_hit("bad.example", phishing::MatchKind::Blocklist, "bad.example", phishing::ListSource::Qarn),
        42, ev::BlockStage::ListUpdate);

    auto all = app.events();
    ASSERT_EQ(all.size(), 5u);
    for (auto& e : all) EXPECT_EQ(e.label, "main");
    EXPECT_EQ(all[0].payload.dump(),
              std::string(R"({"label":")") + LABEL +
                  R"(","origin":"https://app.example","url":"https://app.example/p","generation":4,)"
                  R"("phishing":{"bypass":"none","matched":null},"request":{"id":9007199254740992,"method":"eth_call",)"
                  R"("params":{"b":[1,[2,{"c":[]}]],"a":18446744073709551615}}})");
    EXPECT_EQ(all[1].payload["icon"], "");
    EXPECT_EQ(all[2].payload.dump(),
              std::string(R"({"label":")") + LABEL +
                  R"(","origin":"https://app.example","url":null,"generation":4,"unverified":true,)"
                  R"("bar":"unverified","phishing":{"bypass":"none","matched":null}})");
    EXPECT_EQ(all[3].payload["origin"], nullptr);
    EXPECT_EQ(all[3].payload["phishing"].dump(), R"({"bypass":"none","matched":null})");
    EXPECT_EQ(all[4].payload.dump(),
              std::string(R"({"label":")") + LABEL +
                  R"(","generation":5,"url":"https://bad.example/","host":"bad.example","kind":"blocklist",)"
                  R"("matched":"bad.example","source":"qarn","listVersion":42,"stage":"list_update","frame":"main"})");
}

TEST_F(DappSessionTest, LoadEventsOnlyForOpenSessions) {
    open_committed("https://app.example/", 2);
    ev::emit_load_event(app, LABEL, "started");
    reg.retire_session(LABEL);
    ev::emit_load_event(app, LABEL, "finished");
    auto loads = events_named("dapp:load_event");
    ASSERT_EQ(loads.size(), 1u);
    EXPECT_EQ(loads[0].payload.dump(), std::string(R"({"label":")") + LABEL + R"(","phase":"started","generation":2})");
}

TEST_F(DappSessionTest, BridgeBudgets) {
    ASSERT_TRUE(reg.register_session(LABEL));
    const Instant t0 = app.clock().mono_now();
    for (int i = 0; i < 200; ++i) ASSERT_TRUE(take_bridge_budget(reg, LABEL, 10, t0)) << i;
    EXPECT_FALSE(take_bridge_budget(reg, LABEL, 10, t0));
    EXPECT_TRUE(take_bridge_budget(reg, LABEL, 10, t0 + std::chrono::milliseconds(10)));
    EXPECT_FALSE(take_bridge_budget(reg, "dapp-emb-8-8", 1, t0));

    // Bytes: four 1 MiB messages at one instant, the fifth only 250 ms later.
    ASSERT_TRUE(reg.register_session("dapp-emb-5-5"));
    constexpr std::uint64_t MIB = 1'048'576;
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(take_bridge_budget(reg, "dapp-emb-5-5", MIB, t0)) << i;
    EXPECT_FALSE(take_bridge_budget(reg, "dapp-emb-5-5", MIB, t0));
    EXPECT_TRUE(take_bridge_budget(reg, "dapp-emb-5-5", MIB, t0 + std::chrono::milliseconds(250)));

    // A refill across a huge gap stays at capacity; a clock going back refills nothing.
    TokenBucket b = TokenBucket::full(200, 100);
    b.level = 0;
    b.refilled_at = t0;
    EXPECT_TRUE(bucket_take(b, 200, t0 + std::chrono::hours(24 * 365 * 100)));
    EXPECT_EQ(b.level, b.capacity);
    b.level = 0;
    EXPECT_FALSE(bucket_take(b, 1, t0));
    EXPECT_EQ(*b.refilled_at, t0 + std::chrono::hours(24 * 365 * 100));
}

TEST_F(DappSessionTest, RefusalWindowWarnsOncePerMinute) {
    namespace log = qarn_wallet_lib::log;
    ASSERT_TRUE(reg.register_session(LABEL));
    std::vector<std::string> warns;
    std::vector<std::string> debugs;
    log::set_level(log::Level::Debug);
    log::set_test_sink([&](log::Level level, std::string_view, std::string_view line) {
        (level == log::Level::Warn ? warns : debugs).emplace_back(line);
    });
    const Instant t0 = app.clock().mono_now();
    for (int i = 0; i < 52; ++i)
        (void)db::count_refusal(app, LABEL, t0 + std::chrono::seconds(i / 2), DappError::stale_document());
    EXPECT_EQ(warns.size(), 1u);
    (void)db::count_refusal(app, LABEL, t0 + std::chrono::seconds(60), DappError::invalid_message("x\ny"));
    {
        std::lock_guard lock(reg.mutex);
        EXPECT_EQ(session_by_label(reg, LABEL)->refusal_count, 1u);
    }
    log::set_test_sink({});
    log::set_level(log::Level::Info);
    ASSERT_EQ(warns.size(), 1u);
    EXPECT_NE(warns[0].find(std::string("[dapp] `") + LABEL + "`: over 50 refused bridge messages in a minute"),
              std::string::npos);
    ASSERT_EQ(debugs.size(), 53u);
    EXPECT_NE(debugs.back().find("bridge message refused: InvalidMessage { reason: \"x\\ny\" }"), std::string::npos)
        << debugs.back();
}

TEST_F(DappSessionTest, OpenExternalSlotOnePerTwoSeconds) {
    open_committed("https://app.example/", 3);
    const Instant t0 = app.clock().mono_now();
    EXPECT_TRUE(open_external_slot(reg, LABEL, 3, t0));
    EXPECT_FALSE(open_external_slot(reg, LABEL, 3, t0 + std::chrono::seconds(1)));
    EXPECT_FALSE(open_external_slot(reg, LABEL, 2, t0 + std::chrono::seconds(2)));
    EXPECT_TRUE(open_external_slot(reg, LABEL, 3, t0 + std::chrono::seconds(2)));
    EXPECT_FALSE(open_external_slot(reg, "dapp-emb-8-8", 0, t0));
}
