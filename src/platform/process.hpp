// Process-wide protections set once at start, before any thread exists.
#pragma once

#include <filesystem>

namespace qarn_wallet_lib::platform::process {

/// Files and folders this process creates are owner-only from their first byte
/// (umask 077): the database's side files, the logs, the phishing cache and the
/// web view's own files included.
void make_new_files_private() noexcept;

/// No core dump and no ptrace attach by other processes of the user
/// (PR_SET_DUMPABLE 0 and a zero core-size limit): the secret cache holds the
/// database passphrase and the installation key for the life of the process.
/// Answers false when either setting could not be applied.
bool disable_core_dumps() noexcept;

/// Keeps the allocator from holding memory it no longer uses: at most a few
/// allocation arenas for all threads (each thread of its own would otherwise keep
/// an arena with its freed pages: the network thread's lookup threads, GLib's
/// pools), and large blocks always mapped on their own, so that freeing one
/// returns it at once instead of raising the threshold until the next large
/// block lands in an arena for good. Call before any thread exists.
void tune_allocator() noexcept;

/// Gives the pages freed in every allocation arena back to the system (after a
/// large one-off build such as the phishing list's, whose scratch memory would
/// otherwise stay resident).
void release_free_memory() noexcept;

/// The script engine's options for the wallet's own page: JavaScriptCore's
/// optimising tiers (DFG and FTL) off, and its baseline tier only for code that
/// has run ten times as often as the engine waits by default. That page's
/// scripts are short bursts (rendering, reading answers, building one
/// transaction), which the interpreter and the baseline tier run well; the
/// optimising tiers' compiled code and compiler memory cost its web process
/// about 13 MiB, and baseline code for functions run a few hundred times about
/// 5 MiB more. The engine reads its options from the environment a web process
/// starts with, and each web process starts with a copy of this process's, so
/// the variables are added here and taken back out
/// (`restore_script_engine_defaults`) once the wallet's own web process has
/// started: the dApp views' web processes start later and run with the engine's
/// defaults. A variable the user set already is left as it is. Call before any
/// thread exists.
void lower_own_page_script_tiers() noexcept;

/// Takes the variables `lower_own_page_script_tiers` added out of the
/// environment again (once; later calls do nothing). Threads exist by now and
/// may read the environment meanwhile, so a variable is removed only while it is
/// the environment's last entry (removing it then moves no other entry: a read
/// elsewhere never misses one of them); if something was added after it, it is
/// set to the engine's own value of the option, read before it was added.
void restore_script_engine_defaults() noexcept;

/// Test builds: whether this process was started with `--automation`. The
/// test-only switches (the scripted confirmation answer, the loopback update
/// feed) act only then; a test build started as usual behaves as a release.
void set_started_for_automation(bool on) noexcept;
[[nodiscard]] bool started_for_automation() noexcept;

/// The program file an install replaces and a restart runs: the AppImage file
/// when the program runs from one ($APPIMAGE), else the executable itself. Read
/// once, on the first call (made at start-up, before any install could replace
/// the file); empty when neither can be found.
[[nodiscard]] const std::filesystem::path& program_path();

}  // namespace qarn_wallet_lib::platform::process
