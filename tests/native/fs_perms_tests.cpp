/*
 * Runs harden_dir on real folders under /tmp and checks both the modes it leaves and the warnings
 * it logs. Each test builds its tree in a TempDir, calls harden_dir inside capture_warnings, then
 * reads the modes back with mode_of. The log sink is global, so it is set just for the span of
 * that one call.
 */
#include "security/fs_perms.hpp"

#include "platform/log.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using qarn_wallet_lib::security::fs_perms::harden_dir;

struct TempDir {
    fs::path path;
    TempDir() {
        char tmpl[] = "/tmp/qarn-fs-XXXXXX";
        path = ::mkdtemp(tmpl);
    }
    ~TempDir() { fs::remove_all(path); }
};

// Uses lstat, so a link passed here would report its own mode and not its target's. The mask keeps
// the nine permission bits and drops the file type.
unsigned mode_of(const fs::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st.st_mode & 0777;
}

std::vector<std::string> capture_warnings(const std::function<void()>& fn) {
    std::vector<std::string> lines;
    qarn_wallet_lib::log::set_test_sink([&](auto, auto, std::string_view m) { lines.emplace_back(m); });
    fn();
    // The sink holds a reference to the local vector, so it has to be cleared before the function
    // returns.
    qarn_wallet_lib::log::set_test_sink({});
    return lines;
}

TEST(FsPermsTest, NarrowsFolderAndRegularFilesButNotSubfoldersOrLinks) {
    TempDir t;
    const fs::path d = t.path / "a" / "data";
    fs::create_directories(d / "sub");
    std::ofstream(d / "qarn.db") << "x";
    std::ofstream(t.path / "outside") << "y";
    // Modes are set explicitly so that the process umask cannot change the starting point.
    fs::permissions(t.path / "outside", fs::perms(0644));
    fs::permissions(d / "qarn.db", fs::perms(0664));
    fs::permissions(d / "sub", fs::perms(0755));
    fs::create_symlink(t.path / "outside", d / "link");
    auto lines = capture_warnings([&] { harden_dir(d); });
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(mode_of(d), 0700u);
    EXPECT_EQ(mode_of(d / "qarn.db"), 0600u);
    EXPECT_EQ(mode_of(d / "sub"), 0755u);
    EXPECT_EQ(mode_of(t.path / "outside"), 0644u);
}

TEST(FsPermsTest, LinkedFolderIsReportedAndLeftAlone) {
    TempDir t;
    fs::create_directory(t.path / "real");
    std::ofstream(t.path / "real" / "f") << "x";
    fs::permissions(t.path / "real", fs::perms(0755));
    fs::permissions(t.path / "real" / "f", fs::perms(0644));
    fs::create_directory_symlink(t.path / "real", t.path / "data");
    auto lines = capture_warnings([&] { harden_dir(t.path / "data"); });
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "[fs] " + (t.path / "data").string() + " is a symlink — not hardening it");
    EXPECT_EQ(mode_of(t.path / "real"), 0755u);
    EXPECT_EQ(mode_of(t.path / "real" / "f"), 0644u);
}

TEST(FsPermsTest, FileInTheWayIsReported) {
    TempDir t;
    std::ofstream(t.path / "data") << "x";
    auto lines = capture_warnings([&] { harden_dir(t.path / "data" / "logs"); });
    ASSERT_EQ(lines.size(), 1u);
    // rfind from position 0 matches a prefix only; the text after the colon is the reason for the
    // failure and is left open.
    EXPECT_EQ(lines[0].rfind("[fs] could not create " + (t.path / "data" / "logs").string() + ": ", 0), 0u);
}

}  // namespace
