// The log line format and the rotating log file.
#include "platform/log.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using namespace qarn_wallet_lib::log;

// A fresh folder for each test, removed with all its contents. Tests declare it before the log
// file, so it is destroyed after it. mkdtemp fills in the name in place and therefore needs a
// writable array.
struct TempDir {
    fs::path path;
    TempDir() {
        char tmpl[] = "/tmp/qarn-log-XXXXXX";
        path = ::mkdtemp(tmpl);
    }
    ~TempDir() { fs::remove_all(path); }
};

std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(LogTest, LineStampsAreUtcWhateverTheZone) {
    const char* old = std::getenv("TZ");
    // Copied before setenv, which may invalidate the pointer that getenv returned.
    std::string saved = old ? old : "";
    ::setenv("TZ", "Asia/Tokyo", 1);
    ::tzset();
    // 2026-12-14 15:39:02 UTC is 00:39 the next day in Tokyo.
    auto when = std::chrono::system_clock::from_time_t(1797262742);
    EXPECT_EQ(format_line(when, Level::Info, "qarn_wallet_lib", "[app] x"),
              "[2026-12-14][15:39:02][qarn_wallet_lib][INFO] [app] x");
    if (old)
        ::setenv("TZ", saved.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

// A clock that moves on one second per reading, so successive rotations get different stamps.
struct Stepper {
    std::chrono::system_clock::time_point t = std::chrono::system_clock::from_time_t(1797262742);
    std::chrono::system_clock::time_point next() {
        t += std::chrono::seconds(1);
        return t;
    }
};

TEST(LogTest, RotationKeepsCurrentAndThreeNewest) {
    TempDir dir;
    Stepper clock;
    std::string error;
    auto f = RotatingFile::open({dir.path / "logs", "Qarn Wallet", 100, 3, [&] { return clock.next(); }}, error);
    ASSERT_TRUE(f) << error;
    const std::string line(39, 'x');  // 40 bytes with the newline: two fit in 100
    // With its letter and newline each line takes 41 bytes: two make 82, and a third would pass
    // 100. Twenty lines thus fill ten files with nine rotations, and nine clock steps from
    // 15:39:02 give the newest stamp, 15:39:11. The current file ends with s and t, the newest
    // rotated one with q and r.
    for (int i = 0; i < 20; ++i) f->write_line(line + char('a' + i));
    auto rotated = f->rotated_files();
    ASSERT_EQ(rotated.size(), 3u);
    // The newest three stamps, and the current file holds the last lines.
    EXPECT_EQ(rotated.back().filename().string(), "Qarn Wallet_2026-12-14_15-39-11.log");
    EXPECT_EQ(read(f->current_path()), std::string(39, 'x') + "s\n" + std::string(39, 'x') + "t\n");
    EXPECT_EQ(read(rotated.back()), std::string(39, 'x') + "q\n" + std::string(39, 'x') + "r\n");
    struct stat st {};
    ASSERT_EQ(::stat(f->current_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(LogTest, NameClashMovesTheOlderFileToBakAndBakIsNeverDeleted) {
    TempDir dir;
    auto fixed = std::chrono::system_clock::from_time_t(1797262742);
    std::string error;
    // Every line is longer than the limit of 10 once its newline is added, so each write after the
    // first rotates, and the fixed clock gives both rotations the same name.
    auto f = RotatingFile::open({dir.path, "Qarn Wallet", 10, 3, [&] { return fixed; }}, error);
    ASSERT_TRUE(f);
    f->write_line("first-line");
    f->write_line("second-line");  // rotates: the first line moves aside
    f->write_line("third-line");   // rotates again under the same stamp
    const fs::path stamped = dir.path / "Qarn Wallet_2026-12-14_15-39-02.log";
    EXPECT_EQ(read(stamped), "second-line\n");
    EXPECT_EQ(read(fs::path(stamped.string() + ".bak")), "first-line\n");
    // The .bak file is not listed as a rotated file, so it does not count towards the three that
    // are kept.
    EXPECT_EQ(f->rotated_files().size(), 1u);
}

TEST(LogTest, FullFileIsRotatedWhenOpenedAndExtraOldFilesGo) {
    TempDir dir;
    for (const char* stamp :
         {"2026-01-01_00-00-00", "2026-01-02_00-00-00", "2026-01-03_00-00-00", "2026-01-04_00-00-00"})
        std::ofstream(dir.path / (std::string("Qarn Wallet_") + stamp + ".log")) << "old";
    // Exactly the limit of 64 bytes, which already counts as full when the file is opened.
    std::ofstream(dir.path / "Qarn Wallet.log") << std::string(64, 'y');
    std::ofstream(dir.path / "Qarn Wallet_notes.log") << "not a rotated name";
    std::string error;
    auto f = RotatingFile::open({dir.path, "Qarn Wallet", 64, 3, {}}, error);
    ASSERT_TRUE(f);
    auto rotated = f->rotated_files();
    ASSERT_EQ(rotated.size(), 3u);
    // Down to two before the full file moves aside: the two oldest went.
    EXPECT_EQ(rotated[0].filename().string(), "Qarn Wallet_2026-01-03_00-00-00.log");
    EXPECT_EQ(rotated[1].filename().string(), "Qarn Wallet_2026-01-04_00-00-00.log");
    EXPECT_EQ(fs::file_size(f->current_path()), 0u);
    // It shares the prefix but has no time stamp, so it is neither counted nor removed.
    EXPECT_TRUE(fs::exists(dir.path / "Qarn Wallet_notes.log"));
}

TEST(LogTest, FileStandingInPlaceOfTheFolderIsAnError) {
    TempDir dir;
    std::ofstream(dir.path / "logs") << "file";
    std::string error;
    EXPECT_FALSE(RotatingFile::open({dir.path / "logs", "Qarn Wallet", 64, 3, {}}, error));
    EXPECT_NE(error.find("could not create"), std::string::npos);
}

TEST(LogTest, LinesReachTheInstalledFileAfterFlush) {
    TempDir dir;
    std::string error;
    auto f = RotatingFile::open({dir.path, "Qarn Wallet", 5 * 1024 * 1024, 3, {}}, error);
    // Taken before the move below, which leaves `f` empty.
    const fs::path current = f->current_path();
    install_file_target(std::move(f));
    info("qarn_wallet_lib", "[app] v{} log level {} (QARN_DEBUG=1 for debug)", "1.0.17", "INFO");
    debug("qarn_wallet_lib", "hidden at info");
    flush();
    // The target is process-wide; without this, later log lines would still go to a file in a
    // folder this test deletes.
    remove_file_target();
    std::string text = read(current);
    // The search begins after the time stamp, which comes from the real clock and changes with
    // each run.
    EXPECT_NE(text.find("][qarn_wallet_lib][INFO] [app] v1.0.17 log level INFO (QARN_DEBUG=1 for debug)\n"),
              std::string::npos);
    EXPECT_EQ(text.find("hidden"), std::string::npos);
}

}  // namespace
