// The page bridge's wire format, the dApp error records and the host scripts.
#include "commands/dapp_wire.hpp"
#include "security/dapp/error.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

using namespace qarn_wallet_lib::commands::dapp_wire;
using qarn_wallet_lib::security::dapp::error::dapp_error_json;
using qarn_wallet_lib::security::dapp::error::DappError;
namespace phishing = qarn_wallet_lib::security::phishing;
namespace url = qarn_wallet_lib::net::url;

namespace {

const std::string TOKEN = "00112233445566778899aabbccddeeff";

std::string nested_params(int levels) {  // the message object is level 1
    std::string open(static_cast<std::size_t>(levels - 1), '[');
    std::string close(static_cast<std::size_t>(levels - 1), ']');
    return R"({"kind":"rpc","token":")" + TOKEN + R"(","id":1,"method":"m","params":)" + open + close + "}";
}

std::string reason_of(std::string_view message) {
    ParseResult r = parse_inbound(message);
    EXPECT_FALSE(r.inbound) << message;
    return r.reason;
}

void expect_prefix(const std::string& text, std::string_view prefix) {
    EXPECT_EQ(text.substr(0, prefix.size()), prefix) << text;
}

std::string validate_reason(std::string_view message, std::string_view origin = "https://app.example") {
    ParseResult r = parse_inbound(message);
    EXPECT_TRUE(r.inbound) << r.reason;
    if (!r.inbound) return "unparsed";
    ValidateResult v = validate_inbound(*r.inbound, origin);
    return v.value ? std::string() : v.reason;
}

}  // namespace

TEST(DappWire, TokenPreludeOutcomes) {
    struct Case {
        std::string message;
        int outcome;  // 0 valid, 1 absent, 2 malformed, 3 read error
    };
    const std::string upper = "00112233445566778899AABBCCDDEEFF";
    const Case cases[] = {
        {R"({"kind":"rpc","token":")" + TOKEN + R"(","params":{"token":5}})", 0},
        {R"({"kind":"rpc","tok\u0065n":")" + TOKEN + R"("})", 0},
        {R"({"kind":"hello"})", 1},
        {R"({"token":null})", 1},
        {R"({"token":")" + upper + R"("})", 2},
        {R"({"token":")" + TOKEN.substr(1) + R"("})", 2},
        {R"({"token":")" + TOKEN + R"(0"})", 2},
        {R"({"token":12})", 2},
        {R"({"token":{"a":1}})", 2},
        {R"({"token":null,"token":null})", 3},
        {R"({"kind":"rpc"} x)", 3},
        {R"({"kind":"rpc",})", 3},
        {R"({"a":[1,]})", 3},
        {R"({"a":01})", 3},
        {R"({"a":"\x"})", 3},
        {"[1]", 3},
        {nested_params(127), 0},
        {nested_params(128), 3},
    };
    for (const Case& c : cases) {
        TokenPrelude p = read_token_prelude(c.message);
        EXPECT_EQ(static_cast<int>(p.index()), c.outcome) << c.message;
        if (c.outcome == 0) {
            EXPECT_EQ(std::get<PreludeValid>(p).token, TOKEN);
        }
    }
}

TEST(DappWire, FullReadingKindsAndErrors) {
    EXPECT_TRUE(std::holds_alternative<InboundHello>(*parse_inbound(R"({"kind":"hello"})").inbound));
    EXPECT_EQ(reason_of(R"({"kind":"hello","token":null})"),
              "unknown field `token`, there are no fields at line 1 column 30");
    EXPECT_EQ(reason_of(R"({"token":"x"})"), "missing field `kind` at line 1 column 14");
    expect_prefix(reason_of(R"({"kind":"ping"})"),
                  "unknown variant `ping`, expected one of `hello`, `rpc`, `meta`, `open_external`");
    expect_prefix(reason_of(R"({"kind":"open_external","url":"https://a.example/","url":"x"})"),
                  "duplicate field `url` at line 1");
    expect_prefix(reason_of(R"({"kind":"rpc","id":1,"method":"m"})"), "missing field `params` at");
    expect_prefix(reason_of(R"({"kind":"meta","title":"t","icon":"","x":1})"),
                  "unknown field `x`, expected one of `token`, `title`, `icon` at");
    EXPECT_EQ(reason_of("{\n  \"kind\": \"rpc\",\n  \"id\": 1,, }"), "key must be a string at line 3 column 11");
    expect_prefix(reason_of(nested_params(128)), "recursion limit exceeded at");
    EXPECT_TRUE(parse_inbound(nested_params(127)).inbound);
    for (const char* id : {"-1", "1.5", "1e3", "\"1\"", "18446744073709551616"})
        EXPECT_FALSE(
            parse_inbound(std::string(R"({"kind":"rpc","id":)") + id + R"(,"method":"m","params":[]})").inbound)
            << id;
    // The reason reaches the page cut to 120 scalar values, no ellipsis.
    const std::string long_name(200, 'z');
    const std::string cut = reason_of(R"({"kind":"hello",")" + long_name + R"(":1})");
    EXPECT_EQ(cut.size(), 120u);
    expect_prefix(cut, "unknown field `zz");
    // A lone surrogate escape never becomes broken UTF-8.
    EXPECT_FALSE(parse_inbound(R"({"kind":"meta","title":"\ud800","icon":""})").inbound);
}

TEST(DappWire, StringsReadAlikeWhereverTheirSpecialBytesFall) {
    // Plain runs are read eight bytes at a time: an escape, a quote, a control
    // character or a non-ASCII byte at any offset of a word must still be seen.
    const auto title_of = [](const std::string& raw) -> std::optional<std::string> {
        ParseResult r = parse_inbound(R"({"kind":"meta","title":")" + raw + R"(","icon":""})");
        if (!r.inbound) return std::nullopt;
        return std::get<InboundMeta>(*r.inbound).title;
    };
    for (std::size_t at = 0; at < 20; ++at) {
        const std::string pad(at, 'a');
        const std::string tail(19 - at, 'b');
        EXPECT_EQ(title_of(pad + "\\\"" + tail), pad + "\"" + tail) << at;
        EXPECT_EQ(title_of(pad + "\\u00e9" + tail), pad + "\u00e9" + tail) << at;
        EXPECT_EQ(title_of(pad + "\u00e9" + tail), pad + "\u00e9" + tail) << at;
        EXPECT_EQ(title_of(pad + "\x7f" + tail), pad + "\x7f" + tail) << at;
        EXPECT_FALSE(title_of(pad + "\x1f" + tail)) << at;
        EXPECT_FALSE(title_of(pad + "\xff" + tail)) << at;
        EXPECT_FALSE(title_of(pad + "\"" + tail)) << at;
    }
}

TEST(DappWire, RpcKeepsParamsTextAndValidates) {
    const std::string params = R"({"b":[1,{"c":123456789012345678901234567890}],"a":1.50})";
    ParseResult r = parse_inbound(R"({"kind":"rpc","token":")" + TOKEN +
                                  R"(","id":9007199254740992,"method":"eth_call","params":)" + params + "}");
    ASSERT_TRUE(r.inbound) << r.reason;
    EXPECT_EQ(inbound_token(*r.inbound), TOKEN);
    ValidateResult v = validate_inbound(*r.inbound, "https://app.example");
    ASSERT_TRUE(v.value) << v.reason;
    const auto& req = std::get<RpcRequest>(*v.value);
    EXPECT_EQ(req.id, 9007199254740992u);
    EXPECT_EQ(req.params_json, params);

    auto rpc = [](std::string id, std::string method, std::string p) {
        return R"({"kind":"rpc","id":)" + id + R"(,"method":")" + method + R"(","params":)" + p + "}";
    };
    const std::string method_text = "rpc method must match ^[A-Za-z0-9_]{1,64}$";
    const std::string params_text = "rpc params must be an array or an object";
    EXPECT_EQ(validate_reason(rpc("9007199254740993", "m", "[]")), "rpc id above 2^53");
    EXPECT_EQ(validate_reason(rpc("1", "eth-call", "[]")), method_text);
    EXPECT_EQ(validate_reason(rpc("1", "", "[]")), method_text);
    EXPECT_EQ(validate_reason(rpc("1", std::string(65, 'a'), "[]")), method_text);
    EXPECT_EQ(validate_reason(rpc("1", std::string(64, 'a'), "{}")), "");
    for (const char* p : {"null", "\"x\"", "5"}) EXPECT_EQ(validate_reason(rpc("1", "m", p)), params_text) << p;
}

TEST(DappWire, MetaTitleAndIconRules) {
    EXPECT_EQ(clean_title("\u200B \u200B  "), "");
    EXPECT_EQ(clean_title(std::string(300, 'a')), std::string(256, 'a'));
    EXPECT_EQ(clean_title("a\u202Eb"), "ab");
    EXPECT_EQ(clean_title("  My\tDapp \u00A0"), "MyDapp");

    const std::string origin = "https://app.example";
    const std::string png = "data:image/png;base64,iVBORw0KGgo=";
    struct Case {
        std::string icon;
        std::string expected;
    };
    const Case cases[] = {
        {png, png},
        {"data:image/PNG;base64,iVBORw0KGgo=", ""},
        {"data:image/png", ""},
        {"data:image/bmp;base64,Qk0=", ""},
        {"data:image/png;base64," + std::string(32'769 - 22, 'A'), ""},
        {"data:image/png;base64," + std::string(32'768 - 22, 'A'),
         "data:image/png;base64," + std::string(32'768 - 22, 'A')},
        {"https://app.example/favicon.ico", "https://app.example/favicon.ico"},
        {"https://APP.example:443/i.png", "https://app.example/i.png"},
        {"https://other.example/i.png", ""},
        {"http://app.example/i.png", ""},
        {"/favicon.ico", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(accept_icon(c.icon, origin), c.expected) << c.icon.substr(0, 40);
}

TEST(DappWire, OpenExternalAndOrigins) {
    auto link = [](std::string u) { return R"({"kind":"open_external","url":")" + u + R"("})"; };
    const std::string needs = "open_external needs an https URL with a host and no credentials";
    EXPECT_EQ(validate_reason(link("https://user@x.example/")), needs);
    EXPECT_EQ(validate_reason(link("http://x.example/")), needs);
    EXPECT_EQ(validate_reason(link("mailto:a@x.example")), needs);
    EXPECT_EQ(validate_reason(link("/relative")), "relative URL without a base");
    EXPECT_EQ(validate_reason(link("https://x.example/a")), "");

    EXPECT_EQ(https_origin(*url::parse("https://[2001:db8::1]:8443/x")), "https://[2001:db8::1]:8443");
    EXPECT_EQ(https_origin(*url::parse("https://A.example:443/")), "https://a.example");
    EXPECT_FALSE(https_origin(*url::parse("https://u:p@a.example/")));
    EXPECT_FALSE(https_origin(*url::parse("about:blank")));
    EXPECT_EQ(display_url(*url::parse("https://u:p%40w@a.example/p?q#f")), "https://a.example/p?q#f");
}

TEST(DappError, RecordsAndTextForms) {
    for (const DappError& e :
         {DappError::not_a_dapp_webview(), DappError::not_committed(), DappError::stale_document(),
          DappError::rate_limited(), DappError::scheme_not_allowed(), DappError::phishing_unavailable()}) {
        const auto j = dapp_error_json(e);
        EXPECT_EQ(j.size(), 1u);
        EXPECT_EQ(j["kind"], e.kind_name());
    }
    EXPECT_EQ(dapp_error_json(DappError::payload_too_large(1048577, 1048576)).dump(),
              R"({"kind":"payload_too_large","size":1048577,"max":1048576})");
    EXPECT_EQ(DappError::payload_too_large(1048577, 1048576).text_form(),
              "payload too large: 1048577 bytes (max 1048576)");
    EXPECT_EQ(dapp_error_json(DappError::stale_generation(7, 6)).dump(),
              R"({"kind":"stale_generation","current":7,"given":6})");
    EXPECT_EQ(DappError::stale_generation(7, 6).text_form(), "the page changed: generation 7, not 6");
    EXPECT_EQ(dapp_error_json(DappError::not_found("main")).dump(), R"({"kind":"not_found","label":"main"})");

    const auto hit =
        phishing::make_hit("rnetamask.io", phishing::MatchKind::Fuzzy, "metamask.io", phishing::ListSource::Metamask);
    const DappError blocked = DappError::phishing_blocked(hit);
    EXPECT_EQ(
        dapp_error_json(blocked).dump(),
        R"({"kind":"phishing_blocked","host":"rnetamask.io","hit":"fuzzy","matched":"metamask.io","source":"metamask"})");
    EXPECT_EQ(blocked.text_form(), "blocked by the phishing list: rnetamask.io");
    EXPECT_EQ(blocked.debug_form(),
              R"(PhishingBlocked { host: "rnetamask.io", hit: Fuzzy, matched: "metamask.io", list: Metamask })");
}

// Every kind's record, text form and debug form, byte for byte.
TEST(DappError, EveryKindInItsThreeForms) {
    struct Case {
        DappError error;
        std::string record, text, debug;
    };
    const auto hit =
        phishing::make_hit("a.example", phishing::MatchKind::Path, "a.example/x", phishing::ListSource::Qarn);
    const Case cases[] = {
        {DappError::invalid_url("no host"), R"({"kind":"invalid_url","reason":"no host"})", "invalid url: no host",
         R"(InvalidUrl { reason: "no host" })"},
        {DappError::scheme_not_allowed(), R"({"kind":"scheme_not_allowed"})",
         "scheme not allowed: only https is permitted", "SchemeNotAllowed"},
        {DappError::invalid_label("x"), R"({"kind":"invalid_label","label":"x"})", "invalid dApp webview label: x",
         R"(InvalidLabel { label: "x" })"},
        {DappError::already_open("d"), R"({"kind":"already_open","label":"d"})", "dApp label already used: d",
         R"(AlreadyOpen { label: "d" })"},
        {DappError::not_found("main"), R"({"kind":"not_found","label":"main"})", "webview not found: main",
         R"(NotFound { label: "main" })"},
        {DappError::payload_too_large(5, 4), R"({"kind":"payload_too_large","size":5,"max":4})",
         "payload too large: 5 bytes (max 4)", "PayloadTooLarge { size: 5, max: 4 }"},
        {DappError::framework("gone"), R"({"kind":"framework","message":"gone"})", "framework: gone",
         R"(Framework { message: "gone" })"},
        {DappError::not_a_dapp_webview(), R"({"kind":"not_a_dapp_webview"})", "not a dApp webview", "NotADappWebview"},
        {DappError::invalid_message("bad"), R"({"kind":"invalid_message","reason":"bad"})", "invalid message: bad",
         R"(InvalidMessage { reason: "bad" })"},
        {DappError::not_committed(), R"({"kind":"not_committed"})", "the page has no committed document",
         "NotCommitted"},
        {DappError::stale_document(), R"({"kind":"stale_document"})", "the message is not from the current document",
         "StaleDocument"},
        {DappError::rate_limited(), R"({"kind":"rate_limited"})", "too many messages from this page", "RateLimited"},
        {DappError::stale_generation(7, 6), R"({"kind":"stale_generation","current":7,"given":6})",
         "the page changed: generation 7, not 6", "StaleGeneration { current: 7, given: 6 }"},
        {DappError::phishing_blocked(hit),
         R"({"kind":"phishing_blocked","host":"a.example","hit":"path","matched":"a.example/x","source":"qarn"})",
         "blocked by the phishing list: a.example",
         R"(PhishingBlocked { host: "a.example", hit: Path, matched: "a.example/x", list: Qarn })"},
        {DappError::phishing_unavailable(), R"({"kind":"phishing_unavailable"})",
         "phishing protection is not available", "PhishingUnavailable"},
        {DappError{}, R"({"kind":"framework","message":""})", "framework: ", R"(Framework { message: "" })"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(dapp_error_json(c.error).dump(), c.record);
        EXPECT_EQ(c.error.text_form(), c.text);
        EXPECT_EQ(c.error.debug_form(), c.debug);
    }
}

TEST(DappError, DebugFormEscapesPageText) {
    EXPECT_EQ(DappError::rate_limited().debug_form(), "RateLimited");
    EXPECT_EQ(DappError::invalid_message("refused before parsing").debug_form(),
              R"(InvalidMessage { reason: "refused before parsing" })");
    // A field name from the page cannot start a log line or reorder the text.
    EXPECT_EQ(DappError::invalid_message("a\n[dapp] x\"\x1b\u202E\u2028\\").debug_form(),
              R"(InvalidMessage { reason: "a\n[dapp] x\"\u{1b}\u{202e}\u{2028}\\" })");
}

TEST(DappWire, ScriptEscaping) {
    EXPECT_EQ(js_string_escape("\\'"), "\\\\\\'");
    EXPECT_EQ(js_string_escape(std::string("a\0b\r\n\u2028\u2029\"\t", 13)), "a\\u0000b\\r\\n\\u2028\\u2029\"\t");
    // Concatenation, not placeholder replacement: "{}" inside a text stays as it is.
    const std::string s = host_message_script("https://a.example", TOKEN, "{}");
    EXPECT_EQ(s,
              "if(window.location.origin==='https://a.example'&&typeof window.__qarnOnHostMessage==='function'){"
              "window.__qarnOnHostMessage('" +
                  TOKEN + "','{}')}");
    EXPECT_EQ(origin_guarded_script("https://a.example", TOKEN),
              "(function(){if(window.location.origin==='https://a.example'&&typeof window.__qarnDocToken==='function'){"
              "window.__qarnDocToken('" +
                  TOKEN + "');}})()");
}

TEST(DappWire, ScriptTextsReachThePageUnchanged) {
    // Run the host-message script in Node with a stand-in window whose origin is
    // the tricky text itself; the page function must receive both texts as sent.
    if (std::system("node --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "node is not available";
    const std::string origin = "https://a.example'\\\n\u2028\u2029{}";
    const std::string message = "{\"m\":\"it's \\\\' \r\n\u2028 \u2029 {} \\\"\"}";
    auto hex = [](std::string_view s) {
        std::string h;
        for (unsigned char c : s) h += "0123456789abcdef"[c >> 4], h += "0123456789abcdef"[c & 15];
        return h;
    };
    const auto dir = std::filesystem::temp_directory_path() / ("dapp_wire_js_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto js = dir / "page.js";
    std::ofstream(js) << "const window={location:{origin:Buffer.from('" << hex(origin)
                      << "','hex').toString()},__qarnOnHostMessage(t,m){process.stdout.write(Buffer.from(t+'\\u0000'+m)"
                         ".toString('hex'))},"
                      << "__qarnDocToken(t){process.stdout.write('|'+Buffer.from(t).toString('hex'))}};\n"
                      << host_message_script(origin, TOKEN, message) << ";\n"
                      << origin_guarded_script(origin, TOKEN) << ";\n";
    const std::string cmd = "node " + js.string();
    FILE* p = ::popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
    std::filesystem::remove_all(dir);
    EXPECT_EQ(out, hex(TOKEN + std::string(1, '\0') + message) + "|" + hex(TOKEN));
}
