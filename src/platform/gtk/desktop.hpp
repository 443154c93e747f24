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

namespace qarn_wallet_lib::platform::gtk {

class GtkDesktop final : public plugins::Desktop {
public:
    explicit GtkDesktop(GtkApp& app) : m_app(app) {}
    void clipboard_read(std::function<void(std::optional<std::string>)> done) override;
    void clipboard_write(const std::string& text) override;
    void clipboard_clear() override;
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
