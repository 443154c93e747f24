/*
 * Drives the command dispatcher from a test: a call is packed as "<id>:<json>" text, handed over
 * on the emulated main thread, and its reply text is parsed back into ok and value. call and
 * call_async both take a fresh id under a lock and go through send_raw; call waits with a limit,
 * while call_async leaves the parsing to the returned future. Events sent to views are parsed and
 * collected in arrival order under a second lock.
 */
#include "support/command_harness.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace qarn_test {

CallerView dapp_view(std::string label, std::string url) { return CallerView{std::move(label), std::move(url)}; }

CommandHarness::CommandHarness(FakeApp& app) : m_app(app), m_dispatcher(app, {"app://localhost"}) {
    m_dispatcher.set_event_sink([this](std::string_view label, std::string text) {
        std::lock_guard lock(m_events_mutex);
        m_delivered.push_back({std::string(label), Json::parse(text)});
    });
}

std::future<std::string> CommandHarness::send_raw(std::string raw, const CallerView& view) {
    auto promise = std::make_shared<std::promise<std::string>>();
    auto future = promise->get_future();
    qarn_wallet_lib::ipc::ViewInfo info{view.label, "main", view.url};
    // The bridge calls the dispatcher on the main thread; so does the harness.
    m_app.run_on_main([&] {
        // run_on_main returns only after this has run, so info and raw can be captured by
        // reference. The reply may come later, hence the promise shared with the callback.
        m_dispatcher.handle_message(info, raw, [promise](std::string reply) { promise->set_value(std::move(reply)); });
    });
    return future;
}

std::future<CallResult> CommandHarness::call_async(std::string_view command, const Json& args, const CallerView& view) {
    std::uint64_t id;
    {
        std::lock_guard lock(m_id_mutex);
        id = m_next_id++;
    }
    Json message = Json::object();
    message["cmd"] = command;
    message["args"] = args;
    auto raw = send_raw(std::to_string(id) + ":" + message.dump(), view);
    // Deferred work runs in the thread that calls get(), so wait_for on this future reports
    // deferred until then and sets no time limit.
    return std::async(std::launch::deferred, [raw = std::move(raw), id]() mutable {
        Json reply = Json::parse(raw.get());
        EXPECT_EQ(reply.at("id").get<std::uint64_t>(), id);
        return CallResult{reply.at("ok").get<bool>(), reply.at("v")};
    });
}

CallResult CommandHarness::call(std::string_view command, const Json& args, const CallerView& view,
                                std::chrono::milliseconds timeout) {
    std::uint64_t id;
    {
        std::lock_guard lock(m_id_mutex);
        id = m_next_id++;
    }
    Json message = Json::object();
    message["cmd"] = command;
    message["args"] = args;
    auto raw = send_raw(std::to_string(id) + ":" + message.dump(), view);
    if (raw.wait_for(timeout) != std::future_status::ready) {
        ADD_FAILURE() << "no answer to " << command << " within " << timeout.count() << " ms";
        return CallResult{false, Json("no answer")};
    }
    Json reply = Json::parse(raw.get());
    EXPECT_EQ(reply.at("id").get<std::uint64_t>(), id);
    return CallResult{reply.at("ok").get<bool>(), reply.at("v")};
}

std::vector<CommandHarness::Delivered> CommandHarness::delivered() const {
    std::lock_guard lock(m_events_mutex);
    return m_delivered;
}

}  // namespace qarn_test
