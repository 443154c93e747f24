// The dApp views on real WebKitGTK (the test run provides a virtual display):
// committed versus provisional addresses, the page script in the top frame only,
// refused downloads, new windows, placement and the main-thread hand-over.
#include "platform/gtk/dapp_views.hpp"

#include "net_test_server.hpp"
#include "platform/gtk/gtk_app.hpp"
#include "support/fake_app.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace platform = qarn_wallet_lib::platform;
namespace gtk = qarn_wallet_lib::platform::gtk;
using namespace std::chrono_literals;
using platform::DownloadNotice;
using platform::LoadPhase;

/// An application handle whose main thread is this test's thread and its GTK loop.
class LoopApp final : public platform::AppHandle {
public:
    platform::Runtime& runtime() override { return inner.runtime(); }
    platform::Clock& clock() override { return inner.fake_clock; }
    platform::DialogPresenter& dialogs() override { return inner.fake_dialogs; }
    bool on_main_thread() const override { return std::this_thread::get_id() == main; }
    void run_on_main(std::function<void()> fn) override {
        if (on_main_thread()) return fn();
        std::promise<void> done;
        post_to_main([&] {
            fn();
            done.set_value();
        });
        done.get_future().wait();
    }
    void post_to_main(std::function<void()> fn) override {
        // An idle source always runs on the thread that iterates the loop (this
        // test's), never inline on the poster's thread.
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer p) -> gboolean {
                (*static_cast<std::function<void()>*>(p))();
                return G_SOURCE_REMOVE;
            },
            new std::function<void()>(std::move(fn)),
            [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
    }
    void emit_to(std::string_view, std::string_view, const platform::Json&) override {}
    std::optional<std::filesystem::path> local_data_dir() const override { return inner.local_data_dir(); }
    std::optional<std::filesystem::path> roaming_data_dir() const override { return inner.roaming_data_dir(); }
    std::optional<std::filesystem::path> downloads_dir() const override { return inner.downloads_dir(); }

    qarn_test::FakeApp inner;
    std::thread::id main = std::this_thread::get_id();
};

template <class Pred>
bool pump_until(Pred pred, std::chrono::milliseconds limit = 15s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        while (g_main_context_iteration(nullptr, FALSE)) {}
        if (pred()) return true;
        std::this_thread::sleep_for(2ms);
    }
    return pred();
}

/// A gate that holds a server answer until the test opens it.
class Gate {
public:
    void wait() {
        std::unique_lock l(m);
        cv.wait_for(l, 20s, [&] { return open; });
    }
    void release() {
        {
            std::lock_guard l(m);
            open = true;
        }
        cv.notify_all();
    }

private:
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
};

qarn_test::ServerResponse html(std::string body) {
    return {200, {{"Content-Type", "text/html; charset=utf-8"}}, std::move(body), 0ms};
}

/// What one view's handlers saw.
struct Seen {
    std::vector<std::string> navigations;
    std::vector<std::pair<LoadPhase, std::string>> loads;
    std::vector<std::pair<DownloadNotice, std::string>> downloads;
    std::vector<std::pair<std::string, std::string>> failures;  // address, reason
    std::function<bool(const std::string&)> allow = [](const std::string&) { return true; };
    bool finished(const std::string& url) const {
        for (const auto& [phase, u] : loads)
            if (phase == LoadPhase::Finished && u == url) return true;
        return false;
    }
};

class DappViewsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
        window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
        overlay = GTK_OVERLAY(gtk_overlay_new());
        gtk_container_add(GTK_CONTAINER(overlay), gtk_label_new("main view"));
        gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(overlay));
        gtk_widget_show_all(window);

        gtk::DappViewsShell shell;
        shell.overlay = [this](std::string_view w) { return w == "main" ? overlay : nullptr; };
        shell.view_created = [this](const gtk::WebViewEntry& e) { views[e.label] = e.view; };
        shell.view_gone = [this](std::string_view l) { gone.emplace_back(l); };
        host = std::make_unique<gtk::DappViews>(app, std::move(shell));
        server = std::make_unique<qarn_test::TestTlsServer>(
            [this](const qarn_test::ServerRequest& r) { return answer(r); }, false, true);
        base = "http://127.0.0.1:" + std::to_string(server->port());
    }
    void TearDown() override {
        if (window == nullptr) return;
        slow.release();
        host.reset();
        gtk_widget_destroy(window);
        pump_until([] { return false; }, 50ms);
        server.reset();
    }

    qarn_test::ServerResponse answer(const qarn_test::ServerRequest& r) {
        if (r.target == "/redirect") return {302, {{"Location", "/b"}}, "", 0ms};
        if (r.target == "/slow") {
            slow_asked = true;
            slow.wait();
            return html("<title>slow</title>slow");
        }
        if (r.target == "/framed") return html("<title>top</title><iframe id=f src='/frame'></iframe>");
        if (r.target == "/frame") return html("<title>frame</title>frame");
        if (r.target == "/file.bin")
            return {200,
                    {{"Content-Type", "application/octet-stream"}, {"Content-Disposition", "attachment"}},
                    "0123",
                    0ms};
        if (r.target == "/links")
            return html("<a id=d href='/notes.txt' download>notes</a><a id=w href='/b' target=_blank>new</a>");
        if (r.target == "/notes.txt") return {200, {{"Content-Type", "text/plain"}}, "notes", 0ms};
        return html("<title>" + r.target + "</title>page " + r.target);
    }

    platform::ChildViewSpec spec(std::string label, const std::string& path, Seen& seen) {
        platform::ChildViewSpec s;
        s.label = std::move(label);
        s.url = base + path;
        s.rect = {10, 20, 300, 200};
        s.on_navigation = [&seen](const std::string& url) {
            seen.navigations.push_back(url);
            return seen.allow(url);
        };
        s.on_page_load = [&seen](LoadPhase p, const std::string& url) { seen.loads.emplace_back(p, url); };
        s.on_download = [&seen](DownloadNotice n, const std::string& url) { seen.downloads.emplace_back(n, url); };
        s.on_load_failed = [&seen](const std::string& url, const std::string& reason) {
            seen.failures.emplace_back(url, reason);
        };
        return s;
    }

    /// The page's answer to `script`, as text.
    std::string eval(const std::string& label, const std::string& script) {
        struct Out {
            bool done = false;
            std::string text;
        } out;
        webkit_web_view_evaluate_javascript(
            views.at(label), script.c_str(), -1, nullptr, nullptr, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                auto* o = static_cast<Out*>(data);
                GError* error = nullptr;
                JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
                if (value != nullptr) {
                    gchar* t = jsc_value_to_string(value);
                    o->text = t != nullptr ? t : "";
                    g_free(t);
                    g_object_unref(value);
                } else {
                    o->text = std::string("error: ") + (error != nullptr ? error->message : "");
                    if (error != nullptr) g_error_free(error);
                }
                o->done = true;
            },
            &out);
        EXPECT_TRUE(pump_until([&] { return out.done; }));
        return out.text;
    }

    bool requested(const std::string& target) const {
        for (const auto& r : server->requests())
            if (r.target == target) return true;
        return false;
    }

    LoopApp app;
    GtkWidget* window = nullptr;
    GtkOverlay* overlay = nullptr;
    std::map<std::string, WebKitWebView*> views;
    std::vector<std::string> gone;
    std::unique_ptr<gtk::DappViews> host;
    Gate slow;
    std::atomic<bool> slow_asked{false};
    std::unique_ptr<qarn_test::TestTlsServer> server;
    std::string base;
};

TEST_F(DappViewsTest, CommitsTheDocumentsOwnAddressNeverAProvisionalOne) {
    Seen seen;
    ASSERT_EQ(host->create_child("main", spec("dapp-emb-1-1", "/redirect", seen)), std::nullopt);
    // Before anything committed there is no address to read.
    EXPECT_EQ(host->read_url("dapp-emb-1-1").url, std::nullopt);
    ASSERT_TRUE(pump_until([&] { return seen.finished(base + "/b"); }));
    // Committed after the redirect, under the final address (LOAD_STARTED would have
    // given the redirecting one).
    const std::vector<std::pair<LoadPhase, std::string>> loads{{LoadPhase::Started, base + "/b"},
                                                               {LoadPhase::Finished, base + "/b"}};
    EXPECT_EQ(seen.loads, loads);
    // Each address was judged before its request went out, and the main-frame
    // document once more at its response.
    ASSERT_GE(seen.navigations.size(), 3u);
    EXPECT_EQ(seen.navigations.front(), base + "/redirect");
    EXPECT_EQ(seen.navigations[seen.navigations.size() - 2], base + "/b");
    EXPECT_EQ(seen.navigations.back(), base + "/b");
    EXPECT_EQ(host->read_url("dapp-emb-1-1").url, base + "/b");

    // While a navigation is provisional the engine already shows its address; the
    // host still answers the committed document's.
    ASSERT_EQ(host->navigate("dapp-emb-1-1", base + "/slow"), std::nullopt);
    ASSERT_TRUE(pump_until(
        [&] { return slow_asked.load() && base + "/slow" == webkit_web_view_get_uri(views.at("dapp-emb-1-1")); }));
    auto reading = host->read_url("dapp-emb-1-1");
    EXPECT_TRUE(reading.view_found);
    EXPECT_EQ(reading.url, base + "/b");
    EXPECT_EQ(gtk::dapp_committed_uri(views.at("dapp-emb-1-1")), base + "/b") << "what the bridge reports as caller";
    slow.release();
    ASSERT_TRUE(pump_until([&] { return seen.finished(base + "/slow"); }));
    EXPECT_EQ(host->read_url("dapp-emb-1-1").url, base + "/slow");

    // A same-document change moves the committed address without a load.
    const auto loads_before = seen.loads.size();
    eval("dapp-emb-1-1", "history.pushState({}, '', '/slow#moved'); location.href");
    ASSERT_TRUE(pump_until([&] { return host->read_url("dapp-emb-1-1").url == base + "/slow#moved"; }));
    EXPECT_EQ(seen.loads.size(), loads_before);

    // A main-frame address the handler refuses (here a plain http one) is never
    // asked for, and never commits.
    seen.allow = [](const std::string& url) { return url.find("/refused") == std::string::npos; };
    ASSERT_EQ(host->navigate("dapp-emb-1-1", base + "/refused"), std::nullopt);
    ASSERT_TRUE(pump_until([&] {
        return seen.navigations.back() == base + "/refused" && !webkit_web_view_is_loading(views.at("dapp-emb-1-1"));
    }));
    pump_until([] { return false; }, 200ms);
    EXPECT_FALSE(requested("/refused"));
    EXPECT_EQ(seen.navigations.back(), base + "/refused");
    EXPECT_EQ(host->read_url("dapp-emb-1-1").url, base + "/slow#moved");
    for (const auto& [phase, url] : seen.loads) EXPECT_EQ(url.find("/refused"), std::string::npos);
    // A navigation the view refused is not a failure of the site.
    EXPECT_TRUE(seen.failures.empty());
}

TEST_F(DappViewsTest, AFailedLoadIsReportedOnceWithItsReason) {
    Seen seen;
    ASSERT_EQ(host->create_child("main", spec("dapp-emb-1-1", "/a", seen)), std::nullopt);
    ASSERT_TRUE(pump_until([&] { return seen.finished(base + "/a"); }));
    // A port that was just freed: nothing listens on it, so the connection is refused.
    auto gone_server = std::make_unique<qarn_test::TestTlsServer>(
        [](const qarn_test::ServerRequest&) { return html(""); }, false, true);
    const std::string closed = "http://127.0.0.1:" + std::to_string(gone_server->port()) + "/x";
    gone_server.reset();
    ASSERT_EQ(host->navigate("dapp-emb-1-1", closed), std::nullopt);
    ASSERT_TRUE(pump_until([&] { return !seen.failures.empty(); }));
    pump_until([] { return false; }, 200ms);
    ASSERT_EQ(seen.failures.size(), 1u);
    EXPECT_EQ(seen.failures[0].first, closed);
    EXPECT_FALSE(seen.failures[0].second.empty());
}

TEST_F(DappViewsTest, HttpsNavigationsAreJudgedBeforeAnyRequest) {
    Seen seen;
    ASSERT_EQ(host->create_child("main", spec("dapp-emb-1-2", "/a", seen)), std::nullopt);
    ASSERT_TRUE(pump_until([&] { return seen.finished(base + "/a"); }));
    // Nothing listens on port 9; a refused https navigation must not even try.
    seen.allow = [](const std::string&) { return false; };
    const std::string blocked = "https://127.0.0.1:9/phish";
    ASSERT_EQ(host->navigate("dapp-emb-1-2", blocked), std::nullopt);
    ASSERT_TRUE(pump_until([&] { return !seen.navigations.empty() && seen.navigations.back() == blocked; }));
    pump_until([] { return false; }, 200ms);
    EXPECT_EQ(host->read_url("dapp-emb-1-2").url, base + "/a");
    EXPECT_EQ(seen.loads.size(), 2u) << "no load of the refused address";
}

TEST_F(DappViewsTest, PageScriptRunsInTheTopFrameOnlyAndFramesAreJudgedBeforeTheirRequest) {
    Seen seen;
    auto s = spec("dapp-emb-1-3", "/framed", seen);
    s.init_script = "window.__qarnInjected = (window.__qarnInjected || 0) + 1;";
    ASSERT_EQ(host->create_child("main", std::move(s)), std::nullopt);
    ASSERT_TRUE(pump_until([&] { return seen.finished(base + "/framed") && requested("/frame"); }));
    ASSERT_TRUE(pump_until(
        [&] { return eval("dapp-emb-1-3", "document.getElementById('f').contentDocument.readyState") == "complete"; }));
    EXPECT_EQ(
        eval("dapp-emb-1-3",
             "String(window.__qarnInjected) + ',' + String(document.getElementById('f').contentWindow.__qarnInjected)"),
        "1,undefined");
    // The frame's address was judged before its request, like the main frame's;
    // only the main frame's document is judged again at its response.
    EXPECT_EQ(std::count(seen.navigations.begin(), seen.navigations.end(), base + "/framed"), 2);
    EXPECT_EQ(std::count(seen.navigations.begin(), seen.navigations.end(), base + "/frame"), 1);
    // A reload runs the script once more in the new document.
    ASSERT_EQ(host->reload("dapp-emb-1-3"), std::nullopt);
    ASSERT_TRUE(pump_until([&] { return seen.loads.size() == 4; }));
    EXPECT_EQ(eval("dapp-emb-1-3", "String(window.__qarnInjected)"), "1");
}

TEST_F(DappViewsTest, DownloadsAreRefusedAndReportedAndNewWindowsNeverOpen) {
    Seen seen;
    ASSERT_EQ(host->create_child("main", spec("dapp-emb-1-4", "/links", seen)), std::nullopt);
    ASSERT_TRUE(pump_until([&] { return seen.finished(base + "/links"); }));

    // A response the view cannot show.
    ASSERT_EQ(host->navigate("dapp-emb-1-4", base + "/file.bin"), std::nullopt);
    ASSERT_TRUE(pump_until([&] { return !seen.downloads.empty(); }));
    EXPECT_EQ(seen.downloads[0], (std::pair{DownloadNotice::Requested, base + "/file.bin"}));
    // A download link: cancelled when it starts, then its end is reported.
    ASSERT_TRUE(pump_until([&] { return !webkit_web_view_is_loading(views.at("dapp-emb-1-4")); }));
    ASSERT_EQ(host->evaluate_script("dapp-emb-1-4", "document.getElementById('d').click()"), std::nullopt);
    ASSERT_TRUE(pump_until([&] { return seen.downloads.size() >= 3; }));
    EXPECT_EQ(seen.downloads[1], (std::pair{DownloadNotice::Requested, base + "/notes.txt"}));
    EXPECT_EQ(seen.downloads[2].first, DownloadNotice::Finished);
    EXPECT_EQ(host->read_url("dapp-emb-1-4").url, base + "/links");
    EXPECT_FALSE(std::filesystem::exists(app.inner.downloads_dir().value() / "notes.txt"));

    // Neither a script nor a target=_blank link opens anything.
    EXPECT_EQ(eval("dapp-emb-1-4", "String(window.open('/b'))"), "null");
    eval("dapp-emb-1-4", "document.getElementById('w').click(); 1");
    pump_until([] { return false; }, 300ms);
    EXPECT_EQ(host->child_labels("main"), std::vector<std::string>{"dapp-emb-1-4"});
    EXPECT_EQ(host->read_url("dapp-emb-1-4").url, base + "/links");
    EXPECT_FALSE(requested("/b"));
}

TEST_F(DappViewsTest, HandlersMayCallBackIntoTheHostAndCloseTheirOwnView) {
    // A refused commit sends the view to about:blank from inside the page-load handler.
    Seen seen;
    auto s = spec("dapp-emb-1-7", "/b", seen);
    s.on_page_load = [&](LoadPhase p, const std::string& url) {
        seen.loads.emplace_back(p, url);
        if (p == LoadPhase::Started && url == base + "/b") {
            EXPECT_EQ(host->navigate("dapp-emb-1-7", "about:blank"), std::nullopt);
            EXPECT_EQ(host->evaluate_script("dapp-emb-1-7", "1"), std::nullopt);
            EXPECT_EQ(host->read_url("dapp-emb-1-7").url, base + "/b");
        }
    };
    ASSERT_EQ(host->create_child("main", std::move(s)), std::nullopt);
    ASSERT_TRUE(pump_until([&] { return seen.finished("about:blank"); }));
    EXPECT_EQ(host->read_url("dapp-emb-1-7").url, "about:blank");

    // A view closed by its own handler calls no handler afterwards.
    Seen other;
    auto c = spec("dapp-emb-1-8", "/a", other);
    c.on_page_load = [&](LoadPhase p, const std::string& url) {
        other.loads.emplace_back(p, url);
        EXPECT_EQ(host->close("dapp-emb-1-8"), std::nullopt);
    };
    ASSERT_EQ(host->create_child("main", std::move(c)), std::nullopt);
    ASSERT_TRUE(pump_until([&] { return !other.loads.empty(); }));
    pump_until([] { return false; }, 500ms);
    EXPECT_EQ(other.loads.size(), 1u);
    EXPECT_EQ(host->child_labels("main"), std::vector<std::string>{"dapp-emb-1-7"});
    EXPECT_EQ(gone, std::vector<std::string>{"dapp-emb-1-8"});
}

TEST_F(DappViewsTest, PlacesViewsAtTheirRectanglesAndClosesThemFromAnyThread) {
    Seen seen;
    ASSERT_EQ(host->create_child("main", spec("dapp-emb-1-5", "/a", seen)), std::nullopt);
    GtkWidget* w = GTK_WIDGET(views.at("dapp-emb-1-5"));
    auto placed = [&](int x, int y, int width, int height) {
        return pump_until([&] {
            int tx = 0, ty = 0;
            gtk_widget_translate_coordinates(w, GTK_WIDGET(overlay), 0, 0, &tx, &ty);
            GtkAllocation a;
            gtk_widget_get_allocation(w, &a);
            return tx == x && ty == y && a.width == width && a.height == height;
        });
    };
    EXPECT_TRUE(placed(10, 20, 300, 200));
    ASSERT_EQ(host->set_bounds("dapp-emb-1-5", {-10000, -10000, 1, 1}), std::nullopt);
    EXPECT_TRUE(placed(-10000, -10000, 1, 1)) << "off-screen placement is honoured";
    ASSERT_EQ(host->set_bounds("dapp-emb-1-5", {0, 0, 640, 480}), std::nullopt);
    EXPECT_TRUE(placed(0, 0, 640, 480));

    EXPECT_TRUE(host->has_window("main"));
    EXPECT_FALSE(host->has_window("dapp-emb-1-5")) << "a child view is not a window";
    EXPECT_EQ(host->create_child("other", spec("dapp-emb-1-6", "/a", seen)), "no window labelled other");
    EXPECT_EQ(host->create_child("main", spec("dapp-emb-1-5", "/a", seen)),
              "a web view labelled dapp-emb-1-5 already exists");

    // From a worker thread: the work is handed to the main loop, which this thread pumps.
    auto labels = std::async(std::launch::async, [&] { return host->child_labels("main"); });
    auto closed = std::async(std::launch::async, [&] {
        labels.wait();
        return host->close("dapp-emb-1-5");
    });
    ASSERT_TRUE(pump_until([&] { return closed.wait_for(0s) == std::future_status::ready; }));
    EXPECT_EQ(labels.get(), std::vector<std::string>{"dapp-emb-1-5"});
    EXPECT_EQ(closed.get(), std::nullopt);
    EXPECT_EQ(gone, std::vector<std::string>{"dapp-emb-1-5"});
    EXPECT_TRUE(host->child_labels("main").empty());
    EXPECT_FALSE(host->read_url("dapp-emb-1-5").view_found);
    EXPECT_EQ(host->navigate("dapp-emb-1-5", base + "/a"), "no web view labelled dapp-emb-1-5");
    EXPECT_EQ(host->close("dapp-emb-1-5"), "no web view labelled dapp-emb-1-5");
}

}  // namespace
