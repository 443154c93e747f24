#include "platform/gtk/shell.hpp"

#include "platform/gtk/gtk_app.hpp"
#include "platform/log.hpp"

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
    if (shell->hooks.on_second_instance)
        shell->hooks.on_second_instance(*shell->app, args, cwd != nullptr ? cwd : "");
    return 0;
}

void on_shutdown(GApplication*, gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    if (shell->exited) return;
    shell->exited = true;
    if (shell->hooks.on_exit) shell->hooks.on_exit(*shell->app);
}

}  // namespace

__attribute__((weak)) void install_bridge(GtkApp&) {}

std::optional<std::string> open_window(GtkApp& app, const config::WindowConfig& record,
                                       std::function<void(std::string_view, std::string_view)> on_download) {
    return app.create_window(record, std::move(on_download));
}

void set_navigation_hook(GtkApp& app, std::function<bool(std::string_view, std::string_view)> hook) {
    app.set_navigation_hook(std::move(hook));
}

platform::AppHandle& handle(GtkApp& app) { return app; }

void run_shell(const config::AppContext& context, int argc, char** argv, bool automation, ShellHooks hooks) {
    auto* shell = new Shell{&context, std::move(hooks), automation, nullptr};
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
    if (shell->hooks.install) shell->hooks.install(*shell->app);

    g_signal_connect(application, "command-line", G_CALLBACK(on_command_line), shell);
    g_signal_connect(application, "shutdown", G_CALLBACK(on_shutdown), shell);
    int status = g_application_run(G_APPLICATION(application), argc, argv);
    on_shutdown(G_APPLICATION(application), shell);
    log::flush();
    std::fflush(stdout);
    // Worker threads may still run: end without static destructors racing them.
    std::_Exit(status);
}

}  // namespace qarn_wallet_lib::platform::gtk
