#include "plugins/updater.hpp"

#include "net_test_server.hpp"
#include "support/command_harness.hpp"
#include "support/fake_app.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>

namespace {

namespace up = qarn_wallet_lib::plugins::updater;
using qarn_test::ServerRequest;
using qarn_test::ServerResponse;
using qarn_test::TestTlsServer;

std::string b64(const std::uint8_t* data, std::size_t len) {
    std::string out(sodium_base64_ENCODED_LEN(len, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), data, len, sodium_base64_VARIANT_ORIGINAL);
    out.resize(std::strlen(out.c_str()));
    return out;
}
std::string b64(std::string_view s) { return b64(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()); }

/// A minisign key pair made for the test, producing key and signature files.
struct Signer {
    std::array<std::uint8_t, 32> pk{};
    std::array<std::uint8_t, 64> sk{};
    std::array<std::uint8_t, 8> id{1, 2, 3, 4, 5, 6, 7, 8};

    Signer() {
        EXPECT_EQ(sodium_init() >= 0, true);
        crypto_sign_keypair(pk.data(), sk.data());
    }
    /// Base64 of the two-line public-key file, as the build setting holds it.
    std::string pubkey() const {
        std::string raw = "Ed" + std::string(id.begin(), id.end()) + std::string(pk.begin(), pk.end());
        return b64("untrusted comment: minisign public key 0102030405060708\n" + b64(raw) + "\n");
    }
    /// Base64 of the signature file over `message` (prehashed unless `legacy`).
    std::string sign(std::string_view message, bool legacy = false,
                     std::string comment = "timestamp:1 file:pkg") const {
        std::array<std::uint8_t, 64> sig{};
        if (legacy) {
            crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const std::uint8_t*>(message.data()),
                                 message.size(), sk.data());
        } else {
            std::array<std::uint8_t, 64> digest{};
            crypto_generichash(digest.data(), 64, reinterpret_cast<const std::uint8_t*>(message.data()), message.size(),
                               nullptr, 0);
            crypto_sign_detached(sig.data(), nullptr, digest.data(), 64, sk.data());
        }
        std::string signed_comment(sig.begin(), sig.end());
        signed_comment += comment;
        std::array<std::uint8_t, 64> global{};
        crypto_sign_detached(global.data(), nullptr, reinterpret_cast<const std::uint8_t*>(signed_comment.data()),
                             signed_comment.size(), sk.data());
        std::string raw =
            std::string(legacy ? "Ed" : "ED") + std::string(id.begin(), id.end()) + std::string(sig.begin(), sig.end());
        return b64("untrusted comment: signature from minisign secret key\n" + b64(raw) +
                   "\ntrusted comment: " + comment + "\n" + b64(global.data(), 64) + "\n");
    }
};

std::string unb64(std::string_view s) {
    std::string out(s.size(), '\0');
    std::size_t n = 0;
    sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), s.data(), s.size(), nullptr, &n,
                      nullptr, sodium_base64_VARIANT_ORIGINAL);
    out.resize(n);
    return out;
}

std::span<const std::uint8_t> bytes_of(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string read_file(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

TEST(UpdaterSignature, VerifiesExactBytesAndRefusesEveryMismatch) {
    Signer signer;
    auto key = std::get<up::PublicKey>(up::parse_public_key(signer.pubkey()));
    const std::string pkg = "new program bytes";

    EXPECT_EQ(up::verify_signature(key, signer.sign(pkg), bytes_of(pkg)), std::nullopt);
    EXPECT_EQ(up::verify_signature(key, signer.sign(pkg, true), bytes_of(pkg)), std::nullopt);

    Signer same_id_other_key;  // same key id, different key: the signature must not verify
    // The same signatures under a changed trusted comment.
    std::string text = unb64(signer.sign(pkg));
    text.replace(text.find("timestamp:1"), 11, "timestamp:2");
    const std::string tampered_comment = b64(text);
    struct Case {
        const char* name;
        std::string sig;
        std::string message;
    };
    const Case cases[] = {
        {"other bytes", signer.sign(pkg), pkg + "!"},
        {"other key", same_id_other_key.sign(pkg), pkg},
        {"trusted comment changed", tampered_comment, pkg},
        {"not a signature", b64("hello"), pkg},
        {"empty", "", pkg},
    };
    for (const auto& c : cases) {
        auto err = up::verify_signature(key, c.sig, bytes_of(c.message));
        ASSERT_TRUE(err.has_value()) << c.name;
        EXPECT_NE(err->find("signature"), std::string::npos) << c.name << ": " << *err;
    }
    EXPECT_TRUE(std::holds_alternative<std::string>(up::parse_public_key("bm90IGEga2V5")));
}

TEST(UpdaterVersions, SemanticPrecedence) {
    namespace cfg = qarn_wallet_lib::config;
    auto v = [](const char* s) { return *cfg::parse_semver(s); };
    EXPECT_GT(up::compare_versions(v("1.0.18"), v("1.0.17")), 0);
    EXPECT_GT(up::compare_versions(v("1.10.0"), v("1.9.9")), 0);
    EXPECT_LT(up::compare_versions(v("1.0.18-beta.1"), v("1.0.18")), 0);
    EXPECT_LT(up::compare_versions(v("1.0.18-beta.2"), v("1.0.18-beta.11")), 0);
    EXPECT_EQ(up::compare_versions(v("1.0.17+abc"), v("1.0.17")), 0);
}

/// Two release servers on loopback (the test resolver sends every *.test.invalid
/// name to 127.0.0.1, and the client trusts only the test authority).
class UpdaterFeed : public ::testing::Test {
protected:
    void SetUp() override {
        root =
            std::filesystem::temp_directory_path() / ("qarn-updater-" + std::to_string(::getpid()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root / "app");
        program = root / "app" / "qarn-wallet";
        { std::ofstream(program) << "old program"; }
        ::chmod(program.c_str(), 0755);
    }
    void TearDown() override { std::filesystem::remove_all(root); }

    up::Settings settings(std::uint16_t primary_port, std::uint16_t fallback_port) const {
        up::Settings s;
        s.endpoints = {
            fmt::format("https://primary.test.invalid:{}/desktop/{{{{target}}}}/{{{{arch}}}}/{{{{current_version}}}}",
                        primary_port),
            fmt::format("https://fallback.test.invalid:{}/desktop/{{{{target}}}}/{{{{arch}}}}/{{{{current_version}}}}",
                        fallback_port)};
        s.pubkey = signer.pubkey();
        s.current_version = "1.0.17";
        s.download_dir = root / "data" / "updates";
        s.install_target = program;
        for (auto* c : {&s.check_client, &s.download_client}) {
            c->resolver = std::make_shared<qarn_test::LoopbackResolver>();
            c->ca_file = qarn_test::net_data("test_ca.pem");
            c->proxy = qarn_wallet_lib::net::SystemProxy::direct();
        }
        return s;
    }

    std::string release_json(std::uint16_t port, const std::string& signature, const char* version = "1.0.18",
                             const char* scheme = "https") const {
        return qarn_wallet_lib::commands::Json{
            {"version", version},
            {"notes", "Fixes"},
            {"pub_date", "2026-12-01T10:00:00Z"},
            {"url", fmt::format("{}://pkg.test.invalid:{}/qarn-1.0.18.AppImage", scheme, port)},
            {"signature", signature}}
            .dump();
    }

    std::filesystem::path root, program;
    Signer signer;
    const std::string package = std::string(4096, 'N') + "new program";
};

TEST_F(UpdaterFeed, NoContentMeansNoUpdateAndTheFallbackIsNotAsked) {
    TestTlsServer primary([](const ServerRequest&) { return ServerResponse{204, {}, ""}; });
    TestTlsServer fallback([](const ServerRequest&) { return ServerResponse{500, {}, ""}; });
    up::Updater updater(settings(primary.port(), fallback.port()));
    auto r = updater.check();
    ASSERT_TRUE(std::holds_alternative<std::optional<up::Found>>(r)) << std::get<std::string>(r);
    EXPECT_FALSE(std::get<std::optional<up::Found>>(r).has_value());
    ASSERT_EQ(primary.requests().size(), 1u);
    EXPECT_EQ(primary.requests()[0].target, "/desktop/linux/x86_64/1.0.17");
    EXPECT_TRUE(fallback.requests().empty());
}

TEST_F(UpdaterFeed, FailingPrimaryFallsOverAndAGoodPackageIsInstalled) {
    std::uint16_t port = 0;
    TestTlsServer fallback([&](const ServerRequest& req) {
        if (req.target.starts_with("/desktop/"))
            return ServerResponse{200, {}, release_json(port, signer.sign(package))};
        return ServerResponse{200, {}, package};
    });
    port = fallback.port();
    for (int status : {500, 200}) {  // an error status, then a body that is no release record
        TestTlsServer primary([status](const ServerRequest&) { return ServerResponse{status, {}, "<html>"}; });
        up::Updater updater(settings(primary.port(), fallback.port()));
        auto r = updater.check();
        ASSERT_TRUE(std::holds_alternative<std::optional<up::Found>>(r)) << std::get<std::string>(r);
        const auto& found = std::get<std::optional<up::Found>>(r);
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->release.version, "1.0.18");
        EXPECT_EQ(found->release.notes, "Fixes");
        EXPECT_EQ(primary.requests().size(), 1u);
        if (status == 200) {
            std::vector<up::Progress> seen;
            ASSERT_EQ(updater.download(found->rid, [&](const up::Progress& p) { seen.push_back(p); }), std::nullopt);
            ASSERT_EQ(seen.size(), 3u);
            EXPECT_EQ(seen[0].content_length, package.size());
            EXPECT_EQ(seen[1].chunk_length, package.size());
            EXPECT_EQ(seen[2].kind, up::Progress::Kind::Finished);
            struct stat st {};
            ASSERT_EQ(::stat((root / "data" / "updates").c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0700u);
            EXPECT_EQ(read_file(program), "old program");  // a download alone installs nothing

            ASSERT_EQ(updater.install(found->rid), std::nullopt);
            EXPECT_EQ(read_file(program), package);
            ASSERT_EQ(::stat(program.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0755u);
            EXPECT_TRUE(std::filesystem::is_empty(root / "data" / "updates"));
            EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root / "app"), {}), 1);  // no temp file left
        }
    }
}

TEST_F(UpdaterFeed, AWrongSignatureIsRefusedAndNothingChangesOnDisk) {
    std::uint16_t port = 0;
    Signer stranger;
    TestTlsServer feed([&](const ServerRequest& req) {
        if (req.target.starts_with("/desktop/"))
            return ServerResponse{200, {}, release_json(port, stranger.sign(package))};
        return ServerResponse{200, {}, package};
    });
    port = feed.port();
    up::Updater updater(settings(feed.port(), feed.port()));
    auto found = std::get<std::optional<up::Found>>(updater.check());
    ASSERT_TRUE(found);
    auto err = updater.download(found->rid, {});
    ASSERT_TRUE(err);
    EXPECT_NE(err->find("signature"), std::string::npos);
    auto install_err = updater.install(found->rid);
    ASSERT_TRUE(install_err);
    EXPECT_EQ(read_file(program), "old program");
    EXPECT_TRUE(std::filesystem::is_empty(root / "data" / "updates"));
}

TEST_F(UpdaterFeed, InstallVerifiesTheStoredBytesAgainAndCanBeRetried) {
    std::uint16_t port = 0;
    TestTlsServer feed([&](const ServerRequest& req) {
        if (req.target.starts_with("/desktop/"))
            return ServerResponse{200, {}, release_json(port, signer.sign(package))};
        return ServerResponse{200, {}, package};
    });
    port = feed.port();
    up::Updater updater(settings(feed.port(), feed.port()));
    auto found = std::get<std::optional<up::Found>>(updater.check());
    ASSERT_TRUE(found);
    ASSERT_EQ(updater.download(found->rid, {}), std::nullopt);
    auto stored = *std::filesystem::directory_iterator(root / "data" / "updates");

    {
        std::ofstream(stored.path(), std::ios::binary | std::ios::trunc) << package << "x";
    }  // changed after the download
    auto err = updater.install(found->rid);
    ASSERT_TRUE(err);
    EXPECT_NE(err->find("signature"), std::string::npos);
    EXPECT_EQ(read_file(program), "old program");

    { std::ofstream(stored.path(), std::ios::binary | std::ios::trunc) << package; }
    const auto requests = feed.requests().size();
    EXPECT_EQ(updater.install(found->rid), std::nullopt);  // the kept bytes, without a new download
    EXPECT_EQ(feed.requests().size(), requests);
    EXPECT_EQ(read_file(program), package);
}

TEST_F(UpdaterFeed, RefusalsBeforeAnyDownload) {
    std::uint16_t port = 0;
    std::string version = "1.0.17";
    std::string scheme = "https";
    TestTlsServer feed([&](const ServerRequest&) {
        return ServerResponse{200, {}, release_json(port, signer.sign(package), version.c_str(), scheme.c_str())};
    });
    port = feed.port();

    // Not newer than the running version: no update.
    up::Updater same(settings(port, port));
    EXPECT_FALSE(std::get<std::optional<up::Found>>(same.check()).has_value());

    // A plain-http package address is refused.
    version = "1.0.18";
    scheme = "http";
    up::Updater plain(settings(port, port));
    auto found = std::get<std::optional<up::Found>>(plain.check());
    ASSERT_TRUE(found);
    auto err = plain.download(found->rid, {});
    ASSERT_TRUE(err);
    EXPECT_NE(err->find("not https"), std::string::npos);

    // No key configured: unavailable, and nothing is asked.
    auto s = settings(port, port);
    s.pubkey.clear();
    const auto before = feed.requests().size();
    up::Updater keyless(s);
    auto r = keyless.check();
    ASSERT_TRUE(std::holds_alternative<std::string>(r));
    EXPECT_NE(std::get<std::string>(r).find("disabled"), std::string::npos);
    EXPECT_EQ(feed.requests().size(), before);
    EXPECT_EQ(read_file(program), "old program");
}

TEST_F(UpdaterFeed, PluginCommandsAnswerAndReportProgress) {
    std::uint16_t port = 0;
    TestTlsServer feed([&](const ServerRequest& req) {
        if (req.target.starts_with("/desktop/"))
            return ServerResponse{200, {}, release_json(port, signer.sign(package))};
        return ServerResponse{200, {}, package};
    });
    port = feed.port();
    up::Updater updater(settings(port, port));
    std::vector<qarn_wallet_lib::commands::Json> events;
    auto emit = [&](const qarn_wallet_lib::commands::Json& j) { events.push_back(j); };

    auto checked = up::run_command(updater, "check", qarn_wallet_lib::commands::Json::object(), emit);
    ASSERT_TRUE(checked.is_ok());
    const auto& v = checked.value();
    EXPECT_EQ(v["version"], "1.0.18");
    EXPECT_EQ(v["currentVersion"], "1.0.17");
    EXPECT_EQ(v["body"], "Fixes");
    EXPECT_EQ(v["date"], "2026-12-01T10:00:00Z");

    auto missing = up::run_command(updater, "download_and_install", qarn_wallet_lib::commands::Json::object(), emit);
    ASSERT_FALSE(missing.is_ok());

    auto done = up::run_command(updater, "download_and_install", {{"rid", v["rid"]}}, emit);
    ASSERT_TRUE(done.is_ok());
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0]["event"], "Started");
    EXPECT_EQ(events[0]["data"]["contentLength"], package.size());
    EXPECT_EQ(events[1]["data"]["chunkLength"], package.size());
    EXPECT_EQ(events[2]["event"], "Finished");
    EXPECT_EQ(read_file(program), package);
}

/// The body in HTTP/1.1 chunked framing, in pieces of `piece` bytes.
std::string chunked(std::string_view body, std::size_t piece) {
    std::string out;
    for (std::size_t i = 0; i < body.size(); i += piece) {
        auto part = body.substr(i, piece);
        out += fmt::format("{:x}\r\n", part.size());
        out += part;
        out += "\r\n";
    }
    return out + "0\r\n\r\n";
}

TEST_F(UpdaterFeed, ProgressArrivesInPiecesWithTheAnnouncedLengthOrNone) {
    // Large enough for several progress steps.
    const std::string big = std::string(5 * up::PROGRESS_STEP_BYTES + 123, 'B');
    for (bool announced : {true, false}) {
        std::uint16_t port = 0;
        TestTlsServer feed([&](const ServerRequest& req) {
            if (req.target.starts_with("/desktop/"))
                return ServerResponse{200, {}, release_json(port, signer.sign(big))};
            if (announced) return ServerResponse{200, {}, big};
            return ServerResponse{200, {{"Transfer-Encoding", "chunked"}}, chunked(big, 10000)};
        });
        port = feed.port();
        up::Updater updater(settings(port, port));
        auto found = std::get<std::optional<up::Found>>(updater.check());
        ASSERT_TRUE(found);
        std::vector<up::Progress> seen;
        ASSERT_EQ(updater.download(found->rid, [&](const up::Progress& p) { seen.push_back(p); }), std::nullopt);
        ASSERT_GE(seen.size(), 4u) << "announced=" << announced;
        EXPECT_EQ(seen.front().kind, up::Progress::Kind::Started);
        if (announced) {
            EXPECT_EQ(seen.front().content_length, big.size());
        } else {
            EXPECT_EQ(seen.front().content_length, std::nullopt);
        }
        EXPECT_EQ(seen.back().kind, up::Progress::Kind::Finished);
        std::uint64_t total = 0;
        for (std::size_t i = 1; i + 1 < seen.size(); ++i) {
            EXPECT_EQ(seen[i].kind, up::Progress::Kind::Progress);
            if (i + 2 < seen.size()) {
                EXPECT_GE(seen[i].chunk_length, up::PROGRESS_STEP_BYTES);
            }
            total += seen[i].chunk_length;
        }
        EXPECT_EQ(total, big.size());
    }
}

TEST_F(UpdaterFeed, NoHopOfAReleaseRecordOrPackageIsInTheClear) {
    namespace net = qarn_wallet_lib::net;
    // A plain listener the redirect names: it must never be asked.
    TestTlsServer server([](const ServerRequest&) {
        return ServerResponse{302, {{"Location", "http://pkg.test.invalid:9/release.json"}}, ""};
    });
    const auto s = settings(server.port(), server.port());
    for (const auto* config : {&s.check_client, &s.download_client}) {
        auto client = std::get<std::unique_ptr<net::HttpClient>>(net::HttpClient::build(*config));
        const auto at = *net::url::parse(fmt::format("https://pkg.test.invalid:{}/moved", server.port()));
        auto r = client->send({"GET", at, {}, std::nullopt, std::nullopt});
        ASSERT_TRUE(std::holds_alternative<net::HttpFailure>(r));
        const auto& f = std::get<net::HttpFailure>(r);
        ASSERT_TRUE(f.refusal.has_value());
        EXPECT_EQ(f.refusal->reason, net::RefusalReason::NotHttps);
        EXPECT_TRUE(f.in_redirect);
    }
}

TEST_F(UpdaterFeed, BodyObserverSeesOnlyTheFinalAnswerUnderTheCap) {
    namespace net = qarn_wallet_lib::net;
    TestTlsServer server([](const ServerRequest& req) {
        if (req.target == "/moved") return ServerResponse{302, {{"Location", "/final"}}, "redirect body"};
        if (req.target == "/empty") return ServerResponse{204, {}, ""};
        return ServerResponse{200, {{"X-Answer", "final"}}, std::string(50000, 'F')};
    });
    auto config = settings(server.port(), server.port()).download_client;
    auto at = [&](const char* path) {
        return *net::url::parse(fmt::format("https://pkg.test.invalid:{}{}", server.port(), path));
    };
    struct Seen {
        std::vector<std::uint16_t> heads;
        std::string body;
    };
    auto observe = [](Seen& s, bool keep_going = true) {
        net::BodyObserver o;
        o.on_head = [&s](std::uint16_t status, const auto&) { s.heads.push_back(status); };
        o.on_piece = [&s, keep_going](std::string_view p) {
            s.body += p;
            return keep_going;
        };
        return o;
    };
    auto client = std::get<std::unique_ptr<net::HttpClient>>(net::HttpClient::build(config));

    Seen followed;
    auto r = client->send({"GET", at("/moved"), {}, std::nullopt, std::nullopt}, observe(followed));
    ASSERT_TRUE(std::holds_alternative<net::HttpResponse>(r));
    EXPECT_EQ(followed.heads, std::vector<std::uint16_t>{200});
    EXPECT_EQ(followed.body, std::get<net::HttpResponse>(r).body);

    Seen empty;
    r = client->send({"GET", at("/empty"), {}, std::nullopt, std::nullopt}, observe(empty));
    ASSERT_TRUE(std::holds_alternative<net::HttpResponse>(r));
    EXPECT_EQ(empty.heads, std::vector<std::uint16_t>{204});

    Seen stopped;
    r = client->send({"GET", at("/final"), {}, std::nullopt, std::nullopt}, observe(stopped, false));
    ASSERT_TRUE(std::holds_alternative<net::HttpFailure>(r));
    EXPECT_TRUE(std::get<net::HttpFailure>(r).body_read);

    config.body_cap = 20000;
    auto capped = std::get<std::unique_ptr<net::HttpClient>>(net::HttpClient::build(config));
    Seen over;
    r = capped->send({"GET", at("/final"), {}, std::nullopt, std::nullopt}, observe(over));
    ASSERT_TRUE(std::holds_alternative<net::HttpFailure>(r));
    EXPECT_TRUE(std::get<net::HttpFailure>(r).body_too_large);
    EXPECT_LE(over.body.size(), 20000u);
}

TEST(UpdaterPlugin, ReachedThroughTheBridgeFromTheMainViewOnly) {
    qarn_test::FakeApp app;
    qarn_test::CommandHarness h(app);
    up::register_plugin_commands(qarn_wallet_lib::config::UpdaterConfig{}, "1.0.17");  // a build without a feed
    auto r = h.call("plugin:updater|check");
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.value.get<std::string>().find("disabled"), std::string::npos);
    r = h.call("plugin:updater|install", {{"rid", 1}});
    EXPECT_FALSE(r.ok);
    r = h.call("plugin:updater|check", qarn_wallet_lib::commands::Json::object(), qarn_test::dapp_view());
    EXPECT_EQ(r.value, qarn_wallet_lib::commands::Json("Command plugin:updater|check not allowed by ACL"));
}

}  // namespace
