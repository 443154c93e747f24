// Shared fixture of the dApp browser tests: a fake application with the session
// registry, the phishing state, a scripted web-view host and captured log lines.
#pragma once

#include "commands/dapp_browser.hpp"
#include "security/dapp/policy.hpp"
#include "security/dapp/session.hpp"
#include "commands/dapp_wire.hpp"
#include "phishing_log_capture.hpp"
#include "security/phishing/list.hpp"
#include "security/phishing/state.hpp"
#include "support/fake_app.hpp"
#include "support/fake_webview_host.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace dapp_test {

namespace db = qarn_wallet_lib::commands::dapp_browser;
namespace ds = qarn_wallet_lib::security::dapp::session;
namespace wire = qarn_wallet_lib::commands::dapp_wire;
namespace ph = qarn_wallet_lib::security::phishing;
namespace platform = qarn_wallet_lib::platform;
using qarn_wallet_lib::commands::Json;
using qarn_wallet_lib::commands::Outcome;
using Level = qarn_wallet_lib::log::Level;

inline constexpr const char* LABEL = "dapp-emb-1-1700000000000";
inline constexpr const char* APP_URL = "https://app.example/swap";

struct DappBrowserTest : ::testing::Test {
    qarn_test::FakeApp app;
    ds::DappSessions& reg = app.states().manage<ds::DappSessions>();
    ph::PhishingState& phishing = app.states().manage<ph::PhishingState>();
    qarn_test::FakeWebViewHost& host = qarn_test::install_fake_host(app);
    phishing_fixtures::LogCapture log;
    std::uint64_t list_version = 1'700'000'000;

    /// Puts a new list in force: "evil.example" blocked, lookalikes of
    /// "metamask.io" (tolerance 1) and whatever else is given.
    void publish(std::vector<std::string> more_blocked = {}) {
        ph::ConfigPayload c;
        c.name = ph::ListSource::Qarn;
        c.tolerance = 1;
        c.allowlist = {"metamask.io"};
        c.blocklist = {"evil.example"};
        for (const auto& h : more_blocked) c.blocklist.push_back(h);  // alive until the list is built
        c.fuzzylist = {"metamask.io"};
        ph::Payload p;
        p.format = 1;
        p.version = ++list_version;
        p.configs = {c};
        (void)phishing.install_if_newer(
            std::make_shared<const ph::PhishingList>(ph::build_phishing_list(p, ph::ListOrigin::Remote)));
        phishing.set_published();
    }

    Outcome open(const std::string& url = APP_URL, const std::string& label = LABEL,
                 std::optional<std::string> allow = std::nullopt, const std::string& script = "/*provider*/") {
        return db::dapp_open_embedded(app, label, url, script, 10, 20, 800, 600, std::move(allow));
    }
    /// The host commits `url` in the view (on the emulated main thread).
    void commit(const std::string& url, const std::string& label = LABEL) {
        app.run_on_main([&] { host.fire_page_load(label, platform::LoadPhase::Started, url); });
    }
    void finished(const std::string& url, const std::string& label = LABEL) {
        app.run_on_main([&] { host.fire_page_load(label, platform::LoadPhase::Finished, url); });
    }
    bool navigation(const std::string& url, const std::string& label = LABEL) {
        bool allowed = false;
        app.run_on_main([&] { allowed = host.fire_navigation(label, url); });
        return allowed;
    }
    /// A copy of the label's session.
    ds::DappSession session(const std::string& label = LABEL) {
        std::lock_guard lock(reg.mutex);
        const ds::DappSession* s = ds::session_by_label(reg, label);
        EXPECT_NE(s, nullptr) << label;
        return s ? *s : ds::DappSession{};
    }
    std::string token(const std::string& label = LABEL) {
        auto s = session(label);
        return s.doc_token ? wire::token_hex(*s.doc_token) : std::string();
    }
    std::vector<qarn_test::EmittedEvent> named(std::string_view name) const {
        std::vector<qarn_test::EmittedEvent> out;
        for (auto& e : app.events())
            if (e.event == name) out.push_back(e);
        return out;
    }
    std::vector<std::string> event_names() const {
        std::vector<std::string> out;
        for (auto& e : app.events()) out.push_back(e.event);
        return out;
    }
    static std::string err(const Outcome& o) { return o.is_ok() ? "ok" : o.value().dump(); }
};

}  // namespace dapp_test
