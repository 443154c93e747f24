/*
 * Feeds made-up clock readings to the rate check for sign requests, so nothing sleeps. The state
 * carries the last accepted time and the length of the run, which decides between a gap of 3 s and
 * one of 10 s.
 */
#include "security/signing_guard.hpp"

#include <gtest/gtest.h>

using namespace qarn_wallet_lib::security::signing_guard;
using namespace std::chrono_literals;

namespace {
const auto T0 = std::chrono::steady_clock::time_point(std::chrono::hours(100));
}

TEST(SigningGuardTest, FirstRequestPassesAndShortGapApplies) {
    SigningGuardState s;
    EXPECT_TRUE(check_sign_rate(s, T0).passed);
    // 2,999.9 ms counts as 2,999 whole milliseconds.
    auto r = check_sign_rate(s, T0 + 2999900us);
    EXPECT_FALSE(r.passed);
    EXPECT_EQ(r.retry_in_ms, 1u);
    EXPECT_TRUE(check_sign_rate(s, T0 + 3000ms).passed);
    EXPECT_EQ(s.count, 2u);
}

TEST(SigningGuardTest, LongGapFromTheFifthRequest) {
    SigningGuardState s;
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(check_sign_rate(s, T0 + std::chrono::seconds(3 * i)).passed) << i;
    // Requests passed at 0, 3, 6, 9 and 12 s. At 15 s only 3 of the 10 s have gone by, which
    // leaves 7000 ms.
    auto r = check_sign_rate(s, T0 + 15s);
    EXPECT_FALSE(r.passed);
    EXPECT_EQ(r.retry_in_ms, 7000u);
    // A refusal does not move `last`: 1 ms later the wait is 1 ms shorter.
    r = check_sign_rate(s, T0 + 15001ms);
    EXPECT_FALSE(r.passed);
    EXPECT_EQ(r.retry_in_ms, 6999u);
    EXPECT_TRUE(check_sign_rate(s, T0 + 22s).passed);
    EXPECT_EQ(s.count, 6u);
}

TEST(SigningGuardTest, OnlyAPauseOverAMinuteEndsTheRun) {
    SigningGuardState s;
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(check_sign_rate(s, T0 + std::chrono::seconds(3 * i)).passed);
    auto last = T0 + 12s;
    ASSERT_TRUE(check_sign_rate(s, last + 60s).passed);
    EXPECT_EQ(s.count, 6u);
    last += 60s;
    // Exactly 60 s still continued the run as number 6; one millisecond more starts again at 1.
    ASSERT_TRUE(check_sign_rate(s, last + 60001ms).passed);
    EXPECT_EQ(s.count, 1u);
}

TEST(SigningGuardTest, ClockReadingEarlierCountsAsNoTimeElapsed) {
    SigningGuardState s;
    ASSERT_TRUE(check_sign_rate(s, T0).passed);
    // The negative gap counts as zero, so the full 3000 ms remain.
    auto r = check_sign_rate(s, T0 - 5s);
    EXPECT_FALSE(r.passed);
    EXPECT_EQ(r.retry_in_ms, 3000u);
}
