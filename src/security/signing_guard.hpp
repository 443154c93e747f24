// The signing rate guard: spaces permit dialogs out so that a page asking for
// permit after permit cannot wear the user down. At least 3 s between two
// dialogs, and at least 10 s once five have come in a row without a pause of
// more than a minute. Consulted by the permit request as its last guard.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

namespace qarn_wallet_lib::security::signing_guard {

inline constexpr std::uint64_t SHORT_GAP_MS = 3'000;
inline constexpr std::uint64_t LONG_GAP_MS = 10'000;
inline constexpr std::uint32_t LONG_GAP_RUN = 5;
inline constexpr std::uint64_t RUN_PAUSE_MS = 60'000;

/// Managed state of the application, placed at start-up: no last request, a run of 0.
struct SigningGuardState {
    std::mutex mutex;
    std::optional<std::chrono::steady_clock::time_point> last;  ///< last request that passed
    std::uint32_t count = 0;                                    ///< passing requests in the current run
};

/// The guard's answer: passed, or refused with the milliseconds to wait.
struct RateCheck {
    bool passed = true;
    std::uint64_t retry_in_ms = 0;
};

/// Under the state's lock, at monotonic instant `now`: passes (and counts) the
/// request, or refuses it without moving `last`.
[[nodiscard]] RateCheck check_sign_rate(SigningGuardState& state, std::chrono::steady_clock::time_point now);

}  // namespace qarn_wallet_lib::security::signing_guard

namespace qarn_wallet_lib::security {
using signing_guard::SigningGuardState;
}  // namespace qarn_wallet_lib::security
