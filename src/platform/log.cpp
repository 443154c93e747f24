// Minimal logger core: level, line format and test sink. The file target with
// rotation is installed by the logging plugin at start-up.
#include "platform/log.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace qarn_wallet_lib::log {
namespace {
std::atomic<Level> g_level{Level::Info};
std::mutex g_sink_mutex;
std::function<void(Level, std::string_view, std::string_view)> g_test_sink;
}  // namespace

std::string_view level_name(Level level) noexcept {
    switch (level) {
        case Level::Off: return "OFF";
        case Level::Error: return "ERROR";
        case Level::Warn: return "WARN";
        case Level::Info: return "INFO";
        case Level::Debug: return "DEBUG";
        case Level::Trace: return "TRACE";
    }
    return "OFF";
}

Level current_level() noexcept { return g_level.load(std::memory_order_relaxed); }
void set_level(Level level) noexcept { g_level.store(level, std::memory_order_relaxed); }

void set_test_sink(std::function<void(Level, std::string_view, std::string_view)> sink) {
    std::lock_guard lock(g_sink_mutex);
    g_test_sink = std::move(sink);
}

void write(Level level, std::string_view target, std::string_view message) {
    if (level == Level::Off || level > current_level()) return;
    std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm tm{};
    gmtime_r(&t, &tm);
    std::string line = fmt::format("[{:04}-{:02}-{:02}][{:02}:{:02}:{:02}][{}][{}] {}", tm.tm_year + 1900, tm.tm_mon + 1,
                                   tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, target, level_name(level), message);
    std::lock_guard lock(g_sink_mutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    if (g_test_sink) g_test_sink(level, target, message);
}

}  // namespace qarn_wallet_lib::log
