/*
 * Gives the GTK program its clipboard, notification, link-opening and restart services, and
 * remembers window geometry between runs. Desktop calls hand their GTK work to the main loop,
 * either waiting for it through run_on_main or returning at once through post_to_main. Before the
 * first notification the code works out which service GLib will use and whether it reads markup,
 * and keeps that answer for the process. The window tracker loads saved states when built, applies
 * them in attach, follows signals in update and writes them in save.
 */
#include "platform/gtk/desktop.hpp"

#include "platform/log.hpp"

#include <algorithm>

namespace qarn_wallet_lib::platform::gtk {
namespace {

constexpr std::string_view TARGET = "qarn_wallet_lib::platform::gtk::desktop";

GtkClipboard* clipboard() { return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD); }

// One of these belongs to each signal connection, and free_track deletes it when the closure goes.
// The tracker is only borrowed and must outlive the windows it follows.
struct TrackData {
    WindowStateTracker* tracker;
    std::string label;
};

// Reports a move or resize without a state, so update keeps the flags it last got from a
// window-state event. FALSE lets the event go on to GTK's own handlers.
gboolean on_configure(GtkWidget* w, GdkEvent*, gpointer data) {
    auto* td = static_cast<TrackData*>(data);
    td->tracker->update(td->label, GTK_WINDOW(w), std::nullopt);
    return FALSE;
}
gboolean on_window_state(GtkWidget* w, GdkEventWindowState* e, gpointer data) {
    auto* td = static_cast<TrackData*>(data);
    td->tracker->update(td->label, GTK_WINDOW(w), e->new_window_state);
    return FALSE;
}
void free_track(gpointer data, GClosure*) { delete static_cast<TrackData*>(data); }

// ---- notification bodies

// The probe runs once, on the main thread, right before the first notification:
// it must not hold the window up when the bus or a server is slow.
constexpr gint NAME_OWNER_TIMEOUT_MS = 500;
// Long enough for a server that the bus starts on demand.
constexpr gint CAPABILITIES_TIMEOUT_MS = 1500;

// NameHasOwner only asks whether the name is taken now and starts no server. A failed or late
// answer counts as not owned, so notification_route goes on to its other choices.
bool gtk_server_owned(GDBusConnection* bus) {
    GError* err = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner",
                                                  g_variant_new("(s)", "org.gtk.Notifications"), G_VARIANT_TYPE("(b)"),
                                                  G_DBUS_CALL_FLAGS_NONE, NAME_OWNER_TIMEOUT_MS, nullptr, &err);
    if (reply == nullptr) {
        log::warn(TARGET, "[notify] could not ask the bus for the GTK notification server: {}",
                  err != nullptr ? err->message : "no answer");
        if (err != nullptr) g_error_free(err);
        return false;
    }
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned != FALSE;
}

// Keeps two outcomes apart: nullopt means the server gave no answer, and the body is then escaped;
// an empty list means it answered and offers nothing, so the body stays plain.
std::optional<std::vector<std::string>> freedesktop_capabilities(GDBusConnection* bus) {
    GError* err = nullptr;
    GVariant* reply =
        g_dbus_connection_call_sync(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                    "org.freedesktop.Notifications", "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"),
                                    G_DBUS_CALL_FLAGS_NONE, CAPABILITIES_TIMEOUT_MS, nullptr, &err);
    if (reply == nullptr) {
        log::warn(TARGET, "[notify] the notification server's capabilities could not be read: {}",
                  err != nullptr ? err->message : "no answer");
        if (err != nullptr) g_error_free(err);
        return std::nullopt;
    }
    std::vector<std::string> caps;
    GVariantIter* iter = nullptr;
    g_variant_get(reply, "(as)", &iter);
    // The `&s` format lends a pointer into the reply instead of a copy, so each string must be
    // copied into caps before the reply is released.
    const gchar* cap = nullptr;
    while (g_variant_iter_next(iter, "&s", &cap)) caps.emplace_back(cap);
    g_variant_iter_free(iter);
    g_variant_unref(reply);
    return caps;
}

bool probe_body_escape(GApplication* application) {
    // The same connection GLib sends the notifications on.
    GDBusConnection* bus = g_application_get_dbus_connection(application);
    // With no bus nothing can be asked, so the cautious answer is taken.
    if (bus == nullptr) return true;
    const gchar* preferred = g_getenv("GNOTIFICATION_BACKEND");
    // Only a Flatpak sandbox counts as one here: GLib may take the portal in
    // other cases too, but escaping a body that is then shown as plain text
    // costs far less than a body read as markup.
    const bool sandboxed = g_file_test("/.flatpak-info", G_FILE_TEST_EXISTS) != FALSE;
    const auto route = notification_route(preferred != nullptr ? preferred : "", sandboxed, gtk_server_owned(bus));
    // Only the freedesktop route depends on capabilities, so the others skip the second bus call.
    // At worst the two calls hold the main thread for 500 + 1500 = 2000 ms.
    const auto caps = route == NotificationRoute::Freedesktop ? freedesktop_capabilities(bus) : std::nullopt;
    const bool escape = body_needs_markup_escape(route, caps);
    log::info(TARGET, "[notify] notification bodies are {}", escape ? "markup-escaped" : "passed as plain text");
    return escape;
}

}  // namespace

void GtkDesktop::clipboard_read(std::function<void(std::optional<std::string>)> done) {
    // The C callback can carry only a pointer, so the function moves to the heap; the text
    // callback calls it and then deletes it. The caller gets its answer later, on the main thread.
    auto* fn = new std::function<void(std::optional<std::string>)>(std::move(done));
    m_app.post_to_main([fn] {
        gtk_clipboard_request_text(
            clipboard(),
            +[](GtkClipboard*, const gchar* text, gpointer data) {
                auto* f = static_cast<std::function<void(std::optional<std::string>)>*>(data);
                (*f)(text != nullptr ? std::optional<std::string>(text) : std::nullopt);
                delete f;
            },
            fn);
    });
}

void GtkDesktop::clipboard_write(const std::string& text) {
    // Capturing by reference works because run_on_main returns only after the lambda has run.
    m_app.run_on_main([&] { gtk_clipboard_set_text(clipboard(), text.data(), static_cast<gint>(text.size())); });
}

void GtkDesktop::clipboard_clear() {
    // Owning an empty text is what clears it for every other program as well.
    m_app.run_on_main([] { gtk_clipboard_set_text(clipboard(), "", 0); });
}

// Example: `portal` outside a sandbox names a service that cannot be used, so the result is
// GtkServer when the GTK name is owned and Freedesktop when it is not. An empty or unknown name
// goes straight to the fallback lines.
NotificationRoute notification_route(std::string_view preferred, bool sandboxed, bool gtk_server_owned) {
    // The named service first when it is usable, then by GLib's priority.
    if (preferred == "portal" && sandboxed) return NotificationRoute::Portal;
    if (preferred == "gtk" && gtk_server_owned) return NotificationRoute::GtkServer;
    if (preferred == "freedesktop") return NotificationRoute::Freedesktop;
    if (sandboxed) return NotificationRoute::Portal;
    if (gtk_server_owned) return NotificationRoute::GtkServer;
    return NotificationRoute::Freedesktop;
}

bool body_needs_markup_escape(NotificationRoute route, const std::optional<std::vector<std::string>>& capabilities) {
    if (route != NotificationRoute::Freedesktop) return false;
    if (!capabilities) return true;
    return std::find(capabilities->begin(), capabilities->end(), "body-markup") != capabilities->end();
}

// True means the notification was handed to GLib, not that a server showed it.
bool GtkDesktop::notify(const std::string& title, const std::string& body) {
    bool sent = false;
    m_app.run_on_main([&] {
        // GLib picks its notification service once per process as well.
        static const bool escape_body = probe_body_escape(G_APPLICATION(m_app.application()));
        // The title is plain text on every server.
        GNotification* n = g_notification_new(title.c_str());
        if (!body.empty()) {
            if (escape_body) {
                // The notification keeps its own copy of the body, so the escaped buffer can be
                // freed at once.
                gchar* escaped = g_markup_escape_text(body.c_str(), -1);
                g_notification_set_body(n, escaped);
                g_free(escaped);
            } else {
                g_notification_set_body(n, body.c_str());
            }
        }
        g_application_send_notification(G_APPLICATION(m_app.application()), nullptr, n);
        g_object_unref(n);
        sent = true;
    });
    return sent;
}

// Here nullopt means success, and a string is the reason for the failure.
std::optional<std::string> GtkDesktop::launch_uri(const std::string& uri) {
    std::optional<std::string> error;
    m_app.run_on_main([&] {
        GError* err = nullptr;
        if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &err)) {
            error = err != nullptr ? err->message : "no handler";
            if (err != nullptr) g_error_free(err);
        }
    });
    return error;
}

void GtkDesktop::restart() {
    m_app.post_to_main([this] {
        // Set before the quit, so code that runs after the main loop ends finds restart_requested
        // already true.
        m_restart = true;
        g_application_quit(G_APPLICATION(m_app.application()));
    });
}

// ---- window state

WindowStateTracker::WindowStateTracker(GtkApp&, std::optional<std::filesystem::path> file) : m_file(std::move(file)) {
    if (m_file) m_saved = plugins::window_state::load(*m_file);
    // Starting from the saved map keeps the entries of windows that are not opened in this run, so
    // save writes them back unchanged.
    m_current = m_saved;
}

void WindowStateTracker::attach(std::string_view label, GtkWindow* window) {
    // Looks in the states loaded at start, not in m_current, so a window opened a second time in
    // one run gets the same geometry as the first time.
    auto restore = plugins::window_state::restore_for(m_saved, label);
    if (restore.size) gtk_window_set_default_size(window, restore.size->first, restore.size->second);
    if (restore.position) {
        gtk_window_set_position(window, GTK_WIN_POS_NONE);
        gtk_window_move(window, restore.position->first, restore.position->second);
    }
    // Comes after size and position, so that un-maximizing has the restored normal geometry to
    // return to.
    if (restore.maximized) gtk_window_maximize(window);
    m_windows[std::string(label)] = window;
    auto connect = [&](const char* signal, GCallback cb) {
        g_signal_connect_data(window, signal, cb, new TrackData{this, std::string(label)}, free_track,
                              GConnectFlags(0));
    };
    connect("configure-event", G_CALLBACK(on_configure));
    connect("window-state-event", G_CALLBACK(on_window_state));
    // The map must not keep a destroyed window's pointer, because save reads each window in it.
    // The state in m_current stays and is still written.
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget* w, gpointer data) {
                         auto* self = static_cast<WindowStateTracker*>(data);
                         for (auto it = self->m_windows.begin(); it != self->m_windows.end(); ++it)
                             if (it->second == GTK_WINDOW(w)) {
                                 self->m_windows.erase(it);
                                 break;
                             }
                     }),
                     this);
}

void WindowStateTracker::update(const std::string& label, GtkWindow* window, std::optional<GdkWindowState> state) {
    auto& s = m_current[label];
    // Without a state the flags stay as last reported. For example, a configure event in a
    // full-screen window finds the flag still set and leaves width, height, x and y alone.
    if (state) {
        s.maximized = (*state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
        s.fullscreen = (*state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    }
    s.visible = gtk_widget_get_visible(GTK_WIDGET(window));
    s.decorated = gtk_window_get_decorated(window);
    // The normal geometry is what comes back: a maximized or full-screen window
    // keeps the size and place it had before.
    if (!s.maximized && !s.fullscreen && !gtk_window_is_maximized(window)) {
        gtk_window_get_size(window, &s.width, &s.height);
        gtk_window_get_position(window, &s.x, &s.y);
        s.prev_x = s.x;
        s.prev_y = s.y;
    }
}

void WindowStateTracker::save() {
    // Refreshes the windows still open; update changes only m_current, so the map being walked
    // stays as it is. Closed windows keep what their last event left.
    for (const auto& [label, window] : m_windows) update(label, window, std::nullopt);
    if (m_file && !m_current.empty() && !plugins::window_state::save(*m_file, m_current))
        log::warn(TARGET, "[app] the window state could not be saved");
}

}  // namespace qarn_wallet_lib::platform::gtk
