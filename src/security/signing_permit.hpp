// Signing permits: short-lived, counted allowances for one wallet on one
// network, granted after the user confirmed a native dialog. A signature over
// page-supplied bytes is only ever made against a live permit.
//
// `PERMIT_REGISTRY` holds two independently locked parts: the confirmation state
// of the permit dialog, and the permit list with the counters that let a permit
// request notice a revocation that happened while its dialog was on screen. No
// code holds both locks at once, and neither is held across a dialog.
#pragma once

#include "platform/app.hpp"
#include "util/thread_annotations.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qarn_wallet_lib::security::signing_permit {

using MonoTime = std::chrono::steady_clock::time_point;

/// What a permit is for; sets its lifetime, allowed networks and signature cap.
enum class PermitKind : std::uint8_t { Send, Batch, Nft, Thorname, Sponsored, Swap, SwapTwoStep, Dapp, Walletconnect };

struct PermitKindInfo {
    PermitKind kind;
    std::string_view name;          ///< "send", "swap_two_step", ...
    std::string_view dialog_title;  ///< "Confirm send", ...
    std::uint32_t lifetime_s;       ///< permit lifetime in seconds
    std::uint32_t minutes;          ///< the lifetime as the dialog states it
};

extern const std::array<PermitKindInfo, 9> PERMIT_KINDS;

/// The kind whose name equals `name` exactly.
[[nodiscard]] std::optional<PermitKind> permit_kind_from_name(std::string_view name) noexcept;
[[nodiscard]] const PermitKindInfo& kind_info(PermitKind kind) noexcept;
/// Whether `network` may be permitted for `kind` (the network must be known).
[[nodiscard]] bool network_allowed(PermitKind kind, std::string_view network) noexcept;
/// The most signatures one permit of `kind` on `network` may carry.
[[nodiscard]] std::uint32_t signature_cap(PermitKind kind, std::string_view network) noexcept;

/// The two clocks a permit lapses by, read by the caller before any lock.
struct PermitNow {
    MonoTime mono;
    std::uint64_t wall_filetime = 0;  ///< 100-ns intervals since 1601-01-01 UTC
};
/// System time as a count of 100-ns intervals since 1601 (saturating at 0 before it).
[[nodiscard]] std::uint64_t to_filetime(std::chrono::system_clock::time_point t) noexcept;
[[nodiscard]] PermitNow permit_now(const platform::Clock& clock);

struct SigningPermit {
    std::string id;  ///< 32 lower-case hex digits
    std::string wallet_id;
    std::string network;
    MonoTime expires_at;
    std::uint64_t expires_at_wall = 0;
    std::uint32_t signatures_left = 0;
};

/// Read at the start of a permit request and compared again when the permit is issued.
struct PermitSnapshot {
    std::uint64_t generation = 0;
    std::uint64_t wallet_count = 0;
};

struct PermitGrant {
    std::string permit_id;
    std::uint64_t expires_in_ms = 0;
};

/// Why `issue_permit` refused.
enum class IssueRefusal : std::uint8_t { VaultLocked, WalletChanged, Busy };

/// The permit dialog's confirmation state (guarded by `PermitRegistry::confirm_mutex`).
struct ConfirmationState {
    std::optional<MonoTime> cooldown_until;
    std::uint32_t strikes = 0;
    bool dialog_open = false;
};

class PermitRegistry {
public:
    PermitRegistry() = default;
    PermitRegistry(const PermitRegistry&) = delete;
    PermitRegistry& operator=(const PermitRegistry&) = delete;

    /// The confirmation state and its lock. Never hold it together with the permit list's.
    util::Mutex confirm_mutex;
    ConfirmationState confirm QARN_GUARDED_BY(confirm_mutex);

    // Every operation below locks the permit list for its whole duration.

    [[nodiscard]] PermitSnapshot snapshot(std::string_view wallet_id);
    /// Uses one signature of the first live permit of this wallet and network
    /// (exact text match); removes the permit when it reaches 0. False when none.
    [[nodiscard]] bool consume_permit(std::string_view wallet_id, std::string_view network, const PermitNow& now);
    /// After pruning: a permit of this wallet and network with a signature left exists.
    [[nodiscard]] bool has_live_permit(std::string_view wallet_id, std::string_view network, const PermitNow& now);
    /// The wallet's count of per-wallet revocations (0 when it has none).
    [[nodiscard]] std::uint64_t wallet_generation(std::string_view wallet_id);
    /// Creates a permit unless a revocation happened since `snapshot` (vault_locked,
    /// wallet_changed) or a live permit exists for the wallet and network (busy).
    [[nodiscard]] std::variant<PermitGrant, IssueRefusal> issue_permit(PermitKind kind, std::string_view wallet_id,
                                                                       std::string_view network,
                                                                       std::uint32_t signatures,
                                                                       const PermitSnapshot& snapshot,
                                                                       const PermitNow& now);
    /// Removes every permit with this id; an unknown id is no failure.
    void release_permit(std::string_view id);
    /// Removes the wallet's permits and counts a per-wallet revocation.
    void revoke_wallet_permits(std::string_view wallet_id);
    /// Removes every permit and counts a revoke-all.
    void revoke_all_permits();

    /// A copy of the listed permits (expired ones included until pruned).
    [[nodiscard]] std::vector<SigningPermit> permits() const;

private:
    void prune_locked(const PermitNow& now) QARN_REQUIRES(m_list_mutex);
    bool has_live_locked(std::string_view wallet_id, std::string_view network, const PermitNow& now)
        QARN_REQUIRES(m_list_mutex);
    std::uint64_t wallet_generation_locked(std::string_view wallet_id) const QARN_REQUIRES(m_list_mutex);

    mutable util::Mutex m_list_mutex;
    std::vector<SigningPermit> m_permits QARN_GUARDED_BY(m_list_mutex);
    std::map<std::string, std::uint64_t, std::less<>> m_changed_wallets QARN_GUARDED_BY(m_list_mutex);
    std::uint64_t m_generation QARN_GUARDED_BY(m_list_mutex) = 0;
};

/// The process-wide registry. Nothing in it is persisted.
extern PermitRegistry PERMIT_REGISTRY;

/// Revokes every permit of `PERMIT_REGISTRY` (vault lock and destruction, exit, page reset).
void revoke_all_permits();
/// Revokes one wallet's permits in `PERMIT_REGISTRY` (its phrase was stored for the first time or deleted).
void revoke_wallet_permits(std::string_view wallet_id);

}  // namespace qarn_wallet_lib::security::signing_permit
