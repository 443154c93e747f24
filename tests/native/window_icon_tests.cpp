/*
 * Checks the window icon from two sides: the pixbuf that the platform code hands out, and the
 * packaged SVG and desktop entry, read from disk relative to QARN_TEST_DATA_DIR.
 */
#include "platform/gtk/gtk_app.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace {

TEST(WindowIconTest, CompiledInIconIsThe32PixelPictureWithAlpha) {
    GdkPixbuf* icon = qarn_wallet_lib::platform::gtk::window_icon();
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(gdk_pixbuf_get_width(icon), 32);
    EXPECT_EQ(gdk_pixbuf_get_height(icon), 32);
    EXPECT_TRUE(gdk_pixbuf_get_has_alpha(icon));
    g_object_unref(icon);
}

TEST(WindowIconTest, PackagedIconsAndTheDesktopEntryAgree) {
    const std::string packaging = std::string(QARN_TEST_DATA_DIR) + "/../../../packaging/";
    GError* error = nullptr;
    GdkPixbuf* scalable = gdk_pixbuf_new_from_file_at_size((packaging + "qarn-wallet.svg").c_str(), 256, 256, &error);
    ASSERT_NE(scalable, nullptr) << (error != nullptr ? error->message : "");
    EXPECT_EQ(gdk_pixbuf_get_width(scalable), 256);
    g_object_unref(scalable);
    std::ifstream entry(packaging + "qarn-wallet.desktop");
    const std::string text{std::istreambuf_iterator<char>(entry), {}};
    // The newlines on both sides demand a whole line, so "Icon=qarn-wallet.svg" fails. An entry
    // that cannot be opened reads as empty text and fails here too.
    EXPECT_NE(text.find("\nIcon=qarn-wallet\n"), std::string::npos);
}

}  // namespace
