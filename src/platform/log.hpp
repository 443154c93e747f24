// The process-wide logger. Lines read
//   [YYYY-MM-DD][HH:MM:SS][target][LEVEL] message
// in UTC, to standard output and to the log file. Targets are module paths under
// `qarn_wallet_lib` (for example "qarn_wallet_lib::commands::vault").
// Never pass a secret to these functions.
#pragma once

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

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

/// The level chosen by the `QARN_DEBUG` value at start: Debug only for exactly "1"
/// (`value` null when unset), Info otherwise.
[[nodiscard]] Level level_from_debug_env(const char* value) noexcept;

/// The log file with its rotation. The current file is "<base_name>.log"; when a
/// line would take a non-empty file past `max_bytes`, the file is closed, the
/// oldest moved-aside files are deleted until `keep - 1` remain, and it is moved
/// aside as "<base_name>_YYYY-MM-DD_HH-MM-SS.log" (UTC; an existing file of that
/// name is first moved to the same name plus ".bak"), and a new file is started.
/// The oldest is judged by the stamp in the name; ".bak" files are never counted
/// or deleted. Files are created owner-only (0600).
class RotatingFile {
public:
    struct Options {
        std::filesystem::path dir;
        std::string base_name;
        std::uint64_t max_bytes = 5 * 1024 * 1024;
        std::size_t keep = 3;
        /// Wall clock for the names of moved-aside files; the system clock when empty.
        std::function<std::chrono::system_clock::time_point()> now;
    };
    /// Creates `dir` (with parents) and opens the current file for appending; a file
    /// that already holds `max_bytes` or more is rotated at once. Empty result and
    /// `error` set when the folder or file cannot be made.
    [[nodiscard]] static std::unique_ptr<RotatingFile> open(Options options, std::string& error);
    ~RotatingFile();
    RotatingFile(const RotatingFile&) = delete;
    RotatingFile& operator=(const RotatingFile&) = delete;

    /// Appends `line` and a newline, rotating first when needed. Not thread-safe on
    /// its own: the logger serialises calls.
    void write_line(std::string_view line);
    void flush();
    [[nodiscard]] std::filesystem::path current_path() const;
    /// The moved-aside files (not ".bak"), oldest first.
    [[nodiscard]] std::vector<std::filesystem::path> rotated_files() const;

private:
    explicit RotatingFile(Options options);
    bool open_current(std::string& error);
    void rotate();
    void prune(std::size_t keep_at_most);
    Options m_opt;
    int m_fd = -1;
    std::uint64_t m_size = 0;
};

/// Sends every line also to `file` (after standard output). Replaces an earlier one.
void install_file_target(std::unique_ptr<RotatingFile> file);
/// Removes the file target (tests).
void remove_file_target();
/// Writes out what is buffered, so the lines so far are in the file.
void flush();
/// Formats one line as the logger writes it, for the instant `when` (UTC).
[[nodiscard]] std::string format_line(std::chrono::system_clock::time_point when, Level level, std::string_view target,
                                      std::string_view message);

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
