// The embedded view commands, the commit and navigation policy, reconciliation
// and the list re-check, all through the scripted web-view host.
#include "dapp_browser_support.hpp"

#include <atomic>
#include <thread>

using namespace dapp_test;

namespace {

constexpr const char* OTHER = "dapp-emb-2-1700000000001";

}  // namespace

// ---- view commands ----

TEST_F(DappBrowserTest, OpenChecksComeInOrder) {
    publish();
    const std::string big(100'001, 'x');
    const struct {
        const char* url;
        const char* label;
        std::string script;
        std::string answer;
    } cases[] = {
        {"not a url", "bad", "", R"({"kind":"invalid_url","reason":"relative URL without a base"})"},
        {"http://app.example/", "bad", "", R"({"kind":"scheme_not_allowed"})"},
        {"https://user@app.example/", LABEL, "", R"({"kind":"invalid_url","reason":"credentials in the address"})"},
        {"https://:pw@app.example/", LABEL, "", R"({"kind":"invalid_url","reason":"credentials in the address"})"},
        {APP_URL, "dapp-emb-1", big, R"({"kind":"invalid_label","label":"dapp-emb-1"})"},
        {APP_URL, LABEL, big, R"({"kind":"payload_too_large","size":100001,"max":100000})"},
        {"https://a.evil.example/", LABEL, "",
         R"({"kind":"phishing_blocked","host":"a.evil.example","hit":"blocklist","matched":"evil.example","source":"qarn"})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(err(db::dapp_open_embedded(app, c.label, c.url, c.script, 0, 0, 1, 1, std::nullopt)), c.answer)
            << c.url;
    EXPECT_TRUE(host.child_labels("main").empty());
    EXPECT_TRUE(reg.sessions.empty());

    host.main_window = false;
    EXPECT_EQ(err(open()), R"({"kind":"not_found","label":"main"})");
    host.main_window = true;

    // A script of exactly 100,000 bytes opens, at the clamped, rounded place.
    EXPECT_EQ(err(db::dapp_open_embedded(app, LABEL, APP_URL, std::string(100'000, 's'), -20000, 10.5, 0, 8191.6,
                                         std::nullopt)),
              "ok");
    auto v = host.view(LABEL);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->rect, (platform::ViewRect{-8192, 11, 1, 8192}));
    EXPECT_EQ(v->spec.url, APP_URL);
    EXPECT_EQ(v->spec.init_script.size(), 100'000u);
    EXPECT_EQ(session().generation, 0u);

    // Open twice, and reopen after close: the label is spent for good.
    EXPECT_EQ(err(open()), std::string(R"({"kind":"already_open","label":")") + LABEL + "\"}");
    EXPECT_EQ(err(db::dapp_close_embedded(app, LABEL)), "ok");
    EXPECT_TRUE(host.child_labels("main").empty());
    EXPECT_EQ(err(open()), std::string(R"({"kind":"already_open","label":")") + LABEL + "\"}");
    // Closing twice, or a label never opened, still succeeds.
    EXPECT_EQ(err(db::dapp_close_embedded(app, LABEL)), "ok");
    EXPECT_EQ(err(db::dapp_close_embedded(app, "whatever")), "ok");
}

TEST_F(DappBrowserTest, FailedCreationSpendsTheLabel) {
    publish();
    host.fail_next = "no overlay";
    EXPECT_EQ(err(open()), R"({"kind":"framework","message":"no overlay"})");
    EXPECT_FALSE(reg.register_session(LABEL));
}

TEST_F(DappBrowserTest, OpenWaitsTenSecondsForASilentLoader) {
    std::atomic<bool> done{false};
    std::string answer;
    std::thread t([&] {
        answer = err(open());
        done = true;
    });
    EXPECT_TRUE(qarn_test::wait_until([&] {
        app.fake_clock.advance(std::chrono::seconds(1));
        return done.load();
    }));
    t.join();
    EXPECT_EQ(answer, R"({"kind":"phishing_unavailable"})");
    EXPECT_TRUE(reg.sessions.empty());
}

TEST_F(DappBrowserTest, PlacementAndHistoryCommands) {
    publish();
    ASSERT_EQ(err(open()), "ok");
    EXPECT_EQ(err(db::dapp_resize_embedded(app, LABEL, 1.4, 1.5, 99999, -3)), "ok");
    EXPECT_EQ(host.view(LABEL)->rect, (platform::ViewRect{1, 2, 8192, 1}));
    EXPECT_EQ(err(db::dapp_set_embedded_visible(app, LABEL, false, 5, 5, 5, 5)), "ok");
    EXPECT_EQ(host.view(LABEL)->rect, (platform::ViewRect{-10000, -10000, 1, 1}));
    EXPECT_EQ(err(db::dapp_set_embedded_visible(app, LABEL, true, 5, 5, 5, 5)), "ok");
    EXPECT_EQ(host.view(LABEL)->rect, (platform::ViewRect{5, 5, 5, 5}));

    EXPECT_EQ(err(db::dapp_reload_embedded(app, LABEL)), "ok");
    EXPECT_EQ(err(db::dapp_back_embedded(app, LABEL)), "ok");
    EXPECT_EQ(err(db::dapp_forward_embedded(app, LABEL)), "ok");
    EXPECT_EQ(host.view(LABEL)->navigations, std::vector<std::string>{"reload"});
    EXPECT_EQ(host.scripts(LABEL),
              (std::vector<std::string>{"(window.__qarnBack || function(){history.back();})()",
                                        "(window.__qarnForward || function(){history.forward();})()"}));

    host.fail_next = "gone";
    EXPECT_EQ(err(db::dapp_resize_embedded(app, LABEL, 0, 0, 1, 1)), R"({"kind":"framework","message":"gone"})");

    // Unknown or malformed labels, and a view that went away by itself.
    for (const char* label : {"dapp-emb-9-9", "dapp-emb-9", "main"}) {
        const std::string nf = std::string(R"({"kind":"not_found","label":")") + label + "\"}";
        EXPECT_EQ(err(db::dapp_resize_embedded(app, label, 0, 0, 1, 1)), nf);
        EXPECT_EQ(err(db::dapp_reload_embedded(app, label)), nf);
        EXPECT_EQ(err(db::dapp_navigate_embedded(app, label, APP_URL, std::nullopt)), nf);
    }
    host.drop(LABEL);
    EXPECT_EQ(err(db::dapp_back_embedded(app, LABEL)), std::string(R"({"kind":"not_found","label":")") + LABEL + "\"}");
}

TEST_F(DappBrowserTest, NavigateRecordsTheProvisionalAddressAndBypasses) {
    publish();
    ASSERT_EQ(err(open()), "ok");
    EXPECT_EQ(err(db::dapp_navigate_embedded(app, LABEL, "https://other.example/a", std::string("other.example"))),
              "ok");
    EXPECT_TRUE(log.has("a bypass was asked for, but the host is not blocked; nothing recorded"));
    auto s = session();
    ASSERT_TRUE(s.provisional);
    EXPECT_EQ(s.provisional->url.href(), "https://other.example/a");
    EXPECT_EQ(host.view(LABEL)->navigations, std::vector<std::string>{"https://other.example/a"});

    // A blocked host: refused unless the bypass names the hit's host exactly.
    EXPECT_EQ(
        err(db::dapp_navigate_embedded(app, LABEL, "https://a.evil.example/", std::string("evil.example"))),
        R"({"kind":"phishing_blocked","host":"a.evil.example","hit":"blocklist","matched":"evil.example","source":"qarn"})");
    EXPECT_EQ(err(db::dapp_navigate_embedded(app, LABEL, "https://a.evil.example/", std::string("a.evil.example"))),
              "ok");
    s = session();
    ASSERT_EQ(s.bypasses.size(), 1u);
    EXPECT_EQ(s.bypasses.at("a.evil.example"), (ds::PhishingBypass{"evil.example", ds::BypassScope::ViewOnly}));
    EXPECT_TRUE(
        log.has(fmt::format("[phishing] bypass label={} host=a.evil.example kind=blocklist matched=evil.example "
                            "scope=view_only list=v{}",
                            LABEL, list_version)));
    // Asked again: the bypass already covers it.
    EXPECT_EQ(err(db::dapp_navigate_embedded(app, LABEL, "https://a.evil.example/", std::string("a.evil.example"))),
              "ok");
    EXPECT_TRUE(log.has("but this session's bypass for that host already covers it; nothing recorded"));

    // A lookalike gets a full bypass.
    EXPECT_EQ(err(db::dapp_navigate_embedded(app, LABEL, "https://metamusk.io/", std::string("metamusk.io"))), "ok");
    EXPECT_EQ(session().bypasses.at("metamusk.io").scope, ds::BypassScope::Full);
}

// ---- commit and navigation policy ----

TEST_F(DappBrowserTest, CommitsIssueGenerationsTokensAndEvents) {
    publish();
    ASSERT_EQ(err(open()), "ok");
    commit(APP_URL);
    auto s = session();
    EXPECT_EQ(s.generation, 1u);
    ASSERT_TRUE(s.doc_token);
    EXPECT_EQ(s.committed_url->href(), APP_URL);
    const std::string tok = token();
    // The token goes to the page through the origin-guarded script.
    EXPECT_EQ(host.scripts(LABEL), std::vector<std::string>{wire::origin_guarded_script("https://app.example", tok)});
    EXPECT_EQ(event_names(), (std::vector<std::string>{"dapp:navigated", "dapp:load_event"}));
    EXPECT_EQ(named("dapp:navigated")[0].payload["origin"], "https://app.example");
    EXPECT_EQ(named("dapp:load_event")[0].payload["generation"], 1);

    // about:blank: allowed, no token, no origin.
    commit("about:blank");
    s = session();
    EXPECT_EQ(s.generation, 2u);
    EXPECT_FALSE(s.doc_token);
    EXPECT_FALSE(s.committed_url);
    EXPECT_EQ(s.committed_url_text, "about:blank");
    EXPECT_EQ(
        named("dapp:navigated")[1].payload.dump(),
        std::string(R"({"label":")") + LABEL +
            R"(","origin":null,"url":"about:blank","generation":2,"unverified":false,"bar":"verified","phishing":{"bypass":"none","matched":null}})");

    // The generation stays at its maximum and a new token is still issued.
    {
        std::lock_guard lock(reg.mutex);
        ds::session_by_label(reg, LABEL)->generation = ds::MAX_GENERATION;
    }
    commit(APP_URL);
    EXPECT_EQ(session().generation, ds::MAX_GENERATION);
    EXPECT_FALSE(token().empty());
    EXPECT_NE(token(), tok);
}

TEST_F(DappBrowserTest, ACommittedAddressThatIsNotAUrlIsRefused) {
    publish();
    ASSERT_EQ(err(open()), "ok");
    commit(APP_URL);
    commit("::no url::");
    auto s = session();
    EXPECT_EQ(s.generation, 2u);
    EXPECT_FALSE(s.doc_token);
    EXPECT_FALSE(s.committed_url);
    EXPECT_EQ(named("dapp:navigated").back().payload["origin"], nullptr);
    EXPECT_EQ(host.view(LABEL)->navigations, std::vector<std::string>{"about:blank"});
}

TEST_F(DappBrowserTest, CommitWithoutAListIsRefusedAndSentToBlank) {
    phishing.set_no_list();
    ASSERT_TRUE(reg.register_session(LABEL));
    platform::ChildViewSpec spec;
    spec.label = LABEL;
    spec.url = APP_URL;
    qarn_wallet_lib::security::dapp::policy::bind_handlers(app, spec);
    ASSERT_FALSE(host.create_child("main", std::move(spec)));

    commit("https://user:pw@app.example/x");
    auto s = session();
    EXPECT_EQ(s.generation, 1u);
    EXPECT_FALSE(s.doc_token);
    EXPECT_EQ(s.committed_url_text, "https://app.example/x");
    ASSERT_TRUE(s.provisional);
    EXPECT_EQ(s.provisional->url.href(), "about:blank");
    EXPECT_EQ(event_names(), (std::vector<std::string>{"dapp:navigated", "dapp:unjudged", "dapp:load_event"}));
    EXPECT_EQ(named("dapp:unjudged")[0].payload.dump(),
              std::string(R"({"label":")") + LABEL +
                  R"(","generation":1,"url":"https://app.example/x","reason":"list_unavailable"})");
    EXPECT_EQ(log.at(Level::Error), std::vector<std::string>{fmt::format(
                                        "[phishing] `{}` commit refused: no phishing list is in force", LABEL)});
    EXPECT_EQ(host.view(LABEL)->navigations, std::vector<std::string>{"about:blank"});
    EXPECT_TRUE(host.scripts(LABEL).empty());

    commit("about:blank");
    EXPECT_EQ(session().generation, 2u);
    EXPECT_EQ(host.view(LABEL)->navigations.size(), 1u);
}

TEST_F(DappBrowserTest, BypassScopesAtCommit) {
    publish();
    ASSERT_EQ(err(open("https://metamusk.io/", LABEL, std::string("metamusk.io"))), "ok");
    ASSERT_EQ(err(open("https://bad.evil.example/", OTHER, std::string("bad.evil.example"))), "ok");
    commit("https://metamusk.io/");
    commit("https://bad.evil.example/", OTHER);
    EXPECT_TRUE(session().doc_token);
    EXPECT_TRUE(session(OTHER).doc_token);
    EXPECT_EQ(named("dapp:navigated")[1].payload["phishing"].dump(),
              R"({"bypass":"view_only","matched":"evil.example"})");

    // The lookalike is now on the blocklist: a full bypass does not cover that.
    publish({"metamusk.io"});
    commit("https://metamusk.io/again");
    EXPECT_FALSE(session().doc_token);
    auto blocked = named("dapp:blocked");
    ASSERT_EQ(blocked.size(), 1u);
    EXPECT_EQ(blocked[0].payload["stage"], "commit");
    EXPECT_EQ(blocked[0].payload["listVersion"], list_version);
    EXPECT_EQ(host.view(LABEL)->navigations, std::vector<std::string>{"about:blank"});
    // A view_only bypass covers every hit on its host.
    commit("https://bad.evil.example/b", OTHER);
    EXPECT_TRUE(session(OTHER).doc_token);
}

TEST_F(DappBrowserTest, NavigationPolicy) {
    publish();
    ASSERT_EQ(err(open()), "ok");
    log.clear();
    const std::pair<const char*, bool> cases[] = {
        {"https://app.example/next", true},
        {"about:blank", true},
        {"about:srcdoc", true},
        {"http://app.example/", false},
        {"data:text/html,hi", false},
        {"blob:https://app.example/1", false},
        {"javascript:alert(1)", false},
        {"about:config", false},
        {"https://u@app.example/", false},
        {"not a url", false},
    };
    for (auto [u, allowed] : cases) EXPECT_EQ(navigation(u), allowed) << u;
    EXPECT_TRUE(log.lines().empty());
    EXPECT_TRUE(app.events().empty());

    // Blocked: one event per 2 s, then debug lines only.
    EXPECT_FALSE(navigation("https://evil.example/"));
    app.fake_clock.advance(std::chrono::milliseconds(1999));
    EXPECT_FALSE(navigation("https://evil.example/"));
    app.fake_clock.advance(std::chrono::milliseconds(1));
    EXPECT_FALSE(navigation("https://evil.example/"));
    auto blocked = named("dapp:blocked");
    ASSERT_EQ(blocked.size(), 2u);
    EXPECT_EQ(
        blocked[0].payload.dump(),
        fmt::format(
            R"({{"label":"{}","generation":0,"url":"https://evil.example/","host":"evil.example","kind":"blocklist","matched":"evil.example","source":"qarn","listVersion":{},"stage":"navigation","frame":"main"}})",
            LABEL, list_version));
    EXPECT_TRUE(log.has(fmt::format("[phishing] `{}` navigation to evil.example blocked again", LABEL)));

    // Without a list, https is refused silently and the blank page still allowed.
    qarn_test::FakeApp bare;
    bare.states().manage<ds::DappSessions>();
    auto& no_list = bare.states().manage<ph::PhishingState>();
    no_list.set_no_list();
    EXPECT_FALSE(qarn_wallet_lib::security::dapp::policy::dapp_navigation_policy(bare, LABEL, APP_URL));
    EXPECT_TRUE(qarn_wallet_lib::security::dapp::policy::dapp_navigation_policy(bare, LABEL, "about:blank"));
}

TEST_F(DappBrowserTest, NavigationsOfFramesLeaveTheCommittedDocumentAlone) {
    // A host may ask the policy about https navigations of sub-frames too (it
    // cannot tell them from the main frame's before they start): neither an allowed
    // nor a refused one may touch the shown document or move the view.
    publish();
    ASSERT_EQ(err(open()), "ok");
    commit(APP_URL);
    const ds::DappSession before = session();
    const auto navigations_before = host.view(LABEL)->navigations;
    EXPECT_TRUE(navigation("https://widget.example/frame"));
    EXPECT_FALSE(navigation("https://evil.example/frame"));
    const ds::DappSession after = session();
    EXPECT_EQ(after.generation, before.generation);
    EXPECT_EQ(after.doc_token, before.doc_token);
    EXPECT_EQ(after.committed_url_text, before.committed_url_text);
    EXPECT_FALSE(after.provisional.has_value());
    EXPECT_EQ(host.view(LABEL)->navigations, navigations_before) << "never sent to about:blank";
    EXPECT_EQ(named("dapp:navigated").size(), 1u);
    EXPECT_EQ(named("dapp:blocked").size(), 1u);
}

TEST_F(DappBrowserTest, AFailedLoadTellsThePageTheAddressAndTheLogOnlyItsHost) {
    publish();
    ASSERT_EQ(err(open()), "ok");
    commit(APP_URL);
    log.clear();
    // A sign-in callback carries its session in the query and the fragment.
    const std::string failing = "https://user:pw@app.example:8443/callback?code=s3cr3t#access_token=t0ken";
    app.run_on_main([&] { host.view(LABEL)->spec.on_load_failed(failing, "Could not connect: Connection refused"); });
    const auto failed = named("dapp:load_event");
    ASSERT_EQ(failed.size(), 2u);
    EXPECT_EQ(failed[1].payload["phase"], "failed");
    EXPECT_EQ(failed[1].payload["url"], "https://app.example:8443/callback?code=s3cr3t#access_token=t0ken");
    EXPECT_EQ(log.at(Level::Info), std::vector<std::string>{fmt::format(
                                       "[dapp] `{}` could not load https://app.example:8443: Could not connect: "
                                       "Connection refused",
                                       LABEL)});
}

TEST_F(DappBrowserTest, FinishedCommitsAgainOnlyAtAnotherOriginWithNothingPending) {
    publish();
    ASSERT_EQ(err(open()), "ok");
    commit(APP_URL);
    finished("https://app.example/other#frag");
    EXPECT_EQ(session().generation, 1u);
    finished("https://elsewhere.example/");
    EXPECT_EQ(session().generation, 2u);
    EXPECT_EQ(session().committed_url->href(), "https://elsewhere.example/");
    // An announced navigation keeps it from committing early.
    ASSERT_EQ(err(db::dapp_navigate_embedded(app, LABEL, "https://third.example/", std::nullopt)), "ok");
    finished("https://third.example/");
    EXPECT_EQ(session().generation, 2u);
    // Downloads are refused and logged; finished notices are not.
    log.clear();
    app.run_on_main([&] {
        host.fire_download(LABEL, platform::DownloadNotice::Requested, "https://app.example/file.zip?k=1");
        host.fire_download(LABEL, platform::DownloadNotice::Finished, "https://app.example/file.zip");
    });
    EXPECT_EQ(log.at(Level::Warn),
              std::vector<std::string>{
                  fmt::format("[nav-guard] refused download by webview `{}` from https://app.example", LABEL)});
}

// ---- reconciliation and the list re-check ----

TEST_F(DappBrowserTest, ReconcileRecommitsDemotesOrLeavesAlone) {
    publish();
    ASSERT_EQ(err(open()), "ok");
    commit(APP_URL);
    const auto reconcile = [&] {
        Outcome o = Outcome::ok();
        app.run_on_main([&] { o = db::dapp_reconcile(app, LABEL); });
        EXPECT_TRUE(o.is_ok());
    };

    // Same origin, other path: never re-committed.
    host.set_url(LABEL, "https://app.example/deep#x");
    reconcile();
    EXPECT_EQ(session().generation, 1u);
    // No reading: left alone.
    host.set_url(LABEL, std::nullopt);
    reconcile();
    EXPECT_EQ(session().generation, 1u);

    // Another origin within 30 s of an announced navigation: left alone; after: re-committed.
    ASSERT_EQ(err(db::dapp_navigate_embedded(app, LABEL, "https://next.example/", std::nullopt)), "ok");
    host.set_url(LABEL, "https://next.example/");
    app.fake_clock.advance(std::chrono::milliseconds(29'900));
    reconcile();
    EXPECT_EQ(session().generation, 1u);
    app.fake_clock.advance(std::chrono::milliseconds(100));
    reconcile();
    EXPECT_EQ(session().generation, 2u);
    EXPECT_EQ(session().committed_url->href(), "https://next.example/");

    // A listed host reached unannounced goes to about:blank through the commit path.
    host.set_url(LABEL, "https://evil.example/");
    reconcile();
    EXPECT_FALSE(session().doc_token);
    EXPECT_EQ(named("dapp:blocked").back().payload["stage"], "commit");

    // Unparseable twice: one demotion, one event.
    const auto before = named("dapp:navigated").size();
    host.set_url(LABEL, "::not a url::");
    reconcile();
    reconcile();
    auto s = session();
    EXPECT_EQ(s.address_bar, ds::AddressBar::Demoted);
    EXPECT_EQ(s.generation, 4u);
    auto nav = named("dapp:navigated");
    ASSERT_EQ(nav.size(), before + 1);
    EXPECT_EQ(nav.back().payload["bar"], "unverified");
    EXPECT_EQ(nav.back().payload["url"], nullptr);
    EXPECT_TRUE(log.has(
        fmt::format("[dapp] `{}` address not verified, demoted (engine URL Unparseable, committed NotYet)", LABEL)));
    // A demoted view is not re-committed by reconciliation.
    host.set_url(LABEL, "https://again.example/");
    reconcile();
    EXPECT_EQ(session().generation, 4u);
    // Host messages to the old generation are stale / not committed now.
    EXPECT_EQ(err(db::dapp_post_message(app, LABEL, 3, "{}")), R"({"kind":"not_committed"})");

    // Unknown labels: the debug line only.
    log.clear();
    app.run_on_main([&] { EXPECT_TRUE(db::dapp_reconcile(app, "dapp-emb-7-7").is_ok()); });
    EXPECT_EQ(log.at(Level::Debug), std::vector<std::string>{"[dapp] reconcile: `dapp-emb-7-7` has no session"});
}

TEST_F(DappBrowserTest, NewListRefusesOpenPagesItNowBlocks) {
    publish();
    const char* third = "dapp-emb-3-1700000000002";
    const char* fourth = "dapp-emb-4-1700000000003";
    ASSERT_EQ(err(open("https://shop.example/", LABEL)), "ok");
    ASSERT_EQ(err(open("https://shop.example/b", OTHER)), "ok");
    ASSERT_EQ(err(open("https://metamusk.io/", third, std::string("metamusk.io"))), "ok");
    ASSERT_EQ(err(open("https://safe.example/", fourth)), "ok");
    commit("https://shop.example/", LABEL);
    commit("https://shop.example/b", OTHER);
    commit("https://metamusk.io/", third);
    commit("about:blank", fourth);
    // OTHER already has a view_only bypass for the host.
    reg.record_bypass(OTHER, "shop.example", {"shop.example", ds::BypassScope::ViewOnly});
    app.fake_clock.advance(std::chrono::seconds(5));
    const auto events_before = app.events().size();

    publish({"shop.example", "metamusk.io"});
    db::on_list_updated(app);
    ASSERT_TRUE(qarn_test::wait_until([&] { return named("dapp:blocked").size() == 2; }));
    app.run_on_main([] {});  // the re-check holds the main thread until it is done
    EXPECT_FALSE(session(LABEL).doc_token);
    EXPECT_TRUE(session(OTHER).doc_token);
    EXPECT_FALSE(session(third).doc_token);
    EXPECT_TRUE(session(third).bypasses.empty());  // the full bypass no longer covers a blocklist hit
    EXPECT_EQ(session(fourth).generation, 1u);
    for (const auto& b : named("dapp:blocked")) {
        EXPECT_EQ(b.payload["stage"], "list_update");
        EXPECT_EQ(b.payload["listVersion"], list_version);
    }
    EXPECT_EQ(app.events().size(), events_before + 4);  // navigated + blocked for each
    EXPECT_EQ(host.view(LABEL)->navigations, std::vector<std::string>{"about:blank"});
    EXPECT_TRUE(host.view(OTHER)->navigations.empty());
    EXPECT_TRUE(log.has(fmt::format("[phishing] `{}`: shop.example is now on the list; the page is closed", LABEL)));
}
