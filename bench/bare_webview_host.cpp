// The start-up and memory anchor: the least a WebKitGTK program does before a page
// shows. It opens one 1480 x 920 window with one web view, loads a page and, when
// that page has loaded, prints "navigated after <ms> ms" (from the process's own
// start, as the kernel recorded it), then exits; each title the page sets is
// printed as "title <text>". No application code runs.
//   bare_webview_host                  a one-line page
//   bare_webview_host PAGE [--hold] [--no-compositing]
//                                      the HTML file PAGE (the memory benchmark's
//                                      dependency bundle); --hold stays open after
//                                      the load until the process is ended;
//                                      --no-compositing paints without GPU
//                                      compositing, as the wallet's main view does
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

/// Milliseconds since this process started (its start time in /proc against the
/// boot-time clock), so the figure includes what the loader and GTK cost.
double ms_since_process_start() {
    std::ifstream in("/proc/self/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = stat.rfind(')');
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    unsigned long long start_ticks = 0;
    for (int i = 3; i <= 22 && fields >> field; ++i)
        if (i == 22) start_ticks = std::stoull(field);
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    const double now_ms = static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
    return now_ms - static_cast<double>(start_ticks) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

bool hold = false;

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
    if (event != WEBKIT_LOAD_FINISHED) return;
    std::printf("navigated after %.0f ms\n", ms_since_process_start());
    std::fflush(stdout);
    if (!hold) gtk_main_quit();
}

void on_title(WebKitWebView* view, GParamSpec*, gpointer) {
    const char* title = webkit_web_view_get_title(view);
    std::printf("title \"%s\"\n", title != nullptr ? title : "");
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1480, 920);
    GtkWidget* view = webkit_web_view_new();
    for (int i = 2; i < argc; ++i) {
        if (std::string(argv[i]) == "--hold") hold = true;
        if (std::string(argv[i]) == "--no-compositing")
            webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                                             WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
    g_signal_connect(view, "notify::title", G_CALLBACK(on_title), nullptr);
    if (argc > 1) {
        GFile* page = g_file_new_for_commandline_arg(argv[1]);
        char* uri = g_file_get_uri(page);
        webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri);
        g_free(uri);
        g_object_unref(page);
    } else {
        webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<!doctype html><p>ready</p>", "about:blank");
    }
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
