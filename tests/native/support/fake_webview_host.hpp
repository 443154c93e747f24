// A scripted web-view host for dApp tests: child views are records, scripts are
// recorded instead of run, failures and address readings are set by the test,
// and the handlers a view was created with can be fired by hand.
#pragma once

#include "platform/webview_host.hpp"

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qarn_test {

namespace platform = qarn_wallet_lib::platform;

class FakeWebViewHost final : public platform::WebViewHost {
public:
    struct View {
        platform::ChildViewSpec spec;
        platform::ViewRect rect;
        std::vector<std::string> scripts;
        std::vector<std::string> navigations;  //!< navigate / "reload" / "back" / "forward"
        std::optional<std::string> url;        //!< what read_url answers
    };

    bool has_window(std::string_view label) const override;
    std::vector<std::string> child_labels(std::string_view window) const override;
    platform::HostFailure create_child(std::string_view window, platform::ChildViewSpec spec) override;
    platform::HostFailure set_bounds(std::string_view label, platform::ViewRect rect) override;
    platform::HostFailure evaluate_script(std::string_view label, std::string script) override;
    platform::HostFailure navigate(std::string_view label, std::string url) override;
    platform::HostFailure reload(std::string_view label) override;
    platform::HostFailure go_back(std::string_view label) override;
    platform::HostFailure go_forward(std::string_view label) override;
    platform::HostFailure close(std::string_view label) override;
    platform::UrlReading read_url(std::string_view label) const override;

    /// Test controls.
    bool main_window = true;
    std::optional<std::string> fail_next;  //!< the next operation fails with this text
    std::optional<View> view(std::string_view label) const;
    std::vector<std::string> scripts(std::string_view label) const;
    void set_url(std::string_view label, std::optional<std::string> url);
    /// Drops a view as if it had gone away by itself.
    void drop(std::string_view label);

    /// The view's handlers, fired as the host would fire them (call them from the
    /// emulated main thread). No view: false / nothing.
    bool fire_navigation(std::string_view label, const std::string& url);
    /// Started is a commit: what read_url answers becomes `url` first.
    void fire_page_load(std::string_view label, platform::LoadPhase phase, const std::string& url);
    void fire_download(std::string_view label, platform::DownloadNotice notice, const std::string& url);

private:
    platform::HostFailure take_failure();
    platform::HostFailure with_view(std::string_view label, const std::function<void(View&)>& fn);
    mutable std::mutex m_mutex;
    std::vector<std::pair<std::string, View>> m_views;
};

/// Registers a fresh fake host in `app` and answers it.
FakeWebViewHost& install_fake_host(platform::AppHandle& app);

}  // namespace qarn_test
