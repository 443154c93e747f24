// The event-loop half of start-up: the GtkApplication with its single-instance
// check, the plugins that need the desktop, the setup step and the exit event.
// This header includes no GTK header, so start-up code above the platform layer
// can call it.
#pragma once

#include "config.hpp"
#include "platform/app.hpp"
#include "plugins/desktop.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qarn_wallet_lib::platform::gtk {

class GtkApp;

/// Attaches the command bridge to the application: its view-created hook (script
/// message handler and page scripts on each view's own content manager) and its
/// event emitter. Called once on the main thread, after the managed states and
/// before the setup step. The command bridge module defines it; without it the
/// page gets no bridge.
void install_bridge(GtkApp& app);

/// Creates a window with its web view from `record` (see GtkApp::create_window);
/// `on_download` is told of every download the view starts, which is refused.
[[nodiscard]] std::optional<std::string> open_window(
    GtkApp& app, const config::WindowConfig& record,
    std::function<void(std::string_view label, std::string_view url)> on_download);
/// Told of downloads of views without a handler of their own (all are refused).
void set_default_download_handler(GtkApp& app,
                                  std::function<void(std::string_view label, std::string_view url)> handler);
/// Installs the hook every navigation of every view passes (true allows).
void set_navigation_hook(GtkApp& app, std::function<bool(std::string_view label, std::string_view url)> hook);
/// The hook for link clicks of the main page that belong outside it.
void set_external_link_hook(GtkApp& app, std::function<void(std::string_view label, std::string_view url)> hook);
/// Delivers an event to the listeners of every view.
void emit_everywhere(GtkApp& app, std::string_view event, const platform::Json& payload);
/// Brings the window of `label` to the front, restoring it first when it is
/// minimized. Answers false when there is no such window. Main thread.
bool present_window(GtkApp& app, std::string_view label);
/// The handle as seen above the platform layer.
[[nodiscard]] platform::AppHandle& handle(GtkApp& app);

struct ShellHooks {
    /// Installs the process-wide logger (the logging plugin); an error text ends start-up.
    std::function<std::optional<std::string>()> install_logger;
    /// Registers the managed states, the plugins' commands and hooks, and the bridge
    /// (`desktop` lives until the process ends).
    std::function<void(GtkApp& app, plugins::Desktop& desktop)> install;
    /// The setup step; an error text ends the process.
    std::function<std::optional<std::string>(GtkApp& app)> setup;
    /// A later start handed over its arguments (program path first) and working folder.
    std::function<void(GtkApp& app, const std::vector<std::string>& args, const std::string& cwd)> on_second_instance;
    /// The exit event: runs once, on the main thread, after the windows' state was saved.
    std::function<void(platform::AppHandle& app)> on_exit;
};

/// Registers the application with the desktop (a second start hands its command
/// line to the running copy and the process exits 0 here, before the logger
/// exists), runs the hooks in start-up order and the event loop, and ends the
/// process after the exit event (saving the windows' state first, and starting
/// the program again when a restart was asked for). Main thread only; never returns.
[[noreturn]] void run_shell(const config::AppContext& context, int argc, char** argv, bool automation,
                            ShellHooks hooks);

}  // namespace qarn_wallet_lib::platform::gtk
