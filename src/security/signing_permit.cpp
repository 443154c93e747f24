/*
 * Keeps the list of signing permits in memory, beside the fixed rules for how long each kind
 * lasts, where it may be used and how many signatures it may carry. A request first takes a
 * snapshot of two revocation counters; issuing compares them again under the list lock, so a
 * revocation in between refuses the permit. Signatures are then taken off the matching permit one
 * by one until it is used up, released, revoked or lapsed. Functions ending in `_locked` expect
 * the caller to hold the list lock already.
 */
#include "security/signing_permit.hpp"

#include "commands/errors.hpp"
#include "platform/log.hpp"
#include "security/signer_networks.hpp"

#include <sodium.h>

#include <algorithm>
#include <limits>

namespace qarn_wallet_lib::security::signing_permit {

namespace {
constexpr std::string_view LOG_TARGET = "qarn_wallet_lib::security::signing_permit";
// 100-ns intervals between 1601-01-01 and 1970-01-01.
constexpr std::uint64_t FILETIME_UNIX_EPOCH = 116'444'736'000'000'000ULL;

using signer_networks::is_evm_network;
using signer_networks::is_known_network;
using signer_networks::is_utxo_network;

std::string random_permit_id() {
    static const bool ready = sodium_init() >= 0;
    (void)ready;
    std::array<std::uint8_t, 16> bytes{};
    randombytes_buf(bytes.data(), bytes.size());
    return commands::errors::encode_hex(bytes);
}
}  // namespace

// `kind_info` uses the enum value as the index, so the rows must stay in the order of
// `PermitKind`; a new kind needs its row at the matching place. The last two numbers must agree,
// as in 480 seconds and 8 minutes.
const std::array<PermitKindInfo, 9> PERMIT_KINDS = {{
    {PermitKind::Send, "send", "Confirm send", 120, 2},
    {PermitKind::Batch, "batch", "Confirm batch send", 120, 2},
    {PermitKind::Nft, "nft", "Confirm NFT transfer", 120, 2},
    {PermitKind::Thorname, "thorname", "Confirm THORName registration", 120, 2},
    {PermitKind::Sponsored, "sponsored", "Confirm gas-less send", 300, 5},
    {PermitKind::Swap, "swap", "Confirm swap", 480, 8},
    {PermitKind::SwapTwoStep, "swap_two_step", "Confirm two-step swap", 900, 15},
    {PermitKind::Dapp, "dapp", "Confirm dApp request", 60, 1},
    {PermitKind::Walletconnect, "walletconnect", "Confirm WalletConnect request", 60, 1},
}};

std::optional<PermitKind> permit_kind_from_name(std::string_view name) noexcept {
    for (const auto& info : PERMIT_KINDS) {
        if (info.name == name) return info.kind;
    }
    return std::nullopt;
}

const PermitKindInfo& kind_info(PermitKind kind) noexcept { return PERMIT_KINDS[static_cast<std::size_t>(kind)]; }

bool network_allowed(PermitKind kind, std::string_view network) noexcept {
    // Unknown networks are turned away first, which is why Send and Swap can answer true below
    // without looking at the network.
    if (!is_known_network(network)) return false;
    switch (kind) {
        case PermitKind::Send:
        case PermitKind::Swap: return true;
        case PermitKind::Batch: return is_utxo_network(network);
        case PermitKind::Nft:
        case PermitKind::SwapTwoStep: return is_evm_network(network) || network == "solana";
        case PermitKind::Thorname: return network == "thorchain";
        case PermitKind::Sponsored: return is_evm_network(network) || network == "tron" || network == "solana";
        case PermitKind::Dapp: return network == "solana" || network == "ethereum";
        case PermitKind::Walletconnect: return is_evm_network(network);
    }
    return false;
}

std::uint32_t signature_cap(PermitKind kind, std::string_view network) noexcept {
    switch (kind) {
        case PermitKind::Send: return is_utxo_network(network) ? 1500 : 1;
        case PermitKind::Batch: return 1500;
        case PermitKind::Nft:
        case PermitKind::Thorname:
        case PermitKind::Dapp:
        case PermitKind::Walletconnect: return 1;
        case PermitKind::Sponsored: return 6;
        case PermitKind::Swap: return is_evm_network(network) ? 3 : is_utxo_network(network) ? 1500 : 1;
        // The 2 serves solana, the one network outside the EVM group that `network_allowed`
        // accepts for this kind.
        case PermitKind::SwapTwoStep: return is_evm_network(network) ? 6 : 2;
    }
    return 1;
}

std::uint64_t to_filetime(std::chrono::system_clock::time_point t) noexcept {
    const auto since_unix = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
    const std::int64_t ticks = since_unix / 100;
    if (ticks < 0 && static_cast<std::uint64_t>(-ticks) > FILETIME_UNIX_EPOCH) return 0;
    // The sum is signed so that times before 1970 subtract: one second before it is -10,000,000
    // ticks and gives 116,444,735,990,000,000.
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(FILETIME_UNIX_EPOCH) + ticks);
}

PermitNow permit_now(const platform::Clock& clock) { return {clock.mono_now(), to_filetime(clock.wall_now())}; }

PermitRegistry PERMIT_REGISTRY;

void PermitRegistry::prune_locked(const PermitNow& now) {
    // Either clock alone can end a permit, and one whose deadline equals the current instant is
    // already gone. Setting the wall clock back cannot stretch a permit past its monotonic
    // deadline, while the wall deadline covers time that a monotonic clock may not count during
    // system sleep.
    std::erase_if(m_permits, [&](const SigningPermit& p) {
        return !(p.expires_at > now.mono) || !(p.expires_at_wall > now.wall_filetime);
    });
}

bool PermitRegistry::has_live_locked(std::string_view wallet_id, std::string_view network, const PermitNow& now) {
    prune_locked(now);
    return std::any_of(m_permits.begin(), m_permits.end(), [&](const SigningPermit& p) {
        return p.wallet_id == wallet_id && p.network == network && p.signatures_left > 0;
    });
}

std::uint64_t PermitRegistry::wallet_generation_locked(std::string_view wallet_id) const {
    // A wallet that was never revoked has no entry and reads as 0, so its snapshot still matches
    // at issue.
    const auto it = m_changed_wallets.find(wallet_id);
    return it == m_changed_wallets.end() ? 0 : it->second;
}

PermitSnapshot PermitRegistry::snapshot(std::string_view wallet_id) {
    util::MutexLock lock(m_list_mutex);
    return {m_generation, wallet_generation_locked(wallet_id)};
}

bool PermitRegistry::consume_permit(std::string_view wallet_id, std::string_view network, const PermitNow& now) {
    util::MutexLock lock(m_list_mutex);
    // Pruning comes before the search, so a lapsed permit cannot be spent.
    prune_locked(now);
    const auto it = std::find_if(m_permits.begin(), m_permits.end(), [&](const SigningPermit& p) {
        return p.wallet_id == wallet_id && p.network == network && p.signatures_left > 0;
    });
    if (it == m_permits.end()) return false;
    // The search demands at least one signature left, so the decrement cannot wrap. Using the last
    // one removes the permit, which lets `issue_permit` grant a new one for the same wallet and
    // network.
    if (--it->signatures_left == 0) m_permits.erase(it);
    return true;
}

bool PermitRegistry::has_live_permit(std::string_view wallet_id, std::string_view network, const PermitNow& now) {
    util::MutexLock lock(m_list_mutex);
    return has_live_locked(wallet_id, network, now);
}

std::uint64_t PermitRegistry::wallet_generation(std::string_view wallet_id) {
    util::MutexLock lock(m_list_mutex);
    return wallet_generation_locked(wallet_id);
}

std::variant<PermitGrant, IssueRefusal> PermitRegistry::issue_permit(PermitKind kind, std::string_view wallet_id,
                                                                     std::string_view network, std::uint32_t signatures,
                                                                     const PermitSnapshot& snapshot,
                                                                     const PermitNow& now) {
    // The checks and the insertion share one hold of the lock; otherwise a revocation or a second
    // request could slip in between them.
    util::MutexLock lock(m_list_mutex);
    if (m_generation != snapshot.generation) return IssueRefusal::VaultLocked;
    if (wallet_generation_locked(wallet_id) != snapshot.wallet_count) return IssueRefusal::WalletChanged;
    // Keeps at most one live permit per wallet and network, so `consume_permit` has no choice to
    // make between several.
    if (has_live_locked(wallet_id, network, now)) return IssueRefusal::Busy;

    const std::uint64_t lifetime_s = kind_info(kind).lifetime_s;
    SigningPermit permit;
    permit.id = random_permit_id();
    permit.wallet_id = std::string(wallet_id);
    permit.network = std::string(network);
    permit.expires_at = now.mono + std::chrono::seconds(lifetime_s);
    const std::uint64_t ticks = lifetime_s * 10'000'000ULL;
    // Compares before adding, because the unsigned sum could wrap to a small number and the permit
    // would lapse at once. A 120 s lifetime adds 1,200,000,000 ticks.
    permit.expires_at_wall = now.wall_filetime > std::numeric_limits<std::uint64_t>::max() - ticks
                                 ? std::numeric_limits<std::uint64_t>::max()
                                 : now.wall_filetime + ticks;
    permit.signatures_left = signatures;
    // Copies the id while `permit` still holds it; the move below gives the string away.
    PermitGrant grant{permit.id, lifetime_s * 1000};
    m_permits.push_back(std::move(permit));
    return grant;
}

// Leaves both counters alone, so unlike a revocation it does not invalidate snapshots that other
// requests hold.
void PermitRegistry::release_permit(std::string_view id) {
    util::MutexLock lock(m_list_mutex);
    std::erase_if(m_permits, [&](const SigningPermit& p) { return p.id == id; });
}

void PermitRegistry::revoke_wallet_permits(std::string_view wallet_id) {
    {
        // The inner block ends the lock before the log call, so logging does not hold up other
        // users of the list.
        util::MutexLock lock(m_list_mutex);
        std::erase_if(m_permits, [&](const SigningPermit& p) { return p.wallet_id == wallet_id; });
        auto it = m_changed_wallets.find(wallet_id);
        if (it == m_changed_wallets.end()) it = m_changed_wallets.emplace(std::string(wallet_id), 0).first;
        // Counts even when no permit was removed, since a request still waiting on its dialog has
        // nothing in the list yet. The first revocation moves the wallet from 0 to 1, and the
        // entry is kept because dropping it would make an old snapshot of 0 match again.
        if (it->second != std::numeric_limits<std::uint64_t>::max()) ++it->second;
    }
    // Callers pass checked wallet ids; the log writer still gets only valid UTF-8.
    log::info(LOG_TARGET, "[signing] permits of {} revoked", commands::errors::to_valid_utf8(wallet_id));
}

void PermitRegistry::revoke_all_permits() {
    {
        util::MutexLock lock(m_list_mutex);
        m_permits.clear();
        // This one counter makes the outstanding snapshots of all wallets stale, so the per-wallet
        // counts need no change here.
        if (m_generation != std::numeric_limits<std::uint64_t>::max()) ++m_generation;
    }
    log::info(LOG_TARGET, "[signing] every permit revoked");
}

std::vector<SigningPermit> PermitRegistry::permits() const {
    util::MutexLock lock(m_list_mutex);
    return m_permits;
}

void revoke_all_permits() { PERMIT_REGISTRY.revoke_all_permits(); }

void revoke_wallet_permits(std::string_view wallet_id) { PERMIT_REGISTRY.revoke_wallet_permits(wallet_id); }

}  // namespace qarn_wallet_lib::security::signing_permit
