/*
 * Builds the JSON payload of each dApp browser event and sends it to the main window. Most senders
 * fill an object and pass it to the local `emit`, which logs a failed send instead of passing it
 * on to the caller. `emit_message` takes its own route, because the page's parameters are spliced
 * in as raw text after serialising. The load events look up the session themselves; the others
 * work from the snapshot or values they are given.
 */
#include "security/dapp/events.hpp"

#include "commands/errors.hpp"
#include "platform/log.hpp"
#include "security/phishing/payload.hpp"

namespace qarn_wallet_lib::security::dapp::events {
namespace {

constexpr std::string_view TARGET = "qarn_wallet_lib::security::dapp::events";

using security::dapp::session::AddressBar;
using security::dapp::session::bypass_scope_text;

// JSON strings must be valid UTF-8, and a strict serialiser throws on anything else, so outside
// text is repaired before it enters a payload.
std::string text(std::string_view s) { return commands::errors::to_valid_utf8(s); }

// An absent value becomes null instead of a missing key, so the payload keeps the same members
// either way.
Json optional_text(const std::optional<std::string>& s) { return s ? Json(text(*s)) : Json(nullptr); }

// Events are best effort: a failed send leaves a warning with the event name, is not retried and
// does not disturb the caller.
void emit(platform::AppHandle& app, std::string_view event, const Json& payload) {
    try {
        app.emit_to("main", event, payload);
        return;
    } catch (const std::exception& e) {
        log::warn(TARGET, "[dapp] {} not sent: {}", event, e.what());
    }
}

std::string_view stage_text(BlockStage s) {
    switch (s) {
        case BlockStage::Navigation: return "navigation";
        case BlockStage::Commit: return "commit";
        case BlockStage::ListUpdate: return "list_update";
    }
    return "navigation";
}

}  // namespace

// "matched" is null when the page has no matched entry.
Json page_phishing_json(const PagePhishing& p) {
    Json j = Json::object();
    j["bypass"] = std::string(bypass_scope_text(p.scope));
    j["matched"] = optional_text(p.matched);
    return j;
}

// `params_json` must be one complete JSON value: it is pasted in unparsed, so a broken text would
// break the whole payload.
void emit_message(platform::AppHandle& app, std::string_view label, const SessionSnapshot& snap, std::uint64_t id,
                  std::string_view method, std::string_view params_json) {
    Json p = Json::object();
    p["label"] = text(label);
    p["origin"] = optional_text(snap.origin);
    p["url"] = optional_text(snap.url);
    p["generation"] = snap.generation;
    p["phishing"] = page_phishing_json(snap.phishing);
    Json request = Json::object();
    request["id"] = id;
    request["method"] = text(method);
    // The placeholder has to stay the last member of `request`, and `request` the last of the
    // payload, with members serialised in insertion order. A key added after either one would make
    // the cut below remove the wrong bytes.
    request["params"] = nullptr;
    p["request"] = std::move(request);
    // "params" travels as the exact text the page sent (checked by the bridge
    // reader), so numbers of any size and member order reach the main window
    // untouched: it replaces the placeholder that ends the serialised payload.
    try {
        // Indent -1 gives compact output with no spaces, so the text ends in exactly null}}. The
        // replace handler puts U+FFFD for invalid UTF-8 instead of throwing.
        std::string payload = p.dump(-1, ' ', false, Json::error_handler_t::replace);
        constexpr std::string_view TAIL = "null}}";
        // Cuts the six characters of the tail, leaving the text ending in "params": with no value.
        // With params [1], the next appends finish it as "params":[1]}}.
        payload.resize(payload.size() - TAIL.size());
        // The extra 2 is room for the closing braces cut off with the placeholder.
        payload.reserve(payload.size() + params_json.size() + 2);
        payload.append(params_json).append("}}");
        app.emit_json_to("main", "dapp:message", std::move(payload));
    } catch (const std::exception& e) {
        log::warn(TARGET, "[dapp] {} not sent: {}", "dapp:message", e.what());
    }
}

void emit_meta(platform::AppHandle& app, std::string_view label, std::uint64_t generation, std::string_view title,
               std::string_view icon) {
    Json p = Json::object();
    p["label"] = text(label);
    p["generation"] = generation;
    p["title"] = text(title);
    p["icon"] = text(icon);
    emit(app, "dapp:meta", p);
}

// Only reports the address and its verdict to the main window; nothing is opened here.
void emit_open_external(platform::AppHandle& app, std::string_view label, std::uint64_t generation,
                        std::string_view origin, std::string_view url, const phishing::PhishingVerdict& verdict) {
    Json p = Json::object();
    p["label"] = text(label);
    p["generation"] = generation;
    p["origin"] = text(origin);
    p["url"] = text(url);
    p["phishing"] = verdict.to_json();
    emit(app, "dapp:open_external", p);
}

void emit_navigated(platform::AppHandle& app, std::string_view label, const SessionSnapshot& snap) {
    // Every address bar state other than Verified counts as unverified. The payload then has a
    // null "url", "unverified" true and "bar" "unverified", while the origin is still sent.
    const bool verified = snap.address_bar == AddressBar::Verified;
    Json p = Json::object();
    p["label"] = text(label);
    p["origin"] = optional_text(snap.origin);
    p["url"] = verified ? optional_text(snap.url) : Json(nullptr);
    p["generation"] = snap.generation;
    p["unverified"] = !verified;
    p["bar"] = verified ? "verified" : "unverified";
    p["phishing"] = page_phishing_json(snap.phishing);
    emit(app, "dapp:navigated", p);
}

void emit_blocked(platform::AppHandle& app, std::string_view label, std::uint64_t generation, std::string_view url,
                  const phishing::PhishingHit& hit, std::uint64_t list_version, BlockStage stage) {
    Json p = Json::object();
    p["label"] = text(label);
    p["generation"] = generation;
    p["url"] = text(url);
    p["host"] = text(hit.host);
    p["kind"] = std::string(phishing::match_kind_text(hit.kind));
    p["matched"] = text(hit.matched);
    p["source"] = std::string(phishing::list_source_text(hit.source));
    p["listVersion"] = list_version;
    p["stage"] = std::string(stage_text(stage));
    // A constant: no caller can report another frame through this function.
    p["frame"] = "main";
    emit(app, "dapp:blocked", p);
}

void emit_unjudged(platform::AppHandle& app, std::string_view label, std::uint64_t generation, std::string_view url,
                   std::string_view reason) {
    Json p = Json::object();
    p["label"] = text(label);
    p["generation"] = generation;
    p["url"] = text(url);
    p["reason"] = text(reason);
    emit(app, "dapp:unjudged", p);
}

// The generation is read from the session at the moment of the call, not handed in by the caller.
void emit_load_event(platform::AppHandle& app, std::string_view label, std::string_view phase) {
    auto snap = security::dapp::session::dapp_sessions(app).snapshot_by_label(label);
    if (!snap) return;
    Json p = Json::object();
    p["label"] = text(label);
    p["phase"] = text(phase);
    p["generation"] = snap->generation;
    emit(app, "dapp:load_event", p);
}

// Shares the event name with `emit_load_event`, so a listener tells the two apart by "phase";
// "url" and "reason" are present only here.
void emit_load_failed(platform::AppHandle& app, std::string_view label, std::string_view url, std::string_view reason) {
    auto snap = security::dapp::session::dapp_sessions(app).snapshot_by_label(label);
    if (!snap) return;
    Json p = Json::object();
    p["label"] = text(label);
    p["phase"] = "failed";
    p["generation"] = snap->generation;
    p["url"] = text(url);
    p["reason"] = text(reason);
    emit(app, "dapp:load_event", p);
}

}  // namespace qarn_wallet_lib::security::dapp::events
