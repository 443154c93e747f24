/*
 * Keeps child web views as labelled records in one list, so that a test can drive and inspect them
 * without a browser. Operations coming from the application change or extend a record, or return
 * an error text; nullopt means success. The fire_ methods go the other way and call the handlers
 * stored when the view was created. The list is guarded by a mutex that is not recursive, so
 * handlers are called on a copy of the record after the lock is released.
 */
#include "fake_webview_host.hpp"

#include <algorithm>

namespace qarn_test {

platform::HostFailure FakeWebViewHost::take_failure() {
    auto f = std::move(fail_next);
    // A moved-from optional still holds a value, so without the reset every later operation would
    // fail too.
    fail_next.reset();
    return f;
}

platform::HostFailure FakeWebViewHost::with_view(std::string_view label, const std::function<void(View&)>& fn) {
    std::lock_guard lock(m_mutex);
    // The planned failure comes before the lookup, so it is used up even when the label does not
    // exist. The caller must hold m_mutex, as take_failure does not lock.
    if (auto f = take_failure()) return f;
    for (auto& [l, v] : m_views) {
        if (l == label) {
            // fn runs under the lock and must not call back into the host, or it would deadlock.
            fn(v);
            return std::nullopt;
        }
    }
    return std::string("no web view labelled ") + std::string(label);
}

bool FakeWebViewHost::has_window(std::string_view label) const { return main_window && label == "main"; }

std::vector<std::string> FakeWebViewHost::child_labels(std::string_view window) const {
    std::lock_guard lock(m_mutex);
    std::vector<std::string> out;
    if (!main_window || window != "main") return out;
    for (const auto& [l, v] : m_views) out.push_back(l);
    return out;
}

platform::HostFailure FakeWebViewHost::create_child(std::string_view window, platform::ChildViewSpec spec) {
    std::lock_guard lock(m_mutex);
    if (auto f = take_failure()) return f;
    if (!main_window || window != "main") return std::string("no window ") + std::string(window);
    View v;
    v.rect = spec.rect;
    v.url = spec.url;
    // Label, rect and url are copied out before spec is moved into the record, which keeps the
    // handlers for the fire_ methods.
    std::string label = spec.label;
    v.spec = std::move(spec);
    m_views.emplace_back(std::move(label), std::move(v));
    return std::nullopt;
}

platform::HostFailure FakeWebViewHost::set_bounds(std::string_view label, platform::ViewRect rect) {
    return with_view(label, [&](View& v) { v.rect = rect; });
}
platform::HostFailure FakeWebViewHost::evaluate_script(std::string_view label, std::string script) {
    return with_view(label, [&](View& v) { v.scripts.push_back(std::move(script)); });
}
platform::HostFailure FakeWebViewHost::navigate(std::string_view label, std::string url) {
    // Only the request is noted; read_url keeps giving the old address until set_url or a fired
    // Started phase changes it, as a page that has not committed yet.
    return with_view(label, [&](View& v) { v.navigations.push_back(std::move(url)); });
}
platform::HostFailure FakeWebViewHost::reload(std::string_view label) {
    return with_view(label, [](View& v) { v.navigations.emplace_back("reload"); });
}
platform::HostFailure FakeWebViewHost::go_back(std::string_view label) {
    return with_view(label, [](View& v) { v.navigations.emplace_back("back"); });
}
platform::HostFailure FakeWebViewHost::go_forward(std::string_view label) {
    return with_view(label, [](View& v) { v.navigations.emplace_back("forward"); });
}
platform::HostFailure FakeWebViewHost::close(std::string_view label) {
    std::lock_guard lock(m_mutex);
    if (auto f = take_failure()) return f;
    auto it = std::find_if(m_views.begin(), m_views.end(), [&](const auto& p) { return p.first == label; });
    if (it == m_views.end()) return std::string("no web view labelled ") + std::string(label);
    m_views.erase(it);
    return std::nullopt;
}

platform::UrlReading FakeWebViewHost::read_url(std::string_view label) const {
    std::lock_guard lock(m_mutex);
    for (const auto& [l, v] : m_views)
        if (l == label) return {true, v.url};
    return {};
}

std::optional<FakeWebViewHost::View> FakeWebViewHost::view(std::string_view label) const {
    std::lock_guard lock(m_mutex);
    for (const auto& [l, v] : m_views)
        if (l == label) return v;
    return std::nullopt;
}

std::vector<std::string> FakeWebViewHost::scripts(std::string_view label) const {
    auto v = view(label);
    return v ? v->scripts : std::vector<std::string>{};
}

void FakeWebViewHost::set_url(std::string_view label, std::optional<std::string> url) {
    std::lock_guard lock(m_mutex);
    for (auto& [l, v] : m_views)
        if (l == label) v.url = std::move(url);
}

void FakeWebViewHost::drop(std::string_view label) {
    std::lock_guard lock(m_mutex);
    std::erase_if(m_views, [&](const auto& p) { return p.first == label; });
}

bool FakeWebViewHost::fire_navigation(std::string_view label, const std::string& url) {
    auto v = view(label);  // a copy: the handler may call back into the host
    // A missing view or a view without a handler counts as a refused navigation.
    return v && v->spec.on_navigation && v->spec.on_navigation(url);
}

void FakeWebViewHost::fire_page_load(std::string_view label, platform::LoadPhase phase, const std::string& url) {
    // The address changes before the handler runs, so a handler that calls read_url sees the new
    // page. Other phases leave it alone.
    if (phase == platform::LoadPhase::Started) set_url(label, url);
    auto v = view(label);
    if (v && v->spec.on_page_load) v->spec.on_page_load(phase, url);
}

void FakeWebViewHost::fire_download(std::string_view label, platform::DownloadNotice notice, const std::string& url) {
    auto v = view(label);
    if (v && v->spec.on_download) v->spec.on_download(notice, url);
}

FakeWebViewHost& install_fake_host(platform::AppHandle& app) {
    auto host = std::make_shared<FakeWebViewHost>();
    // Moving the shared_ptr into the slot does not move the host itself, so this reference stays
    // valid for as long as the slot, or another owner, keeps the host alive.
    auto& ref = *host;
    app.states().manage<platform::WebViewHostSlot>(platform::WebViewHostSlot{std::move(host)});
    return ref;
}

}  // namespace qarn_test
