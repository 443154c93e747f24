/*
 * Turns the JSON text of a phishing list into a checked Payload, or into the one error that
 * explains the refusal. The bytes move into a shared text block, a strict Reader walks them once,
 * and list entries become views into that block rather than separate strings. Parse failures
 * travel as an internal exception and become error values at the edge. After a failed read a
 * second, shallow pass over the same bytes decides which error takes precedence. Date, tolerance
 * and size limits are checked last, on the parsed result.
 */
#include "security/phishing/payload.hpp"

#include "util/unicode_text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>

namespace qarn_wallet_lib::security::phishing {

std::string PhishingListError::text() const {
    switch (kind) {
        case Kind::TooShort: return "shorter than the 80-byte header";
        case Kind::BadMagic: return "not a Qarn phishing list (bad magic)";
        case Kind::BodyTooLarge: return "body over 8 MiB";
        case Kind::UnknownKey: return "no pinned key has this key id";
        case Kind::BadSignature: return "bad signature";
        case Kind::Gzip: return "gzip: " + detail;
        case Kind::InflatedTooLarge: return "inflated over 32 MiB";
        case Kind::BadPayload: return "payload: " + detail;
        case Kind::UnknownFormat: return fmt::format("unknown list format {}", number);
        case Kind::GeneratedAtMismatch: return "generatedAt does not match version";
        case Kind::Limit: return "limit: " + detail;
    }
    // Reached only for a value outside the enumeration; a new kind needs its own case above or it
    // ends up here.
    return "unknown error";
}

std::string_view list_source_text(ListSource source) noexcept {
    return source == ListSource::Qarn ? "qarn" : "metamask";
}

unsigned days_in_month(std::int64_t year, unsigned month) noexcept {
    static constexpr unsigned DAYS[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The guard comes before the table index. Its 0 also makes any day fail a range check against
    // this result.
    if (month < 1 || month > 12) return 0;
    if (month == 2) {
        // So 2000 and 2024 are leap years, and 1900 is not.
        const bool leap = (year % 400 == 0) || (year % 4 == 0 && year % 100 != 0);
        return leap ? 29 : 28;
    }
    return DAYS[month - 1];
}

// Howard Hinnant's days_from_civil.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) noexcept {
    // Years are counted from March, which puts the leap day at the very end of a year; January and
    // February belong to the year before.
    y -= m <= 2 ? 1 : 0;
    // An era is 400 years, after which the calendar repeats. The shift by 399 makes the division
    // round down for negative years: -1 falls in era -1, as its year 399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    // Day of the March-based year. March becomes month 0 and February month 11; the 153/5 step
    // reproduces the pattern of month lengths.
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // For 1970-01-01: year 1969, era 4, year of era 369, day of year 306, day of era 135080. 4 *
    // 146097 + 135080 - 719468 gives 0, the Unix epoch.
    return era * 146097 + doe - 719468;
}

std::int64_t parse_generated_at(std::string_view s) noexcept {
    // The shortest form, such as 2024-01-01T00:00:00Z, has 20 characters. This test also makes the
    // fixed indexes below valid.
    if (s.size() < 20) return -1;
    if (s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':' || s.back() != 'Z') return -1;
    if (s.size() > 20) {
        // What lies between the seconds and the Z must be a dot with one to nine digits. The
        // fraction is checked but does not enter the result.
        const std::string_view frac = s.substr(19, s.size() - 20);
        if (frac.size() < 2 || frac.size() > 10 || frac[0] != '.') return -1;
        for (char c : frac.substr(1))
            if (c < '0' || c > '9') return -1;
    }
    // Reads exactly `len` digits, so signs and spaces are refused. The caller keeps `at + len`
    // inside the text.
    auto num = [&](std::size_t at, std::size_t len, std::int64_t& out) {
        out = 0;
        for (std::size_t i = at; i < at + len; ++i) {
            if (s[i] < '0' || s[i] > '9') return false;
            out = out * 10 + (s[i] - '0');
        }
        return true;
    };
    std::int64_t year, month, day, hour, minute, second;
    if (!num(0, 4, year) || !num(5, 2, month) || !num(8, 2, day) || !num(11, 2, hour) || !num(14, 2, minute) ||
        !num(17, 2, second))
        return -1;
    if (month < 1 || month > 12) return -1;
    // The month is already known to be 1 to 12 here, so the cast and the lookup are in range.
    // February 29 passes in leap years alone.
    if (day < 1 || day > static_cast<std::int64_t>(days_in_month(year, static_cast<unsigned>(month)))) return -1;
    // A leap second written as 60 is refused.
    if (hour > 23 || minute > 59 || second > 59) return -1;
    const std::int64_t days = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    // 1970-01-02T00:00:01Z gives 1 * 86400 + 1 = 86401.
    const std::int64_t secs = days * 86400 + hour * 3600 + minute * 60 + second;
    // Times before 1970 are refused, so a negative result can only mean an error.
    return secs < 0 ? -1 : secs;
}

namespace {

// Thrown by the Reader and caught inside this source, where it becomes an error value.
struct ReadError {
    std::string message;
};

/// A strict, schema-directed JSON reader over one document. It validates the
/// full grammar (also inside skipped members), decodes strings to UTF-8, reads
/// unsigned integers exactly and counts list entries.
class Reader {
public:
    // Keeps pointers and no copy, so the bytes must outlive the reader and the views it returns.
    explicit Reader(std::span<const std::uint8_t> body)
        : m_begin(reinterpret_cast<const char*>(body.data())), m_p(m_begin), m_end(m_begin + body.size()) {}

    // Runs across the lists of all configurations. It stays readable after a failure, which lets
    // the caller tell an overfull list from malformed text.
    std::uint64_t entries = 0;

    [[noreturn]] void fail(std::string_view what) const {
        // The position is wherever the cursor stands, so callers move it back first when the start
        // of a token is the better place to report.
        throw ReadError{fmt::format("{} at byte {}", what, m_p - m_begin)};
    }

    void ws() {
        while (m_p < m_end && (*m_p == ' ' || *m_p == '\t' || *m_p == '\n' || *m_p == '\r')) ++m_p;
    }
    // Skips white space but does not consume the character it returns. Do not use it inside a
    // token, where white space matters.
    char peek() {
        ws();
        if (m_p >= m_end) fail("unexpected end of input");
        return *m_p;
    }
    void expect(char c) {
        if (peek() != c) fail(fmt::format("expected `{}`", c));
        ++m_p;
    }
    void finish() {
        ws();
        if (m_p != m_end) fail("trailing characters");
    }

    // Calls `on_member(key)` for each member; `on_member` must consume the value.
    template <class F>
    void object(std::string_view what, F&& on_member) {
        if (peek() != '{') fail(fmt::format("invalid type: expected {}", what));
        ++m_p;
        // The empty object is handled here because the loop insists on a name. That also refuses a
        // trailing comma, as in {"a":1,}.
        if (peek() == '}') {
            ++m_p;
            return;
        }
        // One buffer serves all the names of this object, so the view given to the callback is
        // valid until the next name is read.
        std::string key;
        for (;;) {
            if (peek() != '"') fail("expected a member name");
            read_string_into(key);
            expect(':');
            on_member(std::string_view(key));
            const char c = peek();
            ++m_p;
            if (c == '}') return;
            if (c != ',') fail("expected `,` or `}`");
        }
    }

    template <class F>
    void array(std::string_view what, F&& on_element) {
        if (peek() != '[') fail(fmt::format("invalid type: expected {}", what));
        ++m_p;
        if (peek() == ']') {
            ++m_p;
            return;
        }
        for (;;) {
            // The callback must consume one value. After a trailing comma it meets the closing
            // bracket and has to fail on it.
            on_element();
            const char c = peek();
            ++m_p;
            if (c == ']') return;
            if (c != ',') fail("expected `,` or `]`");
        }
    }

    std::string string(std::string_view field) {
        if (peek() != '"') fail(fmt::format("invalid type for `{}`: expected a string", field));
        std::string out;
        read_string_into(out);
        return out;
    }

    std::uint64_t u64(std::string_view field) {
        const char c = peek();
        if (c < '0' || c > '9') fail(fmt::format("invalid type for `{}`: expected an unsigned integer", field));
        const char* start = m_p;
        std::uint64_t v = 0;
        bool overflow = false;
        // A leading zero must stand alone: in 007 the next digit is caught by the check after the
        // loop.
        if (*m_p == '0') {
            ++m_p;
        } else {
            while (m_p < m_end && *m_p >= '0' && *m_p <= '9') {
                const std::uint64_t d = static_cast<std::uint64_t>(*m_p - '0');
                // Tested before the multiplication. 18446744073709551615 still fits, while a final
                // 6 in place of the 5 sets the flag.
                if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) overflow = true;
                // Scanning goes on after an overflow, with harmless unsigned wrapping, so that a
                // later dot or exponent is reported as the wrong type first.
                v = v * 10 + d;
                ++m_p;
            }
        }
        // Fractions and exponents are refused even for whole values such as 1.0 or 1e3.
        if (m_p < m_end && (*m_p == '.' || *m_p == 'e' || *m_p == 'E' || (*m_p >= '0' && *m_p <= '9'))) {
            m_p = start;
            fail(fmt::format("invalid type for `{}`: expected an unsigned integer", field));
        }
        if (overflow) {
            m_p = start;
            fail(fmt::format("number out of range for `{}`", field));
        }
        return v;
    }

    /// Where entries written with escapes are decoded to; none while probing.
    std::deque<std::string>* decoded = nullptr;

    EntryList entry_list(std::string_view field) {
        EntryList out;
        bool reserved = false;
        array(fmt::format("an array of strings for `{}`", field), [&] {
            // Counted before the entry is read, so the first entry over the limit stops the parse
            // before it takes up memory.
            if (entries < std::numeric_limits<std::uint64_t>::max()) ++entries;
            if (entries > PAYLOAD_MAX_ENTRIES) fail("too many entries");
            if (peek() != '"') fail(fmt::format("invalid type for `{}`: expected a string", field));
            out.push_back(entry_view());
            // A long list gets room for the rest of the body at sixteen bytes an
            // entry (a host name with its quotes and comma takes about that), so
            // that it is not copied again and again as it grows.
            if (out.size() == 1024) {
                // With 1,600,000 bytes left the guess is 100,000 further entries, so room is made
                // for 101,024. The cap keeps a huge body from reserving more than the limit could
                // use.
                const auto rest = static_cast<std::size_t>(m_end - m_p) / 16;
                out.reserve(std::min<std::size_t>(out.size() + rest, PAYLOAD_MAX_ENTRIES + 1));
                reserved = true;
            }
        });
        if (reserved && out.capacity() > 2 * out.size()) out.shrink_to_fit();  // give back what a guess left unused
        return out;
    }

    /// One string value as a view: into the body itself when it holds no escape
    /// (checked exactly as `read_string_into` checks it), else decoded once into
    /// `decoded`.
    std::string_view entry_view() {
        // The cursor must be on the opening quote, which the caller has checked. It stays there
        // during the scan, so the decoder can start again from the same place.
        const char* start = m_p;
        const char* p = m_p + 1;
        for (;;) {
            // Whole words first, then single bytes for the tail; a valid non-ASCII sequence is
            // stepped over and the fast scan resumes.
            p = skip_plain_words(p);
            while (p < m_end && *p != '"' && *p != '\\' && static_cast<unsigned char>(*p) >= 0x20 &&
                   static_cast<unsigned char>(*p) < 0x80)
                ++p;
            if (p >= m_end || *p != '"') {
                if (p < m_end && static_cast<unsigned char>(*p) >= 0x80) {
                    const util::Utf8Sequence seq =
                        util::read_utf8_sequence(std::string_view(p, static_cast<std::size_t>(m_end - p)), 0);
                    if (seq.valid) {
                        p += seq.length;
                        continue;
                    }
                }
                break;  // an escape, a control character, broken UTF-8 or the end: the decoder decides
            }
            m_p = p + 1;
            // The view leaves out both quotes: for "abc" it starts one past the first and has
            // length 3.
            return std::string_view(start + 1, static_cast<std::size_t>(p - start - 1));
        }
        std::string out;
        read_string_into(out);
        // With no store the string is still fully checked, but its text is dropped and an empty
        // view comes back.
        if (decoded == nullptr) return {};
        // A deque does not move its elements when it grows at the end, so views of earlier strings
        // stay valid. A vector would break them, above all for short strings kept inside the
        // string object.
        decoded->push_back(std::move(out));
        return decoded->back();
    }

    /// `p` moved to the first quote, backslash, control or non-ASCII byte, eight
    /// bytes at a time; fewer than eight bytes before the end, the byte-wise scan
    /// takes over.
    const char* skip_plain_words(const char* p) const noexcept {
        // Multiplying a byte by ONES repeats it in all eight positions; TOPS selects the top bit
        // of each.
        constexpr std::uint64_t ONES = 0x0101010101010101ull, TOPS = 0x8080808080808080ull;
        // Marks the top bit of a zero byte. After an XOR with a repeated character, the bytes
        // equal to that character are the zero ones.
        auto has_zero_byte = [](std::uint64_t x) { return (x - ONES) & ~x & TOPS; };
        while (m_end - p >= 8) {
            // memcpy allows a load from an address that is not aligned to eight bytes.
            std::uint64_t w;
            std::memcpy(&w, p, 8);
            if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);  // text order
            // A byte below 0x20 sets its top bit when 0x20 is taken away (a borrow
            // only follows such a byte); a byte from 0x80 has it already. Borrows
            // only mark bytes after a stop, so the lowest mark is the first stop.
            const std::uint64_t stop =
                ((w - 0x20 * ONES) | w | has_zero_byte(w ^ (0x22 * ONES)) | has_zero_byte(w ^ (0x5C * ONES))) & TOPS;
            // For abcdef"g the quote is byte 6 and its mark is bit 55; 55 / 8 gives 6, the
            // distance to advance.
            if (stop != 0) return p + std::countr_zero(stop) / 8;
            p += 8;
        }
        return p;
    }

    void skip_value(int depth = 0) {
        // Each level is a recursive call, so the bound keeps a long run of opening brackets from
        // exhausting the stack. Depths 0 to 128 pass.
        if (depth > 128) fail("nesting too deep");
        const char c = peek();
        if (c == '{') {
            // Names inside skipped objects are checked as strings, but repeated ones are not
            // refused.
            object("an object", [&](std::string_view) { skip_value(depth + 1); });
        } else if (c == '[') {
            array("an array", [&] { skip_value(depth + 1); });
        } else if (c == '"') {
            // Decoded and thrown away, since decoding is what checks the escapes and the UTF-8.
            std::string scratch;
            read_string_into(scratch);
        } else if (c == 't') {
            literal("true");
        } else if (c == 'f') {
            literal("false");
        } else if (c == 'n') {
            literal("null");
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            skip_number();
        } else {
            fail("expected a value");
        }
    }

private:
    void literal(std::string_view word) {
        // The length is compared first so that the view cannot run past the end. Extra letters, as
        // in truex, fail at the caller's next separator check.
        if (static_cast<std::size_t>(m_end - m_p) < word.size() || std::string_view(m_p, word.size()) != word)
            fail("expected a value");
        m_p += word.size();
    }

    void skip_number() {
        auto digits = [&] {
            const char* s = m_p;
            while (m_p < m_end && *m_p >= '0' && *m_p <= '9') ++m_p;
            if (m_p == s) fail("invalid number");
        };
        // The caller has peeked, so this first character exists. A lone minus sign then fails in
        // `digits`.
        if (*m_p == '-') ++m_p;
        if (m_p < m_end && *m_p == '0') {
            // Nothing may follow a leading zero but a fraction or an exponent; in 01 the 1 is left
            // for the caller, which expects a separator there.
            ++m_p;
        } else {
            digits();
        }
        if (m_p < m_end && *m_p == '.') {
            ++m_p;
            digits();
        }
        if (m_p < m_end && (*m_p == 'e' || *m_p == 'E')) {
            ++m_p;
            if (m_p < m_end && (*m_p == '+' || *m_p == '-')) ++m_p;
            digits();
        }
    }

    std::uint32_t hex4() {
        // The cursor is just past the `u`. Four digits are required, so 00e9 gives 0xE9 and a
        // shorter form is refused.
        if (m_end - m_p < 4) fail("invalid escape");
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i, ++m_p) {
            const char c = *m_p;
            v <<= 4;
            if (c >= '0' && c <= '9')
                v |= static_cast<std::uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f')
                v |= static_cast<std::uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                v |= static_cast<std::uint32_t>(c - 'A' + 10);
            else
                fail("invalid escape");
        }
        return v;
    }

    // Validates one UTF-8 sequence starting at m_p and appends it.
    void copy_utf8(std::string& out) {
        const util::Utf8Sequence seq =
            util::read_utf8_sequence(std::string_view(m_p, static_cast<std::size_t>(m_end - m_p)), 0);
        if (!seq.valid) fail("invalid UTF-8");
        out.append(m_p, seq.length);
        m_p += seq.length;
    }

    void read_string_into(std::string& out) {
        out.clear();
        ++m_p;  // opening quote, already checked
        for (;;) {
            // Copy the plain run in one go.
            const char* run = m_p;
            while (m_p < m_end && *m_p != '"' && *m_p != '\\' && static_cast<unsigned char>(*m_p) >= 0x20 &&
                   static_cast<unsigned char>(*m_p) < 0x80)
                ++m_p;
            out.append(run, static_cast<std::size_t>(m_p - run));
            // Tested before the cursor is read, because the run above may have stopped at the end
            // of the input.
            if (m_p >= m_end) fail("unterminated string");
            const auto c = static_cast<unsigned char>(*m_p);
            if (c == '"') {
                ++m_p;
                return;
            }
            // JSON wants control characters written as escapes, so a raw line break in a string is
            // refused.
            if (c < 0x20) fail("control character in string");
            if (c >= 0x80) {
                copy_utf8(out);
                continue;
            }
            ++m_p;  // backslash
            if (m_p >= m_end) fail("unterminated string");
            const char e = *m_p++;
            switch (e) {
                case '"': out.push_back('"'); break;
                case '\\': out.push_back('\\'); break;
                case '/': out.push_back('/'); break;
                case 'b': out.push_back('\b'); break;
                case 'f': out.push_back('\f'); break;
                case 'n': out.push_back('\n'); break;
                case 'r': out.push_back('\r'); break;
                case 't': out.push_back('\t'); break;
                case 'u': {
                    std::uint32_t cp = hex4();
                    // A low half must not come first, and a high half must be followed at once by
                    // an escaped low half. UTF-8 cannot encode either one alone.
                    if (cp >= 0xDC00 && cp <= 0xDFFF) fail("lone surrogate in string");
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        if (m_end - m_p < 2 || m_p[0] != '\\' || m_p[1] != 'u') fail("lone surrogate in string");
                        m_p += 2;
                        const std::uint32_t lo = hex4();
                        if (lo < 0xDC00 || lo > 0xDFFF) fail("lone surrogate in string");
                        // Each half carries ten bits. D83D and DE00 give 0x10000 + 0xF400 + 0x200
                        // = 0x1F600.
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                    }
                    util::append_utf8(out, cp);
                    break;
                }
                // Steps back so that the reported position is the bad letter and not the one after
                // it.
                default: --m_p; fail("invalid escape");
            }
        }
    }

    const char* m_begin;
    const char* m_p;
    const char* m_end;
};

/// Tracks which known fields of one object were seen, to refuse doubles and report missing ones.
class Fields {
public:
    explicit Fields(Reader& r) : m_r(r) {}
    void seen(std::string_view name, unsigned bit) {
        // Each field of an object needs its own bit below 32, and `require` must use the same one.
        if ((m_mask & (1u << bit)) != 0) m_r.fail(fmt::format("duplicate field `{}`", name));
        m_mask |= 1u << bit;
    }
    void require(std::string_view name, unsigned bit) const {
        if ((m_mask & (1u << bit)) == 0) m_r.fail(fmt::format("missing field `{}`", name));
    }

private:
    Reader& m_r;
    unsigned m_mask = 0;
};

// Looks at "format" alone but walks the whole document, so a syntax error anywhere is found even
// when the format is unknown.
std::uint64_t read_probe(Reader& r) {
    std::optional<std::uint64_t> format;
    Fields f(r);
    r.object("a struct FormatProbe", [&](std::string_view key) {
        if (key == "format") {
            f.seen(key, 0);
            format = r.u64(key);
        } else {
            r.skip_value();
        }
    });
    f.require("format", 0);
    r.finish();
    // Set for certain here, because `require` throws when the field was absent.
    return *format;
}

SourcePayload read_source(Reader& r) {
    SourcePayload s;
    Fields f(r);
    r.object("a struct Source", [&](std::string_view key) {
        if (key == "name")
            f.seen(key, 0), s.name = r.string(key);
        else if (key == "licence")
            f.seen(key, 1), s.licence = r.string(key);
        else if (key == "url")
            f.seen(key, 2), s.url = r.string(key);
        else if (key == "sha256")
            f.seen(key, 3), s.sha256 = r.string(key);
        else
            r.skip_value(2);
    });
    f.require("name", 0);
    f.require("licence", 1);
    f.require("url", 2);
    f.require("sha256", 3);
    return s;
}

ConfigPayload read_config(Reader& r) {
    ConfigPayload c;
    Fields f(r);
    r.object("a struct ConfigPayload", [&](std::string_view key) {
        if (key == "name") {
            f.seen(key, 0);
            const std::string name = r.string(key);
            if (name == "metamask")
                c.name = ListSource::Metamask;
            else if (name == "qarn")
                c.name = ListSource::Qarn;
            else
                r.fail(fmt::format("unknown variant `{}`, expected `metamask` or `qarn`", name));
        } else if (key == "tolerance") {
            f.seen(key, 1);
            const std::uint64_t t = r.u64(key);
            // Checked before narrowing: 256 would turn into 0, which switches lookalike matching
            // off. The tighter limit is applied after the parse.
            if (t > 255) r.fail("number out of range for `tolerance`");
            c.tolerance = static_cast<std::uint8_t>(t);
        } else if (key == "allowlist") {
            f.seen(key, 2), c.allowlist = r.entry_list(key);
        } else if (key == "blocklist") {
            f.seen(key, 3), c.blocklist = r.entry_list(key);
        } else if (key == "blocklistPaths") {
            f.seen(key, 4), c.blocklist_paths = r.entry_list(key);
        } else if (key == "fuzzylist") {
            f.seen(key, 5), c.fuzzylist = r.entry_list(key);
        } else {
            r.skip_value(2);  // as deep as the probe sees it: configs, a config, its member
        }
    });
    // The four lists may be absent and then stay empty; just the name and the tolerance are
    // required.
    f.require("name", 0);
    f.require("tolerance", 1);
    return c;
}

Payload read_payload(Reader& r) {
    Payload p;
    Fields f(r);
    r.object("a struct Payload", [&](std::string_view key) {
        if (key == "format") {
            f.seen(key, 0), p.format = r.u64(key);
        } else if (key == "version") {
            f.seen(key, 1), p.version = r.u64(key);
        } else if (key == "generatedAt") {
            f.seen(key, 2), p.generated_at = r.string(key);
        } else if (key == "sources") {
            f.seen(key, 3);
            r.array("an array of sources", [&] { p.sources.push_back(read_source(r)); });
        } else if (key == "configs") {
            f.seen(key, 4);
            r.array("an array of configs", [&] { p.configs.push_back(read_config(r)); });
        } else {
            r.skip_value();
        }
    });
    f.require("format", 0);
    f.require("version", 1);
    f.require("generatedAt", 2);
    // "sources" has a bit to catch doubles but is not required, unlike "configs".
    f.require("configs", 4);
    r.finish();
    return p;
}

PhishingListError limit(std::string text) { return PhishingListError{PhishingListError::Kind::Limit, std::move(text)}; }

std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) {
    // Compares before adding, since the subtraction cannot wrap while the sum could.
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

}  // namespace

namespace {

/// The format probe alone: syntax errors first, then a format other than 1.
std::optional<PhishingListError> probe_format(std::span<const std::uint8_t> body) {
    using Kind = PhishingListError::Kind;
    try {
        Reader probe(body);
        const std::uint64_t format = read_probe(probe);
        // Reached once the whole text has parsed, so broken JSON that names another format is
        // reported as a bad payload.
        if (format != 1) return PhishingListError{Kind::UnknownFormat, {}, format};
    } catch (const ReadError& e) {
        return PhishingListError{Kind::BadPayload, e.message};
    }
    return std::nullopt;
}

}  // namespace

ListResult<Payload> parse_list_payload(std::span<const std::uint8_t> body) {
    // Copies the bytes, so the caller's buffer may go away while the payload and its views live
    // on.
    return parse_list_payload(std::vector<std::uint8_t>(body.begin(), body.end()));
}

ListResult<Payload> parse_list_payload(std::vector<std::uint8_t>&& body) {
    using Kind = PhishingListError::Kind;
    // The views point into this heap block. Moving the shared pointer leaves the block in place,
    // but its body must not change once reading starts.
    auto text = std::make_shared<PayloadText>();
    text->body = std::move(body);
    const std::span<const std::uint8_t> bytes(text->body);

    // The full read checks the same grammar as the format probe, at the same
    // depths, and refuses the same doubled or missing "format"; so when it passes
    // with format 1 the probe would too. Only a failed read, or another format,
    // needs the probe to tell which error comes first.
    Reader reader(bytes);
    reader.decoded = &text->decoded;
    Payload payload;
    try {
        payload = read_payload(reader);
    } catch (const ReadError& e) {
        // A later format may give known members another shape and fail the full read; the probe
        // then reports the unknown format instead of a confusing type error.
        if (auto first = probe_format(bytes)) return std::move(*first);
        if (reader.entries > PAYLOAD_MAX_ENTRIES) return limit("more than 1,000,000 entries");
        return PhishingListError{Kind::BadPayload, e.message};
    }
    if (payload.format != 1) {
        if (auto first = probe_format(bytes)) return std::move(*first);
    }
    // Hands the text block to the payload. Without this the entry views would dangle as soon as
    // the function returns.
    payload.text = std::move(text);

    const std::int64_t at = parse_generated_at(payload.generated_at);
    // The sign is tested before the cast, since -1 would become the largest unsigned number and
    // could equal a version. 1970-01-02T00:00:01Z goes with version 86401.
    if (at < 0 || static_cast<std::uint64_t>(at) != payload.version)
        return PhishingListError{Kind::GeneratedAtMismatch};

    std::uint64_t entries = 0, allow = 0, fuzzy = 0;
    // A separate pass, so a tolerance error in any configuration is reported before any count.
    for (const ConfigPayload& c : payload.configs) {
        if (c.tolerance > PAYLOAD_MAX_TOLERANCE) return limit("tolerance above 3");
    }
    // The limits apply to the sums over all configurations: two allowlists of 1,200 entries each
    // are refused together.
    for (const ConfigPayload& c : payload.configs) {
        entries = sat_add(entries, c.allowlist.size());
        entries = sat_add(entries, c.blocklist.size());
        entries = sat_add(entries, c.blocklist_paths.size());
        entries = sat_add(entries, c.fuzzylist.size());
        allow = sat_add(allow, c.allowlist.size());
        fuzzy = sat_add(fuzzy, c.fuzzylist.size());
    }
    if (entries > PAYLOAD_MAX_ENTRIES) return limit("more than 1,000,000 entries");
    if (allow > PAYLOAD_MAX_ALLOWLIST) return limit("more than 2,000 allowlist entries");
    if (fuzzy > PAYLOAD_MAX_FUZZYLIST) return limit("more than 200 fuzzylist entries");
    return payload;
}

}  // namespace qarn_wallet_lib::security::phishing
