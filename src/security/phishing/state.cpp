#include "security/phishing/state.hpp"

#include "platform/log.hpp"

#include <algorithm>

namespace qarn_wallet_lib::security::phishing {

namespace {
constexpr const char* TARGET = "qarn_wallet_lib::security::phishing";
}

LoaderStatus PhishingState::loader_status() const {
    std::lock_guard lock(m_status_mutex);
    return m_status;
}

void PhishingState::set_published() {
    {
        std::lock_guard lock(m_status_mutex);
        m_status = LoaderStatus::Published;
    }
    m_status_cv.notify_all();
}

void PhishingState::set_no_list() {
    {
        std::lock_guard lock(m_status_mutex);
        if (m_status != LoaderStatus::Pending) return;
        m_status = LoaderStatus::NoList;
    }
    m_status_cv.notify_all();
}

bool PhishingState::wait_not_pending(const platform::Clock& clock,
                                     std::chrono::steady_clock::time_point deadline) const {
    constexpr auto SLICE = std::chrono::milliseconds(20);
    std::unique_lock lock(m_status_mutex);
    for (;;) {
        if (m_status != LoaderStatus::Pending) return true;
        const auto now = clock.mono_now();
        if (now >= deadline) return false;
        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - now);
        m_status_cv.wait_for(lock, std::min<std::chrono::nanoseconds>(left, SLICE));
    }
}

SharedList PhishingState::list() const {
    std::shared_lock lock(m_list_mutex);
    return m_list;
}

std::optional<std::uint64_t> PhishingState::install_if_newer(SharedList list) {
    SharedList old;
    {
        std::unique_lock lock(m_list_mutex);
        if (m_list && m_list->version >= list->version) return m_list->version;
        old = std::move(m_list);
        m_list = std::move(list);
    }
    return std::nullopt;  // the old list is released outside the lock
}

RefreshStatus PhishingState::refresh_status() const {
    std::lock_guard lock(m_refresh_mutex);
    return m_refresh;
}

void PhishingState::note_server_date(std::optional<std::uint64_t> date) {
    if (!date) return;
    std::lock_guard lock(m_refresh_mutex);
    m_refresh.server_date = m_refresh.server_date ? std::max(*m_refresh.server_date, *date) : *date;
}

void PhishingState::store_etag(std::optional<std::string> etag) {
    std::lock_guard lock(m_refresh_mutex);
    m_refresh.etag = std::move(etag);
}

void PhishingState::record_attempt(std::uint64_t at, std::optional<std::string> error) {
    std::lock_guard lock(m_refresh_mutex);
    m_refresh.last_attempt_at = at;
    m_refresh.last_error = std::move(error);
}

PhishingState& phishing_state(platform::AppHandle& app) { return app.state<PhishingState>(); }

SharedList list_in_force(const PhishingState& state) { return state.list(); }

SharedList wait_for_list_loader(const PhishingState& state, std::chrono::seconds timeout,
                                const platform::Clock& clock) {
    const auto deadline = clock.mono_now() + timeout;
    if (state.wait_not_pending(clock, deadline)) return list_in_force(state);
    log::warn(TARGET, "[phishing] the list loader has not reported within {}s: answered as unavailable",
              timeout.count());
    return nullptr;
}

MatchOutcome match_or_unavailable(const PhishingState& state, const net::url::Url& u) {
    if (const SharedList list = list_in_force(state)) return match_url(*list, u);
    if (u.scheme() == "http" || u.scheme() == "https") return ListUnavailable{};
    return Unjudgeable{"not an http(s) URL"};
}

PhishingVerdict judge_url(const PhishingState& state, const net::url::Url& u) {
    if (const SharedList list = list_in_force(state)) return verdict_of(match_url(*list, u), list->version);
    return verdict_of(match_or_unavailable(state, u), std::nullopt);
}

std::uint64_t unix_now_secs(const platform::Clock& clock) {
    const auto secs =
        std::chrono::duration_cast<std::chrono::seconds>(clock.wall_now().time_since_epoch()).count();
    return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

std::uint64_t trusted_now(const PhishingState& state, std::uint64_t now) {
    const auto date = state.refresh_status().server_date;
    return date ? std::max(now, *date) : now;
}

}  // namespace qarn_wallet_lib::security::phishing
