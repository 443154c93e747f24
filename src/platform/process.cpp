#include "platform/process.hpp"

#include <malloc.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdlib>

#include <atomic>
#include <system_error>

namespace qarn_wallet_lib::platform::process {

namespace {
std::atomic<bool> STARTED_FOR_AUTOMATION{false};
}

void set_started_for_automation(bool on) noexcept { STARTED_FOR_AUTOMATION.store(on); }
bool started_for_automation() noexcept { return STARTED_FOR_AUTOMATION.load(); }

void make_new_files_private() noexcept { ::umask(077); }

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
