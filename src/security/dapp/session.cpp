#include "security/dapp/session.hpp"

#include "platform/webview_host.hpp"
#include "security/phishing/list.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>

namespace qarn_wallet_lib::security::dapp::session {
namespace {

bool all_digits(std::string_view s, std::size_t min, std::size_t max) {
    return s.size() >= min && s.size() <= max &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::string_view bypass_scope_text(BypassScope scope) noexcept {
    switch (scope) {
        case BypassScope::None: return "none";
        case BypassScope::ViewOnly: return "view_only";
        case BypassScope::Full: return "full";
    }
    return "none";
}

SeededHash::SeededHash() {
    if (sodium_init() < 0) return;  // the key stays zero; still a working hash
    crypto_shorthash_keygen(key.data());
}

std::size_t SeededHash::operator()(std::string_view s) const noexcept {
    unsigned char out[crypto_shorthash_BYTES];
    crypto_shorthash(out, reinterpret_cast<const unsigned char*>(s.data()), s.size(), key.data());
    std::size_t h = 0;
    std::memcpy(&h, out, sizeof h);
    return h;
}

std::optional<std::string> parse_dapp_label(std::string_view text) {
    if (!text.starts_with(LABEL_PREFIX)) return std::nullopt;
    const std::string_view rest = text.substr(LABEL_PREFIX.size());
    const std::size_t dash = rest.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    if (!all_digits(rest.substr(0, dash), 1, 10) || !all_digits(rest.substr(dash + 1), 1, 16)) return std::nullopt;
    return std::string(text);
}

bool DappSessions::register_session(std::string_view label) {
    std::lock_guard lock(mutex);
    const std::string key(label);
    if (sessions.contains(key) || retired.contains(key)) return false;
    sessions.emplace(key, DappSession{});
    return true;
}

void DappSessions::retire_session(std::string_view label) {
    std::lock_guard lock(mutex);
    const std::string key(label);
    if (sessions.erase(key) > 0) retired.insert(key);
}

DappSession* session_by_label(DappSessions& registry, std::string_view label) {
    auto it = registry.sessions.find(std::string(label));
    return it == registry.sessions.end() ? nullptr : &it->second;
}

SessionSnapshot session_snapshot(const DappSession& s) {
    SessionSnapshot snap;
    if (s.committed_url) {
        snap.origin = dapp_wire::https_origin(*s.committed_url);
        if (auto host = security::phishing::host_text(*s.committed_url)) {
            if (auto it = s.bypasses.find(*host); it != s.bypasses.end())
                snap.phishing = PagePhishing{it->second.scope, it->second.matched};
        }
    }
    snap.url = s.committed_url_text;
    snap.generation = s.generation;
    snap.address_bar = s.address_bar;
    return snap;
}

std::optional<SessionSnapshot> DappSessions::snapshot_by_label(std::string_view label) {
    std::lock_guard lock(mutex);
    const DappSession* s = session_by_label(*this, label);
    if (!s) return std::nullopt;
    return session_snapshot(*s);
}

std::optional<PhishingBypass> DappSessions::find_bypass(std::string_view label, const net::url::Url& url) {
    auto host = security::phishing::host_text(url);
    if (!host) return std::nullopt;
    std::lock_guard lock(mutex);
    const DappSession* s = session_by_label(*this, label);
    if (!s) return std::nullopt;
    auto it = s->bypasses.find(*host);
    if (it == s->bypasses.end()) return std::nullopt;
    return it->second;
}

void DappSessions::record_bypass(std::string_view label, const std::string& host, PhishingBypass bypass) {
    std::lock_guard lock(mutex);
    if (DappSession* s = session_by_label(*this, label)) s->bypasses.insert_or_assign(host, std::move(bypass));
}

bool bucket_take(TokenBucket& b, std::uint64_t amount, Instant now) noexcept {
    if (b.refilled_at) {
        const auto elapsed_ns =
            now > *b.refilled_at
                ? static_cast<u128>(std::chrono::duration_cast<std::chrono::nanoseconds>(now - *b.refilled_at).count())
                : u128{0};
        u128 gained = 0;
        const bool mul_overflow = __builtin_mul_overflow(elapsed_ns, b.rate, &gained);
        u128 level = 0;
        const bool add_overflow = __builtin_add_overflow(b.level, gained, &level);
        b.level = (mul_overflow || add_overflow || level > b.capacity) ? b.capacity : level;
    }
    b.refilled_at = b.refilled_at ? std::max(*b.refilled_at, now) : now;
    return b.level >= static_cast<u128>(amount) * 1'000'000'000u;
}

bool take_bridge_budget(DappSessions& registry, std::string_view label, std::uint64_t bytes, Instant now) {
    std::lock_guard lock(registry.mutex);
    DappSession* s = session_by_label(registry, label);
    if (!s) return false;
    if (!bucket_take(s->message_bucket, 1, now)) return false;
    if (!bucket_take(s->byte_bucket, bytes, now)) return false;
    s->message_bucket.level -= 1'000'000'000u;
    s->byte_bucket.level -= static_cast<u128>(bytes) * 1'000'000'000u;
    return true;
}

bool open_external_slot(DappSessions& registry, std::string_view label, std::uint64_t generation, Instant now) {
    std::lock_guard lock(registry.mutex);
    DappSession* s = session_by_label(registry, label);
    if (!s || s->generation != generation) return false;
    if (s->open_external_at && now < *s->open_external_at + std::chrono::seconds(2)) return false;
    s->open_external_at = now;
    return true;
}

DappSessions& dapp_sessions(platform::AppHandle& app) {
    if (auto* reg = app.states().try_get<DappSessions>()) return *reg;
    // The start-up registers the registry before any command runs. An application
    // that did not (a bare command harness) gets an empty one on first use instead
    // of ending the process; the lock keeps two first uses from both registering.
    static std::mutex first_use;
    std::lock_guard lock(first_use);
    if (auto* reg = app.states().try_get<DappSessions>()) return *reg;
    return app.states().manage<DappSessions>();
}

std::variant<std::string, DappError> known_dapp_label(platform::AppHandle& app, std::string_view text) {
    auto label = parse_dapp_label(text);
    if (!label) return DappError::not_found(std::string(text));
    DappSessions& reg = dapp_sessions(app);
    std::lock_guard lock(reg.mutex);
    if (!session_by_label(reg, *label)) return DappError::not_found(std::string(text));
    return std::move(*label);
}

std::optional<DappError> dapp_webview(platform::AppHandle& app, std::string_view label) {
    platform::WebViewHost* host = platform::webview_host(app);
    if (!host || !host->has_window("main")) return DappError::not_found("main");
    const auto labels = host->child_labels("main");
    if (std::find(labels.begin(), labels.end(), label) == labels.end()) return DappError::not_found(std::string(label));
    return std::nullopt;
}

}  // namespace qarn_wallet_lib::security::dapp::session
