// The application's fixed configuration: identity, the main window record, the
// content security policy, the deep-link schemes and the update feed. Built once
// on the context thread at start and read-only afterwards. Nothing here is read
// from a file or the environment; the update endpoints and public key are build
// settings (see build_settings.hpp), empty by default, which disables updates.
#pragma once

#include "assets.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qarn_wallet_lib::config {

inline constexpr std::string_view PRODUCT_NAME = "Qarn Wallet";
inline constexpr std::string_view IDENTIFIER = "com.qarn.wallet";
/// The version text compiled in from the project version.
inline constexpr std::string_view VERSION_TEXT = QARN_VERSION;

/// The local asset scheme that serves the embedded page. Not "qarn": that is the
/// deep-link scheme.
inline constexpr std::string_view ASSET_SCHEME = "app";
inline constexpr std::string_view ASSET_HOST = "localhost";
/// The page's origin, "app://localhost".
inline constexpr std::string_view ASSET_ORIGIN = "app://localhost";
/// Name used where the configuration source must be named ("... declares no window").
inline constexpr std::string_view CONFIG_SOURCE_NAME = "config.cpp";

/// The running platform's name in the update feed's `{{target}}` and its arch.
inline constexpr std::string_view UPDATE_TARGET = "linux";
#if defined(__x86_64__)
inline constexpr std::string_view UPDATE_ARCH = "x86_64";
#elif defined(__aarch64__)
inline constexpr std::string_view UPDATE_ARCH = "aarch64";
#else
inline constexpr std::string_view UPDATE_ARCH = "unknown";
#endif

/// A semantic version (semver.org 2.0.0).
struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre;    ///< pre-release part without the "-", empty when absent
    std::string build;  ///< build metadata without the "+", empty when absent

    /// "major.minor.patch", then "-pre" and "+build" when present.
    [[nodiscard]] std::string to_string() const;
};

/// Parses a semantic version; none for any text that is not one (leading zeros in a
/// numeric part, empty identifiers, missing parts, stray characters).
[[nodiscard]] std::optional<SemVer> parse_semver(std::string_view text);

/// One window record. Sizes are logical pixels.
struct WindowConfig {
    std::string label = "main";
    bool create = false;
    std::string url = "index.html";
    bool drag_drop_enabled = true;
    bool center = true;
    double width = 1480;
    double height = 920;
    double min_width = 1024;
    double min_height = 600;
    bool resizable = true;
    std::string title = std::string(PRODUCT_NAME);
    bool fullscreen = false;
    bool focus = true;
    bool maximized = false;
    bool visible = true;
    bool decorations = true;
    bool incognito = false;
    bool zoom_hotkeys_enabled = false;
    bool devtools = false;
};

struct CspDirective {
    std::string name;
    std::vector<std::string> sources;
};

struct PackageInfo {
    std::string name;
    SemVer version;
    std::string authors;
    std::string description;
    std::string crate_name;
};

struct UpdaterConfig {
    /// Tried in order; only the configured (non-empty) build settings appear.
    std::vector<std::string> endpoints;
    /// Base64 minisign public key; empty disables updates.
    std::string pubkey;
};

struct AppConfig {
    std::string product_name;
    std::string identifier;
    std::vector<WindowConfig> windows;
    std::vector<CspDirective> csp;
    std::vector<std::string> deep_link_schemes;
    UpdaterConfig updater;
};

/// Everything built on the context thread: the configuration, the package facts and
/// the embedded asset table.
struct AppContext {
    AppConfig config;
    PackageInfo package;
    const assets::AssetTable* assets = nullptr;
};

/// The content security policy as configured: directives joined by "; ", sources by
/// single spaces, no trailing semicolon.
[[nodiscard]] std::string csp_string(const std::vector<CspDirective>& csp);

/// The fixed policy directives.
[[nodiscard]] std::vector<CspDirective> default_csp();

/// Builds the application context. Throws std::runtime_error when `version_text`
/// is not a semantic version (start-up turns that into exit code 101).
[[nodiscard]] AppContext generate_context(const assets::AssetTable& table,
                                          std::string_view version_text = VERSION_TEXT);

/// Fills the update feed's placeholders ({{current_version}}, {{target}}, {{arch}},
/// raw and percent-encoded) in one endpoint.
[[nodiscard]] std::string expand_update_endpoint(std::string_view endpoint, std::string_view version,
                                                 std::string_view target = UPDATE_TARGET,
                                                 std::string_view arch = UPDATE_ARCH);

}  // namespace qarn_wallet_lib::config
