#include "platform/process.hpp"

#include <jsc/jsc.h>
#include <malloc.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdlib>

#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

extern char** environ;

namespace qarn_wallet_lib::platform::process {

namespace {
std::atomic<bool> STARTED_FOR_AUTOMATION{false};
}

void set_started_for_automation(bool on) noexcept { STARTED_FOR_AUTOMATION.store(on); }
bool started_for_automation() noexcept { return STARTED_FOR_AUTOMATION.load(); }

void make_new_files_private() noexcept { ::umask(077); }

namespace {

// JavaScriptCore reads an option NAME from the variable JSC_NAME.
struct TierOption {
    std::string_view name;
    bool boolean;
    std::string_view lowered;
};
constexpr std::array<TierOption, 3> TIER_OPTIONS = {{
    {"useDFGJIT", true, "0"},
    {"useFTLJIT", true, "0"},
    // Runs of a function before the baseline tier compiles it (the engine's default is
    // 500). Ten times that keeps code which runs now and then (most of an interface's)
    // interpreted, and its compiled code and profiles out of memory; a hot loop still
    // reaches compiled code within a few thousand iterations.
    {"thresholdForJITAfterWarmUp", false, "5000"},
}};

/// A variable this process added, with the engine's own value to put back.
struct AddedVariable {
    std::string name;
    std::string engine_default;
};

std::mutex TIER_MUTEX;
std::vector<AddedVariable> ADDED_TIER_VARIABLES;  // guarded by TIER_MUTEX
bool TIERS_RESTORED = false;                      // guarded by TIER_MUTEX

/// The engine's own value of an option, as text for its variable; none when it cannot be read.
std::optional<std::string> engine_default(const TierOption& o) {
    const std::string name(o.name);
    if (o.boolean) {
        gboolean value = FALSE;
        if (!jsc_options_get_boolean(name.c_str(), &value)) return std::nullopt;
        return value ? "1" : "0";
    }
    gint value = 0;
    if (!jsc_options_get_int(name.c_str(), &value)) return std::nullopt;
    return std::to_string(value);
}

/// Whether the environment's last entry is the variable `name`.
bool is_last_entry(const std::string& name) {
    if (environ == nullptr || environ[0] == nullptr) return false;
    std::size_t n = 0;
    while (environ[n + 1] != nullptr) ++n;
    return std::strncmp(environ[n], name.c_str(), name.size()) == 0 && environ[n][name.size()] == '=';
}

}  // namespace

void lower_own_page_script_tiers() noexcept {
    std::lock_guard lock(TIER_MUTEX);
    // Every default is read before any variable is added: the engine takes its
    // options from the environment once, at the first read.
    std::vector<std::optional<std::string>> defaults;
    for (const auto& o : TIER_OPTIONS) defaults.push_back(engine_default(o));
    for (std::size_t i = 0; i < TIER_OPTIONS.size(); ++i) {
        const std::string name = "JSC_" + std::string(TIER_OPTIONS[i].name);
        // An option the engine does not answer for is left alone: it could not be put back.
        if (!defaults[i] || std::getenv(name.c_str()) != nullptr) continue;
        if (::setenv(name.c_str(), std::string(TIER_OPTIONS[i].lowered).c_str(), 0) == 0)
            ADDED_TIER_VARIABLES.push_back({name, *defaults[i]});
    }
}

void restore_script_engine_defaults() noexcept {
    std::lock_guard lock(TIER_MUTEX);
    if (TIERS_RESTORED) return;
    TIERS_RESTORED = true;
    // Latest first: each is then the last entry, unless something came after it.
    for (auto it = ADDED_TIER_VARIABLES.rbegin(); it != ADDED_TIER_VARIABLES.rend(); ++it) {
        if (is_last_entry(it->name))
            (void)::unsetenv(it->name.c_str());
        else
            (void)::setenv(it->name.c_str(), it->engine_default.c_str(), 1);
    }
}

bool disable_core_dumps() noexcept {
    const rlimit none{0, 0};
    const bool limited = ::setrlimit(RLIMIT_CORE, &none) == 0;
    const bool undumpable = ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0;
    return limited && undumpable;
}

void tune_allocator() noexcept {
#if defined(__GLIBC__)
    (void)::mallopt(M_ARENA_MAX, 4);
    // Setting the thresholds keeps them fixed (glibc's defaults start here and grow).
    (void)::mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    (void)::mallopt(M_TRIM_THRESHOLD, 512 * 1024);
#endif
}

void release_free_memory() noexcept {
#if defined(__GLIBC__)
    (void)::malloc_trim(0);
#endif
}

const std::filesystem::path& program_path() {
    static const std::filesystem::path path = [] {
        if (const char* appimage = std::getenv("APPIMAGE"); appimage && appimage[0] == '/') {
            struct stat st {};
            if (::stat(appimage, &st) == 0 && S_ISREG(st.st_mode)) return std::filesystem::path(appimage);
        }
        std::error_code ec;
        auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
        return ec ? std::filesystem::path() : exe;
    }();
    return path;
}

}  // namespace qarn_wallet_lib::platform::process
