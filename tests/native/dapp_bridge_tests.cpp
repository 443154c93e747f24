// The page bridge intake (order of checks, tokens, hellos, budgets, refusal
// counting, routing, external links), raw params in "dapp:message", and one
// scripted view life through the fake host.
#include "dapp_browser_support.hpp"

#include "ipc.hpp"
#include "support/command_harness.hpp"

#include <atomic>
#include <memory>

using namespace dapp_test;

namespace {

struct DappBridgeTest : DappBrowserTest {
    void SetUp() override {
        publish();
        ASSERT_EQ(err(open()), "ok");
        commit(APP_URL);
        tok = token();
        ASSERT_EQ(tok.size(), 32u);
    }
    std::string post(const std::string& message, const std::string& caller = LABEL) {
        return err(db::dapp_bridge_post(app, caller, message));
    }
    /// As the bridge takes a message: admitted on its raw size first, then read.
    std::string admit_and_post(const std::string& message) {
        if (auto refusal = db::admit_bridge_message(app, LABEL, message.size(), 1'048'576 + 102'400))
            return refusal->dump();
        return post(message);
    }
    std::string rpc(const std::string& params = "[]", const std::string& id = "1",
                    const std::string& method = "eth_call") {
        return R"({"token":")" + tok + R"(","kind":"rpc","id":)" + id + R"(,"method":")" + method + R"(","params":)" +
               params + "}";
    }
    std::string link(const std::string& u) {
        return R"({"token":")" + tok + R"(","kind":"open_external","url":")" + u + "\"}";
    }
    std::uint32_t refusals() { return session().refusal_count; }
    std::size_t deliveries() { return host.scripts(LABEL).size(); }

    std::string tok;
};

}  // namespace

TEST_F(DappBridgeTest, RefusalsFollowTheOrderOfChecks) {
    const std::string mib_padding(1'048'576 - rpc(R"([""])").size(), 'p');
    const std::string exact = rpc("[\"" + mib_padding + "\"]");
    ASSERT_EQ(exact.size(), 1'048'576u);
    const std::string old_token = "0123456789abcdef0123456789abcdef";
    const std::string hello_with_null_token = R"({"kind":"hello","token":null,"pad":")" + std::string(40, 'x') + "\"}";
    const struct {
        std::string message;
        std::string answer;
    } cases[] = {
        {exact, "ok"},
        {exact + " ", R"({"kind":"payload_too_large","size":1048577,"max":1048576})"},
        {"", R"({"kind":"invalid_message","reason":"refused before parsing"})"},
        {"\xEF\xBB\xBF{\"kind\":\"hello\"}", R"({"kind":"invalid_message","reason":"refused before parsing"})"},
        {"[1]", R"({"kind":"invalid_message","reason":"refused before parsing"})"},
        {"{\"token\":", R"({"kind":"invalid_message","reason":"refused before parsing"})"},
        {hello_with_null_token, R"({"kind":"stale_document"})"},
        {R"({"kind":"rpc","id":1,"method":"m","params":[]})", R"({"kind":"stale_document"})"},
        {R"({"token":")" + std::string(32, 'A') + R"(","kind":"rpc","id":1,"method":"m","params":[]})",
         R"({"kind":"stale_document"})"},
        {R"({"token":")" + old_token + R"(","kind":"rpc","id":1,"method":"m","params":[]})",
         R"({"kind":"stale_document"})"},
        {R"({"token":")" + tok + R"(","kind":"hello"})",
         R"({"kind":"invalid_message","reason":"unknown field `token`, there are no fields at line 1 column 60"})"},
        {rpc("[]", "1", "eth-call"),
         R"({"kind":"invalid_message","reason":"rpc method must match ^[A-Za-z0-9_]{1,64}$"})"},
    };
    std::uint32_t counted = 0;
    for (const auto& c : cases) {
        EXPECT_EQ(post(c.message), c.answer) << c.message.substr(0, 80);
        if (c.answer != "ok") ++counted;
    }
    EXPECT_EQ(refusals(), counted);

    // Callers that are not open dApp views: refused and never counted.
    EXPECT_EQ(post(rpc(), "main"), R"({"kind":"not_a_dapp_webview"})");
    EXPECT_EQ(post(rpc(), "dapp-emb-9-9"), R"({"kind":"not_a_dapp_webview"})");
    EXPECT_EQ(refusals(), counted);
    EXPECT_TRUE(log.has(fmt::format("[dapp] `{}` bridge message refused: PayloadTooLarge", LABEL)));
}

TEST_F(DappBridgeTest, TokensBelongToOneDocument) {
    const std::string first = rpc();
    EXPECT_EQ(post(first), "ok");
    commit("https://app.example/next");
    EXPECT_EQ(post(first), R"({"kind":"stale_document"})");
    tok = token();
    EXPECT_EQ(post(rpc()), "ok");
    commit("about:blank");
    EXPECT_EQ(post(rpc()), R"({"kind":"not_committed"})");
    EXPECT_EQ(post(R"({"kind":"hello"})"), "ok");  // null, and nothing delivered
    EXPECT_EQ(deliveries(), 2u);                   // the two commit-time deliveries only
}

TEST_F(DappBridgeTest, HellosDeliverAtMostTwicePerHalfSecond) {
    const std::string hello = R"({"kind":"hello"})";  // 16 bytes
    ASSERT_EQ(hello.size(), 16u);
    const std::string expected = wire::origin_guarded_script("https://app.example", tok);
    EXPECT_EQ(deliveries(), 1u);  // at commit
    EXPECT_EQ(post(hello), "ok");
    EXPECT_EQ(deliveries(), 2u);
    app.fake_clock.advance(std::chrono::milliseconds(100));
    EXPECT_EQ(post(hello), "ok");  // schedules one delivery at 500 ms
    app.fake_clock.advance(std::chrono::milliseconds(100));
    EXPECT_EQ(post(hello), "ok");  // ignored
    EXPECT_EQ(deliveries(), 2u);
    EXPECT_TRUE(session().hello_pending);
    app.fake_clock.advance(std::chrono::milliseconds(300));
    ASSERT_TRUE(qarn_test::wait_until([&] { return deliveries() == 3u; }));
    EXPECT_EQ(host.scripts(LABEL), (std::vector<std::string>{expected, expected, expected}));
    EXPECT_TRUE(qarn_test::wait_until([&] { return !session().hello_pending; }));
    EXPECT_EQ(session().token_delivered_at, app.clock().mono_now());
}

TEST_F(DappBridgeTest, AWaitingTokenDeliveryEndsWhenItsViewCloses) {
    // One waiting delivery per page, as many pages as the test runtime has blocking
    // threads: the clock stands still, so only closing the views can free them.
    constexpr int BLOCKING_THREADS = 4;
    const std::string hello = R"({"kind":"hello"})";
    std::vector<std::string> labels{LABEL};
    for (int i = 2; i <= BLOCKING_THREADS; ++i) {
        labels.push_back(fmt::format("dapp-emb-{}-1700000000000", i));
        ASSERT_EQ(err(open(APP_URL, labels.back())), "ok");
        commit(APP_URL, labels.back());
    }
    for (const auto& label : labels) {
        EXPECT_EQ(post(hello, label), "ok");
        EXPECT_EQ(post(hello, label), "ok");
        EXPECT_EQ(post(hello, label), "ok");  // still the one waiter
        EXPECT_TRUE(session(label).hello_pending);
    }
    for (const auto& label : labels) EXPECT_EQ(err(db::dapp_close_embedded(app, label)), "ok");
    auto ran = std::make_shared<std::atomic<bool>>(false);
    app.runtime().spawn_blocking([ran] { *ran = true; });
    EXPECT_TRUE(qarn_test::wait_until([&] { return ran->load(); }, std::chrono::seconds(3)));
}

TEST_F(DappBridgeTest, BudgetsRateLimitWithoutCounting) {
    for (int i = 0; i < 200; ++i) ASSERT_EQ(admit_and_post(rpc()), "ok") << i;
    EXPECT_EQ(admit_and_post(rpc()), R"({"kind":"rate_limited"})");
    EXPECT_EQ(refusals(), 0u);
    EXPECT_TRUE(log.has(fmt::format("[dapp] `{}` bridge message refused: RateLimited", LABEL)));
    app.fake_clock.advance(std::chrono::milliseconds(10));
    EXPECT_EQ(admit_and_post(rpc()), "ok");
    EXPECT_EQ(named("dapp:message").size(), 201u);

    // Bytes: four mebibyte messages at one instant pass, the fifth waits a quarter second.
    app.fake_clock.advance(std::chrono::seconds(10));
    const std::string mib = rpc("[\"" + std::string(1'048'576 - rpc(R"([""])").size(), 'p') + "\"]");
    for (int i = 0; i < 4; ++i) ASSERT_EQ(admit_and_post(mib), "ok") << i;
    EXPECT_EQ(admit_and_post(mib), R"({"kind":"rate_limited"})");
    app.fake_clock.advance(std::chrono::milliseconds(250));
    EXPECT_EQ(admit_and_post(mib), "ok");
}

// Every message is charged before it is read, so messages that are then refused
// spend the budget too; over the raw cap a message is refused unread and counted.
TEST_F(DappBridgeTest, RefusedMessagesSpendTheBudgetAndOversizeIsRefusedUnread) {
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ(admit_and_post("[" + std::to_string(i) + "]"),
                  R"({"kind":"invalid_message","reason":"refused before parsing"})");
    EXPECT_EQ(refusals(), 200u);
    EXPECT_EQ(admit_and_post(rpc()), R"({"kind":"rate_limited"})");
    EXPECT_EQ(refusals(), 200u);

    const auto over = db::admit_bridge_message(app, LABEL, 1'048'576 + 102'401, 1'048'576 + 102'400);
    ASSERT_TRUE(over.has_value());
    EXPECT_EQ(over->dump(), R"({"kind":"payload_too_large","size":1150977,"max":1150976})");
    EXPECT_EQ(refusals(), 201u);
    // Callers that are not open dApp views are left to the command's own answer.
    EXPECT_FALSE(db::admit_bridge_message(app, "dapp-emb-9-9", 10, 100).has_value());
    EXPECT_FALSE(db::admit_bridge_message(app, "main", 10, 100).has_value());
}

// Through the bridge: an exhausted budget is answered before the message is parsed,
// and an admitted message is read and answered off the interface thread.
TEST_F(DappBridgeTest, TheBridgeChargesBeforeReading) {
    qarn_test::CommandHarness harness(app);
    const auto view = qarn_test::dapp_view(LABEL, APP_URL);
    auto send = [&](const std::string& message) {
        const qarn_test::Json call{{"cmd", "dapp_bridge_post"}, {"args", {{"message", message}}}};
        auto reply = harness.send_raw("5:" + call.dump(), view);
        EXPECT_EQ(reply.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        return qarn_test::Json::parse(reply.get());
    };
    EXPECT_EQ(send(rpc())["ok"], true);
    for (int i = 0; i < 199; ++i) ASSERT_EQ(send("not json")["ok"], false);
    // The 201st message: refused before reading, so even text that is not JSON gets the budget's answer.
    auto raw = harness.send_raw("6:not a message at all", view);
    ASSERT_EQ(raw.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(qarn_test::Json::parse(raw.get())["v"], qarn_test::Json({{"kind", "rate_limited"}}));
}

// A message short enough to sit in the string's own buffer (15 bytes or less)
// leaves no copy in the caller's string once it is handed to a worker.
TEST_F(DappBridgeTest, AShortMessageLeavesNoBytesInTheCallersBuffer) {
    qarn_test::CommandHarness harness(app);
    const qarn_wallet_lib::ipc::ViewInfo view{LABEL, "main", APP_URL};
    for (const std::string text : {"5:{\"a\":1}", "5:0123456789abc"}) {
        SCOPED_TRACE(text);
        std::string raw = text;
        ASSERT_LE(raw.size(), 15u);
        const char* buffer = raw.data();  // the string's own buffer, which stays with `raw`
        auto replied = std::make_shared<std::promise<std::string>>();
        auto answer = replied->get_future();
        app.run_on_main([&] {
            harness.dispatcher().handle_message(view, raw,
                                                [replied](std::string r) { replied->set_value(std::move(r)); });
        });
        ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_EQ(raw.data(), buffer);
        for (std::size_t i = 0; i < 15; ++i) EXPECT_EQ(buffer[i], '\0') << "byte " << i;
    }
}

TEST_F(DappBridgeTest, RequestsAndMetaReachTheMainWindow) {
    const std::string params = R"({"value":1180591620717411303424,"list":[1,[2,{"z":[]}]],"a":1.50})";
    EXPECT_EQ(post(rpc(params, "9007199254740992")), "ok");
    EXPECT_EQ(post(R"({"token":")" + tok +
                   R"(","kind":"meta","title":"  Swap\u202E ","icon":"https://other.example/i.png"})"),
              "ok");
    auto msg = named("dapp:message");
    ASSERT_EQ(msg.size(), 1u);
    ASSERT_TRUE(msg[0].payload_text);
    EXPECT_EQ(
        *msg[0].payload_text,
        fmt::format(
            R"({{"label":"{}","origin":"https://app.example","url":"{}","generation":1,)"
            R"("phishing":{{"bypass":"none","matched":null}},"request":{{"id":9007199254740992,"method":"eth_call","params":{}}}}})",
            LABEL, APP_URL, params));
    auto meta = named("dapp:meta");
    ASSERT_EQ(meta.size(), 1u);
    EXPECT_EQ(meta[0].payload.dump(),
              fmt::format(R"({{"label":"{}","generation":1,"title":"Swap","icon":""}})", LABEL));
}

TEST_F(DappBridgeTest, RawPayloadTextPassesTheEventBridgeUnchanged) {
    qarn_test::CommandHarness harness(app);
    ASSERT_TRUE(harness.call("plugin:event|listen", {{"event", "dapp:message"}, {"handler", 1}}).ok);
    std::vector<std::string> texts;
    harness.dispatcher().set_event_sink([&](std::string_view, std::string text) { texts.push_back(std::move(text)); });
    const std::string payload = R"({"request":{"params":[340282366920938463463374607431768211456,1e400]}})";
    harness.dispatcher().emit_json_to("main", "dapp:message", payload);
    harness.dispatcher().emit_json_to("main", "dapp:meta", payload);  // no listener: nothing
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], R"({"event":"dapp:message","payload":)" + payload + "}");
}

TEST_F(DappBridgeTest, ExternalLinksOnePerTwoSecondsAndJudged) {
    EXPECT_EQ(post(link("https://docs.example/a")), "ok");
    app.fake_clock.advance(std::chrono::seconds(1));
    EXPECT_EQ(post(link("https://docs.example/b")), "ok");
    EXPECT_TRUE(log.has(fmt::format("[dapp] `{}` open_external dropped: one per 2 s", LABEL)));
    app.fake_clock.advance(std::chrono::seconds(1));
    EXPECT_EQ(post(link("https://evil.example/c")), "ok");  // blocked links go out with their verdict
    auto sent = named("dapp:open_external");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(
        sent[0].payload.dump(),
        fmt::format(
            R"({{"label":"{}","generation":1,"origin":"https://app.example","url":"https://docs.example/a","phishing":{{"verdict":"allowed","listVersion":{}}}}})",
            LABEL, list_version));
    EXPECT_EQ(sent[1].payload["phishing"]["verdict"], "blocked");
    EXPECT_EQ(sent[1].payload["phishing"]["host"], "evil.example");
}

TEST_F(DappBridgeTest, ViewOnlyPagesAndUnjudgedLinksAreDropped) {
    // A view-only bypass page: its dropped link still uses the slot.
    const char* other = "dapp-emb-2-1700000000001";
    ASSERT_EQ(err(open("https://evil.example/", other, std::string("evil.example"))), "ok");
    commit("https://evil.example/", other);
    const std::string other_tok = token(other);
    auto other_link = [&](const std::string& u) {
        return R"({"token":")" + other_tok + R"(","kind":"open_external","url":")" + u + "\"}";
    };
    EXPECT_EQ(post(other_link("https://docs.example/"), other), "ok");
    EXPECT_EQ(post(other_link("https://docs.example/"), other), "ok");
    EXPECT_EQ(log.at(Level::Warn).back(),
              fmt::format("[phishing] `{}` open_external dropped: the page is a view-only bypass", other));
    EXPECT_TRUE(
        log.has(fmt::format("[phishing] `{}` open_external dropped again: the page is a view-only bypass", other)));
    EXPECT_TRUE(session(other).open_external_at);
    EXPECT_TRUE(named("dapp:open_external").empty());

    // With no list in force the link is dropped as unjudged.
    qarn_test::FakeApp bare;
    auto& bare_reg = bare.states().manage<ds::DappSessions>();
    bare.states().manage<ph::PhishingState>().set_no_list();
    qarn_test::install_fake_host(bare);
    ASSERT_TRUE(bare_reg.register_session(LABEL));
    {
        std::lock_guard lock(bare_reg.mutex);
        ds::DappSession* s = ds::session_by_label(bare_reg, LABEL);
        s->committed_url = qarn_wallet_lib::net::url::parse(APP_URL);
        s->committed_url_text = APP_URL;
        s->doc_token = *wire::parse_token_hex(tok);
    }
    EXPECT_EQ(err(db::dapp_bridge_post(bare, LABEL, link("https://docs.example/"))), "ok");
    EXPECT_TRUE(log.has(
        fmt::format("[phishing] `{}` open_external dropped: the phishing list could not judge the link", LABEL)));
    EXPECT_TRUE(bare.events().empty());
}

TEST_F(DappBridgeTest, OneViewLifeAsTheMainWindowSeesIt) {
    // SetUp opened and committed the page; the page says hello and sends a request.
    EXPECT_EQ(post(R"({"kind":"hello"})"), "ok");
    EXPECT_EQ(post(rpc(R"({"chainId":"0x1"})")), "ok");
    // The user navigates; the new document commits and loads.
    EXPECT_EQ(err(db::dapp_navigate_embedded(app, LABEL, "https://app.example/pool", std::nullopt)), "ok");
    commit("https://app.example/pool");
    finished("https://app.example/pool");
    EXPECT_EQ(post(rpc()), R"({"kind":"stale_document"})");
    const auto handlers = host.view(LABEL)->spec;
    EXPECT_EQ(err(db::dapp_close_embedded(app, LABEL)), "ok");
    // A straggling load of the closed view changes nothing and sends nothing.
    app.run_on_main([&] { handlers.on_page_load(platform::LoadPhase::Started, "https://app.example/late"); });
    EXPECT_EQ(post(rpc()), R"({"kind":"not_a_dapp_webview"})");

    std::vector<std::string> seen;
    for (const auto& e : app.events()) {
        EXPECT_EQ(e.label, "main");
        seen.push_back(e.event + "@" + std::to_string(e.payload["generation"].get<std::uint64_t>()));
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"dapp:navigated@1", "dapp:load_event@1", "dapp:message@1",
                                              "dapp:navigated@2", "dapp:load_event@2", "dapp:load_event@2"}));
    EXPECT_EQ(app.events()[4].payload["phase"], "started");
    EXPECT_EQ(app.events()[5].payload["phase"], "finished");
    EXPECT_EQ(app.events()[3].payload["url"], "https://app.example/pool");
    EXPECT_EQ(app.events()[2].payload["request"]["params"].dump(), R"({"chainId":"0x1"})");
    EXPECT_TRUE(host.child_labels("main").empty());
    EXPECT_EQ(err(open()), fmt::format(R"({{"kind":"already_open","label":"{}"}})", LABEL));
}
