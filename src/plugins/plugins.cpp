#include "plugins/plugins.hpp"

#include "ipc.hpp"
#include "net/url.hpp"
#include "platform/log.hpp"

#include <sys/utsname.h>

#include <array>
#include <clocale>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace qarn_wallet_lib::plugins {
namespace {

constexpr std::string_view TARGET = "qarn_wallet_lib::plugins";

std::mutex g_link_mutex;
std::optional<std::string> g_start_link;

std::string lower_scheme(std::string_view url) {
    std::string s(url.substr(0, url.find(':')));
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

OsFacts collect_os_facts() {
    OsFacts f;
    utsname u{};
    if (::uname(&u) == 0) {
        f.version = u.release;
        f.arch = u.machine;
    }
    if (f.arch == "amd64") f.arch = "x86_64";
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(var);
        if (v != nullptr && v[0] != '\0') {
            f.locale = bcp47_from_posix_locale(v);
            break;
        }
    }
    return f;
}

std::string text_arg(const Json& args, const char* name) {
    if (args.is_object()) {
        auto it = args.find(name);
        if (it != args.end() && it->is_string()) return it->get<std::string>();
    }
    return {};
}

}  // namespace

void set_start_link(std::optional<std::string> url) {
    std::lock_guard lock(g_link_mutex);
    g_start_link = std::move(url);
}

Json deep_link_current() {
    std::lock_guard lock(g_link_mutex);
    if (!g_start_link) return nullptr;
    return Json::array({*g_start_link});
}

std::optional<std::string> bcp47_from_posix_locale(std::string_view value) {
    std::string_view v = value.substr(0, value.find_first_of(".@"));
    if (v.empty() || v == "C" || v == "POSIX") return std::nullopt;
    std::string out(v);
    for (char& c : out)
        if (c == '_') c = '-';
    return out;
}

const OsFacts& os_facts() {
    static const OsFacts facts = collect_os_facts();
    return facts;
}

bool opener_scope_admits(std::string_view url) {
    auto parsed = net::url::parse(url);
    return parsed && parsed->scheme() == "https" && parsed->has_host() && !parsed->hostname().empty();
}

bool opener_takes_link(std::string_view url) {
    if (url.find(':') == std::string_view::npos) return false;
    std::string scheme = lower_scheme(url);
    return scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel";
}

commands::Outcome open_url(Desktop& desktop, const std::string& url) {
    if (!opener_scope_admits(url)) return commands::Outcome::fail(Json("Not allowed to open url " + url));
    // The parsed form goes to the handler, so it sees exactly what was checked.
    std::string href = net::url::parse(url)->href();
    if (auto err = desktop.launch_uri(href)) return commands::Outcome::fail(Json("Failed to open url: " + *err));
    return commands::Outcome::ok(nullptr);
}

commands::Outcome page_log(const Json& args) {
    if (!args.is_object() || !args.contains("level") || !args["level"].is_number_integer())
        return commands::Outcome::fail(Json("invalid args `level` for command `log`: expected a level from 1 to 5"));
    const int level = args["level"].get<int>();
    std::string message = text_arg(args, "message");
    std::string location = text_arg(args, "location");
    std::string target = location.empty() ? "webview" : "webview:" + location;
    switch (level) {
        case 1:
        case 2: log::debug(target, "{}", message); break;
        case 3: log::info(target, "{}", message); break;
        case 4: log::warn(target, "{}", message); break;
        case 5: log::error(target, "{}", message); break;
        default:
            return commands::Outcome::fail(
                Json("invalid args `level` for command `log`: expected a level from 1 to 5"));
    }
    return commands::Outcome::ok(nullptr);
}

namespace {

using ipc::PluginCall;

// One plugin command: its key, its body over the desktop, and its grant's scope.
struct PluginCommand {
    std::string_view key;
    void (*run)(Desktop& desktop, PluginCall& call);
    std::uint64_t scope_key = 0;
};

// Every plugin command registered here, granted to the main view and to nothing else.
constexpr std::array<PluginCommand, 18> COMMANDS = {{
    {"plugin:deep-link|get_current", [](Desktop&, PluginCall& c) { c.resolver.resolve(deep_link_current()); }},
    {"plugin:log|log", [](Desktop&, PluginCall& c) { c.resolver.answer(page_log(c.arguments)); }},

    // Notifications: the desktop shows them without asking, so permission is granted.
    {"plugin:notification|is_permission_granted", [](Desktop&, PluginCall& c) { c.resolver.resolve(true); }},
    {"plugin:notification|request_permission", [](Desktop&, PluginCall& c) { c.resolver.resolve("granted"); }},
    {"plugin:notification|permission_state", [](Desktop&, PluginCall& c) { c.resolver.resolve("granted"); }},
    {"plugin:notification|notify",
     [](Desktop& desktop, PluginCall& c) {
         const Json& opts =
             c.arguments.is_object() && c.arguments.contains("options") ? c.arguments["options"] : c.arguments;
         std::string title = text_arg(opts, "title");
         if (title.empty())
             return c.resolver.reject(Json("invalid args `options` for command `notify`: a title is required"));
         if (!desktop.notify(title, text_arg(opts, "body")))
             return c.resolver.reject(Json("the notification could not be sent"));
         c.resolver.resolve(nullptr);
     }},

    {"plugin:clipboard-manager|read_text",
     [](Desktop& desktop, PluginCall& c) {
         auto resolver = std::make_shared<qarn_wallet_lib::Resolver>(std::move(c.resolver));
         desktop.clipboard_read([resolver](std::optional<std::string> text) {
             if (text)
                 resolver->resolve(*text);
             else
                 resolver->reject(Json("the clipboard holds no text"));
         });
     }},
    {"plugin:clipboard-manager|write_text",
     [](Desktop& desktop, PluginCall& c) {
         if (!c.arguments.is_object() || !c.arguments.contains("text") || !c.arguments["text"].is_string())
             return c.resolver.reject(
                 Json("invalid args `text` for command `write_text`: command write_text missing required key text"));
         desktop.clipboard_write(c.arguments["text"].get<std::string>());
         c.resolver.resolve(nullptr);
     }},
    {"plugin:clipboard-manager|clear",
     [](Desktop& desktop, PluginCall& c) {
         desktop.clipboard_clear();
         c.resolver.resolve(nullptr);
     }},

    {"plugin:os|os_type", [](Desktop&, PluginCall& c) { c.resolver.resolve(os_facts().os_type); }},
    {"plugin:os|platform", [](Desktop&, PluginCall& c) { c.resolver.resolve(os_facts().platform); }},
    {"plugin:os|family", [](Desktop&, PluginCall& c) { c.resolver.resolve(os_facts().family); }},
    {"plugin:os|version", [](Desktop&, PluginCall& c) { c.resolver.resolve(os_facts().version); }},
    {"plugin:os|arch", [](Desktop&, PluginCall& c) { c.resolver.resolve(os_facts().arch); }},
    {"plugin:os|exe_extension", [](Desktop&, PluginCall& c) { c.resolver.resolve(os_facts().exe_extension); }},
    {"plugin:os|locale",
     [](Desktop&, PluginCall& c) {
         const auto& l = os_facts().locale;
         c.resolver.resolve(l ? Json(*l) : Json(nullptr));
     }},

    // The opener's grant carries the https scope; the body checks it again on every call.
    {"plugin:opener|open_url",
     [](Desktop& desktop, PluginCall& c) {
         if (!c.arguments.is_object() || !c.arguments.contains("url") || !c.arguments["url"].is_string())
             return c.resolver.reject(
                 Json("invalid args `url` for command `open_url`: command open_url missing required key url"));
         std::string url = c.arguments["url"].get<std::string>();
         auto outcome = open_url(desktop, url);
         if (!outcome.is_ok()) log::warn(TARGET, "[app] the opener refused a link");
         c.resolver.answer(std::move(outcome));
     },
     permissions::HTTPS_LINK_SCOPE},

    {"plugin:process|restart",
     [](Desktop& desktop, PluginCall& c) {
         c.resolver.resolve(nullptr);
         desktop.restart();
     }},
}};

constexpr auto GRANTS = [] {
    std::array<permissions::GrantedCommand, COMMANDS.size()> grants{};
    for (std::size_t i = 0; i < COMMANDS.size(); ++i)
        grants[i] = {COMMANDS[i].key, permissions::Grant::MainView, COMMANDS[i].scope_key};
    return grants;
}();

}  // namespace

std::span<const permissions::GrantedCommand> plugin_grants() noexcept { return GRANTS; }

void register_plugin_commands(Desktop& desktop) {
    (void)os_facts();  // collected once, at registration
    for (const PluginCommand& command : COMMANDS) {
        ipc::register_plugin_command(std::string(command.key),
                                     [&desktop, run = command.run](PluginCall& c) { run(desktop, c); });
    }
}

}  // namespace qarn_wallet_lib::plugins
