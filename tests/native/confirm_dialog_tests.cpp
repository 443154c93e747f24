/*
 * Tests native_confirm and the confirm guards, first with fakes and a clock moved by hand, then
 * with real GTK dialogs. A request goes from the calling thread through post_to_main to the
 * presenter, and the answer comes back through on_closed; its outcome depends on the button and on
 * the time since on_shown. A single flag, read by native_dialog_open, admits one dialog at a time,
 * so the fixture checks that it is free before a test and gives it back afterwards. In the GTK
 * tests the test thread pumps the main loop, so a confirmation that waits for an answer runs on
 * another thread.
 */
#include "security/confirm_dialog.hpp"

#include "platform/gtk/dialogs.hpp"
#include "platform/log.hpp"
#include "support/fake_app.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace qarn_wallet_lib::security::confirm_dialog;
namespace platform = qarn_wallet_lib::platform;
namespace log = qarn_wallet_lib::log;
using namespace std::chrono_literals;

/// Captures the log lines written while it lives.
class LogCapture {
public:
    // The sink keeps a pointer to this object, so the destructor must remove it before the lines
    // and the mutex are gone. It installs an empty sink and not the previous one, so two captures
    // must not overlap.
    LogCapture() {
        log::set_test_sink([this](log::Level, std::string_view, std::string_view line) {
            // A line may be logged by a thread that runs native_confirm while the test is reading,
            // so writing and searching take the same mutex.
            std::lock_guard l(m_mutex);
            m_lines.emplace_back(line);
        });
    }
    ~LogCapture() { log::set_test_sink({}); }
    bool contains(std::string_view needle) const {
        std::lock_guard l(m_mutex);
        for (const auto& line : m_lines)
            if (line.find(needle) != std::string::npos) return true;
        return false;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

class ConfirmDialogTest : public ::testing::Test {
protected:
    // The flag outlives the fixture, so one left set by an earlier test would turn every
    // confirmation here into DialogOpen. Stopping at once shows that cause directly.
    void SetUp() override { ASSERT_FALSE(native_dialog_open()); }
    // Runs even when a fatal assertion ended the test early, so one failure does not spread to the
    // tests after it.
    void TearDown() override { give_back_native_dialog(); }
    // GoogleTest builds a new fixture for each test, so the clock, the scripted answers and the
    // list of shown dialogs start afresh.
    qarn_test::FakeApp app;
};

TEST_F(ConfirmDialogTest, AnswerSpeedDecidesBetweenConfirmedAndTooFast) {
    struct Case {
        bool confirmed;
        std::chrono::milliseconds think;
        ConfirmOutcome expected;
        const char* log_part;  // expected log fragment, or null
    };
    // The limit is inclusive: a yes after 799 ms is too fast and one after 800 ms confirms. Speed
    // matters for a yes only, so Cancel after 0 ms is still a plain Declined.
    const Case cases[] = {
        {true, 799ms, ConfirmOutcome::AnsweredTooFast, "\"T\" confirmed 799 ms after it was created"},
        {true, 800ms, ConfirmOutcome::Confirmed, nullptr},
        {true, 5000ms, ConfirmOutcome::Confirmed, nullptr},
        {false, 5000ms, ConfirmOutcome::Declined, nullptr},
        {false, 0ms, ConfirmOutcome::Declined, nullptr},
    };
    for (const auto& c : cases) {
        LogCapture logs;
        // Moving the fake clock just before the answer makes the thinking time exactly c.think
        // without sleeping. The hook refers to the current case, so each pass sets it anew.
        app.fake_dialogs.before_answer = [&] { app.fake_clock.advance(c.think); };
        app.fake_dialogs.script_confirm(c.confirmed);
        EXPECT_EQ(native_confirm(app, "T", "body", "Go"), c.expected) << c.think.count();
        if (c.log_part != nullptr) {
            EXPECT_TRUE(logs.contains(c.log_part));
        }
        EXPECT_FALSE(native_dialog_open()) << "the answer gives the flag back";
    }
    // Five cases give five dialogs: an answer that came too fast is reported to the caller and not
    // asked again.
    const auto shown = app.fake_dialogs.shown_confirms();
    ASSERT_EQ(shown.size(), 5u);
    EXPECT_EQ(shown[0].title, "T");
    EXPECT_EQ(shown[0].body, "body");
    EXPECT_EQ(shown[0].confirm_label, "Go");
}

TEST_F(ConfirmDialogTest, SecondRequestWhileOneIsUpAnswersDialogOpenWithoutShowing) {
    // Nothing is scripted, so this dialog stays open and its call blocks until answer_pending
    // below. That is why it runs on a thread of its own.
    auto first = std::async(std::launch::async, [&] { return native_confirm(app, "First", "b", "Go"); });
    // Once the dialog is listed, the first call holds the flag. Without this wait the second call
    // could claim it first and block the test.
    ASSERT_TRUE(qarn_test::wait_until([&] { return app.fake_dialogs.shown_confirms().size() == 1; }));
    {
        LogCapture logs;
        EXPECT_EQ(native_confirm(app, "Second", "b", "Go"), ConfirmOutcome::DialogOpen);
        EXPECT_TRUE(logs.contains("[confirm] \"Second\" refused: another native dialog is on screen"));
    }
    // Still one entry: the second request was turned away before it reached the presenter.
    EXPECT_EQ(app.fake_dialogs.shown_confirms().size(), 1u);
    // One second is past the 800 ms limit, so the yes below counts as Confirmed and not as
    // AnsweredTooFast.
    app.fake_clock.advance(1s);
    ASSERT_TRUE(app.fake_dialogs.answer_pending(true));
    EXPECT_EQ(first.get(), ConfirmOutcome::Confirmed);
    EXPECT_FALSE(native_dialog_open());
}

TEST_F(ConfirmDialogTest, TimedOutClosesItsDialogAndFreesTheFlag) {
    LogCapture logs;
    // Nobody answers and nothing moves the fake clock, so the call gives up in real time; short
    // waits keep the test quick.
    const ConfirmWaits short_waits{50ms, 20ms};
    EXPECT_EQ(native_confirm(app, "Slow", "b", "Go", short_waits), ConfirmOutcome::TimedOut);
    EXPECT_TRUE(logs.contains("[confirm] \"Slow\" not answered within "));
    EXPECT_TRUE(logs.contains(" s; the dialog is closed"));
    // The close runs on the main thread: the dialog is answered as Cancel, which
    // reaches nobody and gives the flag back.
    ASSERT_TRUE(qarn_test::wait_until([&] { return !native_dialog_open(); }));
    const auto shown = app.fake_dialogs.shown_confirms();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(app.fake_dialogs.closed_confirms(), std::vector<std::uint64_t>{shown[0].id});
    // With no dialog pending there is nothing to answer, and false reports that.
    EXPECT_FALSE(app.fake_dialogs.answer_pending(true)) << "nothing is left open";
    app.fake_dialogs.script_confirm(false);
    EXPECT_EQ(native_confirm(app, "Next", "b", "Go"), ConfirmOutcome::Declined);
    // Dialogs are closed by id, so the new one needs an id different from the one that timed out.
    EXPECT_NE(app.fake_dialogs.shown_confirms()[1].id, shown[0].id);
}

TEST_F(ConfirmDialogTest, DestructiveKindReachesThePresenter) {
    for (auto [kind, destructive] :
         {std::pair{ConfirmKind::Destructive, true}, std::pair{ConfirmKind::Ordinary, false}}) {
        app.fake_dialogs.script_confirm(false);
        EXPECT_EQ(native_confirm(app, "T", "b", "Go", kind), ConfirmOutcome::Declined);
        // The list grows with each pass, so the request just made is the last entry.
        EXPECT_EQ(app.fake_dialogs.shown_confirms().back().destructive, destructive);
    }
    app.fake_dialogs.script_confirm(false);
    EXPECT_EQ(native_confirm(app, "T", "b", "Sign"), ConfirmOutcome::Declined);
    EXPECT_FALSE(app.fake_dialogs.shown_confirms().back().destructive) << "the plain form is ordinary";
}

/// An application handle over a FakeApp whose main thread and presenter a test replaces.
class ScriptedApp final : public platform::AppHandle, public platform::DialogPresenter {
public:
    // Runs hands the job to the inner app, DropsJob destroys it uncalled, as a loop that quits
    // with work still queued would, and Throws makes the posting itself fail.
    enum class MainThread { Runs, DropsJob, Throws };
    // With the default settings this is a working app whose dialog is confirmed as soon as it is
    // shown; a test changes one setting to break one step.
    MainThread main_thread = MainThread::Runs;
    bool stamp = true;           // call on_shown
    bool drop_callback = false;  // forget on_closed without calling it
    // Called between on_shown and on_closed, so a clock advance made here counts as the user's
    // thinking time.
    std::function<void()> before_answer;
    qarn_test::FakeApp inner;

    platform::Runtime& runtime() override { return inner.runtime(); }
    platform::Clock& clock() override { return inner.clock(); }
    // Returning this object sends confirmations to the methods below and not to the fake presenter
    // of the inner app.
    platform::DialogPresenter& dialogs() override { return *this; }
    bool on_main_thread() const override { return inner.on_main_thread(); }
    void run_on_main(std::function<void()> fn) override { inner.run_on_main(std::move(fn)); }
    void post_to_main(std::function<void()> fn) override {
        switch (main_thread) {
            case MainThread::Runs: inner.post_to_main(std::move(fn)); break;
            // The job is destroyed when the call ends, together with whatever it owned. The
            // waiting caller gets no other sign that it will never run.
            case MainThread::DropsJob: break;
            case MainThread::Throws: throw std::runtime_error("event loop gone");
        }
    }
    void emit_to(std::string_view, std::string_view, const platform::Json&) override {}
    std::optional<std::filesystem::path> local_data_dir() const override { return inner.local_data_dir(); }
    std::optional<std::filesystem::path> roaming_data_dir() const override { return inner.roaming_data_dir(); }
    std::optional<std::filesystem::path> downloads_dir() const override { return inner.downloads_dir(); }

    // Returning early destroys on_closed without calling it, which is how a presenter loses an
    // answer. Otherwise the answer is yes, given before this method returns.
    void show_confirm(const platform::ConfirmRequest&, std::function<void(bool)> on_closed) override {
        if (drop_callback) return;
        if (before_answer) before_answer();
        on_closed(true);
    }
    // The stamp has to come before the answer, because the thinking time is counted from it. With
    // stamp off, the caller gets an answer but never learns when the dialog appeared.
    void show_confirm_stamped(const platform::ConfirmRequest& r, std::function<void()> on_shown,
                              std::function<void(bool)> on_closed) override {
        if (stamp) on_shown();
        show_confirm(r, std::move(on_closed));
    }
    void show_save(const std::string&, const std::filesystem::path&,
                   std::function<void(std::optional<std::filesystem::path>)>) override {}
};

TEST_F(ConfirmDialogTest, MissingCreationStampCountsAsZeroMilliseconds) {
    ScriptedApp sapp;
    sapp.stamp = false;
    sapp.before_answer = [&] { sapp.inner.fake_clock.advance(10s); };
    LogCapture logs;
    // The clock moved by 10 s, yet without a stamp no thinking time can be shown. It counts as 0
    // ms, below the 800 ms limit, so the yes is refused.
    EXPECT_EQ(native_confirm(sapp, "T", "b", "Go", ConfirmWaits{5s, 30ms}), ConfirmOutcome::AnsweredTooFast);
    EXPECT_TRUE(logs.contains("\"T\" confirmed 0 ms after it was created"));
    EXPECT_FALSE(native_dialog_open());
}

TEST_F(ConfirmDialogTest, JobsThatNeverAnswerGiveTheFlagBackAndDecline) {
    struct Case {
        ScriptedApp::MainThread main_thread;
        bool drop_callback;
        const char* log_part;
    };
    // The three cases lose the answer at different steps: the job is never run, it cannot be
    // posted, or it runs and the presenter drops the callback. Only the failed posting has a log
    // line to check.
    const Case cases[] = {
        {ScriptedApp::MainThread::DropsJob, false, nullptr},
        {ScriptedApp::MainThread::Throws, false,
         "[confirm] \"T\" could not be shown on the main thread: event loop gone"},
        {ScriptedApp::MainThread::Runs, true, nullptr},
    };
    for (const auto& c : cases) {
        ScriptedApp sapp;
        sapp.main_thread = c.main_thread;
        sapp.drop_callback = c.drop_callback;
        LogCapture logs;
        // The outcome is Declined and not TimedOut, so a lost job is told apart from a user who is
        // slow to answer.
        EXPECT_EQ(native_confirm(sapp, "T", "b", "Go", ConfirmWaits{5s, 1s}), ConfirmOutcome::Declined);
        EXPECT_FALSE(native_dialog_open());
        if (c.log_part != nullptr) {
            EXPECT_TRUE(logs.contains(c.log_part));
        }
    }
}

TEST(ConfirmGuardTest, CooldownsOnlyGrow) {
    // The value given to the guard is the cooldown after a too-fast answer. A decline costs 30 s
    // here, whatever that value is.
    ConfirmGuard erase{3s};
    // The functions take the time as an argument, so the test picks its own starting point and no
    // clock has to run.
    const MonoTime t0{std::chrono::hours(5)};
    start_confirm_cooldown(erase, ConfirmOutcome::Declined, t0);
    EXPECT_EQ(guard_cooldown_remaining_ms(erase, t0), 30'000u);
    // A later too-fast answer (3 s) does not shorten the 30 s cooldown.
    start_confirm_cooldown(erase, ConfirmOutcome::AnsweredTooFast, t0 + 1s);
    // The decline blocks until t0 + 30 s. The too-fast answer would end at t0 + 1 s + 3 s = t0 + 4
    // s, which is earlier, so the old end stays and 29 s are left.
    EXPECT_EQ(guard_cooldown_remaining_ms(erase, t0 + 1s), 29'000u);
    // Confirmed, DialogOpen and TimedOut leave it as it was.
    for (auto o : {ConfirmOutcome::Confirmed, ConfirmOutcome::DialogOpen, ConfirmOutcome::TimedOut})
        start_confirm_cooldown(erase, o, t0 + 2s);
    EXPECT_EQ(guard_cooldown_remaining_ms(erase, t0), 30'000u);
    // Once passed, a too-fast answer starts the guard's own cooldown.
    start_confirm_cooldown(erase, ConfirmOutcome::AnsweredTooFast, t0 + 40s);
    // The old cooldown ended at t0 + 30 s. The new end, t0 + 43 s, is later and replaces it,
    // leaving 3 s.
    EXPECT_EQ(guard_cooldown_remaining_ms(erase, t0 + 40s), 3'000u);

    ConfirmGuard reveal{30s};
    start_confirm_cooldown(reveal, ConfirmOutcome::AnsweredTooFast, t0);
    EXPECT_EQ(guard_cooldown_remaining_ms(reveal, t0), 30'000u);
    // On a guard that never had a cooldown, these outcomes must not start one either.
    ConfirmGuard untouched{3s};
    for (auto o : {ConfirmOutcome::Confirmed, ConfirmOutcome::DialogOpen, ConfirmOutcome::TimedOut})
        start_confirm_cooldown(untouched, o, t0);
    EXPECT_FALSE(untouched.cooldown_until.has_value());
}

TEST(ConfirmGuardTest, RemainingMilliseconds) {
    const MonoTime now{std::chrono::hours(5)};
    struct Case {
        std::optional<MonoTime> until;
        std::optional<std::uint64_t> expected;
    };
    // The time left is rounded down to whole milliseconds, so 1,999,999 ns gives 1. An empty
    // result means the cooldown is over, which includes the exact end time, while 0 means less
    // than 1 ms is left and the guard still refuses.
    const Case cases[] = {
        {std::nullopt, std::nullopt}, {now, std::nullopt}, {now - 1ns, std::nullopt}, {now + 1ns, 0u},
        {now + 999'999ns, 0u},        {now + 1ms, 1u},     {now + 1'999'999ns, 1u},   {now + 90s, 90'000u},
    };
    for (const auto& c : cases) EXPECT_EQ(cooldown_remaining_ms(c.until, now), c.expected);
}

TEST(ConfirmGuardTest, SlotRefusesCoolingDownFirstThenOpenAndFreesOnDestruction) {
    ConfirmGuard guard{3s};
    const MonoTime t0{std::chrono::hours(5)};
    {
        // The variant holds either the slot or the reason for refusing it. The slot lives in this
        // inner block, so leaving the block is what frees the guard.
        auto got = acquire_confirm_slot(guard, t0);
        ASSERT_TRUE(std::holds_alternative<ConfirmSlot>(got));
        EXPECT_TRUE(guard.open);
        auto busy = acquire_confirm_slot(guard, t0);
        ASSERT_TRUE(std::holds_alternative<SlotRefused>(busy));
        EXPECT_EQ(std::get<SlotRefused>(busy).kind, SlotRefused::Kind::DialogOpen);
        // Busy and cooling down at once: the cooldown answers.
        start_confirm_cooldown(guard, ConfirmOutcome::Declined, t0);
        // The cooldown ends at t0 + 30 s, so 500 ns are left here, which round down to 0 ms.
        auto both = acquire_confirm_slot(guard, t0 + 29'999'999'500ns);
        ASSERT_TRUE(std::holds_alternative<SlotRefused>(both));
        EXPECT_EQ(std::get<SlotRefused>(both).kind, SlotRefused::Kind::CoolingDown);
        EXPECT_EQ(std::get<SlotRefused>(both).retry_in_ms, 0u) << "under 1 ms left still cools down";
        // Moving the slot keeps one claim.
        ConfirmSlot moved = std::move(std::get<ConfirmSlot>(got));
        // The claim now belongs to moved, and the moved-from slot left in got must not have
        // cleared it.
        EXPECT_TRUE(guard.open);
    }
    EXPECT_FALSE(guard.open);
    // The decline at t0 blocks until t0 + 30 s, so one second later the guard accepts again.
    auto again = acquire_confirm_slot(guard, t0 + 31s);
    ASSERT_TRUE(std::holds_alternative<ConfirmSlot>(again));
    // An explicit release frees the guard while the variable is still in scope, so a caller need
    // not wait for its destruction.
    release_confirm_slot(std::get<ConfirmSlot>(again));
    EXPECT_FALSE(guard.open);
}

TEST(ConfirmGuardTest, EraseSlotAnswersVaultErrors) {
    using qarn_wallet_lib::commands::errors::VaultError;
    // The process-wide guard: run far in the future of any other test's cooldown.
    const MonoTime t0{std::chrono::hours(100'000)};
    auto first = acquire_erase_confirm_slot(t0);
    ASSERT_TRUE(first.ok());
    auto second = acquire_erase_confirm_slot(t0);
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error(), VaultError::dialog_open());
    release_confirm_slot(first.value());
    start_confirm_cooldown(ERASE_CONFIRM_GUARD, ConfirmOutcome::Declined, t0);
    auto cooling = acquire_erase_confirm_slot(t0 + 10s);
    ASSERT_FALSE(cooling.ok());
    // The decline set a 30 s cooldown and 10 s of it have passed, so the error carries the
    // remaining 20,000 ms.
    EXPECT_EQ(cooling.error(), VaultError::cooling_down(20'000));
    // The slot is a temporary here, so it is released at the end of this statement and the shared
    // guard is not left open.
    EXPECT_TRUE(acquire_erase_confirm_slot(t0 + 31s).ok());
}

// ---------------------------------------------------------------------------
// The GTK presenter, on a real display (the test run provides a virtual one).

/// An application handle whose main thread is this test's GTK main loop.
class GtkLoopApp final : public platform::AppHandle {
public:
    // The presenter asks this function for its parent window and gets the raw pointer, so the
    // window must outlive every dialog opened through it.
    explicit GtkLoopApp(GtkWindow* main) : presenter([main] { return main; }) {}
    platform::Runtime& runtime() override { return inner.runtime(); }
    // The dialogs are real but the time is not: the thinking time is only what a test adds to this
    // clock.
    platform::Clock& clock() override { return inner.fake_clock; }
    platform::DialogPresenter& dialogs() override { return presenter; }
    // Answers false on every thread, even the one that pumps the loop, where one test calls
    // native_confirm directly.
    bool on_main_thread() const override { return false; }
    void run_on_main(std::function<void()>) override {}
    void post_to_main(std::function<void()> fn) override {
        // GLib takes a plain function and a pointer, so the job is moved to the heap. The last
        // argument below deletes it when GLib is finished with it.
        auto* job = new std::function<void()>(std::move(fn));
        g_main_context_invoke_full(
            nullptr, G_PRIORITY_DEFAULT,
            [](gpointer p) -> gboolean {
                (*static_cast<std::function<void()>*>(p))();
                // Keeping the source would run the same job again on the next turn of the loop.
                return G_SOURCE_REMOVE;
            },
            job, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
    }
    void emit_to(std::string_view, std::string_view, const platform::Json&) override {}
    std::optional<std::filesystem::path> local_data_dir() const override { return inner.local_data_dir(); }
    std::optional<std::filesystem::path> roaming_data_dir() const override { return inner.roaming_data_dir(); }
    std::optional<std::filesystem::path> downloads_dir() const override { return inner.downloads_dir(); }

    qarn_test::FakeApp inner;
    platform::gtk::GtkDialogPresenter presenter;
};

// Returns a mapped message dialog or null, so a dialog that exists but is not on screen yet does
// not count. The pointer is borrowed from GTK, and only the list is freed.
GtkWidget* find_message_dialog() {
    GList* tops = gtk_window_list_toplevels();
    GtkWidget* found = nullptr;
    for (GList* l = tops; l != nullptr; l = l->next)
        if (GTK_IS_MESSAGE_DIALOG(l->data) && gtk_widget_get_mapped(GTK_WIDGET(l->data))) found = GTK_WIDGET(l->data);
    g_list_free(tops);
    return found;
}

// Walks the widgets depth first and records texts in child order, so the result also shows the
// order of the buttons. Visible named icons are added with an "icon:" prefix. The walk stops at a
// button, so the label or image inside it is not visited.
void collect_buttons(GtkWidget* w, std::vector<std::string>& labels) {
    if (GTK_IS_IMAGE(w) && gtk_widget_get_visible(w)) {
        const gchar* name = nullptr;
        if (gtk_image_get_storage_type(GTK_IMAGE(w)) == GTK_IMAGE_ICON_NAME) {
            gtk_image_get_icon_name(GTK_IMAGE(w), &name, nullptr);
            if (name != nullptr) labels.push_back(std::string("icon:") + name);
        }
        return;
    }
    if (GTK_IS_BUTTON(w)) {
        if (const char* label = gtk_button_get_label(GTK_BUTTON(w))) labels.emplace_back(label);
        return;
    }
    if (GTK_IS_CONTAINER(w)) {
        GList* kids = gtk_container_get_children(GTK_CONTAINER(w));
        for (GList* l = kids; l != nullptr; l = l->next) collect_buttons(GTK_WIDGET(l->data), labels);
        g_list_free(kids);
    }
}

// Handles the events that are ready, tests the condition, sleeps 5 ms and repeats until the limit.
// The last test after the limit catches a condition that came true during the final sleep. With a
// condition that is always false it simply runs the loop for the given time.
template <class Pred>
bool pump_until(Pred pred, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        // FALSE makes an iteration return at once when nothing is ready, so this empties the queue
        // without blocking past the limit.
        while (g_main_context_iteration(nullptr, FALSE)) {}
        if (pred()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return pred();
}

TEST_F(ConfirmDialogTest, GtkWarningDialogShowsPlainTextAndAnswersThroughTheLoop) {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    GtkWidget* main = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(main), "main");
    gtk_window_set_default_size(GTK_WINDOW(main), 640, 480);
    gtk_widget_show(main);
    GtkLoopApp gapp(GTK_WINDOW(main));

    // Markup in page-supplied text must show as typed.
    const std::string body = "Wallet: <b>wallet-1</b>\n(the id shown)";
    // native_confirm blocks until there is an answer, while the dialog needs this thread to keep
    // pumping, so the call is made from another thread.
    auto answer = std::async(std::launch::async,
                             [&] { return native_confirm(gapp, "Delete this wallet?", body, "Delete wallet"); });
    ASSERT_TRUE(pump_until([] { return find_message_dialog() != nullptr; }));
    GtkWidget* dialog = find_message_dialog();

    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "Delete this wallet?");
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), GTK_WINDOW(main));
    EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(dialog)));
    GtkMessageType type{};
    gchar* text = nullptr;
    // Starts as TRUE so that the check below passes only if the property was read and is really
    // off.
    gboolean use_markup = TRUE;
    // The text comes back as a copy that the caller frees, and the final null ends the list of
    // properties.
    g_object_get(dialog, "message-type", &type, "text", &text, "use-markup", &use_markup, nullptr);
    EXPECT_EQ(type, GTK_MESSAGE_WARNING);
    EXPECT_EQ(std::string(text), body);
    EXPECT_FALSE(use_markup);
    g_free(text);
    std::vector<std::string> labels;
    collect_buttons(dialog, labels);
    EXPECT_EQ(labels, (std::vector<std::string>{"icon:dialog-warning", "Delete wallet", "Cancel"}));

    // A picture of the dialog as the user sees it, kept beside the test binary.
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_window(dialog) != nullptr; }));
    pump_until([] { return false; }, 300ms);  // let it draw
    GdkWindow* gw = gtk_widget_get_window(dialog);
    // The picture is an aid for people: if it cannot be taken or saved, the test goes on.
    if (GdkPixbuf* shot = gdk_pixbuf_get_from_window(gw, 0, 0, gdk_window_get_width(gw), gdk_window_get_height(gw))) {
        gdk_pixbuf_save(shot, "confirm_dialog.png", "png", nullptr, nullptr);
        g_object_unref(shot);
    }

    // While it is up, another confirmation shows nothing.
    EXPECT_EQ(native_confirm(gapp, "Other", "b", "Go"), ConfirmOutcome::DialogOpen);

    // Escape / the close box: not confirmed.
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_DELETE_EVENT);
    // Polls with a zero wait, because blocking on the future here would stop the loop that has to
    // deliver the answer.
    ASSERT_TRUE(pump_until([&] { return answer.wait_for(0s) == std::future_status::ready; }));
    EXPECT_EQ(answer.get(), ConfirmOutcome::Declined);
    EXPECT_FALSE(native_dialog_open());

    // The confirm button: counted from the moment the dialog was mapped, so an answer
    // 1 s after it appeared confirms, and one at once is too fast.
    for (auto [think, expected] :
         {std::pair{1000ms, ConfirmOutcome::Confirmed}, std::pair{0ms, ConfirmOutcome::AnsweredTooFast}}) {
        auto next = std::async(std::launch::async, [&] { return native_confirm(gapp, "Sign", "b", "Sign"); });
        ASSERT_TRUE(pump_until([] { return find_message_dialog() != nullptr; }));
        pump_until([] { return false; }, 100ms);  // let the map event arrive
        // The fake clock stands still by itself, so the answer comes exactly 1000 ms or 0 ms after
        // the dialog was mapped, however long the pumping took.
        gapp.inner.fake_clock.advance(think);
        gtk_dialog_response(GTK_DIALOG(find_message_dialog()), GTK_RESPONSE_ACCEPT);
        ASSERT_TRUE(pump_until([&] { return next.wait_for(0s) == std::future_status::ready; }));
        EXPECT_EQ(next.get(), expected) << think.count();
    }
    gtk_widget_destroy(main);
    // Lets GTK finish with the destroyed window before another test looks through the top-level
    // windows.
    pump_until([] { return false; }, 50ms);
}

// Depth-first search for a button with exactly this label; null if there is none. The null check
// comes first because a label-less button gives null, which must not be compared as text.
GtkWidget* button_labelled(GtkWidget* w, std::string_view label) {
    if (GTK_IS_BUTTON(w)) {
        const char* l = gtk_button_get_label(GTK_BUTTON(w));
        return l != nullptr && label == l ? w : nullptr;
    }
    GtkWidget* found = nullptr;
    if (GTK_IS_CONTAINER(w)) {
        GList* kids = gtk_container_get_children(GTK_CONTAINER(w));
        // The loop ends at the first match instead of returning, so the list is still freed.
        for (GList* l = kids; l != nullptr && found == nullptr; l = l->next)
            found = button_labelled(GTK_WIDGET(l->data), label);
        g_list_free(kids);
    }
    return found;
}

TEST_F(ConfirmDialogTest, GtkDestructiveDialogDefaultsToCancelAndClosesOnTimeOut) {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    GtkWidget* main = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_show(main);
    GtkLoopApp gapp(GTK_WINDOW(main));
    // The scripted answer of test builds acts only for a program started with
    // --automation; this process was not, so the dialog waits for a person.
    g_setenv("QARN_E2E_CONFIRM_ANSWER", "confirm", TRUE);
    g_setenv("QARN_E2E_CONFIRM_DELAY_MS", "0", TRUE);

    struct Case {
        ConfirmKind kind;
        const char* label;
        bool cancel_default;
    };
    for (const Case c :
         {Case{ConfirmKind::Destructive, "Erase all wallets", true}, Case{ConfirmKind::Ordinary, "Sign", false}}) {
        SCOPED_TRACE(c.label);
        auto answer =
            std::async(std::launch::async, [&] { return native_confirm(gapp, "Erase?", "b", c.label, c.kind); });
        ASSERT_TRUE(pump_until([] { return find_message_dialog() != nullptr; }));
        GtkWidget* dialog = find_message_dialog();
        EXPECT_EQ(g_object_get_data(G_OBJECT(dialog), "qarn-e2e-answer"), nullptr) << "no scripted answer";
        GtkWidget* confirm = button_labelled(dialog, c.label);
        GtkWidget* cancel = button_labelled(dialog, "Cancel");
        ASSERT_NE(confirm, nullptr);
        ASSERT_NE(cancel, nullptr);
        // Exactly one button is the default: Cancel for a destructive question, the confirm button
        // for an ordinary one.
        EXPECT_EQ(gtk_widget_has_default(cancel), c.cancel_default);
        EXPECT_EQ(gtk_widget_has_default(confirm), !c.cancel_default);
        EXPECT_EQ(
            gtk_style_context_has_class(gtk_widget_get_style_context(confirm), GTK_STYLE_CLASS_DESTRUCTIVE_ACTION),
            c.cancel_default);
        // Enter presses the default button.
        gtk_window_activate_default(GTK_WINDOW(dialog));
        ASSERT_TRUE(pump_until([&] { return answer.wait_for(0s) == std::future_status::ready; }));
        // Enter is pressed with the clock unmoved. On a destructive dialog it hits Cancel, and on
        // an ordinary one it is a yes after 0 ms, so neither kind is confirmed.
        EXPECT_EQ(answer.get(), c.cancel_default ? ConfirmOutcome::Declined : ConfirmOutcome::AnsweredTooFast);
        // The next pass looks for a mapped message dialog and would find this one if it were still
        // on screen.
        ASSERT_TRUE(pump_until([] { return find_message_dialog() == nullptr; }));
    }

    // Escape cancels.
    auto escaped = std::async(std::launch::async,
                              [&] { return native_confirm(gapp, "Erase?", "b", "Go", ConfirmKind::Destructive); });
    ASSERT_TRUE(pump_until([] { return find_message_dialog() != nullptr; }));
    ASSERT_TRUE(pump_until([] { return gtk_widget_get_window(find_message_dialog()) != nullptr; }));
    GdkEvent* esc = gdk_event_new(GDK_KEY_PRESS);
    // The event owns a reference to its window and drops it when freed, so it needs one of its
    // own.
    esc->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(find_message_dialog())));
    esc->key.keyval = GDK_KEY_Escape;
    // Key bindings are looked up by the hardware key code, as a real key press has it.
    GdkKeymapKey* keys = nullptr;
    // A key value can sit on several hardware keys or on none. The first one found is used.
    gint n_keys = 0;
    if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_display_get_default()), GDK_KEY_Escape, &keys,
                                          &n_keys) &&
        n_keys > 0) {
        esc->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
        esc->key.group = static_cast<guint8>(keys[0].group);
    }
    g_free(keys);
    // A hand-made event has no device of its own, so it is given the keyboard of the default seat,
    // as a real key press would have.
    gdk_event_set_device(esc, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
    // Hands the event straight to GTK without passing through the display server.
    gtk_main_do_event(esc);
    gdk_event_free(esc);
    ASSERT_TRUE(pump_until([&] { return escaped.wait_for(0s) == std::future_status::ready; }, 5s));
    EXPECT_EQ(escaped.get(), ConfirmOutcome::Declined);

    // Not answered in time: the dialog goes away and the flag is free.
    auto slow = std::async(std::launch::async, [&] {
        return native_confirm(gapp, "Erase?", "b", "Go", ConfirmKind::Destructive, ConfirmWaits{200ms, 20ms});
    });
    ASSERT_TRUE(pump_until([&] { return slow.wait_for(0s) == std::future_status::ready; }));
    EXPECT_EQ(slow.get(), ConfirmOutcome::TimedOut);
    // The caller has its TimedOut before the loop has necessarily closed the dialog, so both the
    // window and the flag are waited for.
    ASSERT_TRUE(pump_until([] { return find_message_dialog() == nullptr && !native_dialog_open(); }));

    // The environment belongs to the whole process, so the variables are removed before other
    // tests run.
    g_unsetenv("QARN_E2E_CONFIRM_ANSWER");
    g_unsetenv("QARN_E2E_CONFIRM_DELAY_MS");
    gtk_widget_destroy(main);
    pump_until([] { return false; }, 50ms);
}

TEST(GtkSaveChooserTest, ProposesNameFolderAndFilterAndConfirmsOverwrite) {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    qarn_test::FakeApp scratch;
    const auto downloads = scratch.root() / "Downloads";
    std::filesystem::create_directories(downloads);
    // A null parent is allowed here: the chooser opens without a main window.
    platform::gtk::GtkDialogPresenter presenter([]() -> GtkWindow* { return nullptr; });

    platform::DialogPresenter::SaveRequest request;
    request.title = "Save export";
    request.suggested_name = "settings.qarn";
    request.start_dir = downloads;
    request.filter = platform::DialogPresenter::SaveRequest::Filter{"QARN file", "*.qarn"};
    for (auto [response, expect_path] : {std::pair{GTK_RESPONSE_ACCEPT, true}, std::pair{GTK_RESPONSE_CANCEL, false}}) {
        // The outer optional tells whether the callback has run and the inner one whether a path
        // was chosen, so a cancel differs from no answer yet.
        std::optional<std::optional<std::filesystem::path>> answer;
        presenter.show_save_request(request, [&](std::optional<std::filesystem::path> p) { answer = std::move(p); });
        GtkWidget* chooser = nullptr;
        ASSERT_TRUE(pump_until([&] {
            GList* tops = gtk_window_list_toplevels();
            for (GList* l = tops; l != nullptr; l = l->next)
                if (GTK_IS_FILE_CHOOSER_DIALOG(l->data) && gtk_widget_get_mapped(GTK_WIDGET(l->data)))
                    chooser = GTK_WIDGET(l->data);
            g_list_free(tops);
            return chooser != nullptr;
        }));
        GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
        EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(chooser)), "Save export");
        gchar* name = gtk_file_chooser_get_current_name(fc);
        EXPECT_STREQ(name, "settings.qarn");
        g_free(name);
        // GTK may load the folder after the chooser is mapped, so the folder is polled for and not
        // read once.
        ASSERT_TRUE(pump_until([&] {
            gchar* folder = gtk_file_chooser_get_current_folder(fc);
            const bool same = folder != nullptr && std::filesystem::path(folder) == downloads;
            g_free(folder);
            return same;
        }));
        EXPECT_TRUE(gtk_file_chooser_get_do_overwrite_confirmation(fc));
        GSList* filters = gtk_file_chooser_list_filters(fc);
        ASSERT_EQ(g_slist_length(filters), 1u);
        EXPECT_STREQ(gtk_file_filter_get_name(GTK_FILE_FILTER(filters->data)), "QARN file");
        // Only the list belongs to the caller; the filters stay with the chooser.
        g_slist_free(filters);

        gtk_dialog_response(GTK_DIALOG(chooser), response);
        ASSERT_TRUE(pump_until([&] { return answer.has_value(); }));
        ASSERT_EQ(answer->has_value(), expect_path);
        if (expect_path) {
            // The first star opens the outer optional and the second the path, which is the start
            // folder joined with the suggested name.
            EXPECT_EQ(**answer, downloads / "settings.qarn");
        }
    }
}

}  // namespace
