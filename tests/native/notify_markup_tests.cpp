// Notification bodies show as the plain text the page passed: escaped for a
// freedesktop server that reads markup, unchanged for one that does not and for
// the GTK notification server. The delivery cases run on the test's session bus
// against small fake servers, each in a process of its own, because GLib (like
// the desktop layer) picks its notification service once per process.
#include "platform/gtk/desktop.hpp"

#include "platform/gtk/gtk_app.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace gtk = qarn_wallet_lib::platform::gtk;
namespace config = qarn_wallet_lib::config;
using gtk::NotificationRoute;
using namespace std::chrono_literals;
using Caps = std::optional<std::vector<std::string>>;

// The table reads as a rule: a preferred service wins if it is usable, otherwise the order is the
// portal when sandboxed, the GTK server when its name is owned, then freedesktop. So "gtk" with no
// owner ends at Freedesktop, and "portal" outside a sandbox with a GTK server running ends at
// GtkServer.
TEST(NotifyMarkupTest, RouteFollowsGlibsChoiceOfService) {
    struct Case {
        const char* preferred;
        bool sandboxed;
        bool gtk_owned;
        NotificationRoute route;
    };
    const Case cases[] = {
        {"", false, false, NotificationRoute::Freedesktop},
        {"", false, true, NotificationRoute::GtkServer},
        {"", true, true, NotificationRoute::Portal},
        {"freedesktop", false, true, NotificationRoute::Freedesktop},
        {"freedesktop", true, false, NotificationRoute::Freedesktop},
        {"gtk", false, true, NotificationRoute::GtkServer},
        {"gtk", true, true, NotificationRoute::GtkServer},
        // A named service that is not usable falls back to the usual order.
        {"gtk", false, false, NotificationRoute::Freedesktop},
        {"portal", false, true, NotificationRoute::GtkServer},
        {"portal", false, false, NotificationRoute::Freedesktop},
        {"cocoa", false, false, NotificationRoute::Freedesktop},
    };
    for (const auto& c : cases)
        EXPECT_EQ(gtk::notification_route(c.preferred, c.sandboxed, c.gtk_owned), c.route)
            << "'" << c.preferred << "' sandboxed=" << c.sandboxed << " gtk=" << c.gtk_owned;
}

// Escaping depends on two inputs: the route must be Freedesktop, and the capability list must hold
// "body-markup" or be absent. Escaping for any other server would show the user literal "&lt;"
// text.
TEST(NotifyMarkupTest, OnlyAFreedesktopServerThatReadsMarkupGetsEscapedBodies) {
    const std::vector<std::string> markup{"actions", "body", "body-markup"};
    const std::vector<std::string> plain{"actions", "body", "body-hyperlinks"};
    EXPECT_TRUE(gtk::body_needs_markup_escape(NotificationRoute::Freedesktop, markup));
    EXPECT_FALSE(gtk::body_needs_markup_escape(NotificationRoute::Freedesktop, plain));
    // An empty list is an answer without "body-markup", so it means plain text, unlike the missing
    // answer below.
    EXPECT_FALSE(gtk::body_needs_markup_escape(NotificationRoute::Freedesktop, std::vector<std::string>{}));
    // A server that did not say is taken to read markup.
    EXPECT_TRUE(gtk::body_needs_markup_escape(NotificationRoute::Freedesktop, std::nullopt));
    // On these two routes the capabilities must not matter, not even a list that names
    // "body-markup".
    for (auto route : {NotificationRoute::GtkServer, NotificationRoute::Portal}) {
        EXPECT_FALSE(gtk::body_needs_markup_escape(route, markup));
        EXPECT_FALSE(gtk::body_needs_markup_escape(route, std::nullopt));
    }
}

// ---- delivery on the session bus

constexpr const char* SERVERS_XML = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
  </interface>
  <interface name="org.gtk.Notifications">
    <method name="AddNotification">
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="a{sv}" direction="in"/>
    </method>
    <method name="RemoveNotification"><arg type="s" direction="in"/><arg type="s" direction="in"/></method>
  </interface>
</node>)";

// One notification as it arrived over the bus, kept as copies so that it outlives the D-Bus
// message.
struct Received {
    std::string server;  // "freedesktop" or "gtk"
    std::string title;
    std::string body;
};

/// Fake notification servers on a connection and thread of their own, so that
/// the desktop layer's blocking calls on the main thread get their answers.
class FakeServers {
public:
    /// `fdo_caps`: own org.freedesktop.Notifications with these capabilities.
    FakeServers(Caps fdo_caps, bool gtk_server) : m_caps(std::move(fdo_caps)), m_gtk(gtk_server) {
        // The thread starts in the constructor body, when the members declared after m_thread are
        // already built. Waiting on the future means that the names are owned, or m_error is set,
        // before the constructor returns, and that m_loop and m_context are visible to the
        // destructor.
        std::promise<std::string> ready;
        auto started = ready.get_future();
        m_thread = std::thread([this, &ready] { serve(ready); });
        m_error = started.get();
    }
    ~FakeServers() {
        // A null m_context means that setup failed and no loop runs, so joining is enough.
        // Otherwise the quit is queued on the servers' context and runs inside the loop; a direct
        // g_main_loop_quit that came before g_main_loop_run would be lost.
        if (m_context != nullptr)
            g_main_context_invoke(
                m_context,
                [](gpointer loop) -> gboolean {
                    g_main_loop_quit(static_cast<GMainLoop*>(loop));
                    return G_SOURCE_REMOVE;
                },
                m_loop);
        // The join must come before the members go away, because on_call still uses m_mutex and
        // m_received until the loop ends.
        m_thread.join();
    }
    // The thread and the registered objects hold this object's address, so it can be neither
    // copied nor moved.
    FakeServers(const FakeServers&) = delete;
    FakeServers& operator=(const FakeServers&) = delete;

    // Empty when the requested servers are up. It is written once, before the constructor returns,
    // and so needs no lock.
    [[nodiscard]] const std::string& error() const { return m_error; }
    // Returns a copy taken under the lock, since the servers' thread may append while the main
    // thread looks.
    [[nodiscard]] std::vector<Received> received() {
        std::lock_guard lock(m_mutex);
        return m_received;
    }

private:
    // Body of the servers' thread: connect, publish the wanted names, report through `ready`, then
    // answer calls until the destructor stops the loop.
    void serve(std::promise<std::string>& ready) {
        GMainContext* context = g_main_context_new();
        // GDBus delivers method calls to the context that is the thread default when the object is
        // registered, so this push has to come before publish.
        g_main_context_push_thread_default(context);
        GError* err = nullptr;
        GDBusConnection* conn = nullptr;
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &err);
        if (address != nullptr) {
            // A connection made from the address is separate from the shared one that g_bus_get
            // returns. The message bus flag makes GDBus say hello to the bus, without which no
            // name could be requested.
            conn = g_dbus_connection_new_for_address_sync(
                address,
                GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                     G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, &err);
            g_free(address);
        }
        // A null connection implies that one of the two calls above failed and filled err, so its
        // message can be read here.
        std::string error = conn == nullptr ? std::string("no session bus: ") + err->message : "";
        if (err != nullptr) g_clear_error(&err);
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(SERVERS_XML, nullptr);
        static const GDBusInterfaceVTable vtable{&FakeServers::on_call, nullptr, nullptr, {}};
        // Registers the object before asking for the name, so a client that sees the name finds
        // the object behind it. After a first error, later calls do nothing and that error is
        // kept. `iface` is the position of the interface in SERVERS_XML.
        auto publish = [&](const char* name, const char* path, int iface) {
            if (!error.empty()) return;
            if (g_dbus_connection_register_object(conn, path, node->interfaces[iface], &vtable, this, nullptr,
                                                  nullptr) == 0) {
                error = std::string("could not register ") + path;
                return;
            }
            // 4: do not queue; 1: now the primary owner.
            GVariant* reply = g_dbus_connection_call_sync(
                conn, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                g_variant_new("(su)", name, 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
            // Stays 0 if the call itself fails, which then counts as not owning the name.
            guint32 result = 0;
            if (reply != nullptr) {
                g_variant_get(reply, "(u)", &result);
                g_variant_unref(reply);
            }
            if (result != 1) error = std::string("could not own ") + name;
        };
        if (m_caps) publish("org.freedesktop.Notifications", "/org/freedesktop/Notifications", 0);
        if (m_gtk) publish("org.gtk.Notifications", "/org/gtk/Notifications", 1);
        GMainLoop* loop = g_main_loop_new(context, FALSE);
        // Must be set before the promise is fulfilled, since the constructor's thread may go on to
        // the destructor straight after.
        if (error.empty()) {
            m_loop = loop;
            m_context = context;
        }
        // Calls that arrive between this point and the start of the loop wait in the context and
        // are answered once it runs.
        ready.set_value(error);
        if (error.empty()) g_main_loop_run(loop);
        g_main_loop_unref(loop);
        if (conn != nullptr) {
            g_dbus_connection_close_sync(conn, nullptr, nullptr);
            g_object_unref(conn);
        }
        g_dbus_node_info_unref(node);
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
    }

    // Handles both interfaces, on the servers' thread. Each path answers the invocation exactly
    // once, as the caller would otherwise wait until its timeout.
    static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<FakeServers*>(data);
        const std::string m = method;
        if (m == "GetCapabilities") {
            GVariantBuilder caps;
            g_variant_builder_init(&caps, G_VARIANT_TYPE("as"));
            // m_caps has a value here, because the interface with GetCapabilities is published
            // only when it does.
            for (const auto& c : *self->m_caps) g_variant_builder_add(&caps, "s", c.c_str());
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &caps));
            return;
        }
        if (m == "Notify") {
            const gchar* title = nullptr;
            const gchar* body = nullptr;
            // The "&s" strings point into params and are not freed. The nulls skip the application
            // name, the replaced id, the icon, the actions, the hints and the timeout, leaving the
            // fourth and fifth arguments.
            g_variant_get(params, "(&su&s&s&s@as@a{sv}i)", nullptr, nullptr, nullptr, &title, &body, nullptr, nullptr,
                          nullptr);
            // Recorded before the reply, so the entry is there by the time the sender has its
            // answer.
            self->record({"freedesktop", title, body});
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 7u));
            return;
        }
        if (m == "AddNotification") {
            // The third argument is a dictionary. A missing key leaves the "" default in place,
            // and the strings found are borrowed from n, so they are recorded before it is
            // released.
            GVariant* n = g_variant_get_child_value(params, 2);
            const gchar* title = "";
            const gchar* body = "";
            g_variant_lookup(n, "title", "&s", &title);
            g_variant_lookup(n, "body", "&s", &body);
            self->record({"gtk", title, body});
            g_variant_unref(n);
        }
        // Reached by AddNotification and RemoveNotification, which have no output values.
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    void record(Received r) {
        std::lock_guard lock(m_mutex);
        m_received.push_back(std::move(r));
    }

    Caps m_caps;
    bool m_gtk;
    std::thread m_thread;
    // Null unless setup succeeded; the destructor relies on this.
    GMainContext* m_context = nullptr;
    GMainLoop* m_loop = nullptr;
    std::string m_error;
    std::mutex m_mutex;
    std::vector<Received> m_received;
};

// The title holds markup characters too, yet every delivery case expects it unchanged: only the
// body is subject to escaping.
constexpr const char* TITLE = "Received <5> & more";
constexpr const char* BODY = "<b>5 USDC</b> & co";
constexpr const char* ESCAPED = "&lt;b&gt;5 USDC&lt;/b&gt; &amp; co";

struct Delivery {
    const char* name;
    const char* backend;  // GNOTIFICATION_BACKEND, or null
    Caps fdo_caps;        // the fake freedesktop server's, or none for no server
    bool gtk_server;
    const char* server;  // the server that must receive the notification
    const char* body;    // and the body it must receive
};

/// Runs in a process of its own: sends one notification through the real
/// desktop layer and exits 0 when the expected server got the expected texts.
[[noreturn]] void deliver(const Delivery& d) {
    // Has to happen before the first notification is sent, since GLib reads this variable when it
    // picks its service and then keeps the choice.
    if (d.backend != nullptr)
        setenv("GNOTIFICATION_BACKEND", d.backend, 1);
    else
        unsetenv("GNOTIFICATION_BACKEND");
    // Stays 1 unless the final comparison succeeds; 3 and 4 mark setup failures, so the exit code
    // tells them apart.
    int code = 1;
    {
        // Started before the application registers, so the names are already owned when the route
        // is chosen.
        FakeServers servers(d.fdo_caps, d.gtk_server);
        if (!servers.error().empty()) {
            std::fprintf(stderr, "fake servers: %s\n", servers.error().c_str());
            std::fflush(stderr);
            // _Exit runs no destructors and need not flush streams, hence the flush just before.
            std::_Exit(3);
        }
        // Non-unique, so the application does not claim its id on the bus and several test
        // processes can run side by side.
        GtkApplication* application = gtk_application_new("org.qarn.NotifyMarkupTest", G_APPLICATION_NON_UNIQUE);
        GError* err = nullptr;
        if (!g_application_register(G_APPLICATION(application), nullptr, &err)) {
            std::fprintf(stderr, "register: %s\n", err->message);
            std::fflush(stderr);
            std::_Exit(4);
        }
        config::AppContext context;
        {
            // The inner block destroys the desktop and then the app while the context, the
            // application and the fake servers still exist.
            gtk::GtkApp app(context, application, false);
            gtk::GtkDesktop desktop(app);
            // A refusal does not end the run here: nothing arrives, the wait below runs out and
            // the exit code stays 1.
            if (!desktop.notify(TITLE, BODY)) std::fprintf(stderr, "notify refused\n");
            const auto end = std::chrono::steady_clock::now() + 10s;
            // Draining the default context lets work queued there by the desktop layer run,
            // without blocking. The wait ends at the first notification or after ten seconds.
            while (servers.received().empty() && std::chrono::steady_clock::now() < end) {
                while (g_main_context_iteration(nullptr, FALSE)) {}
                std::this_thread::sleep_for(2ms);
            }
        }
        const auto got = servers.received();
        for (const auto& r : got)
            std::fprintf(stderr, "%s got title \"%s\" body \"%s\"\n", r.server.c_str(), r.title.c_str(),
                         r.body.c_str());
        // Exactly one entry is required, so the same notification sent to both servers fails as
        // well.
        if (got.size() == 1 && got[0].server == d.server && got[0].title == TITLE && got[0].body == d.body) code = 0;
        g_object_unref(application);
    }
    std::fflush(stderr);
    std::_Exit(code);
}

TEST(NotifyMarkupTest, BodyReachesTheServerAsThePlainTextGiven) {
    if (g_getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) GTEST_SKIP() << "no session bus";
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    // Each case in a fresh process (see the top of this file).
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::vector<std::string> markup{"actions", "body", "body-markup", "persistence"};
    const std::vector<std::string> plain{"actions", "body", "persistence"};
    const Delivery cases[] = {
        {"freedesktop server that reads markup", nullptr, markup, false, "freedesktop", ESCAPED},
        {"freedesktop server that shows plain text", nullptr, plain, false, "freedesktop", BODY},
        {"GTK server present", nullptr, markup, true, "gtk", BODY},
        {"freedesktop server chosen over the GTK server", "freedesktop", markup, true, "freedesktop", ESCAPED},
        {"GTK server asked for but absent", "gtk", markup, false, "freedesktop", ESCAPED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The empty pattern accepts any stderr output; the exit code alone decides.
        EXPECT_EXIT(deliver(c), ::testing::ExitedWithCode(0), "");
    }
}

}  // namespace
