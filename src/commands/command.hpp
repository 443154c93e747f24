// The shape every command body answers in, shared by the command table and all
// command areas.
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <utility>

namespace qarn_wallet_lib::commands {

/// JSON that keeps members in insertion order: answers and error records are
/// written in their documented member order ("kind" first).
using Json = nlohmann::ordered_json;

/// The result of one command body.
///
/// On success `value()` is the answer (null for a unit result). On failure it is
/// the command's error value: a command error record (an object whose first
/// member is "kind"), the externally tagged error of `proxy_fetch`, or a plain
/// string where a command answers failures as text. The table answers the page
/// with it exactly once: resolve on success, reject on failure.
class Outcome {
public:
    [[nodiscard]] static Outcome ok(Json value = nullptr) { return Outcome(true, std::move(value)); }
    [[nodiscard]] static Outcome fail(Json error) { return Outcome(false, std::move(error)); }

    [[nodiscard]] bool is_ok() const noexcept { return m_ok; }
    [[nodiscard]] const Json& value() const noexcept { return m_value; }
    [[nodiscard]] Json take() && { return std::move(m_value); }

private:
    Outcome(bool ok, Json value) : m_ok(ok), m_value(std::move(value)) {}
    bool m_ok;
    Json m_value;
};

/// The answer channel of a command whose body answers after it returns (it waits on
/// the network or on another event without holding a thread). Called exactly once,
/// from any thread.
using Reply = std::function<void(Outcome)>;

}  // namespace qarn_wallet_lib::commands
