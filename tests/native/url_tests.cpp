// The URL parser against the URL Standard's documented readings, and against the
// JavaScript URL class on a corpus of tricky inputs.
#include "net/url.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace url = qarn_wallet_lib::net::url;

namespace {

struct Case {
    const char* input;
    const char* base;  // nullptr: absolute
    const char* href;  // nullptr: failure expected
    const char* hostname;
    const char* origin;
};

// Readings the URL Standard documents (its examples and the web platform tests).
const Case CASES[] = {
    {"HTTPS://Example.COM:443/a/./b/../c?x#y", nullptr, "https://example.com/a/c?x#y", "example.com",
     "https://example.com"},
    {"https://example.com:8443", nullptr, "https://example.com:8443/", "example.com", "https://example.com:8443"},
    {"https:\\\\example.com\\a\\b", nullptr, "https://example.com/a/b", "example.com", "https://example.com"},
    {"https:example.com", nullptr, "https://example.com/", "example.com", "https://example.com"},
    {" \t https://exa\nmple.com/p\ra\tth \x01", nullptr, "https://example.com/path", "example.com",
     "https://example.com"},
    {"https://a@b@c/", nullptr, "https://a%40b@c/", "c", "https://c"},
    {"https://u:p:q@h/", nullptr, "https://u:p%3Aq@h/", "h", "https://h"},
    {"https://@h/", nullptr, "https://h/", "h", "https://h"},
    {"https://u@/", nullptr, nullptr, nullptr, nullptr},
    {"https://h:65536/", nullptr, nullptr, nullptr, nullptr},
    {"https://h:1x/", nullptr, nullptr, nullptr, nullptr},
    {"https:///", nullptr, nullptr, nullptr, nullptr},
    {"https://0x7f.1/", nullptr, "https://127.0.0.1/", "127.0.0.1", "https://127.0.0.1"},
    {"https://0177.0.0.1./", nullptr, "https://127.0.0.1/", "127.0.0.1", "https://127.0.0.1"},
    {"https://2130706433/", nullptr, "https://127.0.0.1/", "127.0.0.1", "https://127.0.0.1"},
    {"https://1.2.3.256/", nullptr, nullptr, nullptr, nullptr},
    {"https://1.2.3.4.5/", nullptr, nullptr, nullptr, nullptr},
    {"https://09.1/", nullptr, nullptr, nullptr, nullptr},
    {"https://foo.0x/", nullptr, nullptr, nullptr, nullptr},
    {"https://1.2.3.4.example/", nullptr, "https://1.2.3.4.example/", "1.2.3.4.example", "https://1.2.3.4.example"},
    {"https://%30x7f.1/", nullptr, "https://127.0.0.1/", "127.0.0.1", "https://127.0.0.1"},
    {"https://[0:0:0:0:0:ffff:10.0.0.1]/", nullptr, "https://[::ffff:a00:1]/", "[::ffff:a00:1]",
     "https://[::ffff:a00:1]"},
    {"https://[1:0:0:2:0:0:0:3]/", nullptr, "https://[1:0:0:2::3]/", "[1:0:0:2::3]", "https://[1:0:0:2::3]"},
    {"https://[::1.2.3]/", nullptr, nullptr, nullptr, nullptr},
    {"https://[1::2::3]/", nullptr, nullptr, nullptr, nullptr},
    {"https://[::1]x/", nullptr, nullptr, nullptr, nullptr},
    {"https://m\xC3\xBCnchen.DE/", nullptr, "https://xn--mnchen-3ya.de/", "xn--mnchen-3ya.de",
     "https://xn--mnchen-3ya.de"},
    {"https://fa\xC3\x9F.de/", nullptr, "https://xn--fa-hia.de/", "xn--fa-hia.de", "https://xn--fa-hia.de"},
    {"https://%E2%98%95.example/", nullptr, "https://xn--53h.example/", "xn--53h.example", "https://xn--53h.example"},
    {"https://\xEF\xBC\xA1\xEF\xBC\xA2\xEF\xBC\xA3.com/", nullptr, "https://abc.com/", "abc.com", "https://abc.com"},
    {"https://xn--a.com/", nullptr, nullptr, nullptr, nullptr},
    {"https://a..b./", nullptr, "https://a..b./", "a..b.", "https://a..b."},
    {"https://a%25b/", nullptr, nullptr, nullptr, nullptr},
    {"https://a b/", nullptr, nullptr, nullptr, nullptr},
    {"https://%ff/", nullptr, nullptr, nullptr, nullptr},
    {"https://h/%2e%2E/a/%2e/b/../c", nullptr, "https://h/a/c", "h", "https://h"},
    {"https://h/a%2F..%2Fb", nullptr, "https://h/a%2F..%2Fb", "h", "https://h"},
    {"https://h/ \"<>`{}?q \"<>'#f \"<>`", nullptr, "https://h/%20%22%3C%3E%60%7B%7D?q%20%22%3C%3E%27#f%20%22%3C%3E%60",
     "h", "https://h"},
    {"sc://h/?'", nullptr, "sc://h/?'", "h", "null"},
    {"https://h/\xFF\xC3", nullptr, "https://h/%EF%BF%BD%EF%BF%BD", "h", "https://h"},
    {"sc://H%C3%B6st:99/P", nullptr, "sc://H%C3%B6st:99/P", "H%C3%B6st", "null"},
    {"sc:/.//x", nullptr, "sc:/.//x", "", "null"},
    {"sc:a b", nullptr, "sc:a b", "", "null"},
    {"file://LOCALHOST/C|/x/../..", nullptr, "file:///C:/", "", "null"},
    {"blob:https://h:8443/uuid", nullptr, "blob:https://h:8443/uuid", "", "https://h:8443"},
    {"blob:ftp://h/uuid", nullptr, "blob:ftp://h/uuid", "", "null"},
    {"//other/x", "https://u:p@h:8443/a/b?q#f", "https://other/x", "other", "https://other"},
    {"../../../x", "https://h/a/b/c", "https://h/x", "h", "https://h"},
    {"?n", "https://h/a?q#f", "https://h/a?n", "h", "https://h"},
    {"#g", "sc:opaque?q", "sc:opaque?q#g", "", "null"},
    {"x", "sc:opaque", nullptr, nullptr, nullptr},
    {"relative", nullptr, nullptr, nullptr, nullptr},
};

TEST(UrlTest, DocumentedReadings) {
    for (const auto& c : CASES) {
        SCOPED_TRACE(c.input);
        std::optional<url::Url> base;
        if (c.base) {
            base = url::parse(c.base);
            ASSERT_TRUE(base);
        }
        auto u = url::parse(c.input, base ? &*base : nullptr);
        if (c.href == nullptr) {
            EXPECT_FALSE(u) << u->href();
            continue;
        }
        ASSERT_TRUE(u);
        EXPECT_EQ(u->href(), c.href);
        EXPECT_EQ(u->hostname(), c.hostname);
        EXPECT_EQ(u->origin(), c.origin);
        // The serialisation is a fixed point: reading it again gives the same URL.
        auto again = url::parse(u->href());
        ASSERT_TRUE(again);
        EXPECT_EQ(again->href(), u->href());
    }
}

TEST(UrlTest, ComponentsAndHostForms) {
    auto u = url::parse("https://us%3Ar:pa@[2001:DB8::1]:8443/p?q#h");
    ASSERT_TRUE(u);
    EXPECT_EQ(u->scheme(), "https");
    EXPECT_EQ(u->username(), "us%3Ar");
    EXPECT_EQ(u->password(), "pa");
    EXPECT_EQ(u->host_type(), url::HostType::Ipv6);
    EXPECT_EQ(u->host(), "[2001:db8::1]:8443");
    EXPECT_EQ(u->port(), 8443);
    EXPECT_EQ(u->pathname(), "/p");
    EXPECT_EQ(u->search(), "?q");
    EXPECT_EQ(u->hash(), "#h");
    EXPECT_EQ((*u->ipv6())[0], 0x2001);
    EXPECT_FALSE(u->ipv4());

    auto v4 = url::parse("https://10.0.0.1/");
    ASSERT_TRUE(v4);
    EXPECT_EQ(v4->ipv4(), 0x0A000001u);
    EXPECT_EQ(v4->port(), std::nullopt);
    EXPECT_EQ(v4->port_or_default(), 443);

    auto empty = url::parse("https://h/?#");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->query(), std::optional<std::string_view>(""));
    EXPECT_EQ(empty->search(), "");
    EXPECT_EQ(empty->hash(), "");

    auto opaque = url::parse("mailto:a@b");
    ASSERT_TRUE(opaque);
    EXPECT_TRUE(opaque->has_opaque_path());
    EXPECT_FALSE(opaque->has_host());
    EXPECT_FALSE(opaque->has_tuple_origin());

    EXPECT_EQ(url::parse_host("EXAMPLE.com")->text, "example.com");
    EXPECT_EQ(url::parse_host("0x7f.1")->type, url::HostType::Ipv4);
    EXPECT_EQ(url::parse_host("[::1]")->text, "[::1]");
    EXPECT_FALSE(url::parse_host(""));
    EXPECT_EQ(url::domain_to_ascii("M\xC3\xBCnich.DE"), "xn--mnich-kva.de");
    EXPECT_FALSE(url::domain_to_ascii("a<b"));
}

// Every member of a parsed URL, or "failure", as one line to compare.
std::string reading(const std::optional<url::Url>& u) {
    if (!u) return "failure";
    std::string r = u->href() + " | " + std::string(u->scheme()) + " | " + std::string(u->username()) + " | " +
                    std::string(u->password()) + " | " + std::to_string(static_cast<int>(u->host_type())) + " | " +
                    std::string(u->hostname()) + " | " + u->host() + " | " +
                    (u->port() ? std::to_string(*u->port()) : "-") + " | " + std::string(u->pathname()) + " | " +
                    (u->query() ? "?" + std::string(*u->query()) : "-") + " | " +
                    (u->fragment() ? "#" + std::string(*u->fragment()) : "-") + " | " + u->origin() + " | " +
                    u->search() + u->hash();
    if (u->is_special()) r += " special";
    if (u->has_opaque_path()) r += " opaque";
    return r;
}

// `parse` reads the common absolute URLs on a direct road and leaves the rest to
// the state machine; both must read every text alike. The grid crosses schemes,
// authorities and paths at the edges of the direct road's form (case, ports,
// Punycode and numeric hosts, user information, slashes, dot segments, encode-set
// bytes, tabs and non-ASCII bytes), also under a base.
TEST(UrlTest, DirectRoadReadsLikeTheStateMachine) {
    const char* schemes[] = {"https://", "HTTP://",    "wSs://",    "ws://",    "ftp://", "file://",
                             "http:/",   "https:\\\\", "https:///", "httpx://", "sc://",  "https:"};
    const char* authorities[] = {"example.com", "Example.COM", "a_b-c.d.", "a..b",
                                 ".",           "h:443",       "h:80",     "h:0",
                                 "h:0443",      "h:",          "h:65535",  "h:65536",
                                 "h:8x",        "u@h",         "u:p@h",    "xn--mnchen-3ya.de",
                                 "a.XN--a.com", "xn--a.com",   "1.2.3.4",  "0x7f.1",
                                 "foo.0x",      "h.09",        "a.b.1e",   "[::1]",
                                 "h%41",        "h\\x",        "",         "m\xC3\xBCnchen.de",
                                 "h\tx"};
    const char* paths[] = {"",
                           "/",
                           "/a/b",
                           "/a/b/",
                           "//a",
                           "/a/./b/../c",
                           "/..",
                           "/../..",
                           "/.",
                           "/a/..",
                           "/a/%2e%2E/b/%2E",
                           "/a/.%2e",
                           "/a\\b",
                           "/ \"<>`{}^|",
                           "/%7E\x01\x7f",
                           "/caf\xC3\xA9",
                           "/\xFF",
                           "/a\nb",
                           "?",
                           "?q=1&r='\"<> #f",
                           "#",
                           "#f `<>\"",
                           "/p?q#f#g",
                           "/p?#",
                           "?a#b?c"};
    const char* bases[] = {nullptr, "https://base.example/x/y?q#f", "file:///c:/d"};
    std::size_t parsed = 0;
    for (const char* base_text : bases) {
        std::optional<url::Url> base;
        if (base_text != nullptr) base = url::parse_by_state_machine(base_text);
        for (const char* s : schemes)
            for (const char* a : authorities)
                for (const char* p : paths) {
                    const std::string input = std::string(s) + a + p;
                    SCOPED_TRACE(input);
                    const auto fast = url::parse(input, base ? &*base : nullptr);
                    const auto slow = url::parse_by_state_machine(input, base ? &*base : nullptr);
                    ASSERT_EQ(reading(fast), reading(slow));
                    if (fast) ++parsed;
                }
    }
    EXPECT_GT(parsed, 1000u);
    // Relative references against bases read on either road.
    for (const char* b : {"https://Host.example:8443/a/b/c?q#f", "https://u:p@h/a/b?q"}) {
        const auto base = url::parse(b);
        ASSERT_TRUE(base);
        for (const char* rel : {"../d", "?n", "#g", "//other/x", "/abs", "", "x/./y"})
            EXPECT_EQ(reading(url::parse(rel, &*base)), reading(url::parse_by_state_machine(rel, &*base))) << rel;
    }
}

// Runs the JavaScript URL class over one corpus file and compares every member
// that the probe prints.
std::vector<nlohmann::json> node_readings(const std::string& corpus, const char* base) {
    std::string cmd = "node " + std::string(QARN_TEST_DATA_DIR) + "/url/node_url.js";
    if (base) cmd += std::string(" '") + base + "'";
    cmd += " < " + corpus + " 2>/dev/null";
    std::vector<nlohmann::json> out;
    FILE* pipe = popen(cmd.c_str(), "r");
    if (pipe == nullptr) return out;
    std::string line;
    char buf[4096];
    while (fgets(buf, sizeof buf, pipe) != nullptr) {
        line += buf;
        if (!line.empty() && line.back() == '\n') {
            out.push_back(nlohmann::json::parse(line));
            line.clear();
        }
    }
    pclose(pipe);
    return out;
}

nlohmann::json our_reading(const std::string& input, const url::Url* base) {
    auto u = url::parse(input, base);
    if (!u) return {{"failure", true}};
    return {{"href", u->href()},         {"origin", u->origin()},
            {"protocol", u->protocol()}, {"username", u->username()},
            {"password", u->password()}, {"host", u->host()},
            {"hostname", u->hostname()}, {"port", u->port() ? std::to_string(*u->port()) : ""},
            {"pathname", u->pathname()}, {"search", u->search()},
            {"hash", u->hash()}};
}

TEST(UrlTest, AgreesWithJavaScriptUrlOnCorpus) {
    if (std::system("node --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "node is not installed";
    // Where ICU's UTS #46 (the web view's) and the IDNA tables bundled with Node's
    // URL class disagree, the parser follows ICU; these are the known cases, and
    // ours fail them as the web view does.
    const std::set<std::string> icu_readings = {
        "https://\xD9\xA1\xD9\xA2\xD9\xA3.com/",  // a label of Arabic-Indic digits beside an LTR label: Bidi rule 1
        "https://xn--ab-.com/",                   // an ACE label that decodes to ASCII only
    };
    // Node 20's URL class predates two later changes of the standard, which the
    // parser follows: "^" is in the path percent-encode set, and the space right
    // before the query or fragment of an opaque path is written as %20 (so the
    // path never ends in a bare space). These are the inputs concerned, with the
    // href and pathname the parser gives; every other member agrees with Node.
    const std::map<std::string, std::pair<std::string, std::string>> newer_standard = {
        {"https://example.com/a\"b<c>d`e{f}g|h^i",
         {"https://example.com/a%22b%3Cc%3Ed%60e%7Bf%7Dg|h%5Ei", "/a%22b%3Cc%3Ed%60e%7Bf%7Dg|h%5Ei"}},
        {"https://example.com/^/a^b?c^d#e^f", {"https://example.com/%5E/a%5Eb?c^d#e^f", "/%5E/a%5Eb"}},
        {"sc:a ?b", {"sc:a%20?b", "a%20"}},
        {"sc:a  #f", {"sc:a %20#f", "a %20"}},
        {"sc:a ?b#c", {"sc:a%20?b#c", "a%20"}},
        {"data:text/plain,x ?y", {"data:text/plain,x%20?y", "text/plain,x%20"}},
        {"javascript:void(0) #top", {"javascript:void(0)%20#top", "void(0)%20"}},
    };
    struct Run {
        const char* file;
        const char* base;
    };
    const Run runs[] = {{"corpus.jsonl", nullptr},
                        {"relative.jsonl", "https://user:pass@example.org:8443/a/b/c?q#f"},
                        {"relative.jsonl", "file:///C:/dir/file"},
                        {"relative.jsonl", "sc://h/a/b"}};
    for (const auto& run : runs) {
        const std::string path = std::string(QARN_TEST_DATA_DIR) + "/url/" + run.file;
        std::ifstream in(path);
        std::vector<std::string> inputs;
        for (std::string line; std::getline(in, line);)
            inputs.push_back(nlohmann::json::parse(line).get<std::string>());
        ASSERT_FALSE(inputs.empty());
        auto theirs = node_readings(path, run.base);
        ASSERT_EQ(theirs.size(), inputs.size());
        std::optional<url::Url> base;
        if (run.base) base = url::parse(run.base);
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            SCOPED_TRACE(inputs[i]);
            auto ours = our_reading(inputs[i], base ? &*base : nullptr);
            if (icu_readings.count(inputs[i])) {
                EXPECT_EQ(ours, nlohmann::json({{"failure", true}}));
                continue;
            }
            nlohmann::json expected = theirs[i];
            if (auto it = newer_standard.find(inputs[i]); it != newer_standard.end() && run.base == nullptr) {
                EXPECT_NE(expected["href"], it->second.first) << "Node now agrees; drop the exception";
                expected["href"] = it->second.first;
                expected["pathname"] = it->second.second;
            }
            EXPECT_EQ(ours, expected);
        }
    }
}

}  // namespace
