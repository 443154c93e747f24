#include "platform/gtk/dialogs.hpp"

#include "platform/gtk/gtk_app.hpp"
#include "platform/log.hpp"
#include "platform/process.hpp"

#include <gtk/gtk.h>

#include <cstdint>
#include <memory>
#include <utility>

namespace qarn_wallet_lib::platform::gtk {

namespace {

constexpr std::string_view CONFIRM_TARGET = "qarn_wallet_lib::security::confirm_dialog";

/// What one open confirmation keeps until it ends. Destroyed with the dialog; when the
/// dialog goes away without a response, dropping `on_closed` unanswered tells the
/// waiting side that it was not confirmed.
struct ConfirmState {
    std::function<void()> on_shown;
    std::function<void(bool)> on_closed;
};

void confirm_state_free(gpointer data) { delete static_cast<ConfirmState*>(data); }

gboolean on_confirm_mapped(GtkWidget* dialog, GdkEvent*, gpointer) {
    auto* st = static_cast<ConfirmState*>(g_object_get_data(G_OBJECT(dialog), "qarn-confirm"));
    if (st != nullptr && st->on_shown) {
        auto shown = std::move(st->on_shown);
        st->on_shown = nullptr;
        shown();
    }
    return FALSE;
}

void on_confirm_response(GtkDialog* dialog, gint response, gpointer) {
    auto* st = static_cast<ConfirmState*>(g_object_get_data(G_OBJECT(dialog), "qarn-confirm"));
    if (st != nullptr && st->on_closed) {
        auto closed = std::move(st->on_closed);
        st->on_closed = nullptr;
        // Only the confirm button confirms; Cancel, Escape and the close box
        // (GTK_RESPONSE_DELETE_EVENT) do not.
        closed(response == GTK_RESPONSE_ACCEPT);
    }
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

struct SaveState {
    std::function<void(std::optional<std::filesystem::path>)> on_closed;
};

void on_save_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<SaveState> st(static_cast<SaveState*>(data));
    std::optional<std::filesystem::path> chosen;
    if (response == GTK_RESPONSE_ACCEPT) {
        chosen = std::filesystem::path();  // chosen, but not a local file until proven otherwise
        if (GFile* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog))) {
            if (char* path = g_file_get_path(file)) {
                chosen = std::filesystem::path(path);
                g_free(path);
            }
            g_object_unref(file);
        }
    }
    g_object_unref(dialog);
    if (st->on_closed) st->on_closed(std::move(chosen));
}

#if defined(QARN_AUTOMATION)
/// Test builds only: end-to-end tests cannot reach a GTK dialog through WebDriver, so
/// QARN_E2E_CONFIRM_ANSWER ("confirm" or "cancel") presses that button of every
/// confirmation after QARN_E2E_CONFIRM_DELAY_MS (default 1200 ms, past the too-fast
/// limit), and only when the program was started with --automation. Otherwise every
/// confirmation waits for a person as in a release build.
void schedule_automation_answer(GtkWidget* dialog) {
    if (!process::started_for_automation()) return;
    const char* answer = g_getenv("QARN_E2E_CONFIRM_ANSWER");
    if (answer == nullptr) return;
    const std::string_view a(answer);
    if (a != "confirm" && a != "cancel") return;
    guint delay = 1200;
    if (const char* d = g_getenv("QARN_E2E_CONFIRM_DELAY_MS"))
        delay = static_cast<guint>(g_ascii_strtoull(d, nullptr, 10));
    g_object_set_data(G_OBJECT(dialog), "qarn-e2e-answer",
                      GINT_TO_POINTER(a == "confirm" ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_CANCEL));
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, delay,
        +[](gpointer data) -> gboolean {
            auto* d = static_cast<GtkWidget*>(data);
            // A dialog already answered or destroyed has lost its handlers; responding does nothing.
            if (gtk_widget_get_realized(d))
                gtk_dialog_response(GTK_DIALOG(d), GPOINTER_TO_INT(g_object_get_data(G_OBJECT(d), "qarn-e2e-answer")));
            return G_SOURCE_REMOVE;
        },
        g_object_ref(dialog), g_object_unref);
}

/// Test builds only: end-to-end tests cannot reach the GTK file chooser through
/// WebDriver, so QARN_E2E_SAVE_PATH names the file that every save dialog answers
/// at once, without showing, and only when the program was started with
/// --automation. Otherwise the dialog waits for a person as in a release build.
/// (The page's own file pickers need no such answer: in a driven run WebKit hands
/// them to the WebDriver session, which picks the file a test types into them.)
std::optional<std::filesystem::path> automation_save_path() {
    if (!process::started_for_automation()) return std::nullopt;
    const char* path = g_getenv("QARN_E2E_SAVE_PATH");
    if (path == nullptr || *path == '\0') return std::nullopt;
    return std::filesystem::path(path);
}

/// A save answered without a dialog: the callback runs from the main loop, as a
/// dialog's response would, never inside the call that asked.
struct AutomationSave {
    std::filesystem::path path;
    std::function<void(std::optional<std::filesystem::path>)> on_closed;
};

gboolean answer_automation_save(gpointer data) {
    auto* save = static_cast<AutomationSave*>(data);
    if (save->on_closed) std::exchange(save->on_closed, nullptr)(save->path);
    return G_SOURCE_REMOVE;
}

#endif

}  // namespace

GtkDialogPresenter::GtkDialogPresenter(std::function<GtkWindow*()> main_window)
    : m_main_window(std::move(main_window)) {}

void GtkDialogPresenter::show_confirm(const ConfirmRequest& request, std::function<void(bool)> on_closed) {
    show_confirm_stamped(
        request, [] {}, std::move(on_closed));
}

void GtkDialogPresenter::show_confirm_stamped(const ConfirmRequest& request, std::function<void()> on_shown,
                                              std::function<void(bool)> on_closed) {
    GtkWindow* parent = m_main_window ? m_main_window() : nullptr;
    if (parent == nullptr) log::warn(CONFIRM_TARGET, "[confirm] no main window for the dialog parent");

    // The body holds page-supplied text (wallet ids, permit summaries): pass it as a
    // "%s" argument so it is never read as Pango markup.
    GtkWidget* dialog =
        gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                               GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE, "%s", request.body.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), request.title.c_str());
    // GTK 3 message dialogs draw no icon of their own; the warning icon is part of
    // what the user must see, so it is set explicitly.
    GtkWidget* icon = gtk_image_new_from_icon_name("dialog-warning", GTK_ICON_SIZE_DIALOG);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_message_dialog_set_image(GTK_MESSAGE_DIALOG(dialog), icon);
    G_GNUC_END_IGNORE_DEPRECATIONS
    g_object_set(dialog, "message-type", GTK_MESSAGE_WARNING, nullptr);  // setting the image reset it
    gtk_window_set_icon_name(GTK_WINDOW(dialog), "dialog-warning");
    GtkWidget* confirm = gtk_dialog_add_button(GTK_DIALOG(dialog), request.confirm_label.c_str(), GTK_RESPONSE_ACCEPT);
    gtk_button_set_use_underline(GTK_BUTTON(confirm), FALSE);
    GtkWidget* cancel = gtk_dialog_add_button(GTK_DIALOG(dialog), "Cancel", GTK_RESPONSE_CANCEL);
    gtk_button_set_use_underline(GTK_BUTTON(cancel), FALSE);
    if (request.destructive) {
        // Erasing, deleting and revealing: Enter cancels, and the confirm button is
        // drawn as the dangerous choice. Escape cancels either way.
        gtk_style_context_add_class(gtk_widget_get_style_context(confirm), GTK_STYLE_CLASS_DESTRUCTIVE_ACTION);
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
        gtk_widget_grab_focus(cancel);
    } else {
        // Enter confirms; the too-fast rule guards against a key press that was
        // meant for the window underneath.
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    }
    g_object_set_data(G_OBJECT(dialog), "qarn-confirm-id",
                      reinterpret_cast<gpointer>(static_cast<std::uintptr_t>(request.id)));

    auto* st = new ConfirmState{std::move(on_shown), std::move(on_closed)};
    g_object_set_data_full(G_OBJECT(dialog), "qarn-confirm", st, confirm_state_free);
    g_signal_connect(dialog, "map-event", G_CALLBACK(on_confirm_mapped), nullptr);
    g_signal_connect(dialog, "response", G_CALLBACK(on_confirm_response), nullptr);
    gtk_widget_show_all(dialog);
#if defined(QARN_AUTOMATION)
    schedule_automation_answer(dialog);
#endif
}

void GtkDialogPresenter::close_confirm(std::uint64_t id) {
    GList* tops = gtk_window_list_toplevels();
    GtkWidget* found = nullptr;
    for (GList* l = tops; l != nullptr; l = l->next) {
        if (!GTK_IS_MESSAGE_DIALOG(l->data)) continue;
        if (g_object_get_data(G_OBJECT(l->data), "qarn-confirm") == nullptr) continue;
        const auto tag = reinterpret_cast<std::uintptr_t>(g_object_get_data(G_OBJECT(l->data), "qarn-confirm-id"));
        if (tag == static_cast<std::uintptr_t>(id)) found = GTK_WIDGET(l->data);
    }
    g_list_free(tops);
    // Answered as Cancel: the waiting side has gone, so the answer only frees the
    // dialog flag; the dialog is destroyed by its response handler.
    if (found != nullptr) gtk_dialog_response(GTK_DIALOG(found), GTK_RESPONSE_CANCEL);
}

void GtkDialogPresenter::show_save(const std::string& suggested_name, const std::filesystem::path& start_dir,
                                   std::function<void(std::optional<std::filesystem::path>)> on_closed) {
    SaveRequest request;
    request.suggested_name = suggested_name;
    if (!start_dir.empty()) request.start_dir = start_dir;
    show_save_request(request, std::move(on_closed));
}

void GtkDialogPresenter::show_save_request(const SaveRequest& request,
                                           std::function<void(std::optional<std::filesystem::path>)> on_closed) {
#if defined(QARN_AUTOMATION)
    if (auto path = automation_save_path()) {
        g_idle_add_full(
            G_PRIORITY_DEFAULT, answer_automation_save, new AutomationSave{std::move(*path), std::move(on_closed)},
            +[](gpointer data) { delete static_cast<AutomationSave*>(data); });
        return;
    }
#endif
    GtkFileChooserNative* chooser =
        gtk_file_chooser_native_new(request.title.empty() ? nullptr : request.title.c_str(), nullptr,
                                    GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
    GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
    // GTK replaces an existing file silently unless asked to confirm first.
    gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
    if (request.start_dir) gtk_file_chooser_set_current_folder(fc, request.start_dir->c_str());
    gtk_file_chooser_set_current_name(fc, request.suggested_name.c_str());
    if (request.filter) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, request.filter->name.c_str());
        gtk_file_filter_add_pattern(filter, request.filter->pattern.c_str());
        gtk_file_chooser_add_filter(fc, filter);  // takes the floating reference
    }
    auto* st = new SaveState{std::move(on_closed)};
    g_signal_connect(chooser, "response", G_CALLBACK(on_save_response), st);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

/// The application's presenter: dialogs are owned by the window of the "main" view.
std::unique_ptr<DialogPresenter> make_dialog_presenter(GtkApp& app) {
    return std::make_unique<GtkDialogPresenter>([&app]() -> GtkWindow* {
        const WebViewEntry* main = app.find_view("main");
        return main != nullptr ? main->window : nullptr;
    });
}

}  // namespace qarn_wallet_lib::platform::gtk
