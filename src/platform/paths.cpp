/*
 * Works out the per-user data, configuration, log and download folders as paths only, creating
 * nothing. An absolute XDG variable wins, otherwise a fixed folder under the home directory is
 * used, and the log folder hangs off the data one. Results are empty when no absolute starting
 * folder is found.
 */
#include "platform/paths.hpp"

#include <glib.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace qarn_wallet_lib::platform::paths {
namespace {

const char* process_env(const char* name) { return std::getenv(name); }

std::optional<std::filesystem::path> home(EnvReader env) {
    const char* h = env("HOME");
    if (h != nullptr && h[0] == '/') return std::filesystem::path(h);
    // With a substituted reader the answer depends on that reader alone; only the real environment
    // falls back to the user database.
    if (env != process_env) return std::nullopt;
    if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr && pw->pw_dir[0] == '/')
        return std::filesystem::path(pw->pw_dir);
    return std::nullopt;
}

std::optional<std::filesystem::path> base(EnvReader env, const char* xdg_var, const char* fallback) {
    // Must come before home, which compares the reader with process_env.
    if (env == nullptr) env = process_env;
    const char* x = env(xdg_var);
    // A relative or empty value is ignored as if unset.
    if (x != nullptr && x[0] == '/') return std::filesystem::path(x);
    auto h = home(env);
    if (!h) return std::nullopt;
    return *h / fallback;
}

}  // namespace

std::optional<std::filesystem::path> local_data_dir(std::string_view identifier, EnvReader env) {
    auto b = base(env, "XDG_DATA_HOME", ".local/share");
    if (!b) return std::nullopt;
    return *b / std::string(identifier);
}

std::optional<std::filesystem::path> roaming_data_dir(std::string_view identifier, EnvReader env) {
    auto b = base(env, "XDG_CONFIG_HOME", ".config");
    if (!b) return std::nullopt;
    return *b / std::string(identifier);
}

std::optional<std::filesystem::path> log_dir(std::string_view identifier, EnvReader env) {
    auto d = local_data_dir(identifier, env);
    if (!d) return std::nullopt;
    return *d / "logs";
}

std::optional<std::filesystem::path> downloads_dir() {
    // GLib owns the returned string, so it is copied into the path and not freed.
    if (const char* d = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD); d != nullptr && d[0] == '/')
        return std::filesystem::path(d);
    auto h = home(process_env);
    if (!h) return std::nullopt;
    return *h / "Downloads";
}

}  // namespace qarn_wallet_lib::platform::paths
