#include "commands/dapp_wire.hpp"

#include "security/dapp/error.hpp"
#include "util/unicode_text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <span>
#include <vector>

namespace qarn_wallet_lib::commands::dapp_wire {
namespace {

constexpr std::uint64_t MAX_RPC_ID = std::uint64_t{1} << 53;
constexpr std::size_t TITLE_CHARS = 256;
constexpr std::size_t DATA_ICON_MAX = 32'768;
constexpr std::size_t URL_ICON_MAX = 2'048;

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

/// A byte that stands for itself inside a JSON string.
constexpr bool is_plain_ascii(unsigned char b) { return b >= 0x20 && b < 0x80 && b != '"' && b != '\\'; }

/// The end of the run of plain ASCII bytes that starts at `i`, eight bytes at a
/// time: a word passes when none of its bytes is a control character, a quote, a
/// backslash or above 0x7F.
std::size_t plain_ascii_run_end(std::string_view s, std::size_t i) noexcept {
    constexpr std::uint64_t ONES = 0x0101010101010101ull;
    constexpr std::uint64_t HIGHS = 0x8080808080808080ull;
    auto has_zero_byte = [](std::uint64_t v) { return (v - ONES) & ~v & HIGHS; };
    while (i + 8 <= s.size()) {
        std::uint64_t w = 0;
        std::memcpy(&w, s.data() + i, 8);
        const std::uint64_t special = (w & HIGHS) | ((w - 0x20 * ONES) & ~w & HIGHS) | has_zero_byte(w ^ ('"' * ONES)) |
                                      has_zero_byte(w ^ ('\\' * ONES));
        if (special != 0) break;
        i += 8;
    }
    while (i < s.size() && is_plain_ascii(static_cast<unsigned char>(s[i]))) ++i;
    return i;
}

/// Text cut to its first `n` Unicode scalar values (UTF-8 lead bytes).
std::string cut_chars(std::string_view s, std::size_t n) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
        if (chars == n) return std::string(s.substr(0, i));
        ++chars;
    }
    return std::string(s);
}

// ---------------------------------------------------------------------------
// The strict reader. It works on byte offsets into the message; the first error
// is kept with its offset, and every later call fails at once.

class Reader {
public:
    explicit Reader(std::string_view s) : m_s(s) {}

    [[nodiscard]] bool failed() const { return m_error.has_value(); }
    [[nodiscard]] std::size_t pos() const { return m_pos; }
    [[nodiscard]] std::string_view text() const { return m_s; }

    bool fail(std::string message) { return fail_at(std::move(message), m_pos); }
    bool fail_at(std::string message, std::size_t at) {
        if (!m_error) m_error = Error{std::move(message), at};
        return false;
    }

    /// The error text with its line and column.
    [[nodiscard]] std::string error_text() const {
        if (!m_error) return {};
        std::size_t line = 1;
        std::size_t line_start = 0;
        for (std::size_t i = 0; i < m_error->at && i < m_s.size(); ++i) {
            if (m_s[i] == '\n') {
                ++line;
                line_start = i + 1;
            }
        }
        return fmt::format("{} at line {} column {}", m_error->message, line, m_error->at - line_start + 1);
    }

    void ws() {
        while (m_pos < m_s.size() &&
               (m_s[m_pos] == ' ' || m_s[m_pos] == '\t' || m_s[m_pos] == '\n' || m_s[m_pos] == '\r'))
            ++m_pos;
    }
    [[nodiscard]] bool at_end() const { return m_pos >= m_s.size(); }
    [[nodiscard]] char peek() const { return at_end() ? '\0' : m_s[m_pos]; }

    bool enter() {
        if (m_remaining <= 1) return fail("recursion limit exceeded");
        --m_remaining;
        return true;
    }
    void leave() { ++m_remaining; }

    /// Reads a string at '"' into `out` (decoded), or only checks it when `out` is null.
    bool read_string(std::string* out) {
        ++m_pos;  // the opening quote
        while (true) {
            // A run of plain ASCII (no quote, backslash or control character) at
            // once: large params are mostly that.
            const std::size_t run = m_pos;
            m_pos = plain_ascii_run_end(m_s, m_pos);
            if (out && m_pos > run) out->append(m_s.data() + run, m_pos - run);
            if (at_end()) return fail("EOF while parsing a string");
            const auto c = static_cast<unsigned char>(m_s[m_pos]);
            if (c == '"') {
                ++m_pos;
                return true;
            }
            if (c == '\\') {
                ++m_pos;
                if (at_end()) return fail("EOF while parsing a string");
                const char e = m_s[m_pos++];
                char simple = 0;
                switch (e) {
                    case '"': simple = '"'; break;
                    case '\\': simple = '\\'; break;
                    case '/': simple = '/'; break;
                    case 'b': simple = '\b'; break;
                    case 'f': simple = '\f'; break;
                    case 'n': simple = '\n'; break;
                    case 'r': simple = '\r'; break;
                    case 't': simple = '\t'; break;
                    case 'u': {
                        char32_t cp = 0;
                        if (!hex4(cp)) return false;
                        if (cp >= 0xD800 && cp <= 0xDBFF) {
                            char32_t low = 0;
                            if (m_pos + 1 >= m_s.size() || m_s[m_pos] != '\\' || m_s[m_pos + 1] != 'u')
                                return fail("lone leading surrogate in hex escape");
                            m_pos += 2;
                            if (!hex4(low)) return false;
                            if (low < 0xDC00 || low > 0xDFFF) return fail("lone leading surrogate in hex escape");
                            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                            return fail("lone trailing surrogate in hex escape");
                        }
                        if (out) util::append_utf8(*out, cp);
                        continue;
                    }
                    default: return fail_at("invalid escape", m_pos - 1);
                }
                if (out) out->push_back(simple);
                continue;
            }
            if (c < 0x20) return fail("control character (\\u0000-\\u001F) found while parsing a string");
            if (c < 0x80) {
                if (out) out->push_back(static_cast<char>(c));
                ++m_pos;
                continue;
            }
            const std::size_t start = m_pos;
            const char32_t cp = util::next_utf8_scalar(m_s, m_pos);
            if (cp == 0xFFFD && m_s.substr(start, 3) != "\xEF\xBF\xBD")
                return fail_at("invalid unicode code point", start);
            if (out) out->append(m_s.substr(start, m_pos - start));
        }
    }

    /// Checks and skips one value (white space before it is skipped here).
    bool skip_value() {
        ws();
        if (at_end()) return fail("EOF while parsing a value");
        const char c = peek();
        switch (c) {
            case '"': return read_string(nullptr);
            case '{': return skip_object();
            case '[': return skip_array();
            case 't': return literal("true");
            case 'f': return literal("false");
            case 'n': return literal("null");
            default:
                if (c == '-' || (c >= '0' && c <= '9')) return skip_number();
                return fail("expected value");
        }
    }

    /// Reads an object's members, calling `member(name, value_start)` at each value
    /// (with white space before the value skipped); `member` must consume the value.
    /// The object itself counts one nesting level.
    template <class F>
    bool read_object(F&& member) {
        if (!enter()) return false;
        ++m_pos;  // '{'
        ws();
        if (peek() == '}') {
            ++m_pos;
            leave();
            return true;
        }
        while (true) {
            ws();
            if (at_end()) return fail("EOF while parsing an object");
            if (peek() != '"') return fail(peek() == '}' ? "trailing comma" : "key must be a string");
            std::string name;
            if (!read_string(&name)) return false;
            ws();
            if (at_end()) return fail("EOF while parsing an object");
            if (peek() != ':') return fail("expected `:`");
            ++m_pos;
            ws();
            if (!member(name, m_pos)) return false;
            ws();
            if (at_end()) return fail("EOF while parsing an object");
            if (peek() == ',') {
                ++m_pos;
                continue;
            }
            if (peek() == '}') {
                ++m_pos;
                leave();
                return true;
            }
            return fail("expected `,` or `}`");
        }
    }

private:
    struct Error {
        std::string message;
        std::size_t at;
    };

    bool hex4(char32_t& cp) {
        if (m_pos + 4 > m_s.size()) {
            m_pos = m_s.size();
            return fail("EOF while parsing a string");
        }
        cp = 0;
        for (int k = 0; k < 4; ++k) {
            const char h = m_s[m_pos];
            int v = -1;
            if (h >= '0' && h <= '9')
                v = h - '0';
            else if (h >= 'a' && h <= 'f')
                v = h - 'a' + 10;
            else if (h >= 'A' && h <= 'F')
                v = h - 'A' + 10;
            if (v < 0) return fail("invalid escape");
            cp = (cp << 4) | static_cast<char32_t>(v);
            ++m_pos;
        }
        return true;
    }

    bool literal(std::string_view word) {
        for (const char w : word) {
            if (at_end()) return fail("EOF while parsing a value");
            if (m_s[m_pos] != w) return fail("expected ident");
            ++m_pos;
        }
        return true;
    }

    bool digits() {
        if (at_end() || m_s[m_pos] < '0' || m_s[m_pos] > '9') return fail("invalid number");
        while (!at_end() && m_s[m_pos] >= '0' && m_s[m_pos] <= '9') ++m_pos;
        return true;
    }

    bool skip_number() {
        if (peek() == '-') ++m_pos;
        if (peek() == '0') {
            ++m_pos;
            if (peek() >= '0' && peek() <= '9') return fail("invalid number");
        } else if (!digits()) {
            return false;
        }
        if (peek() == '.') {
            ++m_pos;
            if (!digits()) return false;
        }
        if (peek() == 'e' || peek() == 'E') {
            ++m_pos;
            if (peek() == '+' || peek() == '-') ++m_pos;
            if (!digits()) return false;
        }
        return true;
    }

    bool skip_object() {
        return read_object([this](const std::string&, std::size_t) { return skip_value(); });
    }

    bool skip_array() {
        if (!enter()) return false;
        ++m_pos;  // '['
        ws();
        if (peek() == ']') {
            ++m_pos;
            leave();
            return true;
        }
        while (true) {
            if (!skip_value()) return false;
            ws();
            if (at_end()) return fail("EOF while parsing a list");
            if (peek() == ',') {
                ++m_pos;
                ws();
                if (peek() == ']') return fail("trailing comma");
                continue;
            }
            if (peek() == ']') {
                ++m_pos;
                leave();
                return true;
            }
            return fail("expected `,` or `]`");
        }
    }

    std::string_view m_s;
    std::size_t m_pos = 0;
    std::size_t m_remaining = NESTING_LIMIT;
    std::optional<Error> m_error;
};

/// Reads the whole text as one object; false on any error (kept in the reader).
template <class F>
bool read_message_object(Reader& r, F&& member) {
    r.ws();
    if (r.at_end()) return r.fail("EOF while parsing a value");
    if (r.peek() != '{') return r.fail("invalid type: expected a map");
    if (!r.read_object(std::forward<F>(member))) return false;
    r.ws();
    if (!r.at_end()) return r.fail("trailing characters");
    return true;
}

/// What a raw JSON value is, in the reader's type-error wording.
std::string describe(std::string_view raw) {
    if (raw.empty()) return "nothing";
    switch (raw.front()) {
        case '"': return "string";
        case '{': return "map";
        case '[': return "sequence";
        case 't':
        case 'f': return fmt::format("boolean `{}`", raw);
        case 'n': return "null";
        default: break;
    }
    if (raw.find_first_of(".eE") != std::string_view::npos) return fmt::format("floating point `{}`", raw);
    return fmt::format("integer `{}`", raw);
}

bool decode_string(std::string_view raw, std::string& out) {
    Reader sub(raw);
    return sub.read_string(&out);
}

std::optional<std::uint64_t> read_u64(std::string_view raw) {
    if (raw.empty() || raw.size() > 20) return std::nullopt;
    if (raw.size() > 1 && raw.front() == '0') return std::nullopt;
    std::uint64_t v = 0;
    for (const char c : raw) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto d = static_cast<std::uint64_t>(c - '0');
        if (v > (UINT64_MAX - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

struct Member {
    std::string name;
    std::string_view raw;
};

std::string expected_fields(std::span<const std::string_view> f) {
    if (f.empty()) return "there are no fields";
    if (f.size() == 1) return fmt::format("expected `{}`", f[0]);
    if (f.size() == 2) return fmt::format("expected `{}` or `{}`", f[0], f[1]);
    std::string s = "expected one of ";
    for (std::size_t i = 0; i < f.size(); ++i) {
        if (i) s += ", ";
        s += fmt::format("`{}`", f[i]);
    }
    return s;
}

}  // namespace

std::string token_hex(const DocToken& token) {
    static constexpr char HEX[] = "0123456789abcdef";
    std::string s;
    s.reserve(32);
    for (const std::uint8_t b : token) {
        s.push_back(HEX[b >> 4]);
        s.push_back(HEX[b & 0x0F]);
    }
    return s;
}

std::optional<DocToken> parse_token_hex(std::string_view text) {
    if (text.size() != 32 || !std::all_of(text.begin(), text.end(), is_lower_hex)) return std::nullopt;
    DocToken t{};
    auto nib = [](char c) { return static_cast<std::uint8_t>(c <= '9' ? c - '0' : c - 'a' + 10); };
    for (std::size_t i = 0; i < 16; ++i)
        t[i] = static_cast<std::uint8_t>((nib(text[2 * i]) << 4) | nib(text[2 * i + 1]));
    return t;
}

TokenPrelude read_token_prelude(std::string_view message) {
    Reader r(message);
    bool seen = false;
    TokenPrelude outcome = PreludeAbsent{};
    const bool ok = read_message_object(r, [&](const std::string& name, std::size_t start) {
        if (name != "token") return r.skip_value();
        if (seen) return r.fail("duplicate field `token`");
        seen = true;
        if (!r.skip_value()) return false;
        const std::string_view raw = message.substr(start, r.pos() - start);
        if (raw == "null") {
            outcome = PreludeAbsent{};
        } else if (raw.front() == '"') {
            std::string value;
            if (decode_string(raw, value) && parse_token_hex(value))
                outcome = PreludeValid{std::move(value)};
            else
                outcome = PreludeMalformed{};
        } else {
            outcome = PreludeMalformed{};
        }
        return true;
    });
    if (!ok) return PreludeReadError{};
    return outcome;
}

ParseResult parse_inbound(std::string_view message) {
    Reader r(message);
    std::vector<Member> members;
    const bool ok = read_message_object(r, [&](const std::string& name, std::size_t start) {
        if (!r.skip_value()) return false;
        members.push_back(Member{name, message.substr(start, r.pos() - start)});
        return true;
    });
    auto error = [&](std::string text) {
        if (!r.failed()) r.fail(std::move(text));
        return ParseResult{std::nullopt, cut_chars(r.error_text(), REASON_CHARS)};
    };
    if (!ok) return error({});

    const Member* kind = nullptr;
    for (const Member& m : members) {
        if (m.name != "kind") continue;
        if (kind) return error("duplicate field `kind`");
        kind = &m;
    }
    if (!kind) return error("missing field `kind`");
    if (kind->raw.front() != '"')
        return error("invalid type: " + describe(kind->raw) + ", expected variant identifier");
    std::string kind_name;
    decode_string(kind->raw, kind_name);

    static constexpr std::string_view RPC[] = {"token", "id", "method", "params"};
    static constexpr std::string_view META[] = {"token", "title", "icon"};
    static constexpr std::string_view LINK[] = {"token", "url"};
    std::span<const std::string_view> allowed;
    if (kind_name == "hello") {
        allowed = {};
    } else if (kind_name == "rpc") {
        allowed = RPC;
    } else if (kind_name == "meta") {
        allowed = META;
    } else if (kind_name == "open_external") {
        allowed = LINK;
    } else {
        return error(
            fmt::format("unknown variant `{}`, expected one of `hello`, `rpc`, `meta`, `open_external`", kind_name));
    }

    // The variant's members in the order sent: an unlisted or repeated member, or a
    // value of the wrong type, fails at the first one.
    std::vector<std::string_view> seen;
    std::optional<std::string> token;
    std::optional<std::uint64_t> id;
    std::optional<std::string> strings[3];  // method / title / url, icon
    std::optional<std::string_view> params;
    for (const Member& m : members) {
        if (&m == kind) continue;
        if (std::find(allowed.begin(), allowed.end(), m.name) == allowed.end())
            return error(fmt::format("unknown field `{}`, {}", m.name, expected_fields(allowed)));
        if (std::find(seen.begin(), seen.end(), m.name) != seen.end())
            return error(fmt::format("duplicate field `{}`", m.name));
        seen.push_back(m.name);
        if (m.name == "token") {
            if (m.raw == "null") continue;
            if (m.raw.front() != '"') return error("invalid type: " + describe(m.raw) + ", expected a string");
            token.emplace();
            decode_string(m.raw, *token);
        } else if (m.name == "id") {
            id = read_u64(m.raw);
            if (!id) {
                if (m.raw.front() == '-' && m.raw.find_first_of(".eE") == std::string_view::npos)
                    return error(fmt::format("invalid value: integer `{}`, expected u64", m.raw));
                if ((m.raw.front() >= '0' && m.raw.front() <= '9') &&
                    m.raw.find_first_of(".eE") == std::string_view::npos)
                    return error("number out of range");
                return error("invalid type: " + describe(m.raw) + ", expected u64");
            }
        } else if (m.name == "params") {
            params = m.raw;
        } else {
            const std::size_t slot = (m.name == "icon") ? 1 : 0;
            if (m.raw.front() != '"') return error("invalid type: " + describe(m.raw) + ", expected a string");
            strings[slot].emplace();
            decode_string(m.raw, *strings[slot]);
        }
    }
    for (const std::string_view f : allowed) {
        if (f == "token") continue;
        if (std::find(seen.begin(), seen.end(), f) == seen.end()) return error(fmt::format("missing field `{}`", f));
    }

    if (kind_name == "hello") return ParseResult{DappInbound{InboundHello{}}, {}};
    if (kind_name == "rpc")
        return ParseResult{DappInbound{InboundRpc{std::move(token), *id, std::move(*strings[0]), std::string(*params)}},
                           {}};
    if (kind_name == "meta")
        return ParseResult{DappInbound{InboundMeta{std::move(token), std::move(*strings[0]), std::move(*strings[1])}},
                           {}};
    return ParseResult{DappInbound{InboundOpenExternal{std::move(token), std::move(*strings[0])}}, {}};
}

std::optional<std::string> inbound_token(const DappInbound& inbound) {
    if (const auto* r = std::get_if<InboundRpc>(&inbound)) return r->token;
    if (const auto* m = std::get_if<InboundMeta>(&inbound)) return m->token;
    if (const auto* o = std::get_if<InboundOpenExternal>(&inbound)) return o->token;
    return std::nullopt;
}

std::string clean_title(std::string_view title) {
    std::u32string kept;
    for (std::size_t i = 0; i < title.size();) {
        const char32_t c = util::next_utf8_scalar(title, i);
        if (!security::dapp::error::is_control_or_format(c)) kept.push_back(c);
    }
    std::size_t b = 0;
    std::size_t e = kept.size();
    while (b < e && util::is_unicode_white_space(kept[b])) ++b;
    while (e > b && util::is_unicode_white_space(kept[e - 1])) --e;
    e = std::min(e, b + TITLE_CHARS);
    while (e > b && util::is_unicode_white_space(kept[e - 1])) --e;
    std::string out;
    for (std::size_t i = b; i < e; ++i) util::append_utf8(out, kept[i]);
    return out;
}

std::string accept_icon(std::string_view icon, std::string_view page_origin) {
    static constexpr std::string_view DATA_PREFIX = "data:image/";
    if (icon.size() >= 11 && icon.starts_with(DATA_PREFIX)) {
        const std::string_view rest = icon.substr(DATA_PREFIX.size());
        const std::size_t cut = rest.find_first_of(";,");
        if (cut == std::string_view::npos || icon.size() > DATA_ICON_MAX) return {};
        static constexpr std::string_view TYPES[] = {"png",  "x-icon", "vnd.microsoft.icon", "svg+xml", "gif",
                                                     "jpeg", "webp"};
        const std::string_view subtype = rest.substr(0, cut);
        if (std::find(std::begin(TYPES), std::end(TYPES), subtype) == std::end(TYPES)) return {};
        return std::string(icon);
    }
    if (icon.size() > URL_ICON_MAX) return {};
    auto url = net::url::parse(icon);
    if (!url) return {};
    auto origin = https_origin(*url);
    if (!origin || *origin != page_origin) return {};
    if (url->href().size() > URL_ICON_MAX) return {};
    return url->href();
}

ValidateResult validate_inbound(const DappInbound& inbound, std::string_view page_origin) {
    if (std::holds_alternative<InboundHello>(inbound)) return {std::nullopt, "hello is not a request"};
    if (const auto* rpc = std::get_if<InboundRpc>(&inbound)) {
        if (rpc->id > MAX_RPC_ID) return {std::nullopt, "rpc id above 2^53"};
        const bool method_ok =
            !rpc->method.empty() && rpc->method.size() <= 64 &&
            std::all_of(rpc->method.begin(), rpc->method.end(), [](char c) {
                return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
            });
        if (!method_ok) return {std::nullopt, "rpc method must match ^[A-Za-z0-9_]{1,64}$"};
        if (rpc->params_json.empty() || (rpc->params_json.front() != '[' && rpc->params_json.front() != '{'))
            return {std::nullopt, "rpc params must be an array or an object"};
        return {Validated{RpcRequest{rpc->id, rpc->method, rpc->params_json}}, {}};
    }
    if (const auto* meta = std::get_if<InboundMeta>(&inbound))
        return {Validated{PageMeta{clean_title(meta->title), accept_icon(meta->icon, page_origin)}}, {}};
    const auto& link = std::get<InboundOpenExternal>(inbound);
    UrlResult parsed = parse_absolute_url(link.url);
    if (!parsed.url) return {std::nullopt, std::move(parsed.reason)};
    if (!https_origin(*parsed.url))
        return {std::nullopt, "open_external needs an https URL with a host and no credentials"};
    return {Validated{ExternalLink{std::move(*parsed.url)}}, {}};
}

std::optional<std::string> https_origin(const net::url::Url& url) {
    if (url.scheme() != "https") return std::nullopt;
    if (!url.has_host() || url.hostname().empty()) return std::nullopt;
    if (!url.username().empty() || !url.password().empty()) return std::nullopt;
    std::string origin = "https://" + std::string(url.hostname());
    if (url.port()) origin += ":" + std::to_string(*url.port());
    return origin;
}

std::string display_url(const net::url::Url& url) {
    const std::string& href = url.href();
    if (url.username().empty() && url.password().empty()) return href;
    // "scheme://user[:password]@host…": the first "@" after "//" ends the user
    // information (an "@" inside it is always percent-encoded).
    const std::size_t start = url.scheme().size() + 3;
    const std::size_t at = href.find('@', start);
    if (at == std::string::npos) return href;
    return href.substr(0, start) + href.substr(at + 1);
}

UrlResult parse_absolute_url(std::string_view text) {
    if (auto u = net::url::parse(text)) return {std::move(u), {}};
    // The parser answers only "no"; tell a text without a scheme from one that
    // has a scheme but does not parse.
    std::size_t i = 0;
    while (i < text.size() && static_cast<unsigned char>(text[i]) <= 0x20) ++i;
    auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    bool has_scheme = i < text.size() && alpha(text[i]);
    if (has_scheme) {
        std::size_t j = i + 1;
        while (j < text.size() &&
               (alpha(text[j]) || (text[j] >= '0' && text[j] <= '9') || text[j] == '+' || text[j] == '-' ||
                text[j] == '.' || text[j] == '\t' || text[j] == '\n' || text[j] == '\r'))
            ++j;
        has_scheme = j < text.size() && text[j] == ':';
    }
    return {std::nullopt, has_scheme ? "invalid URL" : "relative URL without a base"};
}

std::string js_string_escape(std::string_view text) {
    // One pass that gives the same text as the rules applied one after the other
    // with the backslash first: no later rule touches a backslash.
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\'': out += "\\'"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\0': out += "\\u0000"; break;
            default:
                if (c == '\xE2' && i + 2 < text.size() && text[i + 1] == '\x80' &&
                    (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
                    out += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
                    i += 2;
                } else {
                    out.push_back(c);
                }
        }
    }
    return out;
}

std::string origin_guarded_script(std::string_view origin, std::string_view token) {
    std::string s = "(function(){if(window.location.origin==='";
    s += js_string_escape(origin);
    s += "'&&typeof window.__qarnDocToken==='function'){window.__qarnDocToken('";
    s += js_string_escape(token);
    s += "');}})()";
    return s;
}

std::string host_message_script(std::string_view origin, std::string_view token, std::string_view message_json) {
    std::string s = "if(window.location.origin==='";
    s += js_string_escape(origin);
    s += "'&&typeof window.__qarnOnHostMessage==='function'){window.__qarnOnHostMessage('";
    s += js_string_escape(token);
    s += "','";
    s += js_string_escape(message_json);
    s += "')}";
    return s;
}

}  // namespace qarn_wallet_lib::commands::dapp_wire
