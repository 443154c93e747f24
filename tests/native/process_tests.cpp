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

// The wallet page's lower script tiers: added to the environment (unless the
// user set them), and taken out again once its web process has started; each
// case runs in a child, since both steps act once for the life of a process.
struct TierCase {
    const char* name;
    const char* preset_dfg;   // JSC_useDFGJIT before start-up, or none
    bool added_after;         // another variable was added after start-up
    const char* dfg_between;  // what the wallet's web process would see
    const char* ftl_between;
    const char* dfg_after;  // what every later web process sees
    const char* ftl_after;
};

const char* env_or_none(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr ? v : "(none)";
}

TEST(ProcessTest, OwnPageScriptTiers) {
    const TierCase cases[] = {
        {"fresh environment", nullptr, false, "0", "0", "(none)", "(none)"},
        {"the user's own setting is kept", "1", false, "1", "0", "1", "(none)"},
        {"a later variable moves them off the end", nullptr, true, "0", "0", "1", "1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(in_child([&] {
                      ::unsetenv("JSC_useDFGJIT");
                      ::unsetenv("JSC_useFTLJIT");
                      ::unsetenv("QARN_TIER_TEST_LATER");
                      if (c.preset_dfg != nullptr) ::setenv("JSC_useDFGJIT", c.preset_dfg, 1);
                      process::lower_own_page_script_tiers();
                      if (std::string(env_or_none("JSC_useDFGJIT")) != c.dfg_between) return 2;
                      if (std::string(env_or_none("JSC_useFTLJIT")) != c.ftl_between) return 3;
                      if (c.added_after) ::setenv("QARN_TIER_TEST_LATER", "x", 1);
                      process::restore_script_engine_defaults();
                      if (std::string(env_or_none("JSC_useDFGJIT")) != c.dfg_after) return 4;
                      if (std::string(env_or_none("JSC_useFTLJIT")) != c.ftl_after) return 5;
                      if (c.added_after && std::string(env_or_none("QARN_TIER_TEST_LATER")) != "x") return 6;
                      // Once only: a second call changes nothing.
                      ::setenv("JSC_useFTLJIT", "7", 1);
                      process::restore_script_engine_defaults();
                      if (std::string(env_or_none("JSC_useFTLJIT")) != "7") return 7;
                      return 0;
                  }),
                  0)
            << c.name;
    }
}

}  // namespace
