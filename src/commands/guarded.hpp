// The last line of defence of a command body: no exception may leave it.
#pragma once

#include "commands/command.hpp"
#include "platform/log.hpp"

#include <exception>
#include <string_view>

namespace qarn_wallet_lib::commands {

/// Runs `body` (which answers an Outcome). An exception that escapes it is logged
/// under `target` as "[<area>] command failed unexpectedly: <what>", and the
/// command answers `fallback()` instead.
template <class Body, class Fallback>
Outcome run_guarded(std::string_view target, std::string_view area, Body&& body, Fallback&& fallback) {
    try {
        return body();
    } catch (const std::exception& e) {
        log::error(target, "[{}] command failed unexpectedly: {}", area, e.what());
    } catch (...) {
        log::error(target, "[{}] command failed unexpectedly", area);
    }
    return fallback();
}

}  // namespace qarn_wallet_lib::commands
