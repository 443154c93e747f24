// Runs named commands with JSON arguments through the same dispatch code as the
// page bridge (size cap, parse, permission list, command table or plugin), without
// a display. Every command area can test its commands end to end at this level.
//
//   qarn_test::FakeApp app;
//   qarn_test::CommandHarness harness(app);
//   auto r = harness.call("vault_status");
//   EXPECT_TRUE(r.ok);
#pragma once

#include "ipc.hpp"
#include "support/fake_app.hpp"

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace qarn_test {

using Json = qarn_wallet_lib::commands::Json;

/// The page's view of one answer: the promise resolved (ok) or rejected, with its value.
struct CallResult {
    bool ok = false;
    Json value;
};

/// The calling web view. Defaults to the main view on the application's own page.
struct CallerView {
    std::string label = "main";
    std::string url = "app://localhost/index.html";
};

/// A dApp view on an https page.
[[nodiscard]] CallerView dapp_view(std::string label = "dapp-emb-1-1700000000000",
                                   std::string url = "https://app.example.org/swap");

class CommandHarness {
public:
    explicit CommandHarness(FakeApp& app);

    /// Sends one call and waits for its answer (at most `timeout`; a missing answer fails the test).
    CallResult call(std::string_view command, const Json& args = Json::object(), const CallerView& view = {},
                    std::chrono::milliseconds timeout = std::chrono::seconds(10));
    /// Sends one call and returns at once; the future carries the answer.
    std::future<CallResult> call_async(std::string_view command, const Json& args = Json::object(),
                                       const CallerView& view = {});
    /// Sends a raw bridge message ("<id>:<json>") and returns the raw reply text.
    std::future<std::string> send_raw(std::string raw, const CallerView& view = {});

    /// Events delivered to views, in order: {label, event text}.
    struct Delivered {
        std::string label;
        Json message;  ///< {"event": ..., "payload": ...}
    };
    [[nodiscard]] std::vector<Delivered> delivered() const;

    qarn_wallet_lib::ipc::Dispatcher& dispatcher() { return m_dispatcher; }

private:
    FakeApp& m_app;
    qarn_wallet_lib::ipc::Dispatcher m_dispatcher;
    std::uint64_t m_next_id = 1;
    std::mutex m_id_mutex;
    mutable std::mutex m_events_mutex;
    std::vector<Delivered> m_delivered;
};

}  // namespace qarn_test
