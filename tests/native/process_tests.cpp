#include "platform/process.hpp"

#include <gtest/gtest.h>
#include <jsc/jsc.h>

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
// The variables, in order: DFG, FTL, the baseline tier's threshold.
constexpr const char* TIER_VARS[] = {"JSC_useDFGJIT", "JSC_useFTLJIT", "JSC_thresholdForJITAfterWarmUp"};
// Stands for the engine's own threshold, read in the child.
constexpr const char* ENGINE = "engine";

struct TierCase {
    const char* name;
    const char* preset[3];   // set before start-up, or none
    bool added_after;        // another variable was added after start-up
    const char* between[3];  // what the wallet's web process would see
    const char* after[3];    // what every later web process sees
};

const char* env_or_none(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr ? v : "(none)";
}

TEST(ProcessTest, OwnPageScriptTiers) {
    const TierCase cases[] = {
        {"fresh environment", {nullptr, nullptr, nullptr}, false, {"0", "0", "5000"}, {"(none)", "(none)", "(none)"}},
        {"the user's own settings are kept", {"1", nullptr, "250"}, false, {"1", "0", "250"}, {"1", "(none)", "250"}},
        {"a later variable moves them off the end",
         {nullptr, nullptr, nullptr},
         true,
         {"0", "0", "5000"},
         {"1", "1", ENGINE}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(in_child([&] {
                      for (const char* v : TIER_VARS) ::unsetenv(v);
                      ::unsetenv("QARN_TIER_TEST_LATER");
                      for (int i = 0; i < 3; ++i)
                          if (c.preset[i] != nullptr) ::setenv(TIER_VARS[i], c.preset[i], 1);
                      process::lower_own_page_script_tiers();
                      for (int i = 0; i < 3; ++i)
                          if (std::string(env_or_none(TIER_VARS[i])) != c.between[i]) return 2 + i;
                      if (c.added_after) ::setenv("QARN_TIER_TEST_LATER", "x", 1);
                      process::restore_script_engine_defaults();
                      // The engine read its options before anything was added: it answers its own default.
                      gint threshold = 0;
                      if (!jsc_options_get_int("thresholdForJITAfterWarmUp", &threshold)) return 10;
                      const std::string engine = std::to_string(threshold);
                      for (int i = 0; i < 3; ++i) {
                          const std::string want = c.after[i] == ENGINE ? engine : c.after[i];
                          if (env_or_none(TIER_VARS[i]) != want) return 5 + i;
                      }
                      if (c.added_after && std::string(env_or_none("QARN_TIER_TEST_LATER")) != "x") return 8;
                      // Once only: a second call changes nothing.
                      ::setenv("JSC_useFTLJIT", "7", 1);
                      process::restore_script_engine_defaults();
                      if (std::string(env_or_none("JSC_useFTLJIT")) != "7") return 9;
                      return 0;
                  }),
                  0)
            << c.name;
    }
}

}  // namespace
