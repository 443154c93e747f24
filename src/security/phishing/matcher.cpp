#include "security/phishing/matcher.hpp"

#include <algorithm>
#include <array>

namespace qarn_wallet_lib::security::phishing {

std::string_view match_kind_text(MatchKind kind) noexcept {
    switch (kind) {
        case MatchKind::Blocklist: return "blocklist";
        case MatchKind::Path: return "path";
        case MatchKind::Fuzzy: return "fuzzy";
    }
    return "blocklist";
}

PhishingHit make_hit(std::string_view host, MatchKind kind, std::string_view matched, ListSource source) {
    return PhishingHit{std::string(host), std::string(matched), kind, source};
}

PhishingVerdict PhishingVerdict::not_checked(std::string reason) {
    PhishingVerdict v;
    v.kind = Kind::NotChecked;
    v.reason = std::move(reason);
    return v;
}

nlohmann::ordered_json PhishingVerdict::to_json() const {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    switch (kind) {
        case Kind::Allowed:
            j["verdict"] = "allowed";
            j["listVersion"] = list_version;
            break;
        case Kind::Blocked:
            j["verdict"] = "blocked";
            j["host"] = hit.host;
            j["kind"] = match_kind_text(hit.kind);
            j["matched"] = hit.matched;
            j["source"] = list_source_text(hit.source);
            j["listVersion"] = list_version;
            break;
        case Kind::NotChecked:
            j["verdict"] = "not_checked";
            j["reason"] = reason;
            break;
    }
    return j;
}

std::optional<std::size_t> bounded_distance(std::u32string_view a, std::u32string_view b, std::size_t tolerance) {
    const std::size_t diff = a.size() > b.size() ? a.size() - b.size() : b.size() - a.size();
    if (diff > tolerance) return std::nullopt;
    // Stems are host labels (at most 253 bytes); a small fixed buffer covers them.
    std::array<std::size_t, 256> prev_buf{}, cur_buf{};
    std::vector<std::size_t> prev_vec, cur_vec;
    std::size_t* prev = prev_buf.data();
    std::size_t* cur = cur_buf.data();
    if (b.size() + 1 > prev_buf.size()) {
        prev_vec.resize(b.size() + 1);
        cur_vec.resize(b.size() + 1);
        prev = prev_vec.data();
        cur = cur_vec.data();
    }
    for (std::size_t j = 0; j <= b.size(); ++j) prev[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        cur[0] = i;
        std::size_t row_min = cur[0];
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + cost});
            row_min = std::min(row_min, cur[j]);
        }
        if (row_min > tolerance) return std::nullopt;
        std::swap(prev, cur);
    }
    return prev[b.size()] <= tolerance ? std::optional<std::size_t>(prev[b.size()]) : std::nullopt;
}

namespace {

bool is_prefix(const std::vector<std::string>& entry, const std::vector<std::string>& path) {
    if (entry.size() > path.size()) return false;
    return std::equal(entry.begin(), entry.end(), path.begin());
}

// Calls `f(candidate)` for the host and then each parent domain, until `f` returns true.
template <class F>
bool any_candidate(std::string_view host, bool is_ip, F&& f) {
    if (is_ip) return f(host);
    std::string_view c = host;
    for (;;) {
        if (f(c)) return true;
        const std::size_t dot = c.find('.');
        if (dot == std::string_view::npos) return false;
        c.remove_prefix(dot + 1);
    }
}

}  // namespace

MatchOutcome match_url(std::span<const ConfigMatcher> configs, const net::url::Url& u) {
    if (u.scheme() != "http" && u.scheme() != "https") return Unjudgeable{"not an http(s) URL"};
    const auto host_opt = host_text(u);
    if (!host_opt) return Unjudgeable{"no host"};
    const std::string& host = *host_opt;
    const bool is_ip = host_is_ip(u);
    if (!is_ip && host.back() == '.') return Unjudgeable{"an empty last label"};

    // Path entries: only hosts that have any are worth decoding the path for.
    bool has_path_entries = false;
    for (const ConfigMatcher& c : configs)
        if (!c.paths_by_host.empty() && c.paths_by_host.find(std::string_view(host)) != c.paths_by_host.end())
            has_path_entries = true;
    if (has_path_entries) {
        const std::vector<std::string> raw = path_segments(u.pathname());
        std::vector<std::string> resolved;
        resolved.reserve(raw.size());
        for (const std::string& s : raw) {
            if (s == ".") continue;
            if (s == "..") {
                if (!resolved.empty()) resolved.pop_back();
                continue;
            }
            resolved.push_back(s);
        }
        for (const ConfigMatcher& c : configs) {
            const auto it = c.paths_by_host.find(std::string_view(host));
            if (it == c.paths_by_host.end()) continue;
            for (const std::uint32_t idx : it->second) {
                const PathEntry& e = c.paths[idx];
                if (is_prefix(e.segments, raw) || is_prefix(e.segments, resolved))
                    return make_hit(host, MatchKind::Path, e.display, c.source);
            }
        }
    }

    for (const ConfigMatcher& c : configs) {
        if (c.allow.empty()) continue;
        if (any_candidate(host, is_ip, [&](std::string_view n) { return c.allow.find(n) != c.allow.end(); }))
            return NotBlocked{};
    }

    for (const ConfigMatcher& c : configs) {
        if (c.block.empty()) continue;
        std::string_view found;
        if (any_candidate(host, is_ip, [&](std::string_view n) {
                if (c.block.find(n) == c.block.end()) return false;
                found = n;
                return true;
            }))
            return make_hit(host, MatchKind::Blocklist, found, c.source);
    }

    if (is_ip) return NotBlocked{};
    std::string_view stem = host_stem(host);
    if (stem.size() >= 4 && stem.substr(0, 4) == "www.") stem.remove_prefix(4);
    if (stem.empty()) return NotBlocked{};
    const std::u32string stem_cps = utf8_to_scalars(stem);
    for (const ConfigMatcher& c : configs) {
        if (c.tolerance == 0) continue;
        for (const FuzzyEntry& f : c.fuzzy) {
            if (bounded_distance(stem_cps, f.stem_cps, c.tolerance))
                return make_hit(host, MatchKind::Fuzzy, f.host, c.source);
        }
    }
    return NotBlocked{};
}

PhishingVerdict verdict_of(const MatchOutcome& outcome, std::optional<std::uint64_t> version) {
    if (const auto* u = std::get_if<Unjudgeable>(&outcome)) return PhishingVerdict::not_checked(u->reason);
    if (std::holds_alternative<ListUnavailable>(outcome) || !version)
        return PhishingVerdict::not_checked("list_unavailable");
    PhishingVerdict v;
    v.list_version = *version;
    if (const auto* hit = std::get_if<PhishingHit>(&outcome)) {
        v.kind = PhishingVerdict::Kind::Blocked;
        v.hit = *hit;
    } else {
        v.kind = PhishingVerdict::Kind::Allowed;
    }
    return v;
}

}  // namespace qarn_wallet_lib::security::phishing
