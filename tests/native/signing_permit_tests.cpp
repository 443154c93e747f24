/*
 * Tests the registry that hands out signing permits and counts them down. A caller takes a
 * snapshot for a wallet, issues a permit against it, and then consumes one use per signature until
 * the budget, a deadline, a release or a revocation ends the permit. Times are passed in as a
 * monotonic and a wall reading, so expiry is tested without waiting. Each test has a registry of
 * its own, and a last group checks the rules by kind and network.
 */
#include "security/signing_permit.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace qarn_wallet_lib::security::signing_permit;
using namespace std::chrono_literals;

namespace {
// Wall time counts in units of 100 ns, so one second is 10,000,000 of them.
PermitNow at(std::chrono::seconds s) {
    // Mono and wall move together unless a test moves one of them.
    return {MonoTime(std::chrono::hours(10)) + s,
            133'000'000'000'000'000ULL + static_cast<std::uint64_t>(s.count()) * 10'000'000ULL};
}

// Takes the snapshot right before the issue, so no revocation can come between. std::get throws if
// the permit was refused, which ends the test.
PermitGrant issue(PermitRegistry& r, std::string_view wallet, std::string_view net, std::uint32_t sigs,
                  PermitKind kind = PermitKind::Send, PermitNow now = at(0s)) {
    auto res = r.issue_permit(kind, wallet, net, sigs, r.snapshot(wallet), now);
    EXPECT_TRUE(std::holds_alternative<PermitGrant>(res));
    return std::get<PermitGrant>(res);
}
}  // namespace

TEST(SigningPermitRegistryTest, GrantHasHexIdAndLifetime) {
    PermitRegistry r;
    const auto g = issue(r, "wallet-1", "bitcoin", 2, PermitKind::Swap);
    ASSERT_EQ(g.permit_id.size(), 32u);
    EXPECT_EQ(g.permit_id.find_first_not_of("0123456789abcdef"), std::string::npos);
    // 480,000 ms are the 8 minutes of a swap permit.
    EXPECT_EQ(g.expires_in_ms, 480'000u);
}

TEST(SigningPermitRegistryTest, SignaturesAreCountedAndPermitsArePerNetwork) {
    PermitRegistry r;
    issue(r, "wallet-1", "ethereum", 2);
    issue(r, "wallet-1", "polygon", 1);
    EXPECT_TRUE(r.consume_permit("wallet-1", "ethereum", at(1s)));
    EXPECT_TRUE(r.consume_permit("wallet-1", "ethereum", at(1s)));
    EXPECT_FALSE(r.consume_permit("wallet-1", "ethereum", at(1s)));
    EXPECT_FALSE(r.consume_permit("wallet-2", "polygon", at(1s)));
    // Network names are compared exactly; the failed tries leave the polygon use in place for the
    // next line.
    EXPECT_FALSE(r.consume_permit("wallet-1", "Polygon", at(1s)));
    EXPECT_TRUE(r.consume_permit("wallet-1", "polygon", at(1s)));
    EXPECT_TRUE(r.permits().empty());
}

TEST(SigningPermitRegistryTest, OneLivePermitPerWalletAndNetwork) {
    PermitRegistry r;
    const auto g = issue(r, "wallet-1", "solana", 1);
    // The first permit is unspent and has not expired, so a second one for the same wallet and
    // network is refused as busy.
    auto again = r.issue_permit(PermitKind::Send, "wallet-1", "solana", 1, r.snapshot("wallet-1"), at(1s));
    ASSERT_TRUE(std::holds_alternative<IssueRefusal>(again));
    EXPECT_EQ(std::get<IssueRefusal>(again), IssueRefusal::Busy);
    // Releasing an unknown id does nothing, nor does releasing the same permit twice.
    r.release_permit("ffffffffffffffffffffffffffffffff");
    r.release_permit(g.permit_id);
    r.release_permit(g.permit_id);
    EXPECT_FALSE(r.has_live_permit("wallet-1", "solana", at(1s)));
    issue(r, "wallet-1", "solana", 1, PermitKind::Send, at(1s));
}

TEST(SigningPermitRegistryTest, EitherDeadlineEndsAPermit) {
    PermitRegistry r;
    // This permit has ended at exactly 60 s, so the deadline itself no longer counts as valid.
    issue(r, "wallet-1", "ethereum", 1, PermitKind::Dapp);  // 60 s
    issue(r, "wallet-1", "polygon", 1, PermitKind::Walletconnect);
    // Monotonic deadline reached.
    EXPECT_FALSE(r.consume_permit("wallet-1", "ethereum", at(60s)));
    // Wall clock moved forward past the deadline while the monotonic one has not passed.
    PermitNow moved = at(10s);
    // One hour in 100 ns units, while the monotonic clock stands at only 10 s.
    moved.wall_filetime += 3600ULL * 10'000'000ULL;
    EXPECT_FALSE(r.consume_permit("wallet-1", "polygon", moved));
    EXPECT_TRUE(r.permits().empty());
    // A wall clock moved backwards never lengthens a permit.
    issue(r, "wallet-1", "base", 1, PermitKind::Dapp, at(100s));
    // Issued at 100 s for 60 s, the permit ends at 160 s. The wall clock is now an hour behind,
    // yet the monotonic reading of 161 s ends it.
    PermitNow back = at(161s);
    back.wall_filetime -= 3600ULL * 10'000'000ULL;
    EXPECT_FALSE(r.has_live_permit("wallet-1", "base", back));
}

TEST(SigningPermitRegistryTest, RevocationsBetweenSnapshotAndIssue) {
    PermitRegistry r;
    const auto snap = r.snapshot("wallet-1");
    r.revoke_wallet_permits("wallet-2");  // another wallet: no effect
    auto ok = r.issue_permit(PermitKind::Send, "wallet-1", "bitcoin", 1, snap, at(0s));
    EXPECT_TRUE(std::holds_alternative<PermitGrant>(ok));

    const auto snap2 = r.snapshot("wallet-1");
    r.revoke_wallet_permits("wallet-1");
    EXPECT_TRUE(r.permits().empty());
    auto changed = r.issue_permit(PermitKind::Send, "wallet-1", "bitcoin", 1, snap2, at(0s));
    EXPECT_EQ(std::get<IssueRefusal>(changed), IssueRefusal::WalletChanged);
    // Only the revocation of wallet-1 counts, not that of wallet-2 before it. A wallet that was
    // never revoked is at 0.
    EXPECT_EQ(r.wallet_generation("wallet-1"), 1u);
    EXPECT_EQ(r.wallet_generation("wallet-9"), 0u);

    const auto snap3 = r.snapshot("wallet-1");
    r.revoke_all_permits();
    // Revoking everything is reported as a locked vault and not as a changed wallet, so a caller
    // can tell the two apart.
    auto locked = r.issue_permit(PermitKind::Send, "wallet-1", "bitcoin", 1, snap3, at(0s));
    EXPECT_EQ(std::get<IssueRefusal>(locked), IssueRefusal::VaultLocked);
    EXPECT_TRUE(r.permits().empty());
}

TEST(SigningPermitRegistryTest, ConcurrentConsumersGetExactlyTheBudget) {
    PermitRegistry r;
    issue(r, "wallet-1", "bitcoin", 100);
    // Eight threads make 50 tries each, 400 for 100 uses. More than 100 grants would mean a use
    // was spent twice, fewer that some were lost.
    std::atomic<int> granted{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                if (r.consume_permit("wallet-1", "bitcoin", at(1s))) ++granted;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(granted.load(), 100);
}

TEST(SigningPermitRegistryTest, KindRulesAndCaps) {
    struct Case {
        PermitKind kind;
        const char* network;
        bool allowed;
        std::uint32_t cap;
    };
    // UTXO networks allow up to 1500 signatures where one payment may need many. A two-step swap
    // has twice the cap of a plain one: 6 against 3 on the EVM networks.
    const Case cases[] = {
        {PermitKind::Send, "bitcoin", true, 1500},
        {PermitKind::Send, "ethereum", true, 1},
        {PermitKind::Send, "cardano", true, 1},
        {PermitKind::Batch, "dogecoin", true, 1500},
        {PermitKind::Batch, "ethereum", false, 1500},
        {PermitKind::Nft, "solana", true, 1},
        {PermitKind::Nft, "tron", false, 1},
        {PermitKind::Thorname, "thorchain", true, 1},
        {PermitKind::Sponsored, "tron", true, 6},
        {PermitKind::Sponsored, "bitcoin", false, 6},
        {PermitKind::Swap, "cardano", true, 1},
        {PermitKind::Swap, "base", true, 3},
        {PermitKind::Swap, "litecoin", true, 1500},
        {PermitKind::SwapTwoStep, "solana", true, 2},
        {PermitKind::SwapTwoStep, "arbitrum", true, 6},
        {PermitKind::Dapp, "polygon", false, 1},
        {PermitKind::Dapp, "ethereum", true, 1},
        {PermitKind::Walletconnect, "linea", true, 1},
        {PermitKind::Walletconnect, "solana", false, 1},
        {PermitKind::Send, "spark", false, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(network_allowed(c.kind, c.network), c.allowed) << kind_info(c.kind).name << " " << c.network;
        // The cap is compared only for allowed pairs; in the other rows the number is not checked.
        if (c.allowed) {
            EXPECT_EQ(signature_cap(c.kind, c.network), c.cap) << kind_info(c.kind).name << " " << c.network;
        }
    }
    EXPECT_EQ(permit_kind_from_name("swap_two_step"), PermitKind::SwapTwoStep);
    // Kind names are matched exactly, in lower case.
    EXPECT_FALSE(permit_kind_from_name("Send").has_value());
}

TEST(SigningPermitRegistryTest, FiletimeCountsFrom1601) {
    // FILETIME starts in 1601, which is 11,644,473,600 s before the Unix epoch; times 10,000,000
    // this gives the number here.
    EXPECT_EQ(to_filetime(std::chrono::system_clock::time_point{}), 116'444'736'000'000'000ULL);
    EXPECT_EQ(to_filetime(std::chrono::system_clock::time_point{std::chrono::seconds(1)}), 116'444'736'010'000'000ULL);
}
