/*
 * Asks the user to confirm something in a native dialog on the main thread while the calling
 * thread blocks, and limits how soon it can be asked again. native_confirm takes one process-wide
 * flag, posts a job carrying two senders, and waits on the channels they feed: one for the answer,
 * one for the creation time. The flag returns when the dialog answers or its sender is destroyed,
 * not when the wait ends. Guards are separate: native_confirm never touches them, so its caller
 * has to hold a slot and report the outcome to start_confirm_cooldown.
 */
#include "security/confirm_dialog.hpp"

#include "platform/log.hpp"

#include <condition_variable>
#include <limits>
#include <memory>
#include <utility>

namespace qarn_wallet_lib::security::confirm_dialog {

namespace {

constexpr std::string_view TARGET = "qarn_wallet_lib::security::confirm_dialog";

/// One value from one sender to one receiver. The sender side closes the channel
/// when it is destroyed without sending; a value sent after the receiver has stopped
/// waiting is simply kept and dropped with the channel.
template <class T>
class OneShot {
public:
    void send(T value) {
        {
            std::lock_guard l(m_mutex);
            // The first send or close wins. This lets StampSender close its channel in every case
            // without losing a stamp already sent.
            if (m_done) return;
            m_value = std::move(value);
            m_done = true;
        }
        m_cv.notify_all();
    }
    void close() {
        {
            std::lock_guard l(m_mutex);
            if (m_done) return;
            m_done = true;
        }
        m_cv.notify_all();
    }
    enum class Wait { Value, Closed, Deadline };
    /// Waits until a value arrives, the channel closes or `deadline` (real time) passes.
    Wait wait_until(std::chrono::steady_clock::time_point deadline, T& out) {
        std::unique_lock l(m_mutex);
        // The predicate is also tested at the deadline, so a value that is already there is still
        // taken, and spurious wakeups are ignored.
        if (!m_cv.wait_until(l, deadline, [&] { return m_done; })) return Wait::Deadline;
        // Done without a value can only mean that the sender closed the channel.
        if (!m_value) return Wait::Closed;
        out = std::move(*m_value);
        return Wait::Value;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_done = false;
    std::optional<T> m_value;
};

struct ConfirmAnswer {
    bool confirmed = false;
    MonoTime answered_at{};
};

/// The answer sender that the dialog job carries. If the job is destroyed before
/// the dialog answered (never run, or dropped by the presenter), it gives the dialog
/// flag back and closes the channel, so the waiting task ends in Declined.
class AnswerSender {
public:
    AnswerSender(std::shared_ptr<OneShot<ConfirmAnswer>> channel, platform::Clock& clock)
        : m_channel(std::move(channel)), m_clock(clock) {}
    AnswerSender(const AnswerSender&) = delete;
    AnswerSender& operator=(const AnswerSender&) = delete;
    ~AnswerSender() {
        // After an answer the flag may already belong to another dialog, so it must not be given
        // back a second time here.
        if (!m_sent) {
            give_back_native_dialog();
            m_channel->close();
        }
    }
    /// The dialog ended: stamp, free the flag for the next dialog, then answer.
    void send_confirm_answer(bool confirmed) {
        if (m_sent) return;
        m_sent = true;
        // The time is taken here, when the dialog answers, so a waiting thread that wakes late
        // cannot make the answer look slower than it was.
        const MonoTime answered_at = m_clock.mono_now();
        // Freed before the send, so the woken caller can open another dialog at once without being
        // refused.
        give_back_native_dialog();
        m_channel->send(ConfirmAnswer{confirmed, answered_at});
    }

private:
    std::shared_ptr<OneShot<ConfirmAnswer>> m_channel;
    platform::Clock& m_clock;
    // Not locked: the answer callback must not run on two threads at once.
    bool m_sent = false;
};

/// Closes the creation channel if the stamp was never sent.
class StampSender {
public:
    explicit StampSender(std::shared_ptr<OneShot<MonoTime>> channel) : m_channel(std::move(channel)) {}
    StampSender(const StampSender&) = delete;
    StampSender& operator=(const StampSender&) = delete;
    ~StampSender() { m_channel->close(); }
    void send(MonoTime at) { m_channel->send(at); }

private:
    std::shared_ptr<OneShot<MonoTime>> m_channel;
};

}  // namespace

std::atomic<bool> NATIVE_DIALOG_OPEN{false};

// The exchange tests and sets in one step, so of several simultaneous callers just one gets true.
bool take_native_dialog() noexcept {
    bool expected = false;
    return NATIVE_DIALOG_OPEN.compare_exchange_strong(expected, true, std::memory_order_seq_cst);
}

// Clears the flag without checking who took it, so only the holder may call this, and only once.
void give_back_native_dialog() noexcept { NATIVE_DIALOG_OPEN.store(false, std::memory_order_seq_cst); }

bool native_dialog_open() noexcept { return NATIVE_DIALOG_OPEN.load(std::memory_order_seq_cst); }

ConfirmOutcome native_confirm(platform::AppHandle& app, const std::string& title, std::string message,
                              const std::string& confirm_label, const ConfirmWaits& waits) {
    return native_confirm(app, title, std::move(message), confirm_label, ConfirmKind::Ordinary, waits);
}

ConfirmOutcome native_confirm(platform::AppHandle& app, const std::string& title, std::string message,
                              const std::string& confirm_label, ConfirmKind kind, const ConfirmWaits& waits) {
    static std::atomic<std::uint64_t> next_id{1};
    // Refuses at once instead of queueing. From here on, AnswerSender is what returns the flag.
    if (!take_native_dialog()) {
        log::warn(TARGET, "[confirm] \"{}\" refused: another native dialog is on screen", title);
        return ConfirmOutcome::DialogOpen;
    }

    // Identifies this dialog to close_confirm, so a late close request names the dialog that timed
    // out and not a newer one.
    const std::uint64_t id = next_id.fetch_add(1);
    auto answers = std::make_shared<OneShot<ConfirmAnswer>>();
    auto stamps = std::make_shared<OneShot<MonoTime>>();
    platform::Clock& clock = app.clock();

    {
        // The main-thread job owns both senders; whatever happens to it (run, or
        // destroyed unrun), the channels end in a value or closed.
        auto answer_sender = std::make_shared<AnswerSender>(answers, clock);
        auto stamp_sender = std::make_shared<StampSender>(stamps);
        platform::ConfirmRequest request{title, std::move(message), confirm_label};
        request.destructive = kind == ConfirmKind::Destructive;
        request.id = id;
        auto job = [&app, &clock, request = std::move(request), answer_sender = std::move(answer_sender),
                    stamp_sender = std::move(stamp_sender)]() mutable {
            // Moved out of the job so that, once this body ends, only the dialog's callbacks keep
            // the senders alive. If the presenter drops them unanswered, the destructors close
            // both channels and the waiting thread wakes.
            auto sender = std::move(answer_sender);
            auto stamp = std::move(stamp_sender);
            app.dialogs().show_confirm_stamped(
                request, [stamp, &clock] { stamp->send(clock.mono_now()); },
                [sender](bool confirmed) { sender->send_confirm_answer(confirmed); });
        };
        try {
            app.post_to_main(std::move(job));
        } catch (const std::exception& e) {
            // The job was destroyed unrun: the flag is back and the answer channel is closed.
            log::warn(TARGET, "[confirm] \"{}\" could not be shown on the main thread: {}", title, e.what());
        }
    }

    // Counted from after posting, so time the job spends queued on the main thread uses up the
    // same allowance. It is real time, whereas the stamps come from the app's clock.
    const auto deadline = std::chrono::steady_clock::now() + waits.answer_deadline;
    auto timed_out = [&] {
        // The flag stays taken at this point. New dialogs are refused with DialogOpen until the
        // old one has answered or its callbacks are destroyed.
        log::warn(TARGET, "[confirm] \"{}\" not answered within {} s; the dialog is closed", title,
                  std::chrono::duration_cast<std::chrono::seconds>(waits.answer_deadline).count());
        // A dialog left on screen would do nothing when pressed: close it. Its
        // answer then reaches nobody and gives the dialog flag back.
        try {
            app.post_to_main([&app, id] { app.dialogs().close_confirm(id); });
        } catch (const std::exception& e) {
            log::warn(TARGET, "[confirm] \"{}\" could not be closed: {}", title, e.what());
        }
        return ConfirmOutcome::TimedOut;
    };

    ConfirmAnswer answer;
    switch (answers->wait_until(deadline, answer)) {
        case OneShot<ConfirmAnswer>::Wait::Deadline: return timed_out();
        case OneShot<ConfirmAnswer>::Wait::Closed: return ConfirmOutcome::Declined;
        case OneShot<ConfirmAnswer>::Wait::Value: break;
    }
    // A refusal needs no minimum delay, so it returns before the creation time is looked at.
    if (!answer.confirmed) return ConfirmOutcome::Declined;

    // Fallback when no stamp arrives: creation equals the answer, the elapsed time is zero, and
    // any positive MIN_CONFIRM_DELAY rejects the confirmation.
    MonoTime created_at = answer.answered_at;
    // The shorter limit wins, so waiting for the stamp cannot extend the overall deadline.
    const auto stamp_deadline = std::min(deadline, std::chrono::steady_clock::now() + waits.created_at_wait);
    MonoTime stamped{};
    switch (stamps->wait_until(stamp_deadline, stamped)) {
        case OneShot<MonoTime>::Wait::Value: created_at = stamped; break;
        case OneShot<MonoTime>::Wait::Closed: break;
        case OneShot<MonoTime>::Wait::Deadline:
            // Distinguishes the two limits: past the overall deadline the call times out,
            // otherwise only the stamp is missing and the fallback applies.
            if (std::chrono::steady_clock::now() >= deadline) return timed_out();
            break;
    }

    // A creation stamp later than the answer counts as zero elapsed time, not as a negative one.
    const auto elapsed =
        created_at > answer.answered_at ? std::chrono::nanoseconds(0) : answer.answered_at - created_at;
    if (elapsed < MIN_CONFIRM_DELAY) {
        log::warn(TARGET, "[confirm] \"{}\" confirmed {} ms after it was created \u2014 not accepted", title,
                  std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
        return ConfirmOutcome::AnsweredTooFast;
    }
    return ConfirmOutcome::Confirmed;
}

// Each action has its own guard, so an open slot or a cooldown for erasing does not block
// revealing, and the reverse.
ConfirmGuard ERASE_CONFIRM_GUARD{std::chrono::seconds(3)};
ConfirmGuard REVEAL_CONFIRM_GUARD{std::chrono::seconds(30)};

ConfirmSlot& ConfirmSlot::operator=(ConfirmSlot&& other) noexcept {
    if (this != &other) {
        // The slot held so far is released before the other is taken over; otherwise its guard
        // would stay open for good. The self check keeps an assignment to itself from releasing a
        // slot still in use.
        release_confirm_slot(*this);
        m_guard = other.m_guard;
        other.m_guard = nullptr;
    }
    return *this;
}

ConfirmSlot::~ConfirmSlot() { release_confirm_slot(*this); }

// Clearing the pointer makes a second call, or the later destructor, do nothing. Any cooldown on
// the guard stays in force.
void release_confirm_slot(ConfirmSlot& slot) noexcept {
    if (slot.m_guard == nullptr) return;
    {
        std::lock_guard l(slot.m_guard->mutex);
        slot.m_guard->open = false;
    }
    slot.m_guard = nullptr;
}

// One lock covers the tests and the claim, so two callers cannot both get the slot. The cooldown
// is tested first, so a caller is told how long to wait even while a slot is open.
std::variant<ConfirmSlot, SlotRefused> acquire_confirm_slot(ConfirmGuard& guard, MonoTime now) {
    std::lock_guard l(guard.mutex);
    if (auto left = cooldown_remaining_ms(guard.cooldown_until, now)) {
        return SlotRefused{SlotRefused::Kind::CoolingDown, *left};
    }
    if (guard.open) return SlotRefused{SlotRefused::Kind::DialogOpen, 0};
    guard.open = true;
    return std::variant<ConfirmSlot, SlotRefused>(std::in_place_type<ConfirmSlot>, guard);
}

commands::errors::Result<ConfirmSlot, commands::errors::VaultError> acquire_erase_confirm_slot(MonoTime now) {
    using commands::errors::VaultError;
    auto got = acquire_confirm_slot(ERASE_CONFIRM_GUARD, now);
    if (auto* slot = std::get_if<ConfirmSlot>(&got)) return std::move(*slot);
    const auto& refused = std::get<SlotRefused>(got);
    if (refused.kind == SlotRefused::Kind::CoolingDown) return VaultError::cooling_down(refused.retry_in_ms);
    return VaultError::dialog_open();
}

// Call this while the slot is still held; after a release, another caller could acquire it before
// the cooldown is set.
void start_confirm_cooldown(ConfirmGuard& guard, ConfirmOutcome outcome, MonoTime now) {
    std::chrono::milliseconds duration{};
    switch (outcome) {
        case ConfirmOutcome::Declined: duration = DECLINE_COOLDOWN; break;
        case ConfirmOutcome::AnsweredTooFast: duration = guard.too_fast_cooldown; break;
        // These outcomes start no cooldown and also leave a running one as it is.
        case ConfirmOutcome::Confirmed:
        case ConfirmOutcome::DialogOpen:
        case ConfirmOutcome::TimedOut: return;
    }
    const MonoTime until = now + duration;
    std::lock_guard l(guard.mutex);
    // A cooldown is only ever lengthened: at 10 s, a new 3 s cooldown would end at 13 s, so an
    // existing end at 40 s is kept.
    if (guard.cooldown_until && *guard.cooldown_until > until) return;
    guard.cooldown_until = until;
}

// Takes no lock itself, which lets acquire_confirm_slot call it with the guard's mutex already
// held. A cooldown ending exactly at now is over.
std::optional<std::uint64_t> cooldown_remaining_ms(std::optional<MonoTime> cooldown_until, MonoTime now) {
    if (!cooldown_until || *cooldown_until <= now) return std::nullopt;
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(*cooldown_until - now).count();
    // Nanoseconds are non-negative here; milliseconds of a 64-bit nanosecond count never saturate.
    return static_cast<std::uint64_t>(left) / 1'000'000u;
}

// Locks the guard, so it must not be called by code that already holds that mutex.
std::optional<std::uint64_t> guard_cooldown_remaining_ms(ConfirmGuard& guard, MonoTime now) {
    std::lock_guard l(guard.mutex);
    return cooldown_remaining_ms(guard.cooldown_until, now);
}

}  // namespace qarn_wallet_lib::security::confirm_dialog
