// WHATWG basic URL parser over UTF-8 bytes.
//
// The standard works on code points; this parser works on bytes of valid UTF-8.
// That is equivalent because every byte of a non-ASCII code point is percent-encoded
// as that code point's UTF-8 bytes in every encode set, and hosts are decoded back to
// code points before IDNA. Invalid UTF-8 is replaced by U+FFFD first, as a browser's
// decoding of the same bytes would do.
#include "net/url.hpp"

#include "util/unicode_text.hpp"

#include <unicode/uidna.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

namespace qarn_wallet_lib::net::url {
namespace {

constexpr int EOF_CP = -1;

// Encode sets as bit tables over ASCII; every byte >= 0x80 is always encoded.
struct EncodeSet {
    std::array<bool, 128> bits{};
    [[nodiscard]] bool has(unsigned char c) const noexcept { return c >= 0x80 || bits[c]; }
};

constexpr EncodeSet make_c0() {
    EncodeSet s{};
    for (int i = 0; i < 0x20; ++i) s.bits[i] = true;
    s.bits[0x7F] = true;
    return s;
}
constexpr EncodeSet add(EncodeSet s, std::string_view chars) {
    for (char c : chars) s.bits[static_cast<unsigned char>(c)] = true;
    return s;
}
constexpr EncodeSet C0_SET = make_c0();
constexpr EncodeSet FRAGMENT_SET = add(C0_SET, " \"<>`");
constexpr EncodeSet QUERY_SET = add(C0_SET, " \"#<>");
constexpr EncodeSet SPECIAL_QUERY_SET = add(QUERY_SET, "'");
constexpr EncodeSet PATH_SET = add(QUERY_SET, "?^`{}");
constexpr EncodeSet USERINFO_SET = add(PATH_SET, "/:;=@[\\]^|");

constexpr char HEX_UPPER[] = "0123456789ABCDEF";

inline void append_encoded(std::string& out, unsigned char c, const EncodeSet& set) {
    if (set.has(c)) {
        out.push_back('%');
        out.push_back(HEX_UPPER[c >> 4]);
        out.push_back(HEX_UPPER[c & 0xF]);
    } else {
        out.push_back(static_cast<char>(c));
    }
}

// Appends `run`, encoding the bytes of `set`; plain stretches are copied at once.
void append_encoded_run(std::string& out, std::string_view run, const EncodeSet& set) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < run.size(); ++i) {
        const auto c = static_cast<unsigned char>(run[i]);
        if (!set.has(c)) continue;
        out.append(run.data() + start, i - start);
        append_encoded(out, c, set);
        start = i + 1;
    }
    out.append(run.data() + start, run.size() - start);
}

inline bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool is_digit(int c) { return c >= '0' && c <= '9'; }
inline bool is_hex(int c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
inline int hex_value(int c) {
    if (is_digit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}
inline char to_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (to_lower(a[i]) != to_lower(b[i])) return false;
    return true;
}

// Replaces every invalid UTF-8 sequence by U+FFFD (maximal subparts, as the
// Encoding Standard's decoder does). Returns false and leaves `out` untouched when
// the input is already valid.
bool repair_utf8(std::string_view in, std::string& out) {
    if (util::is_valid_utf8(in)) return false;
    out = util::replace_invalid_utf8(in);
    return true;
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

bool is_special_scheme(std::string_view s) {
    return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

bool is_forbidden_host(unsigned char c) {
    switch (c) {
        case 0x00:
        case 0x09:
        case 0x0A:
        case 0x0D:
        case ' ':
        case '#':
        case '/':
        case ':':
        case '<':
        case '>':
        case '?':
        case '@':
        case '[':
        case '\\':
        case ']':
        case '^':
        case '|': return true;
        default: return false;
    }
}
bool is_forbidden_domain(unsigned char c) { return is_forbidden_host(c) || c <= 0x1F || c == '%' || c == 0x7F; }

bool is_windows_drive_letter(std::string_view s, bool normalized) {
    return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || (!normalized && s[1] == '|'));
}
bool starts_with_windows_drive_letter(std::string_view s) {
    if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2), false)) return false;
    if (s.size() == 2) return true;
    const char c = s[2];
    return c == '/' || c == '\\' || c == '?' || c == '#';
}
bool is_single_dot(std::string_view s) { return s == "." || ascii_iequals(s, "%2e"); }
bool is_double_dot(std::string_view s) {
    return s == ".." || ascii_iequals(s, ".%2e") || ascii_iequals(s, "%2e.") || ascii_iequals(s, "%2e%2e");
}

// ---- IPv4 ----------------------------------------------------------------

// The standard's IPv4 number parser; values beyond 2^32 saturate (they fail anyway).
std::optional<std::uint64_t> parse_ipv4_number(std::string_view s) {
    if (s.empty()) return std::nullopt;
    int radix = 10;
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        radix = 16;
        s.remove_prefix(2);
    } else if (s.size() >= 2 && s[0] == '0') {
        radix = 8;
        s.remove_prefix(1);
    }
    if (s.empty()) return 0;
    std::uint64_t v = 0;
    for (char ch : s) {
        int d;
        if (radix == 16) {
            if (!is_hex(ch)) return std::nullopt;
            d = hex_value(ch);
        } else {
            if (!is_digit(ch) || ch - '0' >= radix) return std::nullopt;
            d = ch - '0';
        }
        if (v < (std::uint64_t{1} << 40)) v = v * static_cast<unsigned>(radix) + static_cast<unsigned>(d);
    }
    return v;
}

bool ends_in_a_number(std::string_view s) {
    // The last label, or the one before it when the domain ends with a dot.
    if (s.empty()) return false;
    if (s.back() == '.') s.remove_suffix(1);
    const auto dot = s.rfind('.');
    const std::string_view last = dot == std::string_view::npos ? s : s.substr(dot + 1);
    if (!last.empty() && std::all_of(last.begin(), last.end(), [](char c) { return is_digit(c); })) return true;
    return parse_ipv4_number(last).has_value();
}

// Returns none on failure.
std::optional<std::uint32_t> parse_ipv4(std::string_view s) {
    std::array<std::string_view, 5> parts{};
    std::size_t count = 0;
    std::size_t start = 0;
    for (;;) {
        auto dot = s.find('.', start);
        auto part = dot == std::string_view::npos ? s.substr(start) : s.substr(start, dot - start);
        if (count == parts.size()) return std::nullopt;
        parts[count++] = part;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    if (parts[count - 1].empty() && count > 1) --count;
    if (count > 4) return std::nullopt;
    std::array<std::uint64_t, 4> numbers{};
    for (std::size_t i = 0; i < count; ++i) {
        auto n = parse_ipv4_number(parts[i]);
        if (!n) return std::nullopt;
        numbers[i] = *n;
    }
    for (std::size_t i = 0; i + 1 < count; ++i)
        if (numbers[i] > 255) return std::nullopt;
    if (numbers[count - 1] >= (std::uint64_t{1} << (8 * (5 - count)))) return std::nullopt;
    std::uint64_t v = numbers[count - 1];
    for (std::size_t i = 0; i + 1 < count; ++i) v += numbers[i] << (8 * (3 - i));
    return static_cast<std::uint32_t>(v);
}

// ---- IPv6 ----------------------------------------------------------------

std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view in) {
    std::array<std::uint16_t, 8> address{};
    int piece = 0;
    int compress = -1;
    std::size_t p = 0;
    const std::size_t n = in.size();
    auto at = [&](std::size_t i) -> int { return i < n ? static_cast<unsigned char>(in[i]) : EOF_CP; };
    if (at(p) == ':') {
        if (at(p + 1) != ':') return std::nullopt;
        p += 2;
        ++piece;
        compress = piece;
    }
    while (at(p) != EOF_CP) {
        if (piece == 8) return std::nullopt;
        if (at(p) == ':') {
            if (compress != -1) return std::nullopt;
            ++p;
            ++piece;
            compress = piece;
            continue;
        }
        unsigned value = 0;
        int length = 0;
        while (length < 4 && is_hex(at(p))) {
            value = value * 16 + static_cast<unsigned>(hex_value(at(p)));
            ++p;
            ++length;
        }
        if (at(p) == '.') {
            if (length == 0) return std::nullopt;
            p -= static_cast<std::size_t>(length);
            if (piece > 6) return std::nullopt;
            int numbers_seen = 0;
            while (at(p) != EOF_CP) {
                int v4 = -1;
                if (numbers_seen > 0) {
                    if (at(p) == '.' && numbers_seen < 4)
                        ++p;
                    else
                        return std::nullopt;
                }
                if (!is_digit(at(p))) return std::nullopt;
                while (is_digit(at(p))) {
                    const int number = at(p) - '0';
                    if (v4 == -1)
                        v4 = number;
                    else if (v4 == 0)
                        return std::nullopt;
                    else
                        v4 = v4 * 10 + number;
                    if (v4 > 255) return std::nullopt;
                    ++p;
                }
                address[static_cast<std::size_t>(piece)] =
                    static_cast<std::uint16_t>(address[static_cast<std::size_t>(piece)] * 0x100 + v4);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece;
            }
            if (numbers_seen != 4) return std::nullopt;
            break;
        } else if (at(p) == ':') {
            ++p;
            if (at(p) == EOF_CP) return std::nullopt;
        } else if (at(p) != EOF_CP) {
            return std::nullopt;
        }
        address[static_cast<std::size_t>(piece)] = static_cast<std::uint16_t>(value);
        ++piece;
    }
    if (compress != -1) {
        int swaps = piece - compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[static_cast<std::size_t>(piece)],
                      address[static_cast<std::size_t>(compress + swaps - 1)]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return std::nullopt;
    }
    return address;
}

// ---- IDNA ----------------------------------------------------------------

const UIDNA* uts46() {
    static const UIDNA* idna = [] {
        UErrorCode status = U_ZERO_ERROR;
        const UIDNA* u =
            uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
        return U_FAILURE(status) ? nullptr : u;
    }();
    return idna;
}

// Errors the standard's non-strict ToASCII ignores: CheckHyphens=false and
// VerifyDnsLength=false.
constexpr std::uint32_t IGNORED_IDNA_ERRORS = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                              UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                              UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

bool needs_idna(std::string_view domain) {
    for (char c : domain)
        if (static_cast<unsigned char>(c) >= 0x80) return true;
    // An ASCII domain needs full processing only when a label claims to be Punycode.
    std::size_t start = 0;
    for (;;) {
        if (domain.size() - start >= 4 && ascii_iequals(domain.substr(start, 4), "xn--")) return true;
        auto dot = domain.find('.', start);
        if (dot == std::string_view::npos) return false;
        start = dot + 1;
    }
}

}  // namespace

std::string percent_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && is_hex(s[i + 1]) && is_hex(s[i + 2])) {
            out.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

std::optional<std::string> domain_to_ascii(std::string_view domain) {
    std::string result;
    if (!needs_idna(domain)) {
        result.resize(domain.size());
        for (std::size_t i = 0; i < domain.size(); ++i) result[i] = to_lower(domain[i]);
    } else {
        const UIDNA* idna = uts46();
        if (idna == nullptr) return std::nullopt;
        std::string repaired;
        std::string_view src = domain;
        if (repair_utf8(domain, repaired)) src = repaired;
        std::vector<char> buf(std::max<std::size_t>(256, src.size() * 4 + 16));
        for (int attempt = 0; attempt < 2; ++attempt) {
            UErrorCode status = U_ZERO_ERROR;
            UIDNAInfo info = UIDNA_INFO_INITIALIZER;
            const int32_t len = uidna_nameToASCII_UTF8(idna, src.data(), static_cast<int32_t>(src.size()), buf.data(),
                                                       static_cast<int32_t>(buf.size()), &info, &status);
            if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
                buf.resize(static_cast<std::size_t>(len) + 1);
                continue;
            }
            if (U_FAILURE(status)) return std::nullopt;
            if ((info.errors & ~IGNORED_IDNA_ERRORS) != 0) return std::nullopt;
            result.assign(buf.data(), static_cast<std::size_t>(len));
            break;
        }
    }
    if (result.empty()) return std::nullopt;
    for (char c : result)
        if (is_forbidden_domain(static_cast<unsigned char>(c))) return std::nullopt;
    return result;
}

std::string serialize_ipv4(std::uint32_t a) {
    std::string out;
    out.reserve(15);
    for (int i = 3; i >= 0; --i) {
        out += std::to_string((a >> (8 * i)) & 0xFF);
        if (i) out.push_back('.');
    }
    return out;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& a) {
    // The first longest run of two or more zero pieces is compressed.
    int best = -1, best_len = 1;
    for (int i = 0; i < 8;) {
        if (a[static_cast<std::size_t>(i)] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && a[static_cast<std::size_t>(j)] == 0) ++j;
        if (j - i > best_len) {
            best = i;
            best_len = j - i;
        }
        i = j;
    }
    std::string out;
    static constexpr char HEX[] = "0123456789abcdef";
    for (int i = 0; i < 8; ++i) {
        if (i == best) {
            out += i == 0 ? "::" : ":";
            i += best_len - 1;
            continue;
        }
        const unsigned v = a[static_cast<std::size_t>(i)];
        bool started = false;
        for (int s = 12; s >= 0; s -= 4) {
            const unsigned d = (v >> s) & 0xF;
            if (d || started || s == 0) {
                out.push_back(HEX[d]);
                started = true;
            }
        }
        if (i != 7) out.push_back(':');
    }
    return out;
}

namespace {

// The standard's host parser. `opaque` is true for non-special schemes.
std::optional<ParsedHost> host_parse(std::string_view input, bool opaque) {
    ParsedHost h;
    if (!input.empty() && input.front() == '[') {
        if (input.back() != ']' || input.size() < 2) return std::nullopt;
        auto v6 = parse_ipv6(input.substr(1, input.size() - 2));
        if (!v6) return std::nullopt;
        h.type = HostType::Ipv6;
        h.ipv6 = *v6;
        h.text = "[" + serialize_ipv6(*v6) + "]";
        return h;
    }
    if (opaque) {
        for (char c : input)
            if (is_forbidden_host(static_cast<unsigned char>(c))) return std::nullopt;
        h.type = input.empty() ? HostType::Empty : HostType::Opaque;
        h.text.reserve(input.size());
        for (char c : input) append_encoded(h.text, static_cast<unsigned char>(c), C0_SET);
        return h;
    }
    std::optional<std::string> ascii;
    if (input.find('%') == std::string_view::npos)
        ascii = domain_to_ascii(input);
    else
        ascii = domain_to_ascii(percent_decode(input));
    if (!ascii) return std::nullopt;
    if (ends_in_a_number(*ascii)) {
        auto v4 = parse_ipv4(*ascii);
        if (!v4) return std::nullopt;
        h.type = HostType::Ipv4;
        h.ipv4 = *v4;
        h.text = serialize_ipv4(*v4);
        return h;
    }
    h.type = HostType::Domain;
    h.text = std::move(*ascii);
    return h;
}

}  // namespace

std::optional<ParsedHost> parse_host(std::string_view input) {
    if (input.empty()) return std::nullopt;
    return host_parse(input, false);
}

// ---- the state machine ---------------------------------------------------

// A URL's components while the state machine builds them; `Parser::pack` then
// writes the serialisation with their offsets into a `Url`.
struct Components {
    std::string m_scheme;
    std::string m_username;
    std::string m_password;
    std::string m_host;
    std::string m_path;
    std::string m_query;
    std::string m_fragment;
    std::optional<std::uint16_t> m_port;
    std::uint32_t m_ipv4 = 0;
    std::array<std::uint16_t, 8> m_ipv6{};
    HostType m_host_type = HostType::None;
    bool m_special = false;
    bool m_opaque_path = false;
    bool m_has_query = false;
    bool m_has_fragment = false;
};

class Parser {
public:
    /// The standard's state machine.
    static std::optional<Url> run(std::string_view raw, const Url* base);
    /// Both roads: the direct one for common absolute URLs, else the state machine.
    static std::optional<Url> parse(std::string_view raw, const Url* base);

private:
    enum class State {
        SchemeStart,
        Scheme,
        NoScheme,
        SpecialRelativeOrAuthority,
        PathOrAuthority,
        Relative,
        RelativeSlash,
        SpecialAuthoritySlashes,
        SpecialAuthorityIgnoreSlashes,
        Authority,
        Host,
        Port,
        File,
        FileSlash,
        FileHost,
        PathStart,
        Path,
        OpaquePath,
        Query,
        Fragment
    };

    static void shorten_path(Components& url) {
        if (url.m_scheme == "file") {
            // A lone normalised drive letter ("/C:") is never removed.
            if (url.m_path.size() == 3 && url.m_path[0] == '/' &&
                is_windows_drive_letter(std::string_view(url.m_path).substr(1), true))
                return;
        }
        auto slash = url.m_path.rfind('/');
        if (slash != std::string::npos) url.m_path.resize(slash);
    }
    static std::string_view first_segment(const Components& url) {
        std::string_view p = url.m_path;
        if (p.empty()) return {};
        p.remove_prefix(1);
        return p.substr(0, p.find('/'));
    }
    static void set_host(Components& url, ParsedHost&& h) {
        url.m_host_type = h.type;
        url.m_host = std::move(h.text);
        url.m_ipv4 = h.ipv4;
        url.m_ipv6 = h.ipv6;
    }
    static void copy_authority(Components& url, const Components& base) {
        url.m_username = base.m_username;
        url.m_password = base.m_password;
        url.m_host_type = base.m_host_type;
        url.m_host = base.m_host;
        url.m_ipv4 = base.m_ipv4;
        url.m_ipv6 = base.m_ipv6;
        url.m_port = base.m_port;
    }
    static Components unpack(const Url& url);
    static Url pack(const Components& url);
    /// The direct road; false when the input is not of its plain form (then `out`
    /// is scratch and the state machine decides).
    static bool parse_plain(std::string_view in, Url& out);
    static std::uint32_t offset(const std::string& s) {
        // Offsets are 32-bit: a URL over 4 GiB is refused like an allocation that fails.
        if (s.size() > std::numeric_limits<std::uint32_t>::max()) throw std::bad_alloc();
        return static_cast<std::uint32_t>(s.size());
    }
};

std::optional<Url> Parser::run(std::string_view raw, const Url* base_url) {
    std::optional<Components> base_parts;
    if (base_url != nullptr) base_parts = unpack(*base_url);
    const Components* base = base_parts ? &*base_parts : nullptr;
    // Strip leading and trailing C0 controls and spaces, then drop tabs and newlines.
    while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
    while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
    std::string owned;
    std::string_view in = raw;
    bool has_tab_or_newline = false;
    bool has_non_ascii = false;
    for (char ch : in) {
        has_tab_or_newline |= ch == '\t' || ch == '\n' || ch == '\r';
        has_non_ascii |= static_cast<unsigned char>(ch) >= 0x80;
    }
    if (has_tab_or_newline) {
        owned.reserve(in.size());
        for (char c : in)
            if (c != '\t' && c != '\n' && c != '\r') owned.push_back(c);
        in = owned;
    }
    std::string repaired;
    if (has_non_ascii && repair_utf8(in, repaired)) {
        owned = std::move(repaired);
        in = owned;
    }

    Components url;
    State state = State::SchemeStart;
    std::string buffer;
    bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
    const std::size_t n = in.size();
    auto at = [&](std::size_t i) -> int { return i < n ? static_cast<unsigned char>(in[i]) : EOF_CP; };
    auto remaining_starts = [&](std::size_t p, char c) { return p + 1 < n && in[p + 1] == c; };

    // `p` may step to one before the start ("decrease pointer by 1" at position 0),
    // so it is kept signed.
    for (std::ptrdiff_t p = 0;; ++p) {
        const std::size_t up = static_cast<std::size_t>(p);
        const int c = at(up);
        switch (state) {
            case State::SchemeStart:
                if (is_alpha(c)) {
                    buffer.push_back(to_lower(static_cast<char>(c)));
                    state = State::Scheme;
                } else {
                    state = State::NoScheme;
                    --p;
                }
                break;
            case State::Scheme:
                if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
                    buffer.push_back(to_lower(static_cast<char>(c)));
                } else if (c == ':') {
                    url.m_scheme = std::move(buffer);
                    buffer.clear();
                    url.m_special = is_special_scheme(url.m_scheme);
                    if (url.m_scheme == "file") {
                        state = State::File;
                    } else if (url.m_special && base != nullptr && base->m_scheme == url.m_scheme) {
                        state = State::SpecialRelativeOrAuthority;
                    } else if (url.m_special) {
                        state = State::SpecialAuthoritySlashes;
                    } else if (remaining_starts(up, '/')) {
                        state = State::PathOrAuthority;
                        ++p;
                    } else {
                        url.m_opaque_path = true;
                        state = State::OpaquePath;
                    }
                } else {
                    buffer.clear();
                    state = State::NoScheme;
                    p = -1;
                }
                break;
            case State::NoScheme:
                if (base == nullptr || (base->m_opaque_path && c != '#')) return std::nullopt;
                if (base->m_opaque_path && c == '#') {
                    url.m_scheme = base->m_scheme;
                    url.m_special = base->m_special;
                    url.m_path = base->m_path;
                    url.m_opaque_path = true;
                    url.m_query = base->m_query;
                    url.m_has_query = base->m_has_query;
                    url.m_has_fragment = true;
                    state = State::Fragment;
                } else if (base->m_scheme != "file") {
                    state = State::Relative;
                    --p;
                } else {
                    state = State::File;
                    --p;
                }
                break;
            case State::SpecialRelativeOrAuthority:
                if (c == '/' && remaining_starts(up, '/')) {
                    state = State::SpecialAuthorityIgnoreSlashes;
                    ++p;
                } else {
                    state = State::Relative;
                    --p;
                }
                break;
            case State::PathOrAuthority:
                if (c == '/') {
                    state = State::Authority;
                } else {
                    state = State::Path;
                    --p;
                }
                break;
            case State::Relative:
                url.m_scheme = base->m_scheme;
                url.m_special = base->m_special;
                if (c == '/' || (url.m_special && c == '\\')) {
                    state = State::RelativeSlash;
                } else {
                    copy_authority(url, *base);
                    url.m_path = base->m_path;
                    url.m_query = base->m_query;
                    url.m_has_query = base->m_has_query;
                    if (c == '?') {
                        url.m_query.clear();
                        url.m_has_query = true;
                        state = State::Query;
                    } else if (c == '#') {
                        url.m_has_fragment = true;
                        state = State::Fragment;
                    } else if (c != EOF_CP) {
                        url.m_query.clear();
                        url.m_has_query = false;
                        shorten_path(url);
                        state = State::Path;
                        --p;
                    }
                }
                break;
            case State::RelativeSlash:
                if (url.m_special && (c == '/' || c == '\\')) {
                    state = State::SpecialAuthorityIgnoreSlashes;
                } else if (c == '/') {
                    state = State::Authority;
                } else {
                    copy_authority(url, *base);
                    state = State::Path;
                    --p;
                }
                break;
            case State::SpecialAuthoritySlashes:
                if (c == '/' && remaining_starts(up, '/')) {
                    state = State::SpecialAuthorityIgnoreSlashes;
                    ++p;
                } else {
                    state = State::SpecialAuthorityIgnoreSlashes;
                    --p;
                }
                break;
            case State::SpecialAuthorityIgnoreSlashes:
                if (c != '/' && c != '\\') {
                    state = State::Authority;
                    --p;
                }
                break;
            case State::Authority:
                if (c == '@') {
                    if (at_sign_seen) buffer.insert(0, "%40");
                    at_sign_seen = true;
                    for (char b : buffer) {
                        if (b == ':' && !password_token_seen) {
                            password_token_seen = true;
                            continue;
                        }
                        append_encoded(password_token_seen ? url.m_password : url.m_username,
                                       static_cast<unsigned char>(b), USERINFO_SET);
                    }
                    buffer.clear();
                } else if (c == EOF_CP || c == '/' || c == '?' || c == '#' || (url.m_special && c == '\\')) {
                    if (at_sign_seen && buffer.empty()) return std::nullopt;
                    p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
                    buffer.clear();
                    state = State::Host;
                } else {
                    std::size_t j = up + 1;
                    while (j < n && in[j] != '@' && in[j] != '/' && in[j] != '?' && in[j] != '#' &&
                           !(url.m_special && in[j] == '\\'))
                        ++j;
                    buffer.append(in.substr(up, j - up));
                    p = static_cast<std::ptrdiff_t>(j) - 1;
                }
                break;
            case State::Host:
                if (c == ':' && !inside_brackets) {
                    if (buffer.empty()) return std::nullopt;
                    auto h = host_parse(buffer, !url.m_special);
                    if (!h) return std::nullopt;
                    set_host(url, std::move(*h));
                    buffer.clear();
                    state = State::Port;
                } else if (c == EOF_CP || c == '/' || c == '?' || c == '#' || (url.m_special && c == '\\')) {
                    --p;
                    if (url.m_special && buffer.empty()) return std::nullopt;
                    auto h = host_parse(buffer, !url.m_special);
                    if (!h) return std::nullopt;
                    set_host(url, std::move(*h));
                    buffer.clear();
                    state = State::PathStart;
                } else if (c == '[' || c == ']') {
                    inside_brackets = c == '[';
                    buffer.push_back(static_cast<char>(c));
                } else {
                    // The current byte is taken as it is (a ':' inside brackets included).
                    std::size_t j = up + 1;
                    while (j < n && in[j] != ':' && in[j] != '/' && in[j] != '?' && in[j] != '#' && in[j] != '[' &&
                           in[j] != ']' && !(url.m_special && in[j] == '\\'))
                        ++j;
                    buffer.append(in.substr(up, j - up));
                    p = static_cast<std::ptrdiff_t>(j) - 1;
                }
                break;
            case State::Port:
                if (is_digit(c)) {
                    buffer.push_back(static_cast<char>(c));
                } else if (c == EOF_CP || c == '/' || c == '?' || c == '#' || (url.m_special && c == '\\')) {
                    if (!buffer.empty()) {
                        std::uint32_t port = 0;
                        for (char d : buffer) {
                            port = port * 10 + static_cast<std::uint32_t>(d - '0');
                            if (port > 65535) return std::nullopt;
                        }
                        auto def = default_port(url.m_scheme);
                        if (def && *def == port)
                            url.m_port.reset();
                        else
                            url.m_port = static_cast<std::uint16_t>(port);
                        buffer.clear();
                    }
                    state = State::PathStart;
                    --p;
                } else {
                    return std::nullopt;
                }
                break;
            case State::File:
                url.m_scheme = "file";
                url.m_special = true;
                url.m_host_type = HostType::Empty;
                url.m_host.clear();
                if (c == '/' || c == '\\') {
                    state = State::FileSlash;
                } else if (base != nullptr && base->m_scheme == "file") {
                    url.m_host_type = base->m_host_type;
                    url.m_host = base->m_host;
                    url.m_ipv4 = base->m_ipv4;
                    url.m_ipv6 = base->m_ipv6;
                    url.m_path = base->m_path;
                    url.m_query = base->m_query;
                    url.m_has_query = base->m_has_query;
                    if (c == '?') {
                        url.m_query.clear();
                        url.m_has_query = true;
                        state = State::Query;
                    } else if (c == '#') {
                        url.m_has_fragment = true;
                        state = State::Fragment;
                    } else if (c != EOF_CP) {
                        url.m_query.clear();
                        url.m_has_query = false;
                        if (!starts_with_windows_drive_letter(in.substr(up)))
                            shorten_path(url);
                        else
                            url.m_path.clear();
                        state = State::Path;
                        --p;
                    }
                } else {
                    state = State::Path;
                    --p;
                }
                break;
            case State::FileSlash:
                if (c == '/' || c == '\\') {
                    state = State::FileHost;
                } else {
                    if (base != nullptr && base->m_scheme == "file") {
                        url.m_host_type = base->m_host_type;
                        url.m_host = base->m_host;
                        url.m_ipv4 = base->m_ipv4;
                        url.m_ipv6 = base->m_ipv6;
                        auto seg = first_segment(*base);
                        if (!starts_with_windows_drive_letter(in.substr(up)) && is_windows_drive_letter(seg, true)) {
                            url.m_path = "/";
                            url.m_path += seg;
                        }
                    }
                    state = State::Path;
                    --p;
                }
                break;
            case State::FileHost:
                if (c == EOF_CP || c == '/' || c == '\\' || c == '?' || c == '#') {
                    --p;
                    if (is_windows_drive_letter(buffer, false)) {
                        // The buffer stays: it is the path's first segment.
                        state = State::Path;
                    } else if (buffer.empty()) {
                        url.m_host_type = HostType::Empty;
                        url.m_host.clear();
                        state = State::PathStart;
                    } else {
                        auto h = host_parse(buffer, false);
                        if (!h) return std::nullopt;
                        if (h->text == "localhost") {
                            h->type = HostType::Empty;
                            h->text.clear();
                        }
                        set_host(url, std::move(*h));
                        buffer.clear();
                        state = State::PathStart;
                    }
                } else {
                    buffer.push_back(static_cast<char>(c));
                }
                break;
            case State::PathStart:
                if (url.m_special) {
                    state = State::Path;
                    if (c != '/' && c != '\\') --p;
                } else if (c == '?') {
                    url.m_has_query = true;
                    state = State::Query;
                } else if (c == '#') {
                    url.m_has_fragment = true;
                    state = State::Fragment;
                } else if (c != EOF_CP) {
                    state = State::Path;
                    if (c != '/') --p;
                }
                break;
            case State::Path:
                if (c == EOF_CP || c == '/' || (url.m_special && c == '\\') || c == '?' || c == '#') {
                    const bool slash = c == '/' || (url.m_special && c == '\\');
                    if (is_double_dot(buffer)) {
                        shorten_path(url);
                        if (!slash) url.m_path.push_back('/');
                    } else if (is_single_dot(buffer) && !slash) {
                        url.m_path.push_back('/');
                    } else if (!is_single_dot(buffer)) {
                        if (url.m_scheme == "file" && url.m_path.empty() && is_windows_drive_letter(buffer, false))
                            buffer[1] = ':';
                        url.m_path.push_back('/');
                        url.m_path += buffer;
                    }
                    buffer.clear();
                    if (c == '?') {
                        url.m_has_query = true;
                        state = State::Query;
                    } else if (c == '#') {
                        url.m_has_fragment = true;
                        state = State::Fragment;
                    }
                } else {
                    std::size_t j = up + 1;
                    while (j < n && in[j] != '/' && in[j] != '?' && in[j] != '#' && !(url.m_special && in[j] == '\\'))
                        ++j;
                    append_encoded_run(buffer, in.substr(up, j - up), PATH_SET);
                    p = static_cast<std::ptrdiff_t>(j) - 1;
                }
                break;
            case State::OpaquePath:
                if (c == '?') {
                    url.m_has_query = true;
                    state = State::Query;
                } else if (c == '#') {
                    url.m_has_fragment = true;
                    state = State::Fragment;
                } else if (c != EOF_CP) {
                    std::size_t j = up + 1;
                    while (j < n && in[j] != '?' && in[j] != '#') ++j;
                    // An opaque path never ends in a bare space: the space right
                    // before a query or fragment is written as %20, so the URL
                    // reads back the same once they are removed.
                    const bool space_before_mark = j < n && in[j - 1] == ' ';
                    append_encoded_run(url.m_path, in.substr(up, j - up - (space_before_mark ? 1 : 0)), C0_SET);
                    if (space_before_mark) url.m_path += "%20";
                    p = static_cast<std::ptrdiff_t>(j) - 1;
                }
                break;
            case State::Query:
                if (c == '#') {
                    url.m_has_fragment = true;
                    state = State::Fragment;
                } else if (c != EOF_CP) {
                    std::size_t j = in.find('#', up);
                    if (j == std::string_view::npos) j = n;
                    append_encoded_run(url.m_query, in.substr(up, j - up),
                                       url.m_special ? SPECIAL_QUERY_SET : QUERY_SET);
                    p = static_cast<std::ptrdiff_t>(j) - 1;
                }
                break;
            case State::Fragment:
                if (c != EOF_CP) {
                    append_encoded_run(url.m_fragment, in.substr(up), FRAGMENT_SET);
                    p = static_cast<std::ptrdiff_t>(n) - 1;
                }
                break;
        }
        if (c == EOF_CP && p >= static_cast<std::ptrdiff_t>(n)) break;
    }
    return pack(url);
}

Components Parser::unpack(const Url& u) {
    Components c;
    c.m_scheme = u.scheme();
    c.m_username = u.username();
    c.m_password = u.password();
    c.m_host = u.hostname();
    c.m_path = u.pathname();
    c.m_query = u.part(u.m_query_begin, u.m_query_end);
    c.m_fragment = u.part(u.m_fragment_begin, static_cast<std::uint32_t>(u.m_href.size()));
    c.m_port = u.m_port;
    c.m_ipv4 = u.m_ipv4;
    c.m_ipv6 = u.m_ipv6;
    c.m_host_type = u.m_host_type;
    c.m_special = u.m_special;
    c.m_opaque_path = u.m_opaque_path;
    c.m_has_query = u.m_has_query;
    c.m_has_fragment = u.m_has_fragment;
    return c;
}

Url Parser::pack(const Components& url) {
    Url u;
    std::string& out = u.m_href;
    out.reserve(url.m_scheme.size() + url.m_username.size() + url.m_password.size() + url.m_host.size() +
                url.m_path.size() + url.m_query.size() + url.m_fragment.size() + 16);
    out += url.m_scheme;
    u.m_scheme_end = offset(out);
    out.push_back(':');
    if (url.m_host_type != HostType::None) {
        out += "//";
        u.m_username_begin = offset(out);
        if (!url.m_username.empty() || !url.m_password.empty()) {
            out += url.m_username;
            u.m_username_end = u.m_password_begin = offset(out);
            if (!url.m_password.empty()) {
                out.push_back(':');
                u.m_password_begin = offset(out);
                out += url.m_password;
            }
            u.m_password_end = offset(out);
            out.push_back('@');
        } else {
            u.m_username_end = u.m_password_begin = u.m_password_end = u.m_username_begin;
        }
        u.m_host_begin = offset(out);
        out += url.m_host;
        u.m_host_end = offset(out);
        if (url.m_port) {
            out.push_back(':');
            out += std::to_string(*url.m_port);
        }
    } else {
        u.m_username_begin = u.m_username_end = u.m_password_begin = u.m_password_end = u.m_host_begin = u.m_host_end =
            offset(out);
        if (!url.m_opaque_path && url.m_path.size() > 1 && url.m_path[0] == '/' && url.m_path[1] == '/') {
            // A path whose first segment is empty would read back as an authority.
            out += "/.";
        }
    }
    u.m_path_begin = offset(out);
    out += url.m_path;
    u.m_path_end = offset(out);
    if (url.m_has_query) out.push_back('?');
    u.m_query_begin = offset(out);
    if (url.m_has_query) out += url.m_query;
    u.m_query_end = offset(out);
    if (url.m_has_fragment) out.push_back('#');
    u.m_fragment_begin = offset(out);
    if (url.m_has_fragment) out += url.m_fragment;
    offset(out);
    u.m_port = url.m_port;
    u.m_ipv4 = url.m_ipv4;
    u.m_ipv6 = url.m_ipv6;
    u.m_host_type = url.m_host_type;
    u.m_special = url.m_special;
    u.m_opaque_path = url.m_opaque_path;
    u.m_has_query = url.m_has_query;
    u.m_has_fragment = url.m_has_fragment;
    return u;
}

// What the direct road asks of a byte: a host byte (an upper-case letter among
// them), or one that ends a path ("?", "#", or "\\", which sends the text to the
// state machine).
constexpr std::uint8_t PLAIN_HOST = 1, PLAIN_UPPER = 2, PLAIN_PATH_END = 4;
constexpr std::array<std::uint8_t, 256> PLAIN_BYTES = [] {
    std::array<std::uint8_t, 256> t{};
    for (int c = 'a'; c <= 'z'; ++c) t[static_cast<std::size_t>(c)] = PLAIN_HOST;
    for (int c = 'A'; c <= 'Z'; ++c) t[static_cast<std::size_t>(c)] = PLAIN_HOST | PLAIN_UPPER;
    for (int c = '0'; c <= '9'; ++c) t[static_cast<std::size_t>(c)] = PLAIN_HOST;
    for (char c : {'-', '.', '_'}) t[static_cast<unsigned char>(c)] = PLAIN_HOST;
    for (char c : {'?', '#', '\\'}) t[static_cast<unsigned char>(c)] = PLAIN_PATH_END;
    return t;
}();

// The direct road, for the URLs the proxy and the browser see nearly always:
// "scheme://host[:port][/path][?query][#fragment]" with a special scheme other than
// file, exactly two slashes, no user information, a host of ASCII letters, digits,
// "-", "_" and "." that is neither Punycode nor a number, and no backslash before
// the query. For such text every step of the state machine reduces to what is
// done here: the scheme and host lower-cased, a default port dropped, dot segments
// resolved as the path state resolves them, and each part percent-encoded with its
// encode set. Everything else is left to the state machine.
bool Parser::parse_plain(std::string_view in, Url& u) {
    const std::size_t n = in.size();
    // Tabs and newlines are dropped and broken UTF-8 repaired by the state machine
    // only; it also takes the (rare) other controls. Eight bytes at a time: a byte
    // below 0x20 sets its top bit when 0x20 is taken from it (a borrow into the next
    // byte only follows such a byte), a byte from 0x80 has it already.
    {
        constexpr std::uint64_t ONES = 0x0101010101010101ull;
        std::uint64_t seen = 0;
        std::size_t k = 0;
        for (; k + 8 <= n; k += 8) {
            std::uint64_t w;
            std::memcpy(&w, in.data() + k, 8);
            seen |= (w - 0x20 * ONES) | w;
        }
        if ((seen & (0x80 * ONES)) != 0) return false;
        for (; k < n; ++k)
            if (static_cast<unsigned char>(in[k] - 0x20) > 0x5F) return false;
    }
    std::size_t i = 0;
    while (i < n && i < 6 && is_alpha(static_cast<unsigned char>(in[i]))) ++i;
    if (i < 2 || i > 5 || i >= n || in[i] != ':') return false;
    char scheme[5];
    for (std::size_t k = 0; k < i; ++k) scheme[k] = to_lower(in[k]);
    const std::string_view sch(scheme, i);
    if (sch != "http" && sch != "https" && sch != "ws" && sch != "wss" && sch != "ftp") return false;
    if (i + 2 >= n || in[i + 1] != '/' || in[i + 2] != '/') return false;
    const std::size_t host_start = i + 3;
    std::size_t j = host_start;
    std::uint8_t host_kinds = 0;
    for (; j < n; ++j) {
        const std::uint8_t kind = PLAIN_BYTES[static_cast<unsigned char>(in[j])];
        if ((kind & PLAIN_HOST) == 0) break;
        host_kinds |= kind;
    }
    const bool has_upper = (host_kinds & PLAIN_UPPER) != 0;
    const std::size_t host_end = j;
    if (host_end == host_start) return false;
    // Both checks read letters in either case, as the state machine's do.
    const std::string_view raw_host = in.substr(host_start, host_end - host_start);
    for (std::size_t label = 0;;) {
        if (raw_host.size() - label >= 4 && ascii_iequals(raw_host.substr(label, 4), "xn--")) return false;
        const std::size_t dot = raw_host.find('.', label);
        if (dot == std::string_view::npos) break;
        label = dot + 1;
    }
    if (ends_in_a_number(raw_host)) return false;
    std::uint32_t port = 0;
    bool has_port = false;
    if (j < n && in[j] == ':') {
        for (++j; j < n && is_digit(in[j]); ++j) {
            port = port * 10 + static_cast<std::uint32_t>(in[j] - '0');
            if (port > 65535) return false;
            has_port = true;
        }
    }
    if (j < n && in[j] != '/' && in[j] != '?' && in[j] != '#') return false;
    const std::size_t path_start = j;
    while (j < n && (PLAIN_BYTES[static_cast<unsigned char>(in[j])] & PLAIN_PATH_END) == 0) ++j;
    if (j < n && in[j] == '\\') return false;
    const std::size_t path_end = j;

    std::string& out = u.m_href;
    out.reserve(n + 16);
    out.append(sch);
    u.m_scheme_end = static_cast<std::uint32_t>(out.size());
    out.append("://");
    u.m_username_begin = u.m_username_end = u.m_password_begin = u.m_password_end = u.m_host_begin =
        static_cast<std::uint32_t>(out.size());
    out.append(in.substr(host_start, host_end - host_start));
    if (has_upper)
        for (std::size_t k = u.m_host_begin; k < out.size(); ++k) out[k] = to_lower(out[k]);
    u.m_host_end = static_cast<std::uint32_t>(out.size());
    const auto def = default_port(sch);
    if (has_port && !(def && *def == port)) {
        u.m_port = static_cast<std::uint16_t>(port);
        out.push_back(':');
        char digits[8];
        int len = 0;
        do {
            digits[len++] = static_cast<char>('0' + port % 10);
            port /= 10;
        } while (port != 0);
        while (len > 0) out.push_back(digits[--len]);
    }
    u.m_path_begin = static_cast<std::uint32_t>(out.size());
    // The path state: each segment in turn, "." and ".." (also percent-encoded)
    // resolved against what is written so far.
    std::size_t seg = path_start < path_end ? path_start + 1 : path_start;
    for (;;) {
        std::size_t end = seg;
        while (end < path_end && in[end] != '/') ++end;
        const std::string_view piece = in.substr(seg, end - seg);
        const bool slash = end < path_end;
        if (is_double_dot(piece)) {
            const std::size_t last = out.rfind('/');
            if (last != std::string::npos && last >= u.m_path_begin) out.resize(last);
            if (!slash) out.push_back('/');
        } else if (is_single_dot(piece)) {
            if (!slash) out.push_back('/');
        } else {
            out.push_back('/');
            append_encoded_run(out, piece, PATH_SET);
        }
        if (!slash) break;
        seg = end + 1;
    }
    u.m_path_end = static_cast<std::uint32_t>(out.size());
    std::size_t k = path_end;
    if (k < n && in[k] == '?') {
        std::size_t hash = in.find('#', k + 1);
        if (hash == std::string_view::npos) hash = n;
        out.push_back('?');
        u.m_query_begin = static_cast<std::uint32_t>(out.size());
        append_encoded_run(out, in.substr(k + 1, hash - k - 1), SPECIAL_QUERY_SET);
        u.m_query_end = static_cast<std::uint32_t>(out.size());
        u.m_has_query = true;
        k = hash;
    } else {
        u.m_query_begin = u.m_query_end = static_cast<std::uint32_t>(out.size());
    }
    if (k < n) {  // a "#"
        out.push_back('#');
        u.m_fragment_begin = static_cast<std::uint32_t>(out.size());
        append_encoded_run(out, in.substr(k + 1), FRAGMENT_SET);
        u.m_has_fragment = true;
    } else {
        u.m_fragment_begin = static_cast<std::uint32_t>(out.size());
    }
    offset(out);
    u.m_host_type = HostType::Domain;
    u.m_special = true;
    return true;
}

std::optional<Url> Parser::parse(std::string_view raw, const Url* base) {
    // The state machine strips the same bytes first; the direct road then only
    // takes text without tabs, newlines or non-ASCII bytes.
    std::string_view in = raw;
    while (!in.empty() && static_cast<unsigned char>(in.front()) <= 0x20) in.remove_prefix(1);
    while (!in.empty() && static_cast<unsigned char>(in.back()) <= 0x20) in.remove_suffix(1);
    Url u;
    if (parse_plain(in, u)) return u;
    return run(raw, base);
}

std::optional<Url> parse(std::string_view input, const Url* base) { return Parser::parse(input, base); }

std::optional<Url> parse(std::string_view input, std::string_view base) {
    auto b = Parser::parse(base, nullptr);
    if (!b) return std::nullopt;
    return Parser::parse(input, &*b);
}

std::optional<Url> parse_by_state_machine(std::string_view input, const Url* base) { return Parser::run(input, base); }

std::string Url::host() const {
    std::string out(hostname());
    if (m_port) {
        out.push_back(':');
        out += std::to_string(*m_port);
    }
    return out;
}

std::optional<std::uint32_t> Url::ipv4() const noexcept {
    if (m_host_type != HostType::Ipv4) return std::nullopt;
    return m_ipv4;
}

std::optional<std::array<std::uint16_t, 8>> Url::ipv6() const noexcept {
    if (m_host_type != HostType::Ipv6) return std::nullopt;
    return m_ipv6;
}

std::optional<std::uint16_t> Url::port_or_default() const noexcept {
    if (m_port) return m_port;
    return default_port(scheme());
}

std::optional<std::string_view> Url::query() const noexcept {
    if (!m_has_query) return std::nullopt;
    return part(m_query_begin, m_query_end);
}
std::string Url::search() const {
    return m_has_query && m_query_end != m_query_begin ? "?" + std::string(part(m_query_begin, m_query_end))
                                                       : std::string();
}

std::optional<std::string_view> Url::fragment() const noexcept {
    if (!m_has_fragment) return std::nullopt;
    return part(m_fragment_begin, static_cast<std::uint32_t>(m_href.size()));
}
std::string Url::hash() const {
    const std::string_view f = part(m_fragment_begin, static_cast<std::uint32_t>(m_href.size()));
    return m_has_fragment && !f.empty() ? "#" + std::string(f) : std::string();
}

std::string Url::origin() const {
    if (scheme() == "blob") {
        auto inner = parse(pathname());
        if (inner && (inner->scheme() == "http" || inner->scheme() == "https")) return inner->origin();
        return "null";
    }
    if (!m_special || scheme() == "file") return "null";
    return std::string(scheme()) + "://" + host();
}

bool Url::has_tuple_origin() const { return origin() != "null"; }

}  // namespace qarn_wallet_lib::net::url
