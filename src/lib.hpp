// The native core's root: start-up (`run`), the environment scrub, the setup step
// and the process-wide data folder.
#pragma once

#include "config.hpp"
#include "platform/app.hpp"

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qarn_wallet_lib {

/// Prepares the process, builds the application and runs the event loop. Never
/// returns; `argc`/`argv` are main's.
[[noreturn]] void run(int argc, char** argv);

/// Environment variables through which a web view could be opened to outside
/// debugging or control, removed at start in this order. The last is this
/// shell's own automation switch.
inline constexpr std::array<std::string_view, 9> SCRUBBED_ENV_VARS = {
    "WEBKIT_INSPECTOR_SERVER",
    "WEBKIT_INSPECTOR_HTTP_SERVER",
    "GTK_DEBUG",
    "WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS",
    "WEBVIEW2_BROWSER_EXECUTABLE_FOLDER",
    "WEBVIEW2_USER_DATA_FOLDER",
    "WEBVIEW2_RELEASE_CHANNEL_PREFERENCE",
    "WEBVIEW2_PIPE_FOR_SCRIPT_DEBUGGER",
    "QARN_WEBVIEW_AUTOMATION",
};

using EnvReader = const char* (*)(const char* name);

/// The names of SCRUBBED_ENV_VARS present in the environment (an empty value
/// counts), in table order. `keep` names one variable that stays (the driver's
/// inspector channel in automation runs), or is empty.
[[nodiscard]] std::vector<std::string> present_scrubbed_vars(EnvReader env, std::string_view keep = {});

/// Removes the listed variables in order. On failure: the panic text
/// "failed to remove environment variable `NAME`: <error>" (later names stay set).
[[nodiscard]] std::optional<std::string> remove_env_vars(const std::vector<std::string>& names);

/// The start link: the one argument after the program path when it is a URL of
/// one of `schemes`; none with any other argument count.
[[nodiscard]] std::optional<std::string> start_link(const std::vector<std::string>& args,
                                                    const std::vector<std::string>& schemes);

/// What start-up hands the setup step.
struct SetupCapture {
    std::vector<std::string> removed_vars;
    /// The browser-data-reset outcome's debug form, or none when nothing is
    /// recorded (always so on this platform).
    std::optional<std::string> reset_outcome;
};

/// What the setup step needs of the desktop besides the handle; a fake in tests.
class SetupHost {
public:
    virtual ~SetupHost() = default;
    /// Starts the phishing list's refresh task with its cache file.
    virtual void start_phishing_refresh(const std::filesystem::path& cache_file) = 0;
    /// Creates a window with its web view and the download refusal; an error text on failure.
    [[nodiscard]] virtual std::optional<std::string> create_window(const config::WindowConfig& record) = 0;
};

/// The setup step, once, on the main thread when the loop is ready. Returns an
/// error text that ends the process, or none.
[[nodiscard]] std::optional<std::string> app_setup(SetupCapture capture, platform::AppHandle& app,
                                                   const config::AppContext& context, SetupHost& host);

/// Events of the event loop that the exit hook is given.
enum class RunEvent { Ready, ExitRequested, WindowEvent, WebviewEvent, Resumed, MainEventsCleared, MenuEvent, Exit };

/// The exit hook: acts on `RunEvent::Exit` only, in order: closes the database,
/// wipes a database key derived ahead that nobody took, sets SHUTTING_DOWN and wipes the vault session key under its lock, revokes
/// every signing permit, wipes the memory-only onboarding secrets and the
/// credential-store cache, and flushes the log. Every step runs.
void on_run_event(platform::AppHandle& app, RunEvent event);

/// The "single-instance" payload: {"args":[...],"cwd":"..."}, compact.
[[nodiscard]] platform::Json second_instance_payload(const std::vector<std::string>& args, const std::string& cwd);

/// The local data folder recorded by the setup step (set once); none before it.
[[nodiscard]] std::optional<std::filesystem::path> data_dir();
/// Sets the data folder once; later calls change nothing and answer false.
bool set_data_dir(const std::filesystem::path& dir);

}  // namespace qarn_wallet_lib
