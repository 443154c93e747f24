/*
 * Judges a URL against the phishing list and reports that list's origin and age. Both commands
 * register a continuation with the list loader, so the calling thread does not wait, and the
 * answer is worked out from the shared `PhishingState` when it runs. The check uses the list it is
 * handed only to learn whether there is one, while the status ignores it and asks for the list in
 * force. The state is held by reference, so it must outlive a pending continuation.
 */
#include "commands/phishing.hpp"

#include "net/url.hpp"
#include "security/phishing/state.hpp"

#include <exception>

namespace qarn_wallet_lib::commands::phishing {

namespace ph = security::phishing;

namespace {

Outcome check_with(const ph::PhishingState& state, const ph::SharedList& waited, const std::string& url) {
    try {
        // Without a list the answer does not depend on the URL at all.
        if (!waited) return Outcome::ok(ph::PhishingVerdict::not_checked("list_unavailable").to_json());
        const auto parsed = net::url::parse(url);
        if (!parsed) return Outcome::ok(ph::PhishingVerdict::not_checked("invalid_url").to_json());
        return Outcome::ok(ph::judge_url(state, *parsed).to_json());
    } catch (const std::exception& e) {
        return Outcome::fail(Json(std::string("phishing check failed: ") + e.what()));
    }
}

Outcome status_now(platform::AppHandle& app, const ph::PhishingState& state) {
    try {
        const std::uint64_t now = ph::trusted_now(state, ph::unix_now_secs(app.clock()));
        const ph::RefreshStatus refresh = state.refresh_status();
        const ph::SharedList list = ph::list_in_force(state);

        Json j = Json::object();
        if (list) {
            // The version is compared with the clock as Unix seconds. When the clock is behind it,
            // the unsigned subtraction would wrap to a huge age, so the list counts as brand new
            // instead.
            const std::uint64_t age = now >= list->version ? now - list->version : 0;
            j["source"] = ph::list_origin_text(list->origin);
            j["version"] = list->version;
            j["generatedAt"] = list->generated_at;
            // The limit is 7 times 86,400 seconds and is exclusive: an age of exactly 604,800
            // gives ageDays 7 and stale false, one second more still gives 7 but stale true.
            j["stale"] = age > 604'800;
            j["ageDays"] = age / 86'400;
        } else {
            j["source"] = "none";
            j["version"] = nullptr;
            j["generatedAt"] = nullptr;
            j["stale"] = false;
            j["ageDays"] = nullptr;
        }
        j["lastAttemptAt"] = refresh.last_attempt_at ? Json(*refresh.last_attempt_at) : Json(nullptr);
        j["lastError"] = refresh.last_error ? Json(*refresh.last_error) : Json(nullptr);
        j["droppedEntries"] = list ? list->dropped : 0u;
        return Outcome::ok(std::move(j));
    } catch (const std::exception& e) {
        return Outcome::fail(Json(std::string("phishing status failed: ") + e.what()));
    }
}

}  // namespace

void phishing_check(platform::AppHandle& app, std::string url, Reply reply) {
    try {
        const ph::PhishingState& state = ph::phishing_state(app);
        // `reply` is copied into the continuation, not moved, so the handler below can still
        // answer if registering throws.
        ph::when_list_loader_reported(app, state, ph::LOADER_WAIT,
                                      [&state, url = std::move(url), reply](ph::SharedList waited) {
                                          // The snapshot is released here: judging takes a fresh one.
                                          reply(check_with(state, waited, url));
                                      });
    } catch (const std::exception& e) {
        reply(Outcome::fail(Json(std::string("phishing check failed: ") + e.what())));
    }
}

void phishing_status(platform::AppHandle& app, Reply reply) {
    try {
        const ph::PhishingState& state = ph::phishing_state(app);
        // The wait only delays the answer; its result is not used.
        ph::when_list_loader_reported(app, state, ph::LOADER_WAIT,
                                      [&app, &state, reply](const ph::SharedList&) { reply(status_now(app, state)); });
    } catch (const std::exception& e) {
        reply(Outcome::fail(Json(std::string("phishing status failed: ") + e.what())));
    }
}

}  // namespace qarn_wallet_lib::commands::phishing
