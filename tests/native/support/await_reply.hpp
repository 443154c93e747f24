// Waits for the answer of a command body that answers through a Reply.
//
//   auto out = qarn_test::await_reply([&](auto reply) { phishing_check(app, url, reply); });
#pragma once

#include "commands/command.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>

namespace qarn_test {

/// Starts the body with a fresh reply and waits for the reply to be called (a body
/// that has not answered within `limit` fails the test and yields an empty record).
template <class Start>
qarn_wallet_lib::commands::Outcome await_reply(Start&& start,
                                               std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    using qarn_wallet_lib::commands::Outcome;
    auto promise = std::make_shared<std::promise<Outcome>>();
    auto future = promise->get_future();
    start(qarn_wallet_lib::commands::Reply([promise](Outcome o) { promise->set_value(std::move(o)); }));
    if (future.wait_for(limit) != std::future_status::ready) {
        ADD_FAILURE() << "the command did not answer";
        return Outcome::fail(nullptr);
    }
    return future.get();
}

}  // namespace qarn_test
