#include "platform/process.hpp"

#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace process = qarn_wallet_lib::platform::process;
namespace fs = std::filesystem;

// Runs `body` in a child process (both settings last for the life of the
// process) and answers its exit code.
template <class F>
int in_child(F body) {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(body());
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

TEST(ProcessTest, CoreDumpsOff) {
    EXPECT_EQ(in_child([] {
                  if (!process::disable_core_dumps()) return 1;
                  if (::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) != 0) return 2;
                  rlimit lim{};
                  if (::getrlimit(RLIMIT_CORE, &lim) != 0 || lim.rlim_cur != 0 || lim.rlim_max != 0) return 3;
                  return 0;
              }),
              0);
}

TEST(ProcessTest, NewFilesAndFoldersAreOwnerOnly) {
    char tmpl[] = "/tmp/qarn-umask-XXXXXX";
    const fs::path dir = ::mkdtemp(tmpl);
    EXPECT_EQ(in_child([&] {
                  ::umask(022);
                  process::make_new_files_private();
                  std::ofstream(dir / "file") << "x";  // created with 0666 before the mask
                  fs::create_directory(dir / "sub");
                  struct stat f {
                  }, d{};
                  if (::stat((dir / "file").c_str(), &f) != 0 || (f.st_mode & 0777) != 0600) return 1;
                  if (::stat((dir / "sub").c_str(), &d) != 0 || (d.st_mode & 0777) != 0700) return 2;
                  return 0;
              }),
              0);
    fs::remove_all(dir);
}

}  // namespace
