#include "command_table.hpp"
#include "commands/args.hpp"
#include "commands/security_runtime.hpp"
#include "commands/storage.hpp"
#include "security/storage/database.hpp"
#include "ipc.hpp"
#include "support/command_harness.hpp"
#include "support/fake_app.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using qarn_test::CallResult;
using qarn_test::CommandHarness;
using qarn_test::FakeApp;
using qarn_wallet_lib::Invocation;
using qarn_wallet_lib::Resolver;
using Json = qarn_wallet_lib::commands::Json;
namespace args = qarn_wallet_lib::commands::args;

bool is_arg_error(const CallResult& r) {
    return !r.ok && r.value.is_string() && r.value.get<std::string>().rfind("invalid args `", 0) == 0;
}

TEST(CommandTableTest, NamesAreMatchedByteForByte) {
    FakeApp app;
    struct C {
        const char* name;
        bool found;
    };
    for (const C& c : {C{"vault_lock", true}, C{"Vault_lock", false}, C{"vault_lock ", false}, C{"vault_loc", false},
                       C{"e2e_ping", false}, C{"storage_schedule_browser_data_reset", true},
                       C{"storage_schedule_browser_data_reset_", false}, C{"", false}}) {
        bool answered = false;
        Invocation inv;
        inv.command = c.name;
        inv.arguments = Json::object();
        inv.webview_label = "main";
        std::promise<void> done;
        inv.resolver = Resolver([&](bool, Json) {
            answered = true;
            done.set_value();
        });
        bool handled = qarn_wallet_lib::invoke_handler(app, inv);
        EXPECT_EQ(handled, c.found) << c.name;
        if (handled) {
            done.get_future().wait();
            EXPECT_TRUE(answered);
        } else {
            // An unknown name leaves the invocation to the caller, unanswered.
            EXPECT_FALSE(inv.resolver.answered()) << c.name;
            EXPECT_EQ(inv.command, c.name);
        }
    }
    EXPECT_EQ(qarn_wallet_lib::command_names().size(), 59u);
}

TEST(CommandTableTest, ModesOfTheSynchronousCommands) {
    using qarn_wallet_lib::CommandMode;
    std::size_t sync = 0;
    for (auto name : qarn_wallet_lib::command_names()) {
        if (qarn_wallet_lib::command_mode(name) == CommandMode::Sync) ++sync;
    }
    EXPECT_EQ(sync, 4u);
    for (const char* name : {"storage_schedule_browser_data_reset", "storage_last_browser_data_reset",
                             "secure_key_dev_keyring_file", "dapp_reconcile"}) {
        EXPECT_EQ(qarn_wallet_lib::command_mode(name), CommandMode::Sync) << name;
    }
}

TEST(CommandTableTest, RefusalsAndUnknownNamesFromThePage) {
    FakeApp app;
    CommandHarness h(app);
    struct C {
        const char* name;
        const char* text;
    };
    for (const C& c :
         {C{"e2e_ping", "Command e2e_ping not found"}, C{"dev_log_append", "Command dev_log_append not found"},
          C{"Vault_lock", "Command Vault_lock not allowed by ACL"},
          C{"vault_status_", "Command vault_status_ not allowed by ACL"},
          C{"dapp_bridge_post", "Command dapp_bridge_post not allowed by ACL"},
          C{"plugin:notification|notify", "Command plugin:notification|notify not found"}}) {
        CallResult r = h.call(c.name);
        EXPECT_FALSE(r.ok) << c.name;
        EXPECT_EQ(r.value, Json(c.text)) << c.name;
    }
    // A dApp view is refused every application command, and the main view on a remote page too.
    CallResult r = h.call("storage_get", {{"key", "k"}}, qarn_test::dapp_view());
    EXPECT_EQ(r.value, Json("Command storage_get not allowed by ACL"));
    r = h.call("vault_status", Json::object(), {"main", "https://evil.example/"});
    EXPECT_EQ(r.value, Json("Command vault_status not allowed by ACL"));
}

TEST(CommandTableTest, ArgumentErrorsFromThePage) {
    FakeApp app;
    CommandHarness h(app);
    struct C {
        const char* command;
        Json args;
        const char* key;    // the argument the error must name
        const char* exact;  // the whole text, when it is fixed
    };
    const std::vector<C> cases = {
        {"storage_get", Json::object(), "key",
         "invalid args `key` for command `storage_get`: command storage_get missing required key key"},
        {"storage_get", Json::array(), "key",
         "invalid args `key` for command `storage_get`: command storage_get missing required key key"},
        {"storage_init", Json::object(), "passphrase",
         "invalid args `passphrase` for command `storage_init`: command storage_init missing required key passphrase"},
        {"storage_get", {{"key", nullptr}}, "key", nullptr},
        {"signer_get_public_key",
         {{"networkId", "bitcoin"}, {"accountIndex", -1}, {"walletId", "wallet-1"}},
         "accountIndex",
         nullptr},
        {"signer_get_public_key",
         {{"networkId", "bitcoin"}, {"accountIndex", 4294967296ULL}, {"walletId", "wallet-1"}},
         "accountIndex",
         nullptr},
        {"signer_get_public_key",
         {{"networkId", "bitcoin"}, {"accountIndex", 0}, {"walletId", "wallet-1"}, {"change", "0"}},
         "change",
         nullptr},
        {"dapp_post_message",
         {{"label", "dapp-emb-1-2"}, {"generation", 1.5}, {"messageJson", "{}"}},
         "generation",
         nullptr},
        {"onboarding_generate_mnemonic", {{"wordCount", 300}, {"walletId", "wallet-1"}}, "wordCount", nullptr},
        {"signer_sign_digest",
         {{"networkId", "ethereum"}, {"accountIndex", 0}, {"walletId", "wallet-1"}, {"digest", {1, 2, 256}}},
         "digest",
         nullptr},
        {"signing_permit_request",
         {{"request", {{"kind", "send"}, {"wallet_id", "wallet-1"}, {"network", "bitcoin"}, {"signatures", 1}}}},
         "request",
         nullptr},
        {"signing_permit_request",
         {{"request",
           {{"kind", "send"},
            {"wallet_id", "wallet-1"},
            {"network", "bitcoin"},
            {"signatures", 1},
            {"summary", Json::array()},
            {"expires_in_ms", 1}}}},
         "request",
         nullptr},
        {"proxy_fetch",
         {{"req", {{"url", "https://a.example/"}, {"method", "GET"}, {"headers", {{"x", 1}}}}}},
         "req",
         nullptr},
        {"signer_prove_ownership",
         {{"walletId", "wallet-1"}, {"pushToken", "t"}, {"entries", {{{"network_id", "bitcoin"}}}}},
         "entries",
         nullptr},
        // The first failing argument in declared order wins.
        {"vault_change_pin", {{"newPin", 5}}, "currentPin", nullptr},
    };
    for (const C& c : cases) {
        CallResult r = h.call(c.command, c.args);
        ASSERT_TRUE(is_arg_error(r)) << c.command << " " << c.args.dump() << " -> " << r.value.dump();
        std::string text = r.value.get<std::string>();
        std::string prefix = std::string("invalid args `") + c.key + "` for command `" + c.command + "`: ";
        EXPECT_EQ(text.rfind(prefix, 0), 0u) << text;
        if (c.exact != nullptr) {
            EXPECT_EQ(text, c.exact);
        }
    }
}

TEST(CommandTableTest, ArgumentErrorsNeverEchoTheValue) {
    FakeApp app;
    CommandHarness h(app);
    CallResult r = h.call("vault_unlock", {{"pin", 482913}});
    ASSERT_TRUE(is_arg_error(r));
    EXPECT_EQ(r.value.get<std::string>().find("482913"), std::string::npos);
    r = h.call("onboarding_import_mnemonic", {{"words", {"abandon", 7, "zoo"}}, {"walletId", "wallet-1"}});
    ASSERT_TRUE(is_arg_error(r));
    EXPECT_EQ(r.value.get<std::string>().find("abandon"), std::string::npos);
}

TEST(CommandTableTest, AcceptedArgumentsReachTheBody) {
    FakeApp app;
    CommandHarness h(app);
    const std::vector<std::pair<const char*, Json>> cases = {
        // Optional counts: null and absent alike.
        {"signer_get_public_key", {{"networkId", "bitcoin"}, {"accountIndex", 0}, {"walletId", "wallet-1"}}},
        {"signer_get_public_key",
         {{"networkId", "bitcoin"},
          {"accountIndex", 4294967295ULL},
          {"walletId", "wallet-1"},
          {"change", nullptr},
          {"index", nullptr}}},
        {"dapp_resize_embedded", {{"label", "dapp-emb-1-2"}, {"x", 0}, {"y", -5}, {"width", 300}, {"height", 200.5}}},
        {"dapp_navigate_embedded", {{"label", "dapp-emb-1-2"}, {"url", "https://a.example/"}}},
        {"proxy_fetch",
         {{"req",
           {{"url", "https://127.0.0.1/"},
            {"method", "GET"},
            {"headers", Json::object()},
            {"body", nullptr},
            {"timeout_ms", nullptr},
            {"extra", true}}}}},
        // Commands without arguments ignore what they are given.
        {"vault_status", {{"junk", {1, 2, 3}}}},
    };
    for (const auto& [command, a] : cases) {
        CallResult r = h.call(command, a);
        EXPECT_FALSE(is_arg_error(r)) << command << " " << a.dump() << " -> " << r.value.dump();
    }
}

TEST(CommandTableTest, ReadersTakeValuesAsTheirTypes) {
    Json a = {{"w", 300},         {"f", -2.5}, {"c", nullptr},
              {"b", true},        {"n", 255},  {"big", 18446744073709551615ULL},
              {"bytes", {0, 255}}};
    args::Args r("cmd", a);
    EXPECT_EQ(r.coordinate("w").value(), 300.0);
    EXPECT_EQ(r.coordinate("f").value(), -2.5);
    EXPECT_FALSE(r.opt_u32("c").value().has_value());
    EXPECT_FALSE(r.opt_u32("absent").value().has_value());
    EXPECT_FALSE(r.opt_text("absent").value().has_value());
    EXPECT_TRUE(r.boolean("b").value());
    EXPECT_EQ(r.byte("n").value(), 255);
    EXPECT_EQ(r.u64("big").value(), 18446744073709551615ULL);
    EXPECT_EQ(r.bytes("bytes").value(), (std::vector<std::uint8_t>{0, 255}));
    EXPECT_FALSE(r.u32("big").ok());
    EXPECT_FALSE(r.u64("f").ok());
    EXPECT_FALSE(r.boolean("n").ok());

    Json none = Json::object();
    args::Args bytes_call("export_save_file", none, /*bytes_payload=*/true);
    EXPECT_EQ(bytes_call.text("suggestedName").error().text,
              "invalid args `suggestedName` for command `export_save_file`: command export_save_file expected a value "
              "for key suggestedName but the IPC call used a bytes payload");
}

TEST(CommandTableTest, SecretReadersWipeTheParsedCopy) {
    Json a = {{"pin", "123456"}, {"words", {"abandon", "ability"}}};
    args::Args r("cmd", a);
    auto pin = r.secret("pin");
    ASSERT_TRUE(pin.ok());
    EXPECT_EQ(pin.value().view(), "123456");
    EXPECT_EQ(a["pin"].get<std::string>(), "");
    auto words = r.secret_texts("words");
    ASSERT_TRUE(words.ok());
    ASSERT_EQ(words.value().size(), 2u);
    EXPECT_EQ(words.value()[1].view(), "ability");
    EXPECT_EQ(a["words"][0].get<std::string>(), "");
}

TEST(CommandTableTest, RecordsAreReadWithTheirFieldNames) {
    Json a = {{"request",
               {{"kind", "send"},
                {"wallet_id", "wallet-1"},
                {"network", "bitcoin"},
                {"signatures", 2},
                {"summary", {"Send 1 BTC", "to bc1q"}}}},
              {"req",
               {{"url", "https://a.example/"},
                {"method", "POST"},
                {"headers", {{"b", "2"}, {"a", "1"}}},
                {"body", "x"},
                {"timeout_ms", 1500}}}};
    args::Args r("cmd", a);
    auto permit = r.permit_request("request");
    ASSERT_TRUE(permit.ok());
    EXPECT_EQ(permit.value().signatures, 2u);
    EXPECT_EQ(permit.value().summary.size(), 2u);
    auto req = r.proxy_fetch_request("req");
    ASSERT_TRUE(req.ok());
    ASSERT_EQ(req.value().headers.size(), 2u);
    EXPECT_EQ(req.value().headers[0].first, "b");  // the page's order is kept
    EXPECT_EQ(req.value().body, "x");
    EXPECT_EQ(req.value().timeout_ms, 1500u);
}

TEST(CommandTableTest, SynchronousCommandsAnswerInline) {
    FakeApp app;
    CommandHarness h(app);
    CallResult r = h.call("storage_schedule_browser_data_reset");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.value, Json(false));
    r = h.call("dapp_reconcile", {{"label", "dapp-emb-9-9"}});
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.value.is_null());
}

TEST(CommandTableTest, OverlappingCallsAllAnswer) {
    FakeApp app;
    CommandHarness h(app);
    // Two overlapping vault_status calls both answer (whatever the credential store says).
    auto first = h.call_async("vault_status");
    auto second = h.call_async("vault_status");
    std::vector<std::future<CallResult>> calls;
    for (int i = 0; i < 1000; ++i) calls.push_back(h.call_async("security_debugger_present"));
    for (auto& f : calls) {
        CallResult r = f.get();
        EXPECT_TRUE(r.ok && r.value.is_boolean());
    }
    EXPECT_FALSE(is_arg_error(first.get()));
    EXPECT_FALSE(is_arg_error(second.get()));
}

TEST(CommandTableTest, DatabaseCallsQueueOffTheWorkers) {
    FakeApp app;
    auto& db = app.states().manage<qarn_wallet_lib::security::storage::database::DbState>();
    CommandHarness h(app);
    const auto message = [](std::size_t id, std::string_view cmd, const Json& args) {
        return std::to_string(id) + ":" + Json{{"cmd", cmd}, {"args", args}}.dump();
    };
    std::vector<std::future<std::string>> queued;
    {
        // The database's lock is busy (a write waiting for the disk): more calls wait
        // for it than there are workers, and every other command still answers.
        qarn_wallet_lib::security::storage::database::DbState::Locked busy(db);
        for (std::size_t i = 0; i < app.runtime().worker_count() + 4; ++i) {
            queued.push_back(h.send_raw(message(i + 1, i % 2 == 0 ? "storage_get" : "storage_set",
                                                {{"key", "k" + std::to_string(i)}, {"value", "v"}})));
        }
        auto other = h.send_raw(message(100, "security_debugger_present", Json::object()));
        ASSERT_EQ(other.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        EXPECT_TRUE(Json::parse(other.get())["ok"].get<bool>());
        EXPECT_EQ(queued.front().wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    }
    for (auto& f : queued) EXPECT_EQ(Json::parse(f.get())["v"]["kind"], "not_initialized");
}

TEST(RuntimeTest, TasksInOrderRunOneAtATimeAndSurviveAThrow) {
    FakeApp app;
    std::mutex m;
    std::vector<int> ran;
    int running = 0, most = 0;
    std::promise<void> done;
    for (int i = 0; i < 50; ++i) {
        app.runtime().spawn_in_order([&, i] {
            {
                std::lock_guard l(m);
                most = std::max(most, ++running);
                ran.push_back(i);
            }
            std::this_thread::yield();
            {
                std::lock_guard l(m);
                --running;
            }
            if (i == 10) throw std::runtime_error("one task fails");
            if (i == 49) done.set_value();
        });
    }
    ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    std::lock_guard l(m);
    EXPECT_EQ(most, 1);
    ASSERT_EQ(ran.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(ran[i], i);
}

TEST(CommandTableTest, MessageCapsAndMalformedMessages) {
    FakeApp app;
    CommandHarness h(app);
    auto reply = [&](std::string raw, qarn_test::CallerView view = {}) {
        return Json::parse(h.send_raw(std::move(raw), view).get());
    };
    // A dApp view's message over its cap is refused before it is parsed.
    std::string big =
        "7:{\"cmd\":\"dapp_bridge_post\",\"args\":{\"message\":\"" + std::string(2 * 1024 * 1024, 'a') + "\"}}";
    Json r = reply(big, qarn_test::dapp_view());
    EXPECT_EQ(r["id"], 7);
    EXPECT_FALSE(r["ok"].get<bool>());
    EXPECT_NE(r["v"].get<std::string>().find("exceeds the limit"), std::string::npos);
    // The same size passes the main view's cap (and then meets the list).
    r = reply(big);
    EXPECT_EQ(r["v"], Json("Command dapp_bridge_post not allowed by ACL"));

    EXPECT_EQ(reply("8:{not json")["v"], Json("IPC message is not a JSON object"));
    EXPECT_EQ(reply("9:{\"args\":{}}")["v"], Json("IPC message names no command"));
    EXPECT_EQ(reply("no id")["id"], Json(nullptr));
    std::string deep =
        "10:{\"cmd\":\"vault_status\",\"args\":{\"x\":" + std::string(200, '[') + std::string(200, ']') + "}}";
    EXPECT_EQ(reply(deep)["v"], Json("IPC message nested too deeply"));
}

TEST(CommandTableTest, PlainCallsReadAsTheGeneralParserReadsThem) {
    // The bodies the page sends most (a plain name, no arguments) skip the general
    // parser; near misses must still get the general parser's reading or refusal.
    struct C {
        std::string body;
        std::string command;
        Json args;
        std::string refusal;  // when not empty: the reading is refused with this text
    };
    const std::vector<C> cases = {
        {R"({"cmd":"vault_status"})", "vault_status", Json::object(), ""},
        {R"({"cmd":"plugin:event|listen","args":{}})", "plugin:event|listen", Json::object(), ""},
        {R"({"cmd":"a-b_C9"})", "a-b_C9", Json::object(), ""},
        // Near misses, read by the general parser.
        {R"({"cmd":"vault_status","args":{"x":1}})", "vault_status", Json{{"x", 1}}, ""},
        {R"({"cmd":"vault_status","args":{},"args":{"x":2}})", "vault_status", Json{{"x", 2}}, ""},
        {R"({"cmd":"vault_status","cmd":"storage_get"})", "storage_get", Json::object(), ""},
        {R"({"cmd":"vault\u005fstatus"})", "vault_status", Json::object(), ""},
        {R"({"cmd":"vault status"})", "vault status", Json::object(), ""},
        {R"({"cmd":""})", "", Json::object(), ""},
        {R"( {"cmd":"vault_status"} )", "vault_status", Json::object(), ""},
        {R"({"cmd":"vault_status"}})", "", {}, "IPC message is not a JSON object"},
        {R"({"cmd":"vault_status")", "", {}, "IPC message is not a JSON object"},
        {R"({"cmd":"vault_status"})" + std::string(1, '\0'), "", {}, "IPC message is not a JSON object"},
        {R"({"cmd":"vault_status","args":{}}x)", "", {}, "IPC message is not a JSON object"},
        {R"({"cmd":"vault_status","args":[]})", "vault_status", Json::array(), ""},
    };
    for (const C& c : cases) {
        std::string raw = "4:" + c.body;
        auto read = qarn_wallet_lib::ipc::read_message("main", raw);
        EXPECT_EQ(raw.find_first_not_of('\0'), std::string::npos) << c.body;  // wiped either way
        if (c.refusal.empty()) {
            auto* call = std::get_if<qarn_wallet_lib::ipc::CallMessage>(&read);
            ASSERT_NE(call, nullptr) << c.body;
            EXPECT_EQ(call->id, "4");
            EXPECT_EQ(call->command, c.command) << c.body;
            EXPECT_EQ(call->arguments, c.args) << c.body;
            EXPECT_TRUE(call->duplicates.empty()) << c.body;
        } else {
            auto* text = std::get_if<std::string>(&read);
            ASSERT_NE(text, nullptr) << c.body;
            EXPECT_EQ(Json::parse(*text)["v"], Json(c.refusal)) << c.body;
        }
    }
}

TEST(CommandTableTest, ReplyTextsSplitBackIntoOutcomeAndValue) {
    using qarn_wallet_lib::ipc::reply_text;
    using qarn_wallet_lib::ipc::split_reply;
    for (const Json& value :
         {Json(nullptr), Json("a,\"ok\":false,\"v\":}"), Json{{"b", 1}, {"a", {1, "}"}}}, Json(7)}) {
        for (const char* id : {"1", "9007199254740991", "null"}) {
            for (bool ok : {true, false}) {
                const std::string text = reply_text(id, ok, value);
                const auto parts = split_reply(text);
                ASSERT_TRUE(parts.has_value()) << text;
                EXPECT_EQ(parts->ok, ok) << text;
                EXPECT_EQ(std::string(parts->value), value.dump()) << text;
            }
        }
    }
    for (std::string_view other :
         {"", "{}", "null", R"({"id":1})", R"({"id":1,"ok":true})", R"({"id":1,"ok":true,"v":})",
          R"({"id":1,"ok":maybe,"v":1})", R"({"id":1,"ok":true,"v":1)", R"([1,"ok":true,"v":1})"}) {
        EXPECT_FALSE(split_reply(other).has_value()) << other;
    }
}

TEST(CommandTableTest, CallIdsAreTakenOnlyInThePageForm) {
    FakeApp app;
    CommandHarness h(app);
    const std::string body = R"({"cmd":"e2e_ping","args":{}})";
    struct C {
        const char* id;
        Json expected;  // the reply's id; null when the id is refused
    };
    for (const C& c :
         {C{"1", 1}, C{"42", 42}, C{"9007199254740991", 9007199254740991ULL}, C{"01", nullptr}, C{"0", nullptr},
          C{"007", nullptr}, C{"9007199254740992", nullptr}, C{"9999999999999999", nullptr},
          C{"12345678901234567", nullptr}, C{"-1", nullptr}, C{"1e3", nullptr}, C{"", nullptr}}) {
        const std::string text = h.send_raw(std::string(c.id) + ":" + body).get();
        // Every reply is JSON, whatever the id was.
        const Json reply = Json::parse(text);
        EXPECT_EQ(reply["id"], c.expected) << c.id;
        EXPECT_FALSE(reply["ok"].get<bool>());
        EXPECT_EQ(reply["v"],
                  c.expected.is_null() ? Json("malformed bridge message") : Json("Command e2e_ping not found"))
            << c.id;
    }
}

TEST(CommandTableTest, NestingLimitCountsEveryContainer) {
    FakeApp app;
    CommandHarness h(app);
    // The message object is level 1, so `args` holding n more levels makes n + 1.
    auto nested = [](std::size_t levels, std::string_view innermost) {
        return std::string(levels, '[') + std::string(innermost) + std::string(levels, ']');
    };
    for (std::string_view innermost : {"", "1", "\"x\"", "null"}) {
        for (std::size_t total : {64u, 65u}) {
            const std::string raw = "5:{\"cmd\":\"e2e_ping\",\"args\":{\"x\":" + nested(total - 2, innermost) + "}}";
            const Json reply = Json::parse(h.send_raw(raw).get());
            EXPECT_EQ(reply["v"],
                      total == 64 ? Json("Command e2e_ping not found") : Json("IPC message nested too deeply"))
                << total << " levels around `" << innermost << "`";
        }
    }
}

TEST(CommandTableTest, MessagesWithANulByteOrAByteOrderMarkAreRefused) {
    FakeApp app;
    CommandHarness h(app);
    const std::string body = R"({"cmd":"e2e_ping","args":{}})";
    for (const std::string& raw :
         {"3:" + body + std::string(1, '\0') + "junk", "3:" + body + std::string(1, '\0'), "3:\xEF\xBB\xBF" + body,
          "3:{\"cmd\":\"e2e_ping\"," + std::string(1, '\0') + "\"args\":{}}"}) {
        const Json reply = Json::parse(h.send_raw(raw).get());
        EXPECT_EQ(reply["id"], 3);
        EXPECT_EQ(reply["v"], Json("IPC message is not a JSON object"));
    }
    EXPECT_EQ(Json::parse(h.send_raw("3:" + body + " \n").get())["v"], Json("Command e2e_ping not found"));
}

TEST(CommandTableTest, EventsReachOnlyRegisteredListeners) {
    FakeApp app;
    CommandHarness h(app);
    auto& d = h.dispatcher();
    d.emit_to("main", "dapp:navigated", {{"label", "x"}});
    EXPECT_TRUE(h.delivered().empty());

    CallResult r = h.call("plugin:event|listen", {{"event", "dapp:navigated"}, {"handler", 4}});
    ASSERT_TRUE(r.ok) << r.value.dump();
    EXPECT_EQ(r.value, Json(4));
    d.emit_to("main", "dapp:navigated", {{"label", "x"}});
    d.emit_to("main", "dapp:meta", {{"label", "x"}});
    d.emit_to("dapp-emb-1-2", "dapp:navigated", nullptr);
    auto got = h.delivered();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].label, "main");
    EXPECT_EQ(got[0].message.dump(), R"({"event":"dapp:navigated","payload":{"label":"x"}})");

    // The page's own emit reaches its listeners too.
    EXPECT_TRUE(h.call("plugin:event|emit", {{"event", "dapp:navigated"}, {"payload", 1}}).ok);
    EXPECT_EQ(h.delivered().size(), 2u);

    EXPECT_TRUE(h.call("plugin:event|unlisten", {{"event", "dapp:navigated"}, {"eventId", 4}}).ok);
    d.emit_to("main", "dapp:navigated", nullptr);
    EXPECT_EQ(h.delivered().size(), 2u);

    // A new document forgets the old one's listeners.
    EXPECT_TRUE(h.call("plugin:event|listen", {{"event", "single-instance"}, {"handler", 5}}).ok);
    d.forget_view("main");
    EXPECT_FALSE(d.has_listener("main", "single-instance"));

    // dApp views may not listen at all, and bad names are refused.
    r = h.call("plugin:event|listen", {{"event", "dapp:message"}, {"handler", 1}}, qarn_test::dapp_view());
    EXPECT_EQ(r.value, Json("Command plugin:event|listen not allowed by ACL"));
    r = h.call("plugin:event|listen", {{"event", "bad name!"}, {"handler", 1}});
    EXPECT_FALSE(r.ok);
}

TEST(CommandTableTest, PluginCommandsGetTheirGrantsAndAnswerOnce) {
    FakeApp app;
    CommandHarness h(app);
    std::optional<std::uint64_t> scope_key;
    std::string seen_label;
    qarn_wallet_lib::ipc::register_plugin_command("plugin:opener|open_url", [&](qarn_wallet_lib::ipc::PluginCall& c) {
        seen_label = std::string(c.webview_label);
        if (!c.permission.grants.empty()) scope_key = c.permission.grants.front()->scope_key;
        c.resolver.resolve(c.arguments.value("url", ""));
        c.resolver.resolve("a second answer is ignored");
    });
    CallResult r = h.call("plugin:opener|open_url", {{"url", "https://example.org/"}});
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.value, Json("https://example.org/"));
    EXPECT_EQ(seen_label, "main");
    EXPECT_EQ(scope_key, 1u);
    // Registered or not, a dApp view never reaches it.
    r = h.call("plugin:opener|open_url", {{"url", "https://example.org/"}}, qarn_test::dapp_view());
    EXPECT_EQ(r.value, Json("Command plugin:opener|open_url not allowed by ACL"));
}

TEST(CommandTableTest, ApplicationFacts) {
    FakeApp app;
    CommandHarness h(app);
    EXPECT_EQ(h.call("plugin:app|name").value, Json("Qarn Wallet"));
    EXPECT_EQ(h.call("plugin:app|identifier").value, Json("com.qarn.wallet"));
    EXPECT_EQ(h.call("plugin:app|version").value, Json(QARN_VERSION));
}

TEST(CommandTableTest, AntiTamperProbes) {
    namespace sr = qarn_wallet_lib::commands::security_runtime;
    EXPECT_EQ(sr::tracer_pid("Name:\tx\nTracerPid:\t0\nUid:\t0\n"), 0u);
    EXPECT_EQ(sr::tracer_pid("TracerPid:\t4242\n"), 4242u);
    EXPECT_FALSE(sr::tracer_pid("Name:\tx\n").has_value());
    EXPECT_FALSE(sr::tracer_pid("TracerPid:\tabc\n").has_value());

    FakeApp app;
    CommandHarness h(app);
    CallResult present = h.call("security_debugger_present");
    ASSERT_TRUE(present.ok);
    EXPECT_TRUE(present.value.is_boolean());
    CallResult hash = h.call("security_exe_hash");
    ASSERT_TRUE(hash.ok);
    ASSERT_EQ(hash.value.get<std::string>().size(), 64u);
    EXPECT_EQ(hash.value.get<std::string>(), sr::sha256_file_hex("/proc/self/exe"));
}

TEST(CommandTableTest, FileHashMatchesAKnownAnswer) {
    namespace sr = qarn_wallet_lib::commands::security_runtime;
    FakeApp app;
    auto path = app.root() / "abc.txt";
    {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs("abc", f);
        std::fclose(f);
    }
    EXPECT_EQ(sr::sha256_file_hex(path), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_FALSE(sr::sha256_file_hex(app.root() / "missing").has_value());
}

}  // namespace
