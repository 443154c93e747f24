#include "platform/gtk/desktop.hpp"

#include "platform/log.hpp"

namespace qarn_wallet_lib::platform::gtk {
namespace {

constexpr std::string_view TARGET = "qarn_wallet_lib::platform::gtk::desktop";

GtkClipboard* clipboard() { return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD); }

struct TrackData {
    WindowStateTracker* tracker;
    std::string label;
};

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

}  // namespace

void GtkDesktop::clipboard_read(std::function<void(std::optional<std::string>)> done) {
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
    m_app.run_on_main([&] { gtk_clipboard_set_text(clipboard(), text.data(), static_cast<gint>(text.size())); });
}

void GtkDesktop::clipboard_clear() {
    // Owning an empty text is what clears it for every other program as well.
    m_app.run_on_main([] { gtk_clipboard_set_text(clipboard(), "", 0); });
}

bool GtkDesktop::notify(const std::string& title, const std::string& body) {
    bool sent = false;
    m_app.run_on_main([&] {
        GNotification* n = g_notification_new(title.c_str());
        if (!body.empty()) g_notification_set_body(n, body.c_str());
        g_application_send_notification(G_APPLICATION(m_app.application()), nullptr, n);
        g_object_unref(n);
        sent = true;
    });
    return sent;
}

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
        m_restart = true;
        g_application_quit(G_APPLICATION(m_app.application()));
    });
}

// ---- window state

WindowStateTracker::WindowStateTracker(GtkApp&, std::optional<std::filesystem::path> file) : m_file(std::move(file)) {
    if (m_file) m_saved = plugins::window_state::load(*m_file);
    m_current = m_saved;
}

void WindowStateTracker::attach(std::string_view label, GtkWindow* window) {
    auto restore = plugins::window_state::restore_for(m_saved, label);
    if (restore.size) gtk_window_set_default_size(window, restore.size->first, restore.size->second);
    if (restore.position) {
        gtk_window_set_position(window, GTK_WIN_POS_NONE);
        gtk_window_move(window, restore.position->first, restore.position->second);
    }
    if (restore.maximized) gtk_window_maximize(window);
    m_windows[std::string(label)] = window;
    auto connect = [&](const char* signal, GCallback cb) {
        g_signal_connect_data(window, signal, cb, new TrackData{this, std::string(label)}, free_track, GConnectFlags(0));
    };
    connect("configure-event", G_CALLBACK(on_configure));
    connect("window-state-event", G_CALLBACK(on_window_state));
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
    for (const auto& [label, window] : m_windows) update(label, window, std::nullopt);
    if (m_file && !m_current.empty() && !plugins::window_state::save(*m_file, m_current))
        log::warn(TARGET, "[app] the window state could not be saved");
}

}  // namespace qarn_wallet_lib::platform::gtk
