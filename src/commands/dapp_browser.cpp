/*
 * Runs the commands that open, place, navigate and close embedded dapp web views, and carries
 * messages between those pages and the host. The registry from dapp_sessions, guarded by its
 * mutex, holds the shared state: one session per label with its committed address, document token,
 * generation and rate counters. A page first sends a hello to obtain its document token and must
 * then put that token in its other messages. The methods here copy what they need under the mutex
 * and release it before they run scripts, emit events or count a refusal.
 */
#include "commands/dapp_browser.hpp"

#include "security/dapp/policy.hpp"
#include "security/dapp/session.hpp"
#include "commands/dapp_wire.hpp"
#include "platform/log.hpp"
#include "platform/webview_host.hpp"
#include "security/dapp/error.hpp"
#include "security/dapp/events.hpp"
#include "security/phishing/state.hpp"
#include "util/unicode_text.hpp"

#include <sodium.h>

#include <algorithm>
#include <cmath>
#include <thread>
#include <variant>

namespace qarn_wallet_lib::commands::dapp_browser {
namespace {

namespace dapp = security::dapp;

constexpr std::string_view TARGET = "qarn_wallet_lib::commands::dapp_browser";
constexpr std::size_t HOST_MESSAGE_MAX = 100'000;
constexpr std::chrono::seconds REFUSAL_WINDOW{60};
// 51 is the first refusal past 50, which is what the warning text in count_refusal says; change
// the two together.
constexpr std::uint32_t REFUSAL_WARN_AT = 51;
constexpr std::size_t SCRIPT_MAX = 100'000;
constexpr std::size_t BRIDGE_MESSAGE_MAX = 1'048'576;
// Caps a message without a token, so the full parser sees at most 64 bytes from a page that has
// not shown its token.
constexpr std::size_t HELLO_MAX = 64;
constexpr std::chrono::milliseconds HELLO_GAP{500};
constexpr double COORD_MAX = 8192;
// A view is hidden by moving it far off screen at 1x1 pixel. The rectangle is used as it stands,
// since clamped_rect would pull -10000 back to -8192.
constexpr platform::ViewRect HIDDEN_RECT{-10000, -10000, 1, 1};
// Uses the page's own window.__qarnBack when it is defined and falls back to the browser history
// otherwise. FORWARD_SCRIPT works the same way.
constexpr std::string_view BACK_SCRIPT = "(window.__qarnBack || function(){history.back();})()";
constexpr std::string_view FORWARD_SCRIPT = "(window.__qarnForward || function(){history.forward();})()";

using dapp::session::DappSession;
using dapp::session::Instant;
using security::dapp::error::dapp_fail;
namespace phishing = security::phishing;
namespace events = security::dapp::events;

/// The origin and document token of a committed https document.
struct DeliveryPair {
    std::string origin;
    std::string token_hex;
};

// Reads session fields, so the caller must hold the registry mutex. The pair owns its strings and
// stays valid after the lock is released. It is empty when nothing is committed, no token exists,
// or the committed address has no https origin.
std::optional<DeliveryPair> delivery_pair(const DappSession& s) {
    if (!s.committed_url || !s.doc_token) return std::nullopt;
    auto origin = dapp_wire::https_origin(*s.committed_url);
    if (!origin) return std::nullopt;
    return DeliveryPair{std::move(*origin), dapp_wire::token_hex(*s.doc_token)};
}

/// Runs a command body: a failure that escapes it answers framework {message}.
template <class Body>
Outcome guarded(Body&& body) {
    try {
        return body();
    } catch (const std::exception& e) {
        // Exceptions that a body lets through end here, including the one handle_hello rethrows
        // when its delayed task cannot be started.
        return dapp_fail(DappError::framework(e.what()));
    } catch (...) {
        return dapp_fail(DappError::framework("unexpected failure"));
    }
}

}  // namespace

/// Hands the document token to the page in `label` if it still shows `origin`.
void deliver_doc_token(platform::AppHandle& app, std::string_view label, std::string_view origin,
                       std::string_view token_hex) {
    platform::WebViewHost* host = platform::webview_host(app);
    // Delivery is best effort: a missing host is turned into a failure so that both cases end in
    // the one warning below. The caller is not told, and the page can ask again with another
    // hello.
    platform::HostFailure failure =
        host ? host->evaluate_script(label, dapp_wire::origin_guarded_script(origin, token_hex))
             : platform::HostFailure("no web-view host");
    if (failure) log::warn(TARGET, "[dapp] `{}` token delivery failed: {}", label, *failure);
}

// Counts the refusal against the label's session and hands it back unchanged, so callers can wrap
// it around the error they return. It locks the registry mutex itself and must be called without
// it held.
DappError count_refusal(platform::AppHandle& app, std::string_view label, std::chrono::steady_clock::time_point now,
                        DappError refusal) {
    log::debug(TARGET, "[dapp] `{}` bridge message refused: {}", label, refusal.debug_form());
    bool warn = false;
    {
        DappSessions& reg = dapp::session::dapp_sessions(app);
        std::lock_guard lock(reg.mutex);
        DappSession* s = dapp::session::session_by_label(reg, label);
        if (!s) return refusal;
        // The window restarts on the first refusal or once 60 whole seconds have passed. The cast
        // drops fractions, so at 59.9 s the old window still counts and at 60.0 s a new one starts
        // at 1. A `now` earlier than the window start, possible when calls race, stays in the
        // current window.
        const bool new_window =
            !s->refusal_window_start ||
            (now >= *s->refusal_window_start &&
             std::chrono::duration_cast<std::chrono::seconds>(now - *s->refusal_window_start) >= REFUSAL_WINDOW);
        if (new_window) {
            s->refusal_window_start = now;
            s->refusal_count = 1;
        } else {
            // Saturates instead of wrapping to 0, as a wrapped count would reach 51 again and
            // repeat the warning. The equality test below makes the warning appear once per
            // window, at the 51st refusal.
            if (s->refusal_count != UINT32_MAX) ++s->refusal_count;
            warn = s->refusal_count == REFUSAL_WARN_AT;
        }
    }
    if (warn)
        log::warn(TARGET, "[dapp] `{}`: over 50 refused bridge messages in a minute (an attacking frame or worker?)",
                  label);
    return refusal;
}

// Sends a host message into the page, provided the page is still the one the caller means. Origin
// and token are read in one locked step, so both belong to the same document, and the script built
// from them carries both.
Outcome dapp_post_message(platform::AppHandle& app, std::string label, std::uint64_t generation,
                          std::string message_json) {
    return guarded([&]() -> Outcome {
        auto known = dapp::session::known_dapp_label(app, label);
        if (auto* err = std::get_if<DappError>(&known)) return dapp_fail(*err);

        DeliveryPair pair;
        {
            DappSessions& reg = dapp::session::dapp_sessions(app);
            std::lock_guard lock(reg.mutex);
            const DappSession* s = dapp::session::session_by_label(reg, label);
            if (!s) return dapp_fail(DappError::not_found(label));
            auto p = delivery_pair(*s);
            if (!p) return dapp_fail(DappError::not_committed());
            // The caller names the generation it is answering. If the session has moved on, say
            // from 4 to 5, an answer meant for generation 4 is refused instead of reaching the
            // newer page.
            if (s->generation != generation) return dapp_fail(DappError::stale_generation(s->generation, generation));
            pair = std::move(*p);
        }
        if (message_json.size() > HOST_MESSAGE_MAX)
            return dapp_fail(DappError::payload_too_large(message_json.size(), HOST_MESSAGE_MAX));
        if (auto err = dapp::session::dapp_webview(app, label)) return dapp_fail(*err);

        platform::WebViewHost* host = platform::webview_host(app);
        if (auto failure =
                host->evaluate_script(label, dapp_wire::host_message_script(pair.origin, pair.token_hex, message_json)))
            return dapp_fail(DappError::framework(*failure));
        return Outcome::ok();
    });
}

namespace {

/// The URL gate of open and navigate.
std::variant<net::url::Url, DappError> check_dapp_url(std::string_view text) {
    // The order decides which error the caller sees: an address that does not parse is reported
    // first, then a scheme other than https, then a missing host, then a user name or password in
    // the address.
    dapp_wire::UrlResult parsed = dapp_wire::parse_absolute_url(text);
    if (!parsed.url) return DappError::invalid_url(parsed.reason);
    const net::url::Url& url = *parsed.url;
    if (url.scheme() != "https") return DappError::scheme_not_allowed();
    if (!url.has_host() || url.hostname().empty()) return DappError::invalid_url("missing host");
    if (!url.username().empty() || !url.password().empty()) return DappError::invalid_url("credentials in the address");
    return std::move(*parsed.url);
}

/// A logical coordinate clamped into [lo, hi] and rounded to the nearest whole pixel.
int clamp_px(double v, double lo, double hi) {
    // The negated test is true for NaN, which fails every comparison, so NaN becomes `lo` and
    // never reaches lround. With limits -8192 and 8192, 12.5 gives 13, -20000 gives -8192 and
    // infinity gives 8192, so the result fits an int.
    if (!(v >= lo)) v = lo;  // also NaN
    if (v > hi) v = hi;
    return static_cast<int>(std::lround(v));
}

platform::ViewRect clamped_rect(double x, double y, double width, double height) {
    // Position may be negative, for a view partly scrolled out, but width and height are at least
    // 1, so a zero or negative size still yields a one-pixel view.
    return {clamp_px(x, -COORD_MAX, COORD_MAX), clamp_px(y, -COORD_MAX, COORD_MAX), clamp_px(width, 1, COORD_MAX),
            clamp_px(height, 1, COORD_MAX)};
}

std::optional<DappError> place_webview(platform::WebViewHost& host, std::string_view label, platform::ViewRect rect) {
    if (auto failure = host.set_bounds(label, rect)) return DappError::framework(*failure);
    return std::nullopt;
}

/// known_dapp_label, then the label's view under "main"; the host on success.
std::variant<platform::WebViewHost*, DappError> known_view(platform::AppHandle& app, std::string_view label) {
    auto known = dapp::session::known_dapp_label(app, label);
    if (auto* err = std::get_if<DappError>(&known)) return std::move(*err);
    if (auto err = dapp::session::dapp_webview(app, label)) return std::move(*err);
    // Callers use this pointer without a null test, so both checks above must have passed before
    // it is handed out.
    return platform::webview_host(app);
}

/// The outcome of the phishing decision for open and navigate: the granted bypass,
/// if any, or the refusal.
struct UrlDecision {
    std::optional<dapp::policy::BypassGranted> granted;
    std::optional<DappError> refusal;
    std::uint64_t list_version = 0;
};

// Judges an address against the phishing list before anything is loaded. It records nothing
// itself: a granted bypass is returned with the list version, and the caller passes both to
// grant_bypass once its other checks have passed. `existing` is the bypass the session already
// holds, and is empty on open because no session exists yet.
UrlDecision judge_requested_url(platform::AppHandle& app, std::string_view label, const net::url::Url& url,
                                const std::optional<std::string>& allow_host,
                                const std::optional<dapp::session::PhishingBypass>& existing) {
    UrlDecision d;
    const phishing::PhishingState& state = phishing::phishing_state(app);
    // May block for up to LOADER_WAIT while the list is being loaded. Without a list the address
    // is refused rather than let through unjudged.
    phishing::SharedList list = phishing::wait_for_list_loader(state, phishing::LOADER_WAIT, app.clock());
    if (!list) {
        d.refusal = DappError::phishing_unavailable();
        return d;
    }
    d.list_version = list->version;
    const phishing::MatchOutcome outcome = phishing::match_url(*list, url);
    dapp::policy::BypassDecision decision = dapp::policy::decide_bypass(url, outcome, allow_host, existing);
    if (auto* nb = std::get_if<dapp::policy::BypassNotBlocked>(&decision)) {
        // Not being blocked is no refusal, so the decision stays empty and the load goes ahead.
        // The log line is written only when the caller asked for a bypass that turned out not to
        // be needed.
        if (allow_host)
            log::info(
                TARGET, "[phishing] `{}`: a bypass was asked for, but {}; nothing recorded", label,
                nb->was_hit ? "this session's bypass for that host already covers it" : "the host is not blocked");
    } else if (auto* g = std::get_if<dapp::policy::BypassGranted>(&decision)) {
        d.granted = std::move(*g);
    } else if (auto* b = std::get_if<dapp::policy::BypassBlocked>(&decision)) {
        d.refusal = DappError::phishing_blocked(b->hit);
    } else if (std::holds_alternative<dapp::policy::BypassListUnavailable>(decision)) {
        d.refusal = DappError::phishing_unavailable();
    } else {
        // The remaining outcome, an address the list could not judge, is refused as well, so only
        // the first two branches let a load proceed.
        d.refusal = DappError::invalid_url("the phishing list could not judge this address");
    }
    return d;
}

void grant_bypass(platform::AppHandle& app, std::string_view label, const dapp::policy::BypassGranted& g,
                  std::uint64_t list_version) {
    dapp::policy::log_bypass(label, g.host, g.kind, g.bypass.matched, g.bypass.scope, list_version);
    dapp::session::dapp_sessions(app).record_bypass(label, g.host, g.bypass);
}

bool tokens_equal(const dapp_wire::DocToken& a, const dapp_wire::DocToken& b) noexcept {
    // Constant time: every byte pair is compared before the one branch.
    return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool has_session(platform::AppHandle& app, std::string_view label) {
    DappSessions& reg = dapp::session::dapp_sessions(app);
    std::lock_guard lock(reg.mutex);
    return dapp::session::session_by_label(reg, label) != nullptr;
}

/// Sleeps until `deadline` on the application's clock, in short real-time slices
/// so that an injected clock is honoured; gives up waiting on the clock 10 s of
/// real time after the deadline would have passed. False when the label's session
/// went away meanwhile (its view was closed): the wait ends at the next slice, so
/// a closed view never keeps a thread of the blocking pool.
bool sleep_until(platform::AppHandle& app, std::string_view label, Instant deadline) {
    const auto start = app.clock().mono_now();
    // Guards against an injected clock that stands still. With 400 ms left to the deadline, the
    // wait ends after at most about 10.4 s of real time even if app.clock() never moves.
    const auto real_limit = std::chrono::steady_clock::now() + (deadline - start) + std::chrono::seconds(10);
    while (true) {
        if (!has_session(app, label)) return false;
        const auto now = app.clock().mono_now();
        if (now >= deadline || std::chrono::steady_clock::now() >= real_limit) return true;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        // The remaining time is cut to whole milliseconds, so 0.4 ms becomes 0; the lower bound of
        // 1 ms keeps the loop from spinning. The upper bound of 20 ms sets how soon a closed view
        // or a moved clock is noticed.
        std::this_thread::sleep_for(std::clamp(left, std::chrono::milliseconds(1), std::chrono::milliseconds(20)));
    }
}

// Second half of a hello that came too early, run on a blocking thread after the gap. The pair is
// read only after the wait, so if the page moved on meanwhile, the current document's token is
// sent and not the one from the time of the hello.
void delayed_token_delivery(platform::AppHandle& app, std::string label, Instant deadline) {
    if (!sleep_until(app, label, deadline)) return;
    const Instant now = app.clock().mono_now();
    std::optional<DeliveryPair> pair;
    {
        DappSessions& reg = dapp::session::dapp_sessions(app);
        std::lock_guard lock(reg.mutex);
        DappSession* s = dapp::session::session_by_label(reg, label);
        if (!s) return;
        // Cleared even when there is no pair to deliver; otherwise handle_hello would ignore each
        // later hello of this session.
        s->hello_pending = false;
        pair = delivery_pair(*s);
        // Stamped under the lock and before the script runs, so a hello arriving in between
        // already sees this delivery and waits out the gap.
        if (pair) s->token_delivered_at = now;
    }
    if (pair) deliver_doc_token(app, label, pair->origin, pair->token_hex);
}

// Answers a page's request for its token at most once per HELLO_GAP. It either delivers at once or
// schedules a single delayed delivery; hellos that arrive while one is scheduled are dropped,
// since that delivery will answer them too.
void handle_hello(platform::AppHandle& app, const std::string& label, Instant now) {
    std::optional<DeliveryPair> pair;
    std::optional<Instant> deadline;
    {
        DappSessions& reg = dapp::session::dapp_sessions(app);
        std::lock_guard lock(reg.mutex);
        DappSession* s = dapp::session::session_by_label(reg, label);
        if (!s || s->hello_pending) return;
        // With a delivery at 1000 ms, a hello at 1200 ms is put off until 1500 ms and another at
        // 1300 ms is dropped as pending. A hello at exactly 1500 ms is outside the gap and is
        // answered at once.
        if (s->token_delivered_at && now < *s->token_delivered_at + HELLO_GAP) {
            s->hello_pending = true;
            deadline = *s->token_delivered_at + HELLO_GAP;
        } else {
            pair = delivery_pair(*s);
            if (pair) {
                s->token_delivered_at = now;
                s->hello_pending = false;
            }
        }
    }
    if (deadline) {
        try {
            // The task keeps a reference to `app`, which must outlive it, while label and deadline
            // are copied. The inner try is needed because the task runs after this method has
            // returned, with no caller left to take the exception.
            app.runtime().spawn_blocking([&app, label, at = *deadline] {
                try {
                    delayed_token_delivery(app, label, at);
                } catch (const std::exception& e) {
                    log::warn(TARGET, "[dapp] `{}` token delivery failed: {}", label, e.what());
                }
            });
        } catch (...) {
            // The task never started: let the next hello schedule one.
            DappSessions& reg = dapp::session::dapp_sessions(app);
            std::lock_guard lock(reg.mutex);
            if (DappSession* s = dapp::session::session_by_label(reg, label)) s->hello_pending = false;
            // Rethrown so that the guarded body of dapp_bridge_post reports the failure to the
            // page as a framework error.
            throw;
        }
        return;
    }
    if (pair) deliver_doc_token(app, label, pair->origin, pair->token_hex);
}

// Decides whether a link the page wants opened outside is passed on as an event. Links from a page
// under a view-only bypass, and links the list could not judge, are dropped; for the rest the
// verdict goes out with the event, so its receiver can act on it.
void handle_open_external(platform::AppHandle& app, const std::string& label,
                          const dapp::session::SessionSnapshot& snap, const net::url::Url& link, Instant now) {
    DappSessions& reg = dapp::session::dapp_sessions(app);
    const phishing::PhishingVerdict verdict = phishing::judge_url(phishing::phishing_state(app), link);
    std::optional<std::string_view> dropped;
    if (snap.phishing.scope == dapp::session::BypassScope::ViewOnly) {
        dropped = "the page is a view-only bypass";
    } else if (verdict.kind == phishing::PhishingVerdict::Kind::NotChecked) {
        dropped = "the phishing list could not judge the link";
    }
    // The slot is taken even for a link that will be dropped. This limits the warnings to one per
    // slot, with repeats going to the debug log, and it means a good link sent right after a
    // dropped one is held back too.
    const bool slot = dapp::session::open_external_slot(reg, label, snap.generation, now);
    if (dropped) {
        if (slot) {
            log::warn(TARGET, "[phishing] `{}` open_external dropped: {}", label, *dropped);
        } else {
            log::debug(TARGET, "[phishing] `{}` open_external dropped again: {}", label, *dropped);
        }
        return;
    }
    if (!slot) {
        log::debug(TARGET, "[dapp] `{}` open_external dropped: one per 2 s", label);
        return;
    }
    events::emit_open_external(app, label, snap.generation, snap.origin.value_or(std::string()), link.href(), verdict);
}

/// The engine's reading of a view's address, as reconciliation names it.
enum class Reading { Parsed, Unparseable, NoReading };
std::string_view reading_name(Reading r) {
    switch (r) {
        case Reading::Parsed: return "Parsed";
        case Reading::Unparseable: return "Unparseable";
        case Reading::NoReading: return "NoReading";
    }
    return "NoReading";
}

}  // namespace

Outcome dapp_open_embedded(platform::AppHandle& app, std::string label_text, std::string url_text,
                           std::string injected_script, double x, double y, double width, double height,
                           std::optional<std::string> allow_phishing_host) {
    return guarded([&]() -> Outcome {
        auto checked = check_dapp_url(url_text);
        if (auto* err = std::get_if<DappError>(&checked)) return dapp_fail(*err);
        const net::url::Url& url = std::get<net::url::Url>(checked);
        const auto label = dapp::session::parse_dapp_label(label_text);
        if (!label) return dapp_fail(DappError::invalid_label(label_text));
        if (injected_script.size() > SCRIPT_MAX)
            return dapp_fail(DappError::payload_too_large(injected_script.size(), SCRIPT_MAX));

        // Judged before the session is registered, so a refused address leaves no session behind.
        // This may wait for the list, which is why the checks on existing views come after it.
        UrlDecision decision = judge_requested_url(app, *label, url, allow_phishing_host, std::nullopt);
        if (decision.refusal) return dapp_fail(*decision.refusal);

        platform::WebViewHost* host = platform::webview_host(app);
        if (!host || !host->has_window("main")) return dapp_fail(DappError::not_found("main"));
        const auto children = host->child_labels("main");
        // The label must be free among the application's windows, the host's windows and the child
        // views of "main". The registry below has the last word and refuses a label that still has
        // a session even if no view shows it.
        if (app.has_window(*label) || host->has_window(*label) ||
            std::find(children.begin(), children.end(), *label) != children.end())
            return dapp_fail(DappError::already_open(*label));
        DappSessions& reg = dapp::session::dapp_sessions(app);
        if (!reg.register_session(*label)) return dapp_fail(DappError::already_open(*label));

        const platform::ViewRect rect = clamped_rect(x, y, width, height);
        // Must follow register_session, because the bypass is recorded under the label's session.
        if (decision.granted) grant_bypass(app, *label, *decision.granted, decision.list_version);

        platform::ChildViewSpec spec;
        spec.label = *label;
        spec.url = url.href();
        spec.init_script = std::move(injected_script);
        spec.rect = rect;
        // The handlers go into the spec before the view is created, so they are in place for its
        // very first load.
        dapp::policy::bind_handlers(app, spec);
        if (auto failure = host->create_child("main", std::move(spec))) {
            // Without this the label would keep a session with no view, and the next attempt to
            // open it would answer already_open.
            reg.retire_session(*label);
            return dapp_fail(DappError::framework(*failure));
        }
        // The view exists by now, so a failed placement is only logged; answering with an error
        // would tell the caller that nothing was opened.
        if (auto err = place_webview(*host, *label, rect))
            log::warn(TARGET, "[dapp] `{}` opened but could not be placed: {}", *label, err->text_form());
        return Outcome::ok();
    });
}

Outcome dapp_close_embedded(platform::AppHandle& app, std::string label) {
    return guarded([&]() -> Outcome {
        // The session goes first, even if the window turns out to be missing. From then on bridge
        // messages from the view are refused, and a delayed token delivery stops at its next
        // slice.
        if (dapp::session::parse_dapp_label(label)) dapp::session::dapp_sessions(app).retire_session(label);
        platform::WebViewHost* host = platform::webview_host(app);
        if (!host || !host->has_window("main")) return dapp_fail(DappError::not_found("main"));
        const auto children = host->child_labels("main");
        // A label with no view is not an error, so closing the same view twice answers ok both
        // times.
        if (std::find(children.begin(), children.end(), label) != children.end()) {
            if (auto failure = host->close(label)) return dapp_fail(DappError::framework(*failure));
        }
        return Outcome::ok();
    });
}

Outcome dapp_resize_embedded(platform::AppHandle& app, std::string label, double x, double y, double width,
                             double height) {
    return guarded([&]() -> Outcome {
        auto view = known_view(app, label);
        if (auto* err = std::get_if<DappError>(&view)) return dapp_fail(*err);
        if (auto err = place_webview(*std::get<platform::WebViewHost*>(view), label, clamped_rect(x, y, width, height)))
            return dapp_fail(*err);
        return Outcome::ok();
    });
}

Outcome dapp_set_embedded_visible(platform::AppHandle& app, std::string label, bool visible, double x, double y,
                                  double width, double height) {
    return guarded([&]() -> Outcome {
        auto view = known_view(app, label);
        if (auto* err = std::get_if<DappError>(&view)) return dapp_fail(*err);
        // The rectangle matters only when showing; when hiding, the caller's numbers are ignored.
        // No hidden flag is kept here, so a later dapp_resize_embedded with on-screen coordinates
        // brings the view back.
        const platform::ViewRect rect = visible ? clamped_rect(x, y, width, height) : HIDDEN_RECT;
        if (auto err = place_webview(*std::get<platform::WebViewHost*>(view), label, rect)) return dapp_fail(*err);
        return Outcome::ok();
    });
}

Outcome dapp_reload_embedded(platform::AppHandle& app, std::string label) {
    return guarded([&]() -> Outcome {
        auto view = known_view(app, label);
        if (auto* err = std::get_if<DappError>(&view)) return dapp_fail(*err);
        if (auto failure = std::get<platform::WebViewHost*>(view)->reload(label))
            return dapp_fail(DappError::framework(*failure));
        return Outcome::ok();
    });
}

Outcome dapp_navigate_embedded(platform::AppHandle& app, std::string label, std::string url_text,
                               std::optional<std::string> allow_phishing_host) {
    return guarded([&]() -> Outcome {
        auto checked = check_dapp_url(url_text);
        if (auto* err = std::get_if<DappError>(&checked)) return dapp_fail(*err);
        const net::url::Url& url = std::get<net::url::Url>(checked);
        auto view = known_view(app, label);
        if (auto* err = std::get_if<DappError>(&view)) return dapp_fail(*err);
        platform::WebViewHost* host = std::get<platform::WebViewHost*>(view);

        DappSessions& reg = dapp::session::dapp_sessions(app);
        // The bypass the session already holds for this address is passed in, so a host the user
        // has let through before need not be allowed again while that bypass covers it.
        UrlDecision decision = judge_requested_url(app, label, url, allow_phishing_host, reg.find_bypass(label, url));
        if (decision.refusal) return dapp_fail(*decision.refusal);
        if (decision.granted) grant_bypass(app, label, *decision.granted, decision.list_version);

        {
            const Instant now = app.clock().mono_now();
            std::lock_guard lock(reg.mutex);
            // Noted before the engine is told to navigate, so the session already knows the
            // expected address and its start time when the load begins. The session may have gone
            // since known_view, hence the test.
            if (DappSession* s = dapp::session::session_by_label(reg, label))
                s->provisional = dapp::session::Provisional{url, now};
        }
        if (auto failure = host->navigate(label, url.href())) return dapp_fail(DappError::framework(*failure));
        return Outcome::ok();
    });
}

namespace {
Outcome run_history_script(platform::AppHandle& app, const std::string& label, std::string_view script) {
    return guarded([&]() -> Outcome {
        auto view = known_view(app, label);
        if (auto* err = std::get_if<DappError>(&view)) return dapp_fail(*err);
        // Success means the script was handed to the engine. Whether the page had anywhere to go
        // back or forward to is not reported.
        if (auto failure = std::get<platform::WebViewHost*>(view)->evaluate_script(label, std::string(script)))
            return dapp_fail(DappError::framework(*failure));
        return Outcome::ok();
    });
}
}  // namespace

Outcome dapp_back_embedded(platform::AppHandle& app, std::string label) {
    return run_history_script(app, label, BACK_SCRIPT);
}

Outcome dapp_forward_embedded(platform::AppHandle& app, std::string label) {
    return run_history_script(app, label, FORWARD_SCRIPT);
}

// Entry point for messages from a page, with checks ordered from cheap to costly: size, first
// character, token, and only then the full parse and validation. Refusals after the session check
// go through `refuse` and count towards the warning; a caller without a session has nothing to
// count against.
Outcome dapp_bridge_post(platform::AppHandle& app, std::string_view caller_label, std::string message) {
    return guarded([&]() -> Outcome {
        // Read once and used for the refusal window, the hello gap and the external link slot, so
        // one message is judged at one moment throughout.
        const Instant now = app.clock().mono_now();
        DappSessions& reg = dapp::session::dapp_sessions(app);
        const auto label = dapp::session::parse_dapp_label(caller_label);
        if (!label || !reg.snapshot_by_label(*label)) return dapp_fail(DappError::not_a_dapp_webview());
        auto refuse = [&](DappError refusal) { return dapp_fail(count_refusal(app, *label, now, std::move(refusal))); };

        if (message.size() > BRIDGE_MESSAGE_MAX)
            return refuse(DappError::payload_too_large(message.size(), BRIDGE_MESSAGE_MAX));
        // The trimmed view serves only this quick look at the first character; the readers below
        // get the whole message.
        const std::string_view body = util::trim_leading_unicode_white_space(message);
        if (body.empty() || body.front() != '{') return refuse(DappError::invalid_message("refused before parsing"));

        const dapp_wire::TokenPrelude prelude = dapp_wire::read_token_prelude(message);
        if (std::holds_alternative<dapp_wire::PreludeReadError>(prelude))
            return refuse(DappError::invalid_message("refused before parsing"));
        // The only message accepted without a token is a short hello, the request for the token
        // itself. Anything else without one is answered as coming from a stale document.
        if (std::holds_alternative<dapp_wire::PreludeAbsent>(prelude)) {
            if (message.size() > HELLO_MAX) return refuse(DappError::stale_document());
            const dapp_wire::ParseResult hello = dapp_wire::parse_inbound(message);
            if (!hello.inbound || !std::holds_alternative<dapp_wire::InboundHello>(*hello.inbound))
                return refuse(DappError::stale_document());
            handle_hello(app, *label, now);
            return Outcome::ok();
        }
        const auto* valid = std::get_if<dapp_wire::PreludeValid>(&prelude);
        const std::optional<dapp_wire::DocToken> token =
            valid ? dapp_wire::parse_token_hex(valid->token) : std::nullopt;
        if (!token) return refuse(DappError::stale_document());

        dapp::session::SessionSnapshot snap;
        std::optional<DappError> token_refusal;
        {
            std::lock_guard lock(reg.mutex);
            const DappSession* s = dapp::session::session_by_label(reg, *label);
            if (!s) {
                token_refusal = DappError::not_a_dapp_webview();
            } else if (!s->doc_token) {
                token_refusal = DappError::not_committed();
            } else if (!tokens_equal(*s->doc_token, *token)) {
                token_refusal = DappError::stale_document();
            } else {
                // Copied under the same lock that matched the token, so the events below carry the
                // origin and generation of the document that sent the message, even if the view
                // navigates in the meantime.
                snap = dapp::session::session_snapshot(*s);
            }
        }
        // Refused only after the lock is released, because count_refusal takes the same mutex.
        if (token_refusal) return refuse(std::move(*token_refusal));

        dapp_wire::ParseResult parsed = dapp_wire::parse_inbound(message);
        if (!parsed.inbound) return refuse(DappError::invalid_message(parsed.reason));
        const auto own = dapp_wire::inbound_token(*parsed.inbound);
        // The prelude reader and the full parser must agree on the token. A message the two would
        // read differently is refused, so the token that was checked is the one the parsed message
        // carries.
        if (!own || *own != valid->token) return refuse(DappError::invalid_message("the token changed while parsing"));
        if (!snap.origin || !snap.url) return refuse(DappError::not_committed());
        dapp_wire::ValidateResult checked = dapp_wire::validate_inbound(*parsed.inbound, *snap.origin);
        if (!checked.value) return refuse(DappError::invalid_message(checked.reason));

        if (auto* rpc = std::get_if<dapp_wire::RpcRequest>(&*checked.value)) {
            events::emit_message(app, *label, snap, rpc->id, rpc->method, rpc->params_json);
        } else if (auto* meta = std::get_if<dapp_wire::PageMeta>(&*checked.value)) {
            events::emit_meta(app, *label, snap.generation, meta->title, meta->icon);
        } else if (auto* link = std::get_if<dapp_wire::ExternalLink>(&*checked.value)) {
            handle_open_external(app, *label, snap, link->url, now);
        }
        return Outcome::ok();
    });
}

// Gate run on the raw size of a bridge message. An empty result lets the message go on; a value is
// the refusal to answer with. Callers that are no dapp label or have no session are let on as
// well, since dapp_bridge_post has the proper error for them.
std::optional<Json> admit_bridge_message(platform::AppHandle& app, std::string_view caller_label, std::size_t raw_size,
                                         std::size_t raw_cap) {
    try {
        const auto label = dapp::session::parse_dapp_label(caller_label);
        if (!label) return std::nullopt;
        DappSessions& reg = dapp::session::dapp_sessions(app);
        const Instant now = app.clock().mono_now();
        // Tested before the budget, so an oversized message uses none of it but does count as a
        // refusal.
        if (raw_size > raw_cap) {
            if (!reg.snapshot_by_label(*label)) return std::nullopt;
            return dapp_fail(count_refusal(app, *label, now, DappError::payload_too_large(raw_size, raw_cap))).value();
        }
        if (dapp::session::take_bridge_budget(reg, *label, raw_size, now)) return std::nullopt;
        // The budget call also comes back false here without telling why, so the session is looked
        // up to keep a missing session from being reported as rate limiting.
        if (!reg.snapshot_by_label(*label)) return std::nullopt;
        // Rate-limited messages are only logged at debug level and do not go through
        // count_refusal, so they never add to the refusal count.
        log::debug(TARGET, "[dapp] `{}` bridge message refused: {}", *label, "RateLimited");
        return dapp_fail(DappError::rate_limited()).value();
    } catch (const std::exception& e) {
        return dapp_fail(DappError::framework(e.what())).value();
    }
}

// Compares the address the engine reports with the session's committed one and repairs the session
// if they disagree. Missing sessions or views and caught exceptions are logged and still answer
// ok.
Outcome dapp_reconcile(platform::AppHandle& app, std::string label) {
    try {
        auto known = dapp::session::known_dapp_label(app, label);
        if (std::holds_alternative<DappError>(known)) {
            log::debug(TARGET, "[dapp] reconcile: `{}` has no session", label);
            return Outcome::ok();
        }
        if (dapp::session::dapp_webview(app, label)) {
            log::debug(TARGET, "[dapp] reconcile: `{}` has no webview", label);
            return Outcome::ok();
        }
        platform::WebViewHost* host = platform::webview_host(app);
        const platform::UrlReading answer = host->read_url(label);
        Reading reading = Reading::NoReading;
        std::optional<net::url::Url> engine_url;
        if (answer.view_found && answer.url) {
            engine_url = net::url::parse(*answer.url);
            reading = engine_url ? Reading::Parsed : Reading::Unparseable;
        }
        const Instant now = app.clock().mono_now();
        DappSessions& reg = dapp::session::dapp_sessions(app);
        // has_session locks the registry mutex, so this has to stay outside the locked block
        // below.
        const std::string_view committed = has_session(app, label) ? "NotYet" : "none";
        log::debug(TARGET, "[dapp] reconcile `{}`: engine URL {}, committed {}", label, reading_name(reading),
                   committed);

        enum class Action { Nothing, Demote, Recommit } action = Action::Nothing;
        dapp::session::SessionSnapshot snap;
        {
            std::lock_guard lock(reg.mutex);
            DappSession* s = dapp::session::session_by_label(reg, label);
            if (!s) return Outcome::ok();
            const bool fresh = dapp::policy::pending_fresh(*s, now);
            const bool demoted = s->address_bar == dapp::session::AddressBar::Demoted;
            // An unreadable address demotes the session. A readable one counts only if its https
            // origin differs from the committed one and no fresh navigation is pending: going from
            // /a to /b on one host changes nothing, while another host leads to a recommit. No
            // reading, or a session already demoted, leaves everything as it is.
            if (reading == Reading::Unparseable && !demoted) {
                action = Action::Demote;
            } else if (reading == Reading::Parsed && !demoted) {
                const auto committed_origin =
                    s->committed_url ? dapp_wire::https_origin(*s->committed_url) : std::nullopt;
                if (dapp_wire::https_origin(*engine_url) != committed_origin && !fresh) action = Action::Recommit;
            }
            if (action == Action::Demote) {
                // With address and token cleared, dapp_post_message and dapp_bridge_post answer
                // not_committed until a new commit. The snapshot is taken last so that the
                // navigated event carries the new generation and the demoted state.
                s->bump_generation();
                s->committed_url.reset();
                s->committed_url_text.reset();
                s->address_bar = dapp::session::AddressBar::Demoted;
                s->doc_token.reset();
                snap = dapp::session::session_snapshot(*s);
            }
        }
        if (action == Action::Demote) {
            log::info(TARGET, "[dapp] `{}` address not verified, demoted (engine URL {}, committed {})", label,
                      reading_name(reading), committed);
            events::emit_navigated(app, label, snap);
        } else if (action == Action::Recommit) {
            // Runs after the lock is released, as does the event above; only the decision and the
            // demotion itself need the mutex.
            dapp::policy::commit_navigation(app, label, *engine_url);
        }
        return Outcome::ok();
    } catch (const std::exception& e) {
        log::warn(TARGET, "[dapp] reconcile of `{}` failed: {}", label, e.what());
        return Outcome::ok();
    }
}

void on_list_updated(platform::AppHandle& app) {
    try {
        // The recheck runs later on the main thread, so `app` must still be alive then. Two
        // handlers are needed: the inner one catches failures of the recheck, the outer one only a
        // failure to post it.
        app.post_to_main([&app] {
            try {
                dapp::policy::recheck_open_pages(app);
            } catch (const std::exception& e) {
                log::error(TARGET, "[phishing] the open pages could not be checked against the new list: {}", e.what());
            }
        });
    } catch (const std::exception& e) {
        log::error(TARGET, "[phishing] the open pages could not be checked against the new list: {}", e.what());
    }
}

}  // namespace qarn_wallet_lib::commands::dapp_browser
