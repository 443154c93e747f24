// The GTK side of the plugins: clipboard text, notifications, the desktop's link
// handler, process restart, and the window-state tracking that saves each
// window's size, position and maximized state at exit and restores them when the
// window is created again.
#pragma once

#include "platform/gtk/gtk_app.hpp"
#include "plugins/desktop.hpp"
#include "plugins/window_state.hpp"

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qarn_wallet_lib::platform::gtk {

/// The notification service GLib hands this process's notifications to.
enum class NotificationRoute {
    Portal,       ///< the desktop portal (inside a Flatpak sandbox)
    GtkServer,    ///< org.gtk.Notifications, which shows bodies as plain text
    Freedesktop,  ///< org.freedesktop.Notifications
};

/// GLib's own choice: the service that `preferred` (GNOTIFICATION_BACKEND:
/// "portal", "gtk" or "freedesktop") names when it is usable, else the first
/// usable one of the portal (sandboxed only), the GTK server (when the name has
/// an owner) and the freedesktop server.
[[nodiscard]] NotificationRoute notification_route(std::string_view preferred, bool sandboxed, bool gtk_server_owned);

/// Whether a body must be markup-escaped to show as the text given: only for a
/// freedesktop server whose capabilities list "body-markup". A freedesktop
/// server whose capabilities could not be read is taken to read markup.
[[nodiscard]] bool body_needs_markup_escape(NotificationRoute route,
                                            const std::optional<std::vector<std::string>>& capabilities);

class GtkDesktop final : public plugins::Desktop {
public:
    explicit GtkDesktop(GtkApp& app) : m_app(app) {}
    void clipboard_read(std::function<void(std::optional<std::string>)> done) override;
    void clipboard_write(const std::string& text) override;
    void clipboard_clear() override;
    /// Shows `body` as plain text on every notification server: escaped where the
    /// server would read it as markup (decided once per process), as is elsewhere.
    bool notify(const std::string& title, const std::string& body) override;
    std::optional<std::string> launch_uri(const std::string& uri) override;
    void restart() override;
    [[nodiscard]] bool restart_requested() const noexcept { return m_restart; }

private:
    GtkApp& m_app;
    bool m_restart = false;
};

class WindowStateTracker {
public:
    /// Loads `file` (missing or unreadable: no saved state).
    WindowStateTracker(GtkApp& app, std::optional<std::filesystem::path> file);
    /// Applies the saved size, position and maximized state to a new window and
    /// follows its geometry from then on. Main thread, before the window is shown.
    void attach(std::string_view label, GtkWindow* window);
    /// Writes the state of every window seen. Main thread, at exit.
    void save();
    /// Follows one geometry or state change of `label`'s window.
    void update(const std::string& label, GtkWindow* window, std::optional<GdkWindowState> state);

private:
    std::optional<std::filesystem::path> m_file;
    plugins::window_state::StateMap m_saved;
    plugins::window_state::StateMap m_current;
    std::map<std::string, GtkWindow*, std::less<>> m_windows;
};

}  // namespace qarn_wallet_lib::platform::gtk
