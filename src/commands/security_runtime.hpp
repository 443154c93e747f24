// Runtime security commands: the screen-capture shield and the two anti-tamper probes.
// Each function is one command body: it never throws, and answers its result or
// its error value through the returned Outcome.
#pragma once

#include "commands/command.hpp"
#include "platform/app.hpp"

namespace qarn_wallet_lib::commands::security_runtime {

/// Shields the main window from screen capture, or lifts the shield; a failure answers plain text.
[[nodiscard]] Outcome screen_shield_set(platform::AppHandle& app, bool enabled);
/// Whether a debugger (any tracer) is attached to this process: true or false.
[[nodiscard]] Outcome security_debugger_present(platform::AppHandle& app);
/// The SHA-256 of the running executable as 64 lower-case hex digits.
[[nodiscard]] Outcome security_exe_hash(platform::AppHandle& app);

}  // namespace qarn_wallet_lib::commands::security_runtime
