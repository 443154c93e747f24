// The GTK dialog presenter: the native confirmation as a modal warning message
// dialog over the main window, and the export's save chooser. Every call is made on
// the GTK main thread and returns at once; answers arrive through response
// callbacks on the main loop (never a nested `gtk_dialog_run` loop).
#pragma once

#include "platform/app.hpp"

#include <functional>

typedef struct _GtkWindow GtkWindow;

namespace qarn_wallet_lib::platform::gtk {

class GtkDialogPresenter final : public DialogPresenter {
public:
    /// `main_window` answers the window labelled "main", or null when there is none;
    /// it is called on the main thread each time a confirmation is shown.
    explicit GtkDialogPresenter(std::function<GtkWindow*()> main_window);

    void show_confirm(const ConfirmRequest& request, std::function<void(bool confirmed)> on_closed) override;
    void show_confirm_stamped(const ConfirmRequest& request, std::function<void()> on_shown,
                              std::function<void(bool confirmed)> on_closed) override;
    void close_confirm(std::uint64_t id) override;
    void show_save(const std::string& suggested_name, const std::filesystem::path& start_dir,
                   std::function<void(std::optional<std::filesystem::path>)> on_closed) override;
    void show_save_request(const SaveRequest& request,
                           std::function<void(std::optional<std::filesystem::path>)> on_closed) override;

private:
    std::function<GtkWindow*()> m_main_window;
};

}  // namespace qarn_wallet_lib::platform::gtk
