/*
 * Builds the application's configuration from a version text and the build settings, and supplies
 * the text helpers that go with it. generate_context parses the version first and throws when it
 * is malformed, then fills in the package data, a default window, the content security policy, the
 * deep-link schemes and the updater. Endpoints are stored unexpanded; expand_update_endpoint later
 * fills the placeholders of one endpoint for a given version, target and architecture. csp_string
 * joins a directive list into one policy line. The context only points at the asset table, so the
 * table must outlive it.
 */
#include "config.hpp"

#include "build_settings.hpp"

#include <charconv>
#include <stdexcept>

namespace qarn_wallet_lib::config {
namespace {

bool is_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

std::optional<std::uint64_t> numeric_part(std::string_view s) {
    // A lone 0 is valid, 01 is not.
    if (!is_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
    std::uint64_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // Digits alone do not guarantee a fit: 18446744073709551616 is one above the 64-bit maximum,
    // so from_chars reports an error and the version is refused.
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
}

/// Dot-separated identifiers of [0-9A-Za-z-]; numeric pre-release identifiers
/// may not have leading zeros.
bool valid_identifiers(std::string_view s, bool numeric_no_leading_zero) {
    if (s.empty()) return false;
    std::size_t start = 0;
    while (true) {
        std::size_t dot = s.find('.', start);
        std::string_view id = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        // Catches doubled, leading and trailing dots. For "a." the next start is 2, the size of
        // the text, where substr is still allowed and gives an empty identifier.
        if (id.empty()) return false;
        for (char c : id) {
            bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
            if (!ok) return false;
        }
        if (numeric_no_leading_zero && is_digits(id) && id.size() > 1 && id[0] == '0') return false;
        if (dot == std::string_view::npos) return true;
        start = dot + 1;
    }
}

void replace_all(std::string& s, std::string_view from, std::string_view to) {
    // The search resumes behind the inserted text, so a value that contains the placeholder is not
    // expanded again without end. The searched text must not be empty.
    for (std::size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size()))
        s.replace(pos, from.size(), to);
}

}  // namespace

std::string SemVer::to_string() const {
    std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    // Both parts are stored without their sign, and empty means absent.
    if (!pre.empty()) s += "-" + pre;
    if (!build.empty()) s += "+" + build;
    return s;
}

std::optional<SemVer> parse_semver(std::string_view text) {
    SemVer v;
    std::string_view core = text;
    // The plus is split off first because build text may contain dashes. In 1.2.3-rc.1+b-7 this
    // leaves 1.2.3-rc.1, and the first dash then separates rc.1.
    if (auto plus = core.find('+'); plus != std::string_view::npos) {
        v.build = std::string(core.substr(plus + 1));
        if (!valid_identifiers(v.build, false)) return std::nullopt;
        core = core.substr(0, plus);
    }
    if (auto dash = core.find('-'); dash != std::string_view::npos) {
        v.pre = std::string(core.substr(dash + 1));
        if (!valid_identifiers(v.pre, true)) return std::nullopt;
        core = core.substr(0, dash);
    }
    std::size_t d1 = core.find('.');
    if (d1 == std::string_view::npos) return std::nullopt;
    std::size_t d2 = core.find('.', d1 + 1);
    if (d2 == std::string_view::npos || core.find('.', d2 + 1) != std::string_view::npos) return std::nullopt;
    auto ma = numeric_part(core.substr(0, d1));
    // For 1.22.3 the dots are at 1 and 4, so the length is 4 - 1 - 1 = 2 and the part is 22.
    auto mi = numeric_part(core.substr(d1 + 1, d2 - d1 - 1));
    auto pa = numeric_part(core.substr(d2 + 1));
    if (!ma || !mi || !pa) return std::nullopt;
    v.major = *ma;
    v.minor = *mi;
    v.patch = *pa;
    return v;
}

// A directive named here replaces default-src for its kind of resource and does not add to it,
// which is why connect-src repeats the ipc and asset origins.
std::vector<CspDirective> default_csp() {
    const std::string origin(ASSET_ORIGIN);
    return {
        {"default-src", {"'self'", "ipc:", origin}},
        {"script-src", {"'self'"}},
        {"style-src", {"'self'", "'unsafe-inline'"}},
        {"img-src", {"'self'", "data:", "https:"}},
        {"connect-src", {"'self'", "ipc:", origin, "https:", "wss:"}},
        {"font-src", {"'self'", "data:"}},
        {"frame-ancestors", {"'none'"}},
        {"base-uri", {"'self'"}},
        {"form-action", {"'none'"}},
        {"object-src", {"'none'"}},
    };
}

std::string csp_string(const std::vector<CspDirective>& csp) {
    std::string out;
    for (const auto& d : csp) {
        if (!out.empty()) out += "; ";
        out += d.name;
        for (const auto& s : d.sources) out += " " + s;
    }
    return out;
}

AppContext generate_context(const assets::AssetTable& table, std::string_view version_text) {
    auto version = parse_semver(version_text);
    if (!version) throw std::runtime_error("version `" + std::string(version_text) + "` is not a semantic version");

    AppContext ctx;
    ctx.assets = &table;
    ctx.package = PackageInfo{std::string(PRODUCT_NAME), *version, "Qarn", "Qarn multi-chain wallet desktop",
                              "qarn-wallet-desktop"};
    AppConfig& c = ctx.config;
    c.product_name = std::string(PRODUCT_NAME);
    c.identifier = std::string(IDENTIFIER);
    c.windows.push_back(WindowConfig{});
    c.csp = default_csp();
    c.deep_link_schemes = {"wc", "qarn"};
    for (std::string_view e :
         {std::string_view(build::UPDATE_ENDPOINT_PRIMARY), std::string_view(build::UPDATE_ENDPOINT_FALLBACK)})
        if (!e.empty()) c.updater.endpoints.emplace_back(e);
    c.updater.pubkey = build::UPDATE_PUBKEY;
    return ctx;
}

std::string expand_update_endpoint(std::string_view endpoint, std::string_view version, std::string_view target,
                                   std::string_view arch) {
    std::string s(endpoint);
    // Each name is replaced in three spellings, since the braces may arrive percent-encoded in
    // upper or lower case. Values are inserted as given, without encoding.
    for (auto [name, value] :
         {std::pair{std::string_view("current_version"), version}, std::pair{std::string_view("target"), target},
          std::pair{std::string_view("arch"), arch}}) {
        replace_all(s, "{{" + std::string(name) + "}}", value);
        replace_all(s, "%7B%7B" + std::string(name) + "%7D%7D", value);
        replace_all(s, "%7b%7b" + std::string(name) + "%7d%7d", value);
    }
    return s;
}

}  // namespace qarn_wallet_lib::config
