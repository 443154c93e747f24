#include "security/dapp/policy.hpp"

#include "commands/dapp_wire.hpp"
#include "platform/log.hpp"
#include "security/dapp/events.hpp"
#include "security/navigation_guard.hpp"
#include "security/phishing/list.hpp"

#include <sodium.h>

#include <exception>
#include <utility>
#include <vector>

namespace qarn_wallet_lib::security::dapp::policy {
namespace {

constexpr std::string_view TARGET = "qarn_wallet_lib::security::dapp::policy";

namespace dapp_wire = commands::dapp_wire;
namespace events = security::dapp::events;
using dapp::session::AddressBar;
using dapp::session::BypassScope;
using dapp_wire::DocToken;

bool is_http_family(const net::url::Url& url) { return url.scheme() == "http" || url.scheme() == "https"; }

const net::url::Url& about_blank() {
    static const net::url::Url blank = *net::url::parse("about:blank");
    return blank;
}

DocToken new_doc_token() {
    DocToken token{};
    if (sodium_init() < 0) throw std::runtime_error("the random generator is unavailable");
    randombytes_buf(token.data(), token.size());
    return token;
}

enum class Commit { Allowed, Blocked, NotJudged };

}  // namespace

PageJudgement judge_page_url(const phishing::PhishingState& state, const net::url::Url& url) {
    if (phishing::SharedList list = phishing::list_in_force(state))
        return PageJudgement{phishing::match_url(*list, url), true, list->version};
    return PageJudgement{phishing::match_or_unavailable(state, url), false, 0};
}

bool bypass_covers(const PhishingBypass& bypass, const phishing::PhishingHit& hit) noexcept {
    return bypass.scope == BypassScope::ViewOnly || hit.kind == phishing::MatchKind::Fuzzy;
}

BypassDecision decide_bypass(const net::url::Url& url, const phishing::MatchOutcome& outcome,
                             const std::optional<std::string>& requested_host,
                             const std::optional<PhishingBypass>& existing) {
    if (const auto* hit = std::get_if<phishing::PhishingHit>(&outcome)) {
        if (existing && bypass_covers(*existing, *hit)) return BypassNotBlocked{true};
        if (requested_host && *requested_host == hit->host) {
            const BypassScope scope =
                hit->kind == phishing::MatchKind::Fuzzy ? BypassScope::Full : BypassScope::ViewOnly;
            return BypassGranted{hit->host, PhishingBypass{hit->matched, scope}, hit->kind};
        }
        return BypassBlocked{*hit};
    }
    if (std::holds_alternative<phishing::Unjudgeable>(outcome))
        return is_http_family(url) ? BypassDecision{BypassCannotJudge{}} : BypassDecision{BypassNotBlocked{false}};
    if (std::holds_alternative<phishing::ListUnavailable>(outcome)) return BypassListUnavailable{};
    return BypassNotBlocked{false};
}

void log_bypass(std::string_view label, std::string_view host, phishing::MatchKind kind, std::string_view matched,
                BypassScope scope, std::uint64_t list_version) {
    log::warn(TARGET, "[phishing] bypass label={} host={} kind={} matched={} scope={} list=v{}", label, host,
              phishing::match_kind_text(kind), matched, dapp::session::bypass_scope_text(scope), list_version);
}

bool pending_fresh(DappSession& session, Instant now) {
    if (!session.provisional) return false;
    const Instant set_at = session.provisional->set_at;
    if (now < set_at || now - set_at < PROVISIONAL_FRESH) return true;
    session.provisional.reset();
    return false;
}

std::optional<SessionSnapshot> record_refused_commit(DappSessions& registry, std::string_view label,
                                                     std::string_view display_text, Instant now) {
    std::lock_guard lock(registry.mutex);
    DappSession* s = dapp::session::session_by_label(registry, label);
    if (!s) return std::nullopt;
    s->bump_generation();
    s->committed_url_text = std::string(display_text);
    s->address_bar = AddressBar::Verified;
    s->provisional = dapp::session::Provisional{about_blank(), now};
    s->committed_url.reset();
    s->doc_token.reset();
    return dapp::session::session_snapshot(*s);
}

void send_to_blank(platform::AppHandle& app, std::string_view label) {
    platform::WebViewHost* host = platform::webview_host(app);
    platform::HostFailure failure =
        host ? host->navigate(label, "about:blank") : platform::HostFailure("no web-view host");
    if (failure) log::warn(TARGET, "[phishing] `{}` could not be sent to about:blank: {}", label, *failure);
}

void commit_navigation(platform::AppHandle& app, std::string_view label_text, const net::url::Url& url) {
    const auto label = dapp::session::parse_dapp_label(label_text);
    if (!label) return;
    DappSessions& reg = dapp::session::dapp_sessions(app);
    const auto existing = reg.find_bypass(*label, url);
    const PageJudgement judgement = judge_page_url(phishing::phishing_state(app), url);

    Commit verdict = Commit::Allowed;
    const phishing::PhishingHit* hit = std::get_if<phishing::PhishingHit>(&judgement.outcome);
    if (hit) {
        verdict = existing && bypass_covers(*existing, *hit) ? Commit::Allowed : Commit::Blocked;
    } else if (std::holds_alternative<phishing::Unjudgeable>(judgement.outcome)) {
        verdict = is_http_family(url) ? Commit::NotJudged : Commit::Allowed;
    } else if (std::holds_alternative<phishing::ListUnavailable>(judgement.outcome)) {
        verdict = Commit::NotJudged;
    }

    const std::string display = dapp_wire::display_url(url);
    const Instant now = app.clock().mono_now();

    if (verdict == Commit::Allowed) {
        std::optional<DocToken> token;
        if (dapp_wire::https_origin(url)) token = new_doc_token();
        SessionSnapshot snap;
        {
            std::lock_guard lock(reg.mutex);
            DappSession* s = dapp::session::session_by_label(reg, *label);
            if (!s) return;
            s->bump_generation();
            s->committed_url_text = display;
            s->address_bar = AddressBar::Verified;
            s->provisional.reset();
            if (token) {
                s->committed_url = url;
            } else {
                s->committed_url.reset();
            }
            s->doc_token = token;
            snap = dapp::session::session_snapshot(*s);
        }
        events::emit_navigated(app, *label, snap);
        if (snap.origin && token) {
            platform::WebViewHost* host = platform::webview_host(app);
            platform::HostFailure failure =
                host ? host->evaluate_script(
                           *label, dapp_wire::origin_guarded_script(*snap.origin, dapp_wire::token_hex(*token)))
                     : platform::HostFailure("no web-view host");
            if (failure) log::warn(TARGET, "[dapp] `{}` token delivery at commit failed: {}", *label, *failure);
        }
        return;
    }

    auto snap = record_refused_commit(reg, *label, display, now);
    if (!snap) return;
    events::emit_navigated(app, *label, *snap);
    if (verdict == Commit::Blocked) {
        log::warn(TARGET, "[phishing] `{}` commit of {} blocked ({}, matched {})", *label, hit->host,
                  phishing::match_kind_text(hit->kind), hit->matched);
        events::emit_blocked(app, *label, snap->generation, display, *hit, judgement.list_version,
                             events::BlockStage::Commit);
    } else {
        if (!judgement.list_present) {
            log::error(TARGET, "[phishing] `{}` commit refused: no phishing list is in force", *label);
        } else {
            log::warn(TARGET, "[phishing] `{}` commit refused: the phishing list could not judge the address", *label);
        }
        events::emit_unjudged(app, *label, snap->generation, display,
                              judgement.list_present ? "unjudged" : "list_unavailable");
    }
    send_to_blank(app, *label);
}

bool dapp_navigation_policy(platform::AppHandle& app, std::string_view label, std::string_view url_text) {
    const auto parsed = net::url::parse(url_text);
    if (!parsed) return false;
    const net::url::Url& url = *parsed;

    // Only https documents with a host and no credentials, and the two blank documents.
    if (url.scheme() == "https") {
        if (!url.has_host() || url.hostname().empty() || !url.username().empty() || !url.password().empty())
            return false;
    } else if (url.scheme() == "about") {
        if (url.pathname() != "blank" && url.pathname() != "srcdoc") return false;
    } else {
        return false;
    }

    DappSessions& reg = dapp::session::dapp_sessions(app);
    const auto existing = reg.find_bypass(label, url);
    const PageJudgement judgement = judge_page_url(phishing::phishing_state(app), url);
    const auto* hit = std::get_if<phishing::PhishingHit>(&judgement.outcome);
    if (!hit) {
        if (std::holds_alternative<phishing::NotBlocked>(judgement.outcome)) return true;
        if (std::holds_alternative<phishing::Unjudgeable>(judgement.outcome)) return url.scheme() == "about";
        return false;  // no list in force
    }
    if (existing && bypass_covers(*existing, *hit)) return true;

    const Instant now = app.clock().mono_now();
    std::optional<std::uint64_t> generation;
    {
        std::lock_guard lock(reg.mutex);
        DappSession* s = dapp::session::session_by_label(reg, label);
        if (s && (!s->blocked_event_at ||
                  (now >= *s->blocked_event_at && now - *s->blocked_event_at >= BLOCKED_EVENT_GAP))) {
            s->blocked_event_at = now;
            generation = s->generation;
        }
    }
    if (generation) {
        log::warn(TARGET, "[phishing] `{}` navigation to {} blocked ({}, matched {})", label, hit->host,
                  phishing::match_kind_text(hit->kind), hit->matched);
        events::emit_blocked(app, label, *generation, dapp_wire::display_url(url), *hit, judgement.list_version,
                             events::BlockStage::Navigation);
    } else {
        log::debug(TARGET, "[phishing] `{}` navigation to {} blocked again", label, hit->host);
    }
    return false;
}

void on_dapp_page_load(platform::AppHandle& app, std::string_view label_text, platform::LoadPhase phase,
                       std::string_view url_text) {
    const auto label = dapp::session::parse_dapp_label(label_text);
    if (!label) return;
    const auto url = net::url::parse(url_text);

    if (phase == platform::LoadPhase::Started) {
        if (url) {
            commit_navigation(app, *label, *url);
        } else if (auto snap =
                       record_refused_commit(dapp::session::dapp_sessions(app), *label,
                                             security::nav_guard::short_url(url_text), app.clock().mono_now())) {
            // A document whose address cannot be read is never the committed one.
            log::warn(TARGET, "[dapp] `{}` committed an address that is not a URL; sent to about:blank", *label);
            events::emit_navigated(app, *label, *snap);
            send_to_blank(app, *label);
        }
        events::emit_load_event(app, *label, "started");
        return;
    }

    events::emit_load_event(app, *label, "finished");
    if (!url) return;
    const Instant now = app.clock().mono_now();
    bool fresh = false;
    bool same = false;
    {
        DappSessions& reg = dapp::session::dapp_sessions(app);
        std::lock_guard lock(reg.mutex);
        DappSession* s = dapp::session::session_by_label(reg, *label);
        if (!s) return;
        fresh = pending_fresh(*s, now);
        const auto committed = s->committed_url ? dapp_wire::https_origin(*s->committed_url) : std::nullopt;
        same = dapp_wire::https_origin(*url) == committed;
    }
    if (!fresh && !same) commit_navigation(app, *label, *url);
}

void bind_handlers(platform::AppHandle& app, platform::ChildViewSpec& spec) {
    const std::string label = spec.label;
    // Handlers run inside the host's signal callbacks: nothing may escape them.
    spec.on_navigation = [&app, label](const std::string& url) {
        try {
            return dapp_navigation_policy(app, label, url);
        } catch (const std::exception& e) {
            log::error(TARGET, "[dapp] `{}` navigation refused after an internal failure: {}", label, e.what());
            return false;
        }
    };
    spec.on_page_load = [&app, label](platform::LoadPhase phase, const std::string& url) {
        try {
            on_dapp_page_load(app, label, phase, url);
        } catch (const std::exception& e) {
            log::error(TARGET, "[dapp] `{}` page load not handled: {}", label, e.what());
        }
    };
    spec.on_load_failed = [&app, label](const std::string& url, const std::string& reason) {
        try {
            const auto parsed = net::url::parse(url);
            const std::string shown = parsed ? dapp_wire::display_url(*parsed) : security::nav_guard::short_url(url);
            // The page is told the whole address; the log file gets scheme, host and
            // port only, as a path, query or fragment may carry a site's session token.
            log::info(TARGET, "[dapp] `{}` could not load {}: {}", label, security::nav_guard::short_url(url), reason);
            events::emit_load_failed(app, label, shown, reason);
        } catch (const std::exception& e) {
            log::error(TARGET, "[dapp] `{}` load failure not handled: {}", label, e.what());
        }
    };
    spec.on_download = [label](platform::DownloadNotice notice, const std::string& url) {
        security::nav_guard::refuse_download(label, url,
                                             notice == platform::DownloadNotice::Requested
                                                 ? security::nav_guard::DownloadEvent::Requested
                                                 : security::nav_guard::DownloadEvent::Finished);
    };
}

void recheck_open_pages(platform::AppHandle& app) {
    const Instant now = app.clock().mono_now();
    DappSessions& reg = dapp::session::dapp_sessions(app);
    std::vector<std::pair<std::string, net::url::Url>> pages;
    {
        std::lock_guard lock(reg.mutex);
        for (const auto& [label, s] : reg.sessions)
            if (s.committed_url) pages.emplace_back(label, *s.committed_url);
    }

    struct BlockedPage {
        std::string label;
        net::url::Url url;
        phishing::PhishingHit hit;
        std::uint64_t list_version = 0;
        SessionSnapshot snapshot;
    };
    std::vector<BlockedPage> blocked;
    const phishing::PhishingState& state = phishing::phishing_state(app);
    for (auto& [label, url] : pages) {
        const auto existing = reg.find_bypass(label, url);
        PageJudgement judgement = judge_page_url(state, url);
        auto* hit = std::get_if<phishing::PhishingHit>(&judgement.outcome);
        if (!hit) continue;
        if (existing && bypass_covers(*existing, *hit)) continue;
        auto snap = record_refused_commit(reg, label, dapp_wire::display_url(url), now);
        if (!snap) continue;
        if (existing) {
            // A full bypass that no longer covers the page is withdrawn.
            std::lock_guard lock(reg.mutex);
            if (DappSession* s = dapp::session::session_by_label(reg, label)) s->bypasses.erase(hit->host);
        }
        blocked.push_back(BlockedPage{label, url, std::move(*hit), judgement.list_version, std::move(*snap)});
    }

    for (const BlockedPage& page : blocked) {
        log::warn(TARGET, "[phishing] `{}`: {} is now on the list; the page is closed", page.label, page.hit.host);
        events::emit_navigated(app, page.label, page.snapshot);
        events::emit_blocked(app, page.label, page.snapshot.generation, dapp_wire::display_url(page.url), page.hit,
                             page.list_version, events::BlockStage::ListUpdate);
        if (auto err = dapp::session::dapp_webview(app, page.label)) {
            log::warn(TARGET, "[phishing] `{}` re-check: {}", page.label, err->text_form());
        } else {
            send_to_blank(app, page.label);
        }
    }
}

}  // namespace qarn_wallet_lib::security::dapp::policy
