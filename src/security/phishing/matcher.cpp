/*
 * Decides whether a URL's host or path is on a compiled list and turns that outcome into a
 * verdict. `match_url` takes the URL through ordered stages that return at the first answer, with
 * lookups by name before the costlier edit distances. A walk over parent domains makes a listed
 * name cover its subdomains, except for path entries, which need the exact host. Nothing is kept
 * between calls, and a hit holds copies of its texts, so an outcome does not depend on the list
 * staying alive. `verdict_of` then adds the list version or the reason for not judging.
 */
#include "security/phishing/matcher.hpp"

#include "security/phishing/confusables.hpp"

#include <algorithm>
#include <vector>

namespace qarn_wallet_lib::security::phishing {

std::string_view match_kind_text(MatchKind kind) noexcept {
    switch (kind) {
        case MatchKind::Blocklist: return "blocklist";
        case MatchKind::Path: return "path";
        case MatchKind::Fuzzy: return "fuzzy";
    }
    return "blocklist";
}

// Copies both views, which point into the caller's host and the list.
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
    // The ordered type keeps insertion order, so the order of these assignments is the order of
    // the output.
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
    // Each surplus character costs at least one insertion, so a length gap above the tolerance
    // settles the answer without a table.
    const std::size_t diff = a.size() > b.size() ? a.size() - b.size() : b.size() - a.size();
    if (diff > tolerance) return std::nullopt;
    // Only cells within `tolerance` of the diagonal can hold a distance within it,
    // so each row computes that band alone; everything outside counts as INF.
    const std::size_t t = tolerance;
    // INF stands for "too far". Cells are capped at it, so a sum never needs more than INF + 1.
    const std::size_t INF = t + 1;
    const std::size_t m = b.size();
    constexpr std::size_t STACK = 256;
    std::size_t prev_buf[STACK], cur_buf[STACK];  // every cell read is written first
    std::vector<std::size_t> prev_vec, cur_vec;
    std::size_t* prev = prev_buf;
    std::size_t* cur = cur_buf;
    // Names of up to 254 characters use the stack buffers; longer ones need the heap, since a row
    // takes m + 2 cells.
    if (m + 2 > STACK) {
        prev_vec.resize(m + 2);
        cur_vec.resize(m + 2);
        prev = prev_vec.data();
        cur = cur_vec.data();
    }
    // Row 0 is the cost of building a prefix of `b` from nothing. With t = 2 and m = 5 it reads 0
    // 1 2 3 3 3, where 3 is INF.
    for (std::size_t j = 0; j <= m; ++j) prev[j] = j <= t ? j : INF;
    prev[m + 1] = INF;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        // The band of row i covers columns i - t to i + t, cut to 1..m: for t = 2 and i = 5,
        // columns 3 to 7.
        const std::size_t lo = i > t ? i - t : 1;
        const std::size_t hi = std::min(m, i + t);
        // The cell left of the band is read by the first step. It is the true column 0 while the
        // band touches the edge and INF after that.
        cur[lo - 1] = lo == 1 ? std::min(i, INF) : INF;
        std::size_t row_min = cur[lo - 1];
        for (std::size_t j = lo; j <= hi; ++j) {
            // The three ways to reach a cell are substitution or match, deletion and insertion.
            // For "abc" against "abd" with t = 1 the last cell is prev[2] + 1 = 1.
            const std::size_t sub = prev[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
            const std::size_t v = std::min({sub, prev[j] + 1, cur[j - 1] + 1, INF});
            cur[j] = v;
            row_min = std::min(row_min, v);
        }
        // The next row may reach one column further and reads this cell as its upper neighbour;
        // without INF it would see a stale value.
        cur[hi + 1] = INF;  // hi <= m, and the buffers hold m + 2 cells
        // Costs never fall from one row to the next, so no later row could come back within the
        // tolerance.
        if (row_min > t) return std::nullopt;
        std::swap(prev, cur);
    }
    return prev[m] <= t ? std::optional<std::size_t>(prev[m]) : std::nullopt;
}

namespace {

bool is_prefix(const std::vector<std::string>& entry, const std::vector<std::string>& path) {
    // The size test must come first, since std::equal reads as many path segments as the entry
    // has. Whole segments are compared: entry "a" covers "a/b" but not "ab".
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
        // For a.b.com the candidates are a.b.com, b.com and com, most specific first.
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
    // A trailing dot would make the name differ from its listed form and leave an empty candidate
    // at the end of the walk.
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
                // A ".." at the root is dropped. The path a/../b gives the resolved form b, and an
                // entry may match either form.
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
        // This loop finishes before any blocklist is consulted, so one configuration's allow entry
        // overrides another's block entry. An allowed example.com also clears a blocked
        // bad.example.com.
        if (any_candidate(host, is_ip, [&](std::string_view n) { return c.allow.contains(n); })) return NotBlocked{};
    }

    for (const ConfigMatcher& c : configs) {
        if (c.block.empty()) continue;
        std::string_view found;
        if (any_candidate(host, is_ip, [&](std::string_view n) {
                if (!c.block.contains(n)) return false;
                found = n;
                return true;
            }))
            return make_hit(host, MatchKind::Blocklist, found, c.source);
    }

    if (is_ip) return NotBlocked{};
    bool any_fuzzy = false;
    // A tolerance of 0 switches lookalikes off for that configuration, even exact ones.
    for (const ConfigMatcher& c : configs) any_fuzzy = any_fuzzy || (c.tolerance != 0 && !c.fuzzy.empty());
    if (!any_fuzzy) return NotBlocked{};

    // Lookalikes, judged on the host and then on each parent domain of two or more
    // labels, so that a lookalike under a subdomain counts like the bare one. Each
    // stem is compared as written (the punycode form) and as it looks: the
    // confusable skeleton of its Unicode form against the protected names'.
    std::string_view candidate = host;
    for (bool first = true;; first = false) {
        std::string_view stem = host_stem(candidate);
        if (first && stem.size() >= 4 && stem.substr(0, 4) == "www.") stem.remove_prefix(4);
        if (stem.empty()) break;
        // Hosts are ASCII after the URL parser, so the scalar values are usually the bytes.
        char32_t stem_buf[256];
        std::u32string stem_heap;
        std::u32string_view stem_cps;
        const bool ascii = stem.size() <= 256 && std::all_of(stem.begin(), stem.end(), [](char c) {
                               return static_cast<unsigned char>(c) < 0x80;
                           });
        if (ascii) {
            for (std::size_t i = 0; i < stem.size(); ++i) stem_buf[i] = static_cast<unsigned char>(stem[i]);
            stem_cps = std::u32string_view(stem_buf, stem.size());
        } else {
            stem_heap = utf8_to_scalars(stem);
            stem_cps = stem_heap;
        }
        // Built once per candidate, outside the loops over the entries.
        const std::u32string looks = visual_skeleton(stem);
        for (const ConfigMatcher& c : configs) {
            if (c.tolerance == 0) continue;
            for (const FuzzyEntry& f : c.fuzzy) {
                // The test is for a present value, so distance 0 counts too: a site with the same
                // stem as a protected name is a hit unless the allowlist cleared it earlier.
                if (bounded_distance(stem_cps, f.stem_cps, c.tolerance) ||
                    bounded_distance(looks, f.skeleton, c.tolerance))
                    return make_hit(host, MatchKind::Fuzzy, f.host, c.source);
            }
        }
        const std::size_t dot = candidate.find('.');
        if (dot == std::string_view::npos) break;
        candidate.remove_prefix(dot + 1);
    }
    return NotBlocked{};
}

PhishingVerdict verdict_of(const MatchOutcome& outcome, std::optional<std::uint64_t> version) {
    // Tested before the version, so a URL that cannot be judged keeps its own reason even when no
    // list is in force.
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
