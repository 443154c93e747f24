// The main window on real WebKitGTK (the test run provides a virtual display):
// its web view answers a context-menu request itself, so no browser menu
// (Back, Forward, Stop, Reload) ever appears over the application.
#include "platform/gtk/gtk_app.hpp"

#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

namespace config = qarn_wallet_lib::config;
namespace gtk = qarn_wallet_lib::platform::gtk;

/// Emits "context-menu" on the view as WebKit does before it shows a menu;
/// answers whether a handler took it (TRUE: the menu is not shown).
bool context_menu_handled(WebKitWebView* view) {
    WebKitContextMenu* menu = webkit_context_menu_new();
    webkit_context_menu_append(menu, webkit_context_menu_item_new_from_stock_action(WEBKIT_CONTEXT_MENU_ACTION_RELOAD));
    webkit_context_menu_append(menu,
                               webkit_context_menu_item_new_from_stock_action(WEBKIT_CONTEXT_MENU_ACTION_GO_BACK));
    gboolean handled = FALSE;
    g_signal_emit_by_name(view, "context-menu", menu, nullptr, nullptr, &handled);
    g_object_unref(menu);
    return handled == TRUE;
}

TEST(MainWindowTest, TheMainViewShowsNoContextMenu) {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    GtkApplication* application = gtk_application_new("org.qarn.MainWindowTest", G_APPLICATION_NON_UNIQUE);
    config::AppContext context;
    {
        gtk::GtkApp app(context, application, false);
        config::WindowConfig main;
        main.visible = false;
        ASSERT_EQ(app.create_window(main, nullptr), std::nullopt);
        const auto* entry = app.find_view("main");
        ASSERT_NE(entry, nullptr);
        EXPECT_TRUE(context_menu_handled(entry->view));

        // Another window keeps the pruned menu of a web view (the signal is not taken).
        config::WindowConfig other;
        other.label = "other";
        other.visible = false;
        ASSERT_EQ(app.create_window(other, nullptr), std::nullopt);
        const auto* second = app.find_view("other");
        ASSERT_NE(second, nullptr);
        EXPECT_FALSE(context_menu_handled(second->view));
        for (const auto* e : {entry, second}) gtk_widget_destroy(GTK_WIDGET(e->window));
        while (g_main_context_iteration(nullptr, FALSE)) {}
    }
    g_object_unref(application);
}

}  // namespace
