// The desktop facilities the plugins use (clipboard, notifications, the system's
// link handler, process restart, the windows' geometry). The GTK layer implements
// them; tests use a fake, so the plugins' rules build and run without a display.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace qarn_wallet_lib::plugins {

class Desktop {
public:
    virtual ~Desktop() = default;
    /// The clipboard's text, or none when it holds none. `done` runs once, on the main thread.
    virtual void clipboard_read(std::function<void(std::optional<std::string>)> done) = 0;
    virtual void clipboard_write(const std::string& text) = 0;
    virtual void clipboard_clear() = 0;
    /// Sends a desktop notification; false when none could be sent.
    virtual bool notify(const std::string& title, const std::string& body) = 0;
    /// Opens `uri` with the desktop's handler for its scheme (never through a shell).
    /// Returns an error text on failure.
    [[nodiscard]] virtual std::optional<std::string> launch_uri(const std::string& uri) = 0;
    /// Ends the event loop (running the exit event) and starts the program again.
    virtual void restart() = 0;
};

}  // namespace qarn_wallet_lib::plugins
