// The logger: level, line format, standard output, the rotating log file and a
// test sink.
#include "platform/log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

namespace qarn_wallet_lib::log {
namespace {
std::atomic<Level> g_level{Level::Info};
// Guards g_test_sink and g_file, and keeps one line's output to all targets together. It is not
// recursive and the sink runs while it is held, so a sink must not log or call flush.
std::mutex g_sink_mutex;
std::function<void(Level, std::string_view, std::string_view)> g_test_sink;
std::unique_ptr<RotatingFile> g_file;

// gmtime_r fills a local struct, so threads formatting lines at the same moment share no buffer.
std::tm utc(std::chrono::system_clock::time_point when) {
    std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm tm{};
    gmtime_r(&t, &tm);
    return tm;
}

/// True for "<base>_YYYY-MM-DD_HH-MM-SS.log".
bool is_rotated_name(std::string_view name, std::string_view base) {
    static constexpr std::string_view SHAPE = "dddd-dd-dd_dd-dd-dd";
    // With base "app" the length must be 3 + 1 + 19 + 4 = 27. Checking it first keeps the later
    // index and substr calls in range, and already rules out names with ".bak" appended.
    if (name.size() != base.size() + 1 + SHAPE.size() + 4) return false;
    if (name.substr(0, base.size()) != base || name[base.size()] != '_') return false;
    if (name.substr(name.size() - 4) != ".log") return false;
    std::string_view stamp = name.substr(base.size() + 1, SHAPE.size());
    for (std::size_t i = 0; i < SHAPE.size(); ++i) {
        bool digit = stamp[i] >= '0' && stamp[i] <= '9';
        // Rejects a non-digit in a 'd' position as well as a digit where a separator belongs; the
        // next check then demands the right separator.
        if ((SHAPE[i] == 'd') != digit) return false;
        if (SHAPE[i] != 'd' && stamp[i] != SHAPE[i]) return false;
    }
    return true;
}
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

// Relaxed order is enough because the level protects no other data.
Level current_level() noexcept { return g_level.load(std::memory_order_relaxed); }
void set_level(Level level) noexcept { g_level.store(level, std::memory_order_relaxed); }

Level level_from_debug_env(const char* value) noexcept {
    return value != nullptr && std::strcmp(value, "1") == 0 ? Level::Debug : Level::Info;
}

void set_test_sink(std::function<void(Level, std::string_view, std::string_view)> sink) {
    std::lock_guard lock(g_sink_mutex);
    g_test_sink = std::move(sink);
}

std::string format_line(std::chrono::system_clock::time_point when, Level level, std::string_view target,
                        std::string_view message) {
    std::tm tm = utc(when);
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 print as 2024-01.
    return fmt::format("[{:04}-{:02}-{:02}][{:02}:{:02}:{:02}][{}][{}] {}", tm.tm_year + 1900, tm.tm_mon + 1,
                       tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, target, level_name(level), message);
}

void write(Level level, std::string_view target, std::string_view message) {
    // A higher number is more verbose: at Info (3), Debug (4) is dropped and Warn (2) passes. Off
    // is 0 and would pass the comparison, hence its own test.
    if (level == Level::Off || level > current_level()) return;
    // Formatting happens before the lock is taken, so lines from two threads can appear slightly
    // out of time order.
    std::string line = format_line(std::chrono::system_clock::now(), level, target, message);
    std::lock_guard lock(g_sink_mutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    if (g_file) g_file->write_line(line);
    if (g_test_sink) g_test_sink(level, target, message);
}

void install_file_target(std::unique_ptr<RotatingFile> file) {
    std::lock_guard lock(g_sink_mutex);
    // The replaced file is closed under the lock, so no write can still be using it.
    g_file = std::move(file);
}

void remove_file_target() {
    std::lock_guard lock(g_sink_mutex);
    g_file.reset();
}

void flush() {
    std::lock_guard lock(g_sink_mutex);
    std::fflush(stdout);
    if (g_file) g_file->flush();
}

// ---- RotatingFile

RotatingFile::RotatingFile(Options options) : m_opt(std::move(options)) {
    if (!m_opt.now) m_opt.now = [] { return std::chrono::system_clock::now(); };
    // At least 1, because rotate computes keep - 1 on an unsigned value and 0 would wrap round to
    // a huge count.
    if (m_opt.keep == 0) m_opt.keep = 1;
}

RotatingFile::~RotatingFile() {
    if (m_fd >= 0) ::close(m_fd);
}

std::unique_ptr<RotatingFile> RotatingFile::open(Options options, std::string& error) {
    std::unique_ptr<RotatingFile> f(new RotatingFile(std::move(options)));
    std::error_code ec;
    std::filesystem::create_directories(f->m_opt.dir, ec);
    if (ec) {
        error = "could not create " + f->m_opt.dir.string() + ": " + ec.message();
        return nullptr;
    }
    if (!f->open_current(error)) return nullptr;
    // A full file left by an earlier run is moved aside before the first line. rotate returns no
    // error, so the descriptor is checked afterwards.
    if (f->m_size >= f->m_opt.max_bytes) {
        f->rotate();
        f->prune(f->m_opt.keep);
        if (f->m_fd < 0) {
            error = "could not reopen the log file after rotation";
            return nullptr;
        }
    }
    return f;
}

std::filesystem::path RotatingFile::current_path() const { return m_opt.dir / (m_opt.base_name + ".log"); }

bool RotatingFile::open_current(std::string& error) {
    const auto path = current_path();
    // O_CLOEXEC keeps the descriptor from leaking into a program started by exec, and O_NOFOLLOW
    // refuses a symbolic link in place of the log file. The mode applies only when the file is
    // created.
    m_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (m_fd < 0) {
        error = "could not open " + path.string() + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    // Bytes from earlier runs count towards max_bytes.
    m_size = ::fstat(m_fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    return true;
}

std::vector<std::filesystem::path> RotatingFile::rotated_files() const {
    std::vector<std::filesystem::path> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(m_opt.dir, ec)) {
        std::string name = e.path().filename().string();
        if (is_rotated_name(name, m_opt.base_name)) out.push_back(e.path());
    }
    // The stamp is fixed-width, so the names sort by time.
    std::sort(out.begin(), out.end());
    return out;
}

void RotatingFile::prune(std::size_t keep_at_most) {
    auto files = rotated_files();
    std::error_code ec;
    // Deletes from the oldest end. With 5 files and a limit of 2, indexes 0, 1 and 2 go; a file
    // that cannot be removed is skipped and still counted.
    for (std::size_t i = 0; files.size() - i > keep_at_most; ++i) std::filesystem::remove(files[i], ec);
}

void RotatingFile::rotate() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    // Leaves room for the file about to be moved aside: with keep at 3, two older ones stay and
    // this becomes the third.
    prune(m_opt.keep - 1);
    std::tm tm = utc(m_opt.now());
    std::string name = fmt::format("{}_{:04}-{:02}-{:02}_{:02}-{:02}-{:02}.log", m_opt.base_name, tm.tm_year + 1900,
                                   tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    const auto target = m_opt.dir / name;
    std::error_code ec;
    // rename would silently replace an existing target, which happens when two rotations fall in
    // the same second. symlink_status also notices a dangling link.
    if (std::filesystem::symlink_status(target, ec).type() != std::filesystem::file_type::not_found)
        std::filesystem::rename(target, m_opt.dir / (name + ".bak"), ec);
    std::filesystem::rename(current_path(), target, ec);
    std::string error;
    // If the move failed, this reopens the same file and appends to it. If opening fails, m_fd
    // stays -1 and write_line drops the line.
    open_current(error);
}

void RotatingFile::write_line(std::string_view line) {
    const std::uint64_t len = line.size() + 1;
    // The extra byte is the newline. With a limit of 100 and 90 bytes present, a 9-character line
    // still fits and a 10-character one rotates. An empty file is never rotated, so an oversized
    // line is written whole.
    if (m_size > 0 && m_size + len > m_opt.max_bytes) rotate();
    if (m_fd < 0) return;
    std::string buf(line);
    buf.push_back('\n');
    const char* p = buf.data();
    std::size_t left = buf.size();
    while (left > 0) {
        // write may accept only part of the buffer, so the loop advances by what was taken and
        // m_size counts just those bytes. An interrupted call is retried; another error abandons
        // the rest of the line.
        ssize_t n = ::write(m_fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
        m_size += static_cast<std::uint64_t>(n);
    }
}

void RotatingFile::flush() {
    // write_line keeps no buffer of its own, so all that remains is asking the kernel to put the
    // data on disk.
    if (m_fd >= 0) ::fsync(m_fd);
}

}  // namespace qarn_wallet_lib::log
