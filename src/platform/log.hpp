// The process-wide logger. Lines read
//   [YYYY-MM-DD][HH:MM:SS][target][LEVEL] message
// in UTC, to standard output and to the log file. Targets are module paths under
// `qarn_wallet_lib` (for example "qarn_wallet_lib::commands::vault").
// Never pass a secret to these functions.
#pragma once

#include <fmt/format.h>

#include <functional>
#include <string>
#include <string_view>

namespace qarn_wallet_lib::log {

enum class Level { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

/// "OFF", "ERROR", "WARN", "INFO", "DEBUG" or "TRACE".
[[nodiscard]] std::string_view level_name(Level level) noexcept;

/// The level in force; lines above it are dropped.
[[nodiscard]] Level current_level() noexcept;
void set_level(Level level) noexcept;

/// Writes one line if `level` is enabled.
void write(Level level, std::string_view target, std::string_view message);

/// Test hook: every written line (already formatted, without a newline) also goes
/// to `sink`; pass an empty function to remove it.
void set_test_sink(std::function<void(Level, std::string_view target, std::string_view message)> sink);

template <class... A>
void error(std::string_view target, fmt::format_string<A...> f, A&&... a) {
    if (current_level() >= Level::Error) write(Level::Error, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void warn(std::string_view target, fmt::format_string<A...> f, A&&... a) {
    if (current_level() >= Level::Warn) write(Level::Warn, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void info(std::string_view target, fmt::format_string<A...> f, A&&... a) {
    if (current_level() >= Level::Info) write(Level::Info, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void debug(std::string_view target, fmt::format_string<A...> f, A&&... a) {
    if (current_level() >= Level::Debug) write(Level::Debug, target, fmt::format(f, std::forward<A>(a)...));
}

}  // namespace qarn_wallet_lib::log
