// Runtime security commands: the screen-capture shield and the two anti-tamper probes.
// Each function is one command body: it never throws, and answers its result or
// its error value through the returned Outcome.
#pragma once

#include "commands/command.hpp"
#include "platform/app.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qarn_wallet_lib::commands::security_runtime {

/// Shields the main window from screen capture, or lifts the shield.
/// Returns: null when lifting it (nothing is ever shielded here).
/// Refuses (plain text, not a record): "screen_shield: main window not found", and
///   always when asked to shield, since this platform offers no capture protection.
/// Never: reports protection it cannot give.
[[nodiscard]] Outcome screen_shield_set(platform::AppHandle& app, bool enabled);
/// Whether a debugger (any tracer) is attached to this process: true or false.
/// Refuses: unavailable {message} when /proc/self/status cannot be read.
[[nodiscard]] Outcome security_debugger_present(platform::AppHandle& app);
/// The SHA-256 of the running executable as 64 lower-case hex digits, read off
/// the command workers. Refuses: unavailable {message} when it cannot be read.
[[nodiscard]] Outcome security_exe_hash(platform::AppHandle& app);

/// The tracer's process id from the text of /proc/<pid>/status (0: none), or none
/// when the text has no well-formed "TracerPid:" line.
[[nodiscard]] std::optional<unsigned long> tracer_pid(std::string_view status_text);
/// The SHA-256 of a file's contents as lower-case hex, or none when it cannot be read.
[[nodiscard]] std::optional<std::string> sha256_file_hex(const std::filesystem::path& path);

}  // namespace qarn_wallet_lib::commands::security_runtime
