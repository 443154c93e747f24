#include "platform/gtk/shell.hpp"

#include "platform/gtk/dapp_views.hpp"
#include "platform/gtk/desktop.hpp"
#include "platform/gtk/gtk_app.hpp"
#include "platform/log.hpp"
#include "platform/process.hpp"

#include <glib-unix.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace qarn_wallet_lib::platform::gtk {
namespace {

[[noreturn]] void panic(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    std::abort();
}

struct Shell {
    const config::AppContext* context;
    ShellHooks hooks;
    bool automation;
    std::unique_ptr<GtkApp> app;
    std::unique_ptr<GtkDesktop> desktop;
    std::unique_ptr<WindowStateTracker> window_state;
    bool setup_done = false;
    bool exited = false;
};

int on_command_line(GApplication*, GApplicationCommandLine* cmdline, gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    if (!g_application_command_line_get_is_remote(cmdline)) {
        if (shell->setup_done) return 0;
        shell->setup_done = true;
        if (auto err = shell->hooks.setup(*shell->app))
            panic("Failed to setup app: error encountered during setup hook: " + *err);
        return 0;
    }
    // A later start of the program: hand its command line to the listeners.
    int argc = 0;
    gchar** argv = g_application_command_line_get_arguments(cmdline, &argc);
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] != nullptr ? argv[i] : "");
    g_strfreev(argv);
    const gchar* cwd = g_application_command_line_get_cwd(cmdline);
    if (shell->hooks.on_second_instance) shell->hooks.on_second_instance(*shell->app, args, cwd != nullptr ? cwd : "");
    return 0;
}

void on_shutdown(GApplication*, gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    if (shell->exited) return;
    shell->exited = true;
    // The plugins see the exit first: the windows' state is saved before the hook.
    if (shell->window_state) shell->window_state->save();
    if (shell->hooks.on_exit) shell->hooks.on_exit(*shell->app);
}

}  // namespace

__attribute__((weak)) void install_bridge(GtkApp&) {}

bool present_window(GtkApp& app, std::string_view label) {
    const WebViewEntry* entry = app.find_view(label);
    if (entry == nullptr || entry->window == nullptr) return false;
    GtkWindow* window = entry->window;
    if (GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window))) {
        if ((gdk_window_get_state(gw) & GDK_WINDOW_STATE_ICONIFIED) != 0) gtk_window_deiconify(window);
    }
    gtk_window_present(window);
    return true;
}

std::optional<std::string> open_window(GtkApp& app, const config::WindowConfig& record,
                                       std::function<void(std::string_view, std::string_view)> on_download) {
    return app.create_window(record, std::move(on_download));
}

void set_default_download_handler(GtkApp& app, std::function<void(std::string_view, std::string_view)> handler) {
    app.set_default_download_handler(std::move(handler));
}

void set_navigation_hook(GtkApp& app, std::function<bool(std::string_view, std::string_view)> hook) {
    app.set_navigation_hook(std::move(hook));
}

void set_external_link_hook(GtkApp& app, std::function<void(std::string_view, std::string_view)> hook) {
    app.set_external_link_hook(std::move(hook));
}

void emit_everywhere(GtkApp& app, std::string_view event, const platform::Json& payload) {
    app.emit_everywhere(event, payload);
}

platform::AppHandle& handle(GtkApp& app) { return app; }

void run_shell(const config::AppContext& context, int argc, char** argv, bool automation, ShellHooks hooks) {
    auto* shell = new Shell{&context, std::move(hooks), automation, nullptr, nullptr, nullptr};
    GtkApplication* application =
        gtk_application_new(context.config.identifier.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);

    // Single instance, before any other plugin: a copy that finds the running one
    // on the session bus forwards its command line and ends here with 0, having
    // touched neither the logger nor the log folder. Without a session bus GLib
    // goes on as a normal, non-unique copy.
    GError* error = nullptr;
    if (!g_application_register(G_APPLICATION(application), nullptr, &error)) {
        std::string text = error != nullptr ? error->message : "unknown error";
        if (error != nullptr) g_error_free(error);
        panic("building the application failed: " + text);
    }
    if (g_application_get_is_remote(G_APPLICATION(application))) {
        g_application_run(G_APPLICATION(application), argc, argv);
        std::fflush(stdout);
        std::_Exit(0);
    }

    if (shell->hooks.install_logger)
        if (auto err = shell->hooks.install_logger()) panic("building the application failed: " + *err);

    shell->app = std::make_unique<GtkApp>(context, application, automation);
    shell->desktop = std::make_unique<GtkDesktop>(*shell->app);
    auto roaming = shell->app->roaming_data_dir();
    shell->window_state = std::make_unique<WindowStateTracker>(
        *shell->app, roaming ? std::optional(*roaming / plugins::window_state::FILE_NAME) : std::nullopt);
    shell->app->add_window_created_hook(
        [tracker = shell->window_state.get()](std::string_view label, GtkWindow* w) { tracker->attach(label, w); });
    // The dApp browser's web-view host, registered once the main window exists.
    install_dapp_views(*shell->app);
    if (shell->hooks.install) shell->hooks.install(*shell->app, *shell->desktop);

    // A termination request ends the loop like closing the window, so the exit
    // steps (database closed, secrets wiped) run.
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        g_unix_signal_add(
            sig,
            +[](gpointer app) -> gboolean {
                g_application_quit(G_APPLICATION(app));
                return G_SOURCE_CONTINUE;
            },
            application);
    g_signal_connect(application, "command-line", G_CALLBACK(on_command_line), shell);
    g_signal_connect(application, "shutdown", G_CALLBACK(on_shutdown), shell);
    int status = g_application_run(G_APPLICATION(application), argc, argv);
    on_shutdown(G_APPLICATION(application), shell);
    log::flush();
    std::fflush(stdout);
    if (shell->desktop->restart_requested()) {
        // The exit steps ran; start again as the same program with the same arguments.
        // The program's path as read at start-up: after an update replaced that file,
        // /proc/self/exe would still name the old, replaced build.
        const auto& program = process::program_path();
        ::execv(program.empty() ? "/proc/self/exe" : program.c_str(), argv);
        std::fprintf(stderr, "the restart failed\n");
    }
    // Worker threads may still run: end without static destructors racing them.
    std::_Exit(status);
}

}  // namespace qarn_wallet_lib::platform::gtk
