#include "commands/signing_permit.hpp"

#include "commands/guarded.hpp"

#include "commands/errors.hpp"
#include "platform/log.hpp"
#include "security/confirm_dialog.hpp"
#include "security/permit_text.hpp"
#include "security/signer_networks.hpp"
#include "security/signing_guard.hpp"
#include "security/signing_permit.hpp"
#include "security/vault/session.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

namespace qarn_wallet_lib::commands::signing_permit {

namespace {

namespace sp = security::signing_permit;
namespace cd = security::confirm_dialog;
namespace text = security::permit_text;
using security::signing_guard::SigningGuardState;

constexpr std::string_view LOG_TARGET = "qarn_wallet_lib::security::signing_permit";
constexpr std::size_t MAX_RAW_LINES = 32;
constexpr std::size_t MAX_RAW_LINE_BYTES = 1024;
constexpr std::size_t MAX_LINES = 16;
constexpr std::size_t MAX_DIALOG_LINES = 20;
constexpr auto BASE_COOLDOWN = std::chrono::seconds(10);
constexpr std::uint32_t MAX_COOLDOWN_DOUBLINGS = 4;

Outcome refuse(std::string_view kind) { return Outcome::fail(errors::error_json_end(errors::error_json_kind(kind))); }

Outcome refuse_retry(std::string_view kind, std::uint64_t retry_in_ms) {
    Json r = errors::error_json_kind(kind);
    errors::put_u64_entry(r, "retry_in_ms", retry_in_ms);
    return Outcome::fail(errors::error_json_end(std::move(r)));
}

// A validation refusal: logged with its text form, then answered.
Outcome refuse_invalid(std::string_view reason) {
    log::warn(LOG_TARGET, "[signing] permit request refused: invalid request: {}", reason);
    Json r = errors::error_json_kind("invalid_request");
    errors::error_json_message(r, "reason", reason);
    return Outcome::fail(errors::error_json_end(std::move(r)));
}

Outcome refuse_too_many(std::uint32_t cap) {
    log::warn(LOG_TARGET, "[signing] permit request refused: too many signatures (cap {})", cap);
    Json r = errors::error_json_kind("too_many_signatures");
    errors::put_u32_entry(r, "cap", cap);
    return Outcome::fail(errors::error_json_end(std::move(r)));
}

// Whole milliseconds from `now` until `until`, saturating; none once it is reached.
std::optional<std::uint64_t> remaining_ms(std::optional<sp::MonoTime> until, sp::MonoTime now) {
    if (!until || !(*until > now)) return std::nullopt;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*until - now).count();
    return static_cast<std::uint64_t>(std::max<std::int64_t>(left, 0));
}

// Clears the permit dialog's `dialog_open` on every way out of the request.
class DialogSlot {
public:
    explicit DialogSlot(sp::PermitRegistry& registry) noexcept : m_registry(registry) {}
    DialogSlot(const DialogSlot&) = delete;
    DialogSlot& operator=(const DialogSlot&) = delete;
    ~DialogSlot() {
        util::MutexLock lock(m_registry.confirm_mutex);
        m_registry.confirm.dialog_open = false;
    }

private:
    sp::PermitRegistry& m_registry;
};

Outcome request_permit(platform::AppHandle& app, sp::PermitRegistry& registry, SigningGuardState& guard,
                       PermitRequest& request) {
    // 1. Snapshot before anything else, so a revocation during the checks or the dialog is seen at issue.
    const sp::PermitSnapshot snapshot = registry.snapshot(request.wallet_id);

    // 2. Validation, in this order.
    const auto kind = sp::permit_kind_from_name(request.kind);
    if (!kind) return refuse_invalid("unknown kind");
    if (!errors::is_wallet_id(request.wallet_id)) return refuse_invalid("not a wallet id");
    if (!security::signer_networks::is_known_network(request.network)) return refuse_invalid("unknown network");
    if (!sp::network_allowed(*kind, request.network)) return refuse_invalid("network not allowed for this kind");
    if (request.summary.size() > MAX_RAW_LINES) return refuse_invalid("more than 32 raw summary lines");
    if (std::any_of(request.summary.begin(), request.summary.end(),
                    [](const std::string& l) { return l.size() > MAX_RAW_LINE_BYTES; })) {
        return refuse_invalid("a summary line over 1 KiB");
    }
    const std::vector<std::string> lines = text::sanitize_summary(request.summary);
    if (lines.empty()) return refuse_invalid("an empty summary");
    if (lines.size() > MAX_LINES) return refuse_invalid("more than 16 summary lines");
    if (text::count_wrapped_lines(lines) > MAX_DIALOG_LINES)
        return refuse_invalid("more than 20 dialog lines once wrapped");
    if (request.signatures == 0) return refuse_invalid("no signatures");
    const std::uint32_t cap = sp::signature_cap(*kind, request.network);
    if (request.signatures > cap) return refuse_too_many(cap);

    // 3. The vault must be unlocked.
    if (!security::vault::session::vault_is_unlocked()) return refuse("vault_locked");

    // 4 and 5. Cooldown, then this flow's own dialog slot, under the confirmation-state lock.
    const sp::PermitNow now = sp::permit_now(app.clock());
    {
        util::MutexLock lock(registry.confirm_mutex);
        if (const auto left = remaining_ms(registry.confirm.cooldown_until, now.mono)) {
            return refuse_retry("cooling_down", *left);
        }
        if (registry.confirm.dialog_open) return refuse("dialog_open");
        registry.confirm.dialog_open = true;
    }
    DialogSlot slot(registry);

    // 6. Another native dialog of the application is on screen.
    if (cd::native_dialog_open()) return refuse("dialog_open");
    // 7. At most one live permit per wallet and network.
    if (registry.has_live_permit(request.wallet_id, request.network, now)) return refuse("busy");
    // 8. The rate guard, last before the dialog.
    const auto rate = security::signing_guard::check_sign_rate(guard, now.mono);
    if (!rate.passed) return refuse_retry("rate_limited", rate.retry_in_ms);

    // 9. Ask the user; no lock of ours is held while the dialog is up.
    const std::string title = text::permit_dialog_title(*kind, request.network, request.signatures);
    std::string body = text::permit_dialog_text(request.wallet_id, *kind, request.network, request.signatures, lines);
    const cd::ConfirmOutcome outcome = cd::native_confirm(app, title, std::move(body), "Sign");

    // 10. Escalating cooldown after a declined or too-fast answer; a confirmation resets it.
    const sp::PermitNow after = sp::permit_now(app.clock());
    {
        util::MutexLock lock(registry.confirm_mutex);
        auto& state = registry.confirm;
        switch (outcome) {
            case cd::ConfirmOutcome::Declined:
            case cd::ConfirmOutcome::AnsweredTooFast:
                state.cooldown_until =
                    after.mono + BASE_COOLDOWN * (1u << std::min(state.strikes, MAX_COOLDOWN_DOUBLINGS));
                if (state.strikes != std::numeric_limits<std::uint32_t>::max()) ++state.strikes;
                break;
            case cd::ConfirmOutcome::Confirmed:
                state.strikes = 0;
                state.cooldown_until.reset();
                break;
            case cd::ConfirmOutcome::DialogOpen:
            case cd::ConfirmOutcome::TimedOut: break;
        }
    }

    // 11. By the outcome.
    switch (outcome) {
        case cd::ConfirmOutcome::Declined: return refuse("declined");
        case cd::ConfirmOutcome::AnsweredTooFast: return refuse("too_fast");
        case cd::ConfirmOutcome::DialogOpen: return refuse("dialog_open");
        case cd::ConfirmOutcome::TimedOut: return refuse("dialog_timed_out");
        case cd::ConfirmOutcome::Confirmed: break;
    }

    // 12. Issue, unless a revocation happened since the snapshot or a permit appeared meanwhile.
    auto issued = registry.issue_permit(*kind, request.wallet_id, request.network, request.signatures, snapshot, after);
    if (const auto* refusal = std::get_if<sp::IssueRefusal>(&issued)) {
        switch (*refusal) {
            case sp::IssueRefusal::VaultLocked: return refuse("vault_locked");
            case sp::IssueRefusal::WalletChanged: return refuse("wallet_changed");
            case sp::IssueRefusal::Busy: return refuse("busy");
        }
    }
    const auto& grant = std::get<sp::PermitGrant>(issued);

    // 13. Granted.
    log::info(LOG_TARGET, "[signing] permit granted kind={} wallet={} network={} signatures={}", request.kind,
              request.wallet_id, request.network, request.signatures);
    Json answer = Json::object();
    answer["permit_id"] = grant.permit_id;
    answer["expires_in_ms"] = grant.expires_in_ms;
    return Outcome::ok(std::move(answer));
}

}  // namespace

Outcome signing_permit_request(platform::AppHandle& app, PermitRequest request) {
    // A failure inside the request (an allocation failure, a missing state) is
    // an error of the command, not the user's answer: nothing was granted, and the
    // page is not told that the user declined.
    return run_guarded(
        LOG_TARGET, "signing",
        [&] { return request_permit(app, sp::PERMIT_REGISTRY, app.state<SigningGuardState>(), request); },
        [] { return Outcome::fail(Json(std::string("signing permit request failed: internal error"))); });
}

Outcome signing_permit_release(platform::AppHandle&, std::string permit_id) {
    sp::PERMIT_REGISTRY.release_permit(permit_id);
    return Outcome::ok();
}

Outcome signing_permit_reset(platform::AppHandle&) {
    sp::revoke_all_permits();
    return Outcome::ok();
}

}  // namespace qarn_wallet_lib::commands::signing_permit
