#include "lib.hpp"

#include "assets.hpp"
#include "security/dapp/session.hpp"
#include "commands/storage.hpp"
#include "security/storage/database.hpp"
#include "security/storage/early_key.hpp"
#include "platform/gtk/shell.hpp"
#include "platform/log.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "plugins/updater.hpp"
#include "plugins/plugins.hpp"
#include "security/fs_perms.hpp"
#include "security/navigation_guard.hpp"
#include "security/phishing/refresh.hpp"
#include "security/phishing/state.hpp"
#include "security/signing_guard.hpp"
#include "security/signing_permit.hpp"
#include "security/vault/credential_store.hpp"
#include "security/vault/session.hpp"

#include <pthread.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace qarn_wallet_lib {

namespace commands::dapp_browser {
/// The phishing refresh's hook after a new list is in force: the dApp browser
/// re-checks its open pages on the main thread. Defined by the dApp browser; this
/// placeholder does nothing until it lands.
__attribute__((weak)) void on_list_updated(platform::AppHandle&) {}
}  // namespace commands::dapp_browser

namespace {

constexpr std::string_view TARGET = "qarn_wallet_lib";
constexpr std::size_t CONTEXT_THREAD_STACK = 8 * 1024 * 1024;

[[noreturn]] void panic(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    std::abort();
}

std::mutex g_data_dir_mutex;
std::optional<std::filesystem::path> g_data_dir;

const char* process_env(const char* name) { return std::getenv(name); }

bool is_scheme_char(char c, bool first) {
    bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (first) return alpha;
    return alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

struct ContextJob {
    const assets::AssetTable* table;
    std::optional<config::AppContext> context;
    std::string failure;
};

void* create_context(void* arg) {
    auto* job = static_cast<ContextJob*>(arg);
    try {
        job->context = config::generate_context(*job->table);
    } catch (const std::exception& e) {
        job->failure = e.what();
    } catch (...) {
        job->failure = "unknown error";
    }
    return nullptr;
}

/// Builds the application context on a thread of its own with an 8 MiB stack.
config::AppContext build_context(const assets::AssetTable& table) {
    ContextJob job{&table, std::nullopt, {}};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    if (int rc = pthread_attr_setstacksize(&attr, CONTEXT_THREAD_STACK); rc != 0)
        panic(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
    pthread_t thread;
    if (int rc = pthread_create(&thread, &attr, create_context, &job); rc != 0)
        panic(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
    pthread_attr_destroy(&attr);
    pthread_setname_np(thread, "create-context");
    pthread_join(thread, nullptr);
    if (!job.context) {
        std::fprintf(stderr, "the generated context panicked during its creation: %s\n", job.failure.c_str());
        std::fflush(stderr);
        std::_Exit(101);
    }
    return std::move(*job.context);
}

void register_states(platform::AppHandle& app) {
    app.states().manage<security::storage::database::DbState>();
    app.states().manage<commands::storage::BrowserDataResetOutcome>();
    app.states().manage<commands::DappSessions>();
    app.states().manage<security::phishing::PhishingState>();
    app.states().manage<security::SigningGuardState>();
}

std::optional<std::string> install_logger(const config::AppContext& ctx) {
    // Read once: a later change of QARN_DEBUG has no effect.
    log::set_level(log::level_from_debug_env(std::getenv("QARN_DEBUG")));
    auto dir = platform::paths::log_dir(ctx.config.identifier);
    if (!dir) return std::nullopt;
    std::string error;
    auto file = log::RotatingFile::open({*dir, ctx.config.product_name, 5 * 1024 * 1024, 3, {}}, error);
    if (!file) return error;
    log::install_file_target(std::move(file));
    return std::nullopt;
}

class ShellSetupHost final : public SetupHost {
public:
    explicit ShellSetupHost(platform::gtk::GtkApp& app) : m_app(app) {}
    void start_phishing_refresh(const std::filesystem::path& cache_file) override {
        security::phishing::refresh::start_phishing_refresh_task(
            platform::gtk::handle(m_app), cache_file,
            [](platform::AppHandle& app) { commands::dapp_browser::on_list_updated(app); });
    }
    std::optional<std::string> create_window(const config::WindowConfig& record) override {
        return platform::gtk::open_window(m_app, record, [](std::string_view label, std::string_view url) {
            security::nav_guard::refuse_download(label, url);
        });
    }

private:
    platform::gtk::GtkApp& m_app;
};

}  // namespace

std::vector<std::string> present_scrubbed_vars(EnvReader env, std::string_view keep) {
    std::vector<std::string> out;
    for (std::string_view name : SCRUBBED_ENV_VARS) {
        if (name == keep) continue;
        if (env(std::string(name).c_str()) != nullptr) out.emplace_back(name);
    }
    return out;
}

std::optional<std::string> remove_env_vars(const std::vector<std::string>& names) {
    for (const auto& name : names)
        if (::unsetenv(name.c_str()) != 0)
            return "failed to remove environment variable `" + name + "`: " + std::strerror(errno);
    return std::nullopt;
}

std::optional<std::string> start_link(const std::vector<std::string>& args, const std::vector<std::string>& schemes) {
    if (args.size() != 2) return std::nullopt;
    const std::string& url = args[1];
    std::size_t colon = url.find(':');
    if (colon == std::string::npos || colon == 0) return std::nullopt;
    for (std::size_t i = 0; i < colon; ++i)
        if (!is_scheme_char(url[i], i == 0)) return std::nullopt;
    for (char c : url)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return std::nullopt;
    std::string scheme = url.substr(0, colon);
    for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const auto& s : schemes)
        if (s == scheme) return url;
    return std::nullopt;
}

std::optional<std::filesystem::path> data_dir() {
    std::lock_guard lock(g_data_dir_mutex);
    return g_data_dir;
}

bool set_data_dir(const std::filesystem::path& dir) {
    std::lock_guard lock(g_data_dir_mutex);
    if (g_data_dir) return false;
    g_data_dir = dir;
    return true;
}

std::optional<std::string> app_setup(SetupCapture capture, platform::AppHandle& app, const config::AppContext& context,
                                     SetupHost& host) {
    auto local = app.local_data_dir();
    if (!local) return std::string("unknown path: the local data folder could not be resolved");
    if (capture.reset_outcome && *capture.reset_outcome != "NotRequested")
        log::warn(TARGET, "[storage] browser data reset on launch: {}", *capture.reset_outcome);
    if (!capture.removed_vars.empty()) {
        std::string joined;
        for (const auto& n : capture.removed_vars) joined += (joined.empty() ? "" : ", ") + n;
        log::warn(TARGET, "[security] remote inspector disabled: ignored {}", joined);
    }
    security::fs_perms::harden_dir(*local);
    security::fs_perms::harden_dir(*local / "logs");
    log::info(TARGET, "[app] v{} log level {} (QARN_DEBUG=1 for debug)", context.package.version.to_string(),
              log::level_name(log::current_level()));
    const auto cache_file = *local / "phishing" / "list.bin";
    set_data_dir(*local);
    host.start_phishing_refresh(cache_file);
    if (context.config.windows.empty()) return std::string(config::CONFIG_SOURCE_NAME) + " declares no window";
    config::WindowConfig record = context.config.windows.front();
    return host.create_window(record);
}

void on_run_event(platform::AppHandle& app, RunEvent event) {
    if (event != RunEvent::Exit) return;
    // Each step takes its own lock and releases it before the next.
    if (auto* db = app.states().try_get<security::storage::database::DbState>()) db->close_at_exit();
    security::storage::early_key::early_db_key().wipe();
    security::vault::session::shutdown_session_key();
    security::signing_permit::revoke_all_permits();
    security::vault::credential_store::wipe_temp_secrets();
    security::vault::credential_store::wipe_secret_cache();
    log::flush();
}

platform::Json second_instance_payload(const std::vector<std::string>& args, const std::string& cwd) {
    platform::Json payload = platform::Json::object();
    payload["args"] = args;
    payload["cwd"] = cwd;
    return payload;
}

void run(int argc, char** argv) {
    std::string_view keep;
    bool automation = false;
#if defined(QARN_AUTOMATION)
    // Test builds driven by WebKitWebDriver: the driver reaches the views through
    // the inspector server it names, so that one variable stays in this mode.
    automation = argc >= 2 && std::string_view(argv[1]) == "--automation";
    if (automation) keep = "WEBKIT_INSPECTOR_SERVER";
    platform::process::set_started_for_automation(automation);
    // Driven runs may shorten the keyring's answer limit, so that a test of a
    // keyring that never answers reaches the failure page in seconds.
    if (const char* limit = std::getenv("QARN_E2E_KEYRING_LIMIT_MS"); automation && limit != nullptr) {
        const long ms = std::strtol(limit, nullptr, 10);
        if (ms > 0) security::vault::credential_store::set_keyring_answer_limit(std::chrono::milliseconds(ms));
    }
#endif
    platform::process::make_new_files_private();
    platform::process::tune_allocator();
#if !defined(QARN_AUTOMATION)
    // Release builds: the secret cache must never reach a core file.
    (void)platform::process::disable_core_dumps();
#endif
    // Before any thread exists: setenv/unsetenv are not thread-safe.
    SetupCapture capture{present_scrubbed_vars(process_env, keep), std::nullopt};
    if (auto err = remove_env_vars(capture.removed_vars)) panic(*err);
    // Last, so that they are the environment's last entries when they are taken
    // out again once the page's web process has started.
    platform::process::lower_own_page_script_tiers();

    static const config::AppContext context = build_context(assets::embedded_table());

    platform::gtk::ShellHooks hooks;
    hooks.install_logger = [] { return install_logger(context); };
    std::vector<std::string> args(argv, argv + argc);
    hooks.install = [args](platform::gtk::GtkApp& app, plugins::Desktop& desktop) {
        // In plugin order: deep links, the navigation guard, then the page-facing
        // plugins (the logger and the single-instance check ran already).
        auto link = start_link(args, context.config.deep_link_schemes);
        plugins::set_start_link(link);
        if (link) platform::gtk::emit_everywhere(app, "deep-link://new-url", platform::Json::array({*link}));
        platform::gtk::set_navigation_hook(app, [](std::string_view label, std::string_view url) {
            return security::nav_guard::nav_guard_on_navigation(label, url);
        });
        platform::gtk::set_default_download_handler(app, [](std::string_view label, std::string_view url) {
            security::nav_guard::refuse_download(label, url);
        });
        platform::gtk::set_external_link_hook(app, [&desktop](std::string_view, std::string_view url) {
            if (!plugins::opener_scope_admits(url)) {
                log::warn(TARGET, "[app] the opener refused a link outside its scope");
                return;
            }
            auto outcome = plugins::open_url(desktop, std::string(url));
            if (!outcome.is_ok()) log::warn(TARGET, "[app] the link could not be opened");
        });
        plugins::register_plugin_commands(desktop);
        plugins::updater::register_plugin_commands(context.config.updater, context.package.version.to_string());
        register_states(platform::gtk::handle(app));
        // The database key is derived from the stored credentials while the web
        // view starts (after the single-instance check, so a second start never
        // reads the keyring); the page's storage_init finds it ready.
        security::storage::early_key::start_early_db_key();
        platform::gtk::install_bridge(app);
    };
    hooks.setup = [capture = std::move(capture)](platform::gtk::GtkApp& app) mutable {
        ShellSetupHost host(app);
        return app_setup(std::move(capture), platform::gtk::handle(app), context, host);
    };
    hooks.on_second_instance = [](platform::gtk::GtkApp& app, const std::vector<std::string>& args,
                                  const std::string& cwd) {
        // The running copy comes forward (also from minimized), and the page's
        // listeners get the hand-over; the deep-link facility is not told.
        if (platform::gtk::present_window(app, "main"))
            log::info(TARGET, "[app] a second start brought the window forward");
        try {
            platform::gtk::emit_everywhere(app, "single-instance", second_instance_payload(args, cwd));
        } catch (...) {}
    };
    hooks.on_exit = [](platform::AppHandle& app) { on_run_event(app, RunEvent::Exit); };
    platform::gtk::run_shell(context, argc, argv, automation, std::move(hooks));
}

}  // namespace qarn_wallet_lib
