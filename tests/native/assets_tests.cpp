// The asset table look-up and the answers of the asset scheme, over a small
// table compressed here the way the build does it.
#include "assets.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <deque>

namespace {

using namespace qarn_wallet_lib::assets;

struct Fixture {
    std::deque<std::string> storage;  // keeps keys and blobs alive
    std::vector<AssetEntry> entries;
    std::vector<std::string_view> hashes{"'sha256-AAAA'", "'sha256-BBBB'"};
    std::vector<PageHashes> pages;
    AssetTable table;

    void add(std::string key, const std::string& raw) {
        std::string out(BrotliEncoderMaxCompressedSize(raw.size()) + 64, '\0');
        std::size_t size = out.size();
        EXPECT_TRUE(BrotliEncoderCompress(11, 22, BROTLI_MODE_GENERIC, raw.size(),
                                          reinterpret_cast<const uint8_t*>(raw.data()), &size,
                                          reinterpret_cast<uint8_t*>(out.data())));
        out.resize(size);
        const std::string& k = storage.emplace_back(std::move(key));
        const std::string& b = storage.emplace_back(std::move(out));
        entries.push_back({k, reinterpret_cast<const uint8_t*>(b.data()), b.size(), raw.size()});
    }
    Fixture() {
        add("/assets/index-abc.js", "console.log('main')");
        add("/assets/x.png", std::string("\x89PNG\r\n\x1a\n\0\0", 10));
        add("/docs/index.html", "<html>docs</html>");
        add("/index.html", "<html>shell</html>");
        add("/settings.html", "<html>settings</html>");
        std::sort(entries.begin(), entries.end(), [](auto& a, auto& b) { return a.key < b.key; });
        pages.push_back({"/index.html", {}});
        table = AssetTable{entries, hashes, pages};
    }
};

std::string body(const AssetResponse& r) { return std::string(r.body.begin(), r.body.end()); }
std::optional<std::string> header(const AssetResponse& r, std::string_view name) {
    for (const auto& [n, v] : r.headers)
        if (n == name) return v;
    return std::nullopt;
}

const char* CSP = "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; object-src 'none'";

TEST(AssetsTest, RequestPathRules) {
    const std::pair<const char*, const char*> cases[] = {
        {"/", ""},
        {"", ""},
        {"/assets/x.png?v=1#f", "assets/x.png"},
        {"/settings/", "settings"},
        {"/settings//", "settings/"},
        {"/%2Fassets%2Fx.png", "/assets/x.png"},
        {"/a%20b", "a b"},
        {"/a%2", "a%2"},
        {"/a%zz", "a%zz"},
        {"/q%3F?x", "q?"},
    };
    for (auto [in, out] : cases) EXPECT_EQ(request_path(in), out) << in;
}

TEST(AssetsTest, ShellAnswersRootAndUnknownRoutesWithThePolicy) {
    Fixture f;
    for (const char* path : {"/", "/wallet/swap/success", "/index.html", "/?x=1"}) {
        auto r = answer_request(f.table, "GET", path, CSP);
        EXPECT_EQ(r.status, 200) << path;
        EXPECT_EQ(body(r), "<html>shell</html>") << path;
        EXPECT_EQ(header(r, "Content-Type"), "text/html");
        EXPECT_EQ(header(r, "Content-Security-Policy"),
                  "default-src 'self'; script-src 'self' 'sha256-AAAA' 'sha256-BBBB'; style-src 'self' "
                  "'unsafe-inline'; object-src 'none'")
            << path;
    }
}

TEST(AssetsTest, CandidatesInOrderAndFilesByteIdenticalWithoutPolicy) {
    Fixture f;
    EXPECT_EQ(body(answer_request(f.table, "GET", "/settings/", CSP)), "<html>settings</html>");
    EXPECT_EQ(body(answer_request(f.table, "GET", "/docs", CSP)), "<html>docs</html>");
    auto js = answer_request(f.table, "GET", "/assets/index-abc.js?v=2", CSP);
    EXPECT_EQ(body(js), "console.log('main')");
    EXPECT_EQ(header(js, "Content-Type"), "text/javascript");
    EXPECT_FALSE(header(js, "Content-Security-Policy").has_value());
    auto png = answer_request(f.table, "GET", "/%61ssets/x.png#frag", CSP);
    EXPECT_EQ(body(png), std::string("\x89PNG\r\n\x1a\n\0\0", 10));
    EXPECT_EQ(png.content_type, "image/png");
    EXPECT_FALSE(header(png, "Content-Security-Policy").has_value());
}

TEST(AssetsTest, MethodsAndEmptyTable) {
    Fixture f;
    EXPECT_EQ(answer_request(f.table, "POST", "/v1/x", CSP).status, 405);
    auto head = answer_request(f.table, "HEAD", "/", CSP);
    EXPECT_EQ(head.status, 200);
    EXPECT_TRUE(head.body.empty());
    EXPECT_EQ(answer_request(AssetTable{}, "GET", "/", CSP).status, 404);
    EXPECT_FALSE(lookup(f.table, "/missing").has_value());
}

TEST(AssetsTest, PolicyKeepsSelfFirstAndOtherDirectives) {
    EXPECT_EQ(policy_with_script_hashes("script-src https:; img-src 'self'", {"'sha256-A'"}),
              "script-src https: 'self' 'sha256-A'; img-src 'self'");
    EXPECT_EQ(policy_with_script_hashes("script-src 'self'", {}), "script-src 'self'");
}

TEST(AssetsTest, EmbeddedTableIsSortedAndDecodes) {
    // In the test executables no page is embedded; the executable's table is
    // checked by the end-to-end tests. Whatever is linked must decode.
    const AssetTable& t = embedded_table();
    for (std::size_t i = 0; i + 1 < t.entries.size(); ++i) EXPECT_LT(t.entries[i].key, t.entries[i + 1].key);
    for (const auto& e : t.entries) EXPECT_TRUE(lookup(t, e.key).has_value()) << e.key;
}

}  // namespace
