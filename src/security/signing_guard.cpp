/*
 * Decides under one lock whether a request may pass now, from the time since the last passing
 * request and the length of the current run.
 */
#include "security/signing_guard.hpp"

#include <limits>

namespace qarn_wallet_lib::security::signing_guard {

RateCheck check_sign_rate(SigningGuardState& state, std::chrono::steady_clock::time_point now) {
    std::lock_guard lock(state.mutex);
    if (state.last) {
        std::uint64_t elapsed = 0;
        if (now > *state.last) {
            elapsed = static_cast<std::uint64_t>(
                std::chrono::duration_cast<std::chrono::milliseconds>(now - *state.last).count());
        }
        if (elapsed > RUN_PAUSE_MS) state.count = 0;
        // Counts 0 to 4 use the short gap, so the sixth request of a run meets the long one.
        const std::uint64_t gap = state.count < LONG_GAP_RUN ? SHORT_GAP_MS : LONG_GAP_MS;
        if (elapsed < gap) return {.passed = false, .retry_in_ms = gap - elapsed};
    }
    state.last = now;
    if (state.count != std::numeric_limits<std::uint32_t>::max()) ++state.count;
    return {};
}

}  // namespace qarn_wallet_lib::security::signing_guard
