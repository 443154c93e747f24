// The one native confirmation of the core, and the guards that give a sensitive
// flow one dialog at a time and a cooldown after a refusal.
//
// Three rules hold for every confirmation:
//  - one native dialog in the whole process at a time (`NATIVE_DIALOG_OPEN`, which
//    the file export takes too); a request that finds it taken shows nothing;
//  - a confirming answer less than `MIN_CONFIRM_DELAY` after the dialog appeared
//    does not count;
//  - the caller stops waiting after `CONFIRM_TIMEOUT`; the dialog stays on screen and
//    keeps the flag until the user closes it.
#pragma once

#include "commands/errors.hpp"
#include "platform/app.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

namespace qarn_wallet_lib::security::confirm_dialog {

using MonoTime = std::chrono::steady_clock::time_point;

/// The answer of `native_confirm`, in this order (values 0 to 4).
enum class ConfirmOutcome : std::uint8_t {
    Confirmed = 0,        ///< the confirm button, at least 800 ms after the dialog appeared
    Declined = 1,         ///< Cancel, Escape, the close box, or a dialog that could not be shown
    AnsweredTooFast = 2,  ///< the confirm button sooner than 800 ms, or no creation stamp
    DialogOpen = 3,       ///< another native dialog held `NATIVE_DIALOG_OPEN`; nothing was shown
    TimedOut = 4,         ///< no answer in time; the dialog may still be on screen
};

inline constexpr std::chrono::seconds CONFIRM_TIMEOUT{120};
inline constexpr std::chrono::milliseconds MIN_CONFIRM_DELAY{800};
inline constexpr std::chrono::seconds CREATED_AT_WAIT{2};
inline constexpr std::chrono::seconds DECLINE_COOLDOWN{30};

/// True while a native dialog of this process (a confirmation or the export's save
/// dialog) is on screen or on its way there. Take it only with `take_native_dialog`,
/// give it back with `give_back_native_dialog`; anyone may read it.
extern std::atomic<bool> NATIVE_DIALOG_OPEN;

/// Compare-and-exchange false to true; false when another dialog holds the flag.
[[nodiscard]] bool take_native_dialog() noexcept;
/// Stores false.
void give_back_native_dialog() noexcept;
/// Reads the flag without taking it (the pre-check of the reveal and permit flows).
[[nodiscard]] bool native_dialog_open() noexcept;

/// How long `native_confirm` waits; tests shorten them, the application never does.
struct ConfirmWaits {
    std::chrono::milliseconds answer_deadline = CONFIRM_TIMEOUT;  ///< covers the answer and the stamp
    std::chrono::milliseconds created_at_wait = CREATED_AT_WAIT;
};

/// Asks the user, in a warning dialog over the main window, to confirm `message`.
///
/// In: `title` (window title), `message` (the content, shown as plain text, never
/// markup), `confirm_label` (the confirm button; the other is "Cancel").
/// Call from a worker of the runtime, never from the main thread: the call waits for
/// the user (at most `waits.answer_deadline`). Holds no lock of the caller's; callers
/// must hold none of theirs either. Never fails: every failure is one of the outcomes.
/// Times come from `app.clock()`.
[[nodiscard]] ConfirmOutcome native_confirm(platform::AppHandle& app, const std::string& title, std::string message,
                                            const std::string& confirm_label, const ConfirmWaits& waits = {});

/// Whether Enter confirms (Ordinary: signing) or cancels (Destructive: erasing,
/// deleting a wallet, revealing a phrase; the confirm button is drawn as dangerous).
enum class ConfirmKind : std::uint8_t { Ordinary, Destructive };
/// `native_confirm` with the dialog's kind. A confirmation that times out closes
/// its dialog, which frees the native dialog flag.
[[nodiscard]] ConfirmOutcome native_confirm(platform::AppHandle& app, const std::string& title, std::string message,
                                            const std::string& confirm_label, ConfirmKind kind,
                                            const ConfirmWaits& waits = {});

/// A per-flow record: a slot flag and a cooldown, behind its own mutex.
struct ConfirmGuard {
    explicit ConfirmGuard(std::chrono::milliseconds too_fast) : too_fast_cooldown(too_fast) {}
    ConfirmGuard(const ConfirmGuard&) = delete;
    ConfirmGuard& operator=(const ConfirmGuard&) = delete;

    std::mutex mutex;
    std::optional<MonoTime> cooldown_until;  ///< while in the future, the flow is cooling down
    bool open = false;                       ///< a `ConfirmSlot` of this guard exists
    const std::chrono::milliseconds too_fast_cooldown;
};

/// Erasing all wallets and deleting one wallet: slot and cooldown, shared (3 s after a too-fast answer).
extern ConfirmGuard ERASE_CONFIRM_GUARD;
/// Revealing a recovery phrase: cooldown only (30 s after a too-fast answer).
extern ConfirmGuard REVEAL_CONFIRM_GUARD;

/// The erase flow's claim on `ERASE_CONFIRM_GUARD`; destroying it, on any path
/// (including an abandoned task), frees the guard's slot. Move-only.
class ConfirmSlot {
public:
    explicit ConfirmSlot(ConfirmGuard& guard) noexcept : m_guard(&guard) {}
    ConfirmSlot(ConfirmSlot&& other) noexcept : m_guard(other.m_guard) { other.m_guard = nullptr; }
    ConfirmSlot& operator=(ConfirmSlot&& other) noexcept;
    ConfirmSlot(const ConfirmSlot&) = delete;
    ConfirmSlot& operator=(const ConfirmSlot&) = delete;
    ~ConfirmSlot();

    [[nodiscard]] ConfirmGuard* guard() const noexcept { return m_guard; }

private:
    friend void release_confirm_slot(ConfirmSlot& slot) noexcept;
    ConfirmGuard* m_guard;
};

/// Why a slot was refused.
struct SlotRefused {
    enum class Kind { CoolingDown, DialogOpen } kind;
    std::uint64_t retry_in_ms = 0;  ///< only for CoolingDown; 0 still means cooling down
};

/// Under the guard's mutex: a cooldown in force refuses with CoolingDown (tested
/// first); else a slot in use refuses with DialogOpen; else the slot is taken.
[[nodiscard]] std::variant<ConfirmSlot, SlotRefused> acquire_confirm_slot(ConfirmGuard& guard, MonoTime now);

/// `acquire_confirm_slot` on `ERASE_CONFIRM_GUARD`, refusals as the vault's errors
/// (cooling_down with `retry_in_ms`, or dialog_open). Shows nothing.
[[nodiscard]] commands::errors::Result<ConfirmSlot, commands::errors::VaultError> acquire_erase_confirm_slot(
    MonoTime now);

/// Frees the slot's guard (idempotent; the destructor calls it).
void release_confirm_slot(ConfirmSlot& slot) noexcept;

/// After a confirmation: Declined extends the cooldown to at least now + 30 s,
/// AnsweredTooFast to at least now + the guard's `too_fast_cooldown`; other outcomes
/// change nothing. A cooldown is never shortened, and Confirmed never clears one.
void start_confirm_cooldown(ConfirmGuard& guard, ConfirmOutcome outcome, MonoTime now);

/// Milliseconds left (truncated, saturating), or none when no cooldown is set or it
/// has passed. Under a millisecond left gives 0, which still means cooling down.
[[nodiscard]] std::optional<std::uint64_t> cooldown_remaining_ms(std::optional<MonoTime> cooldown_until, MonoTime now);

/// The guard's `cooldown_remaining_ms` read under its mutex.
[[nodiscard]] std::optional<std::uint64_t> guard_cooldown_remaining_ms(ConfirmGuard& guard, MonoTime now);

}  // namespace qarn_wallet_lib::security::confirm_dialog
