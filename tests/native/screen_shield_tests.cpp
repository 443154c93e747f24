/*
 * Checks the answers of screen_shield_set through a fake application handle. Without a main window
 * both switching on and switching off fail; with one, switching on is still refused, while
 * switching off succeeds with a null value. WindowedApp forwards to a FakeApp but answers
 * has_window itself, from a flag the test flips halfway.
 */
#include "commands/security_runtime.hpp"

#include "support/fake_app.hpp"

#include <gtest/gtest.h>

namespace {

using qarn_wallet_lib::commands::Json;
using qarn_wallet_lib::commands::security_runtime::screen_shield_set;
namespace platform = qarn_wallet_lib::platform;

/// A FakeApp whose main window can be made to exist or not.
class WindowedApp final : public platform::AppHandle {
public:
    bool main_window = false;
    platform::Runtime& runtime() override { return inner.runtime(); }
    platform::Clock& clock() override { return inner.clock(); }
    platform::DialogPresenter& dialogs() override { return inner.dialogs(); }
    bool on_main_thread() const override { return inner.on_main_thread(); }
    void run_on_main(std::function<void()> fn) override { inner.run_on_main(std::move(fn)); }
    void post_to_main(std::function<void()> fn) override { inner.post_to_main(std::move(fn)); }
    void emit_to(std::string_view, std::string_view, const platform::Json&) override {}
    std::optional<std::filesystem::path> local_data_dir() const override { return inner.local_data_dir(); }
    std::optional<std::filesystem::path> roaming_data_dir() const override { return inner.roaming_data_dir(); }
    std::optional<std::filesystem::path> downloads_dir() const override { return inner.downloads_dir(); }
    // The inner FakeApp is not asked, so the flag alone decides, and a label other than "main" is
    // reported as absent.
    bool has_window(std::string_view label) const override { return main_window && label == "main"; }
    qarn_test::FakeApp inner;
};

TEST(ScreenShieldTest, NeverClaimsProtectionItCannotGive) {
    WindowedApp app;
    for (bool enabled : {true, false}) {
        auto r = screen_shield_set(app, enabled);
        ASSERT_FALSE(r.is_ok());
        // A failed result carries its message in value() as a JSON string.
        EXPECT_EQ(r.value(), Json("screen_shield: main window not found"));
    }
    app.main_window = true;
    // Asking twice shows that a first refusal leaves nothing behind that would turn the repeat
    // into a success.
    for (int i = 0; i < 2; ++i) {
        auto on = screen_shield_set(app, true);
        ASSERT_FALSE(on.is_ok());
        EXPECT_EQ(on.value(), Json("screen_shield: capture protection is not available on this platform"));
    }
    auto off = screen_shield_set(app, false);
    ASSERT_TRUE(off.is_ok());
    EXPECT_TRUE(off.value().is_null());
}

}  // namespace
