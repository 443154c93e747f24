// The screen-capture shield of the main window.
//
// X11 and Wayland offer a client no way to keep its window out of screenshots,
// recordings or screen sharing. Rather than report protection it cannot give, the
// command answers its plain-text failure when asked to shield (the page ignores
// failures), and succeeds when asked to lift the shield, which is always the case.
#include "commands/security_runtime.hpp"

#include "platform/log.hpp"

#include <atomic>

namespace qarn_wallet_lib::commands::security_runtime {

namespace {
constexpr std::string_view TARGET = "qarn_wallet_lib::commands::security_runtime";
std::atomic<bool> g_unavailable_logged{false};
}  // namespace

Outcome screen_shield_set(platform::AppHandle& app, bool enabled) {
    try {
        if (!app.has_window("main")) return Outcome::fail(Json("screen_shield: main window not found"));
        if (!enabled) return Outcome::ok(nullptr);
        if (!g_unavailable_logged.exchange(true)) {
            log::warn(TARGET,
                      "[security] screen-capture protection is not available on this platform; "
                      "the main window can be captured");
        }
        return Outcome::fail(Json("screen_shield: capture protection is not available on this platform"));
    } catch (const std::exception& e) {
        return Outcome::fail(Json(std::string("screen_shield: ") + e.what()));
    }
}

}  // namespace qarn_wallet_lib::commands::security_runtime
