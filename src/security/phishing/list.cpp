#include "security/phishing/list.hpp"

#include "security/phishing/confusables.hpp"

#include <sodium.h>
#include <unicode/ustring.h>
#include <unicode/utypes.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>

namespace qarn_wallet_lib::security::phishing {

namespace url = net::url;

std::string_view list_origin_text(ListOrigin origin) noexcept {
    switch (origin) {
        case ListOrigin::Bundled: return "bundled";
        case ListOrigin::Cache: return "cache";
        case ListOrigin::Remote: return "remote";
    }
    return "bundled";
}

namespace {

// Little-endian loads and stores, so that the word-at-a-time code below reads
// bytes in text order on any machine.
std::uint64_t load_le64(const char* p) noexcept {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
    return w;
}
void store_le64(char* p, std::uint64_t w) noexcept {
    if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
    std::memcpy(p, &w, 8);
}
std::uint64_t load_le32(const char* p) noexcept {
    std::uint32_t w;
    std::memcpy(&w, p, 4);
    if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap32(w);
    return w;
}

struct HashKey {
    std::uint64_t k0 = 0;
    std::uint64_t k1 = 0;
};

const HashKey& process_hash_key() {
    static const HashKey key = [] {
        std::array<unsigned char, crypto_shorthash_KEYBYTES> k{};
        HashKey out;
        if (sodium_init() < 0) return out;
        randombytes_buf(k.data(), k.size());
        std::memcpy(&out.k0, k.data(), 8);
        std::memcpy(&out.k1, k.data() + 8, 8);
        return out;
    }();
    return key;
}

// A seeded multiply-xorshift hash: fast on short host names, keyed per process.
// The last 1 to 7 bytes are read as one little-endian word without a
// variable-length copy: from the name's last eight bytes when it has them.
std::uint64_t host_hash(std::string_view s, const HashKey& key) noexcept {
    constexpr std::uint64_t M = 0x9E3779B97F4A7C15ull;
    auto mix = [](std::uint64_t a, std::uint64_t b) {
        const unsigned __int128 r = static_cast<unsigned __int128>(a) * b;
        return static_cast<std::uint64_t>(r) ^ static_cast<std::uint64_t>(r >> 64);
    };
    std::uint64_t h = key.k0 ^ (s.size() * M);
    const char* p = s.data();
    std::size_t n = s.size();
    while (n >= 8) {
        h = mix(h ^ load_le64(p), key.k1 | 1);
        p += 8;
        n -= 8;
    }
    std::uint64_t tail = 0;
    if (n > 0 && s.size() >= 8) {
        tail = load_le64(p + n - 8) >> (8 * (8 - n));
    } else if (n >= 4) {
        tail = load_le32(p) | (load_le32(p + n - 4) << (8 * (n - 4)));  // the two reads overlap by 8 - n bytes
    } else if (n > 0) {
        const auto byte = [&](std::size_t i) { return std::uint64_t{static_cast<unsigned char>(p[i])} << (8 * i); };
        tail = byte(0) | byte(n / 2) | byte(n - 1);
    }
    h = mix(h ^ tail ^ (static_cast<std::uint64_t>(n) << 59), key.k1 ^ M);
    return mix(h, M ^ key.k0);
}

// Full Unicode lower-casing (root locale) of UTF-8 text; invalid UTF-8 becomes U+FFFD.
std::string lower_full(const std::string& bytes) {
    bool ascii = true;
    for (char c : bytes)
        if (static_cast<unsigned char>(c) >= 0x80) {
            ascii = false;
            break;
        }
    if (ascii) {
        std::string out = bytes;
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    UErrorCode err = U_ZERO_ERROR;
    int32_t u16_len = 0;
    std::u16string u16(bytes.size() + 1, u'\0');
    u_strFromUTF8WithSub(reinterpret_cast<UChar*>(u16.data()), static_cast<int32_t>(u16.size()), &u16_len, bytes.data(),
                         static_cast<int32_t>(bytes.size()), 0xFFFD, nullptr, &err);
    if (U_FAILURE(err)) return bytes;
    u16.resize(static_cast<std::size_t>(u16_len));
    std::u16string lower(u16.size() * 3 + 1, u'\0');
    err = U_ZERO_ERROR;
    const int32_t lower_len =
        u_strToLower(reinterpret_cast<UChar*>(lower.data()), static_cast<int32_t>(lower.size()),
                     reinterpret_cast<const UChar*>(u16.data()), static_cast<int32_t>(u16.size()), "", &err);
    if (U_FAILURE(err)) return bytes;
    std::string out(static_cast<std::size_t>(lower_len) * 3 + 1, '\0');
    int32_t out_len = 0;
    err = U_ZERO_ERROR;
    u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &out_len, reinterpret_cast<const UChar*>(lower.data()),
                lower_len, &err);
    if (U_FAILURE(err)) return bytes;
    out.resize(static_cast<std::size_t>(out_len));
    return out;
}

std::uint32_t sat_inc(std::uint32_t v) noexcept { return v == std::numeric_limits<std::uint32_t>::max() ? v : v + 1; }

std::size_t count_labels(std::string_view host) noexcept {
    std::size_t n = 1;
    for (char c : host)
        if (c == '.') ++n;
    return n;
}

}  // namespace

std::size_t HostHash::operator()(std::string_view s) const noexcept {
    return static_cast<std::size_t>(host_hash(s, process_hash_key()));
}

void HostTable::rehash(std::size_t slots) {
    std::vector<std::uint64_t> fresh(slots, 0);
    const std::size_t mask = slots - 1;
    const HashKey& key = process_hash_key();
    for (std::size_t n = 0; n < m_items.size(); ++n) {
        const std::uint64_t hash = host_hash(at(n), key);
        std::size_t i = hash & mask;
        while (fresh[i] != 0) i = (i + 1) & mask;
        fresh[i] = ((hash >> 32) << 32) | (n + 1);
    }
    m_slots = std::move(fresh);
}

void HostTable::reserve(std::size_t names, std::size_t text_bytes) {
    m_text.reserve(text_bytes);
    m_items.reserve(names);
    std::size_t slots = 16;
    while (slots < 2 * names) slots <<= 1;
    if (slots > m_slots.size()) rehash(slots);
}

bool HostTable::contains(std::string_view host) const noexcept {
    if (m_items.empty()) return false;
    return m_slots[probe(host, HostHash{}(host))] != 0;
}

bool HostTable::insert(std::string_view host) { return insert_hashed(host, HostHash{}(host)); }

void HostTable::insert_all(std::string_view names, std::span<const std::uint32_t> ends) {
    reserve(m_items.size() + ends.size(), m_text.size() + names.size());
    place_all(names, ends, true);
}

void HostTable::take_all(std::string&& names, std::span<const std::uint32_t> ends) {
    // Offsets and entry numbers are 32-bit: what could overflow them is copied
    // name by name, each one checked.
    constexpr std::size_t MAX = std::numeric_limits<std::uint32_t>::max();
    if (!m_items.empty() || !m_text.empty() || names.size() > MAX || ends.size() + 1 >= MAX) {
        insert_all(names, ends);
        return;
    }
    reserve(ends.size(), 0);
    m_text = std::move(names);
    place_all(m_text, ends, false);
}

void HostTable::place_all(std::string_view names, std::span<const std::uint32_t> ends, bool copy) {
    // Slots are spread over a table far larger than the caches: each name is hashed
    // and its slot asked for some names ahead of its turn.
    constexpr std::size_t AHEAD = 16;
    const HashKey& key = process_hash_key();
    const std::size_t mask = m_slots.size() - 1;  // `reserve` has made room: no rehash below
    auto name = [&](std::size_t i) {
        const std::size_t start = i == 0 ? 0 : ends[i - 1];
        return names.substr(start, ends[i] - start);
    };
    std::array<std::uint64_t, AHEAD> ahead{};
    for (std::size_t i = 0; i < std::min(AHEAD, ends.size()); ++i) {
        ahead[i] = host_hash(name(i), key);
        __builtin_prefetch(&m_slots[ahead[i] & mask]);
    }
    for (std::size_t i = 0; i < ends.size(); ++i) {
        const std::uint64_t hash = ahead[i % AHEAD];
        if (i + AHEAD < ends.size()) {
            const std::uint64_t next = host_hash(name(i + AHEAD), key);
            ahead[i % AHEAD] = next;
            __builtin_prefetch(&m_slots[next & mask]);
        }
        const std::string_view host = name(i);
        if (copy) {
            insert_hashed(host, hash);
            continue;
        }
        // `names` is the text already, and `take_all` has ruled out an overflow.
        const std::size_t slot = probe(host, hash);
        if (m_slots[slot] != 0) continue;
        m_items.push_back(
            {static_cast<std::uint32_t>(host.data() - m_text.data()), static_cast<std::uint32_t>(host.size())});
        m_slots[slot] = ((hash >> 32) << 32) | m_items.size();
    }
}

bool HostTable::insert_hashed(std::string_view host, std::uint64_t hash) {
    // Offsets and entry numbers are 32-bit; a list is at most 32 MiB inflated.
    if (m_text.size() + host.size() > std::numeric_limits<std::uint32_t>::max() ||
        m_items.size() + 1 >= std::numeric_limits<std::uint32_t>::max())
        return false;
    if (2 * (m_items.size() + 1) > m_slots.size()) rehash(std::max<std::size_t>(16, m_slots.size() * 2));
    const std::size_t i = probe(host, hash);
    if (m_slots[i] != 0) return false;
    m_items.push_back({static_cast<std::uint32_t>(m_text.size()), static_cast<std::uint32_t>(host.size())});
    m_text.append(host);
    m_slots[i] = ((hash >> 32) << 32) | m_items.size();
    return true;
}

std::u32string utf8_to_scalars(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    // A broken sequence is one U+FFFD for its maximal subpart.
    for (std::size_t i = 0; i < s.size();) {
        const util::Utf8Sequence seq = util::read_utf8_sequence(s, i);
        out.push_back(seq.scalar);
        i += seq.length;
    }
    return out;
}

std::optional<std::string> host_text(const url::Url& u) {
    switch (u.host_type()) {
        case url::HostType::None:
        case url::HostType::Empty: return std::nullopt;
        case url::HostType::Domain:
        case url::HostType::Opaque: {
            std::string_view h = u.hostname();
            if (!h.empty() && h.back() == '.') h.remove_suffix(1);
            if (h.empty()) return std::nullopt;
            return std::string(h);
        }
        case url::HostType::Ipv4: return std::string(u.hostname());
        case url::HostType::Ipv6: {
            const auto p = u.ipv6();
            if (p) {
                const auto& a = *p;
                const bool mapped = a[0] == 0 && a[1] == 0 && a[2] == 0 && a[3] == 0 && a[4] == 0 && a[5] == 0xFFFF;
                const bool nat64 = a[0] == 0x64 && a[1] == 0xFF9B && a[2] == 0 && a[3] == 0 && a[4] == 0 && a[5] == 0;
                if (mapped || nat64) return url::serialize_ipv4((std::uint32_t{a[6]} << 16) | a[7]);
            }
            return std::string(u.hostname());
        }
    }
    return std::nullopt;
}

bool host_is_ip(const url::Url& u) noexcept {
    return u.host_type() == url::HostType::Ipv4 || u.host_type() == url::HostType::Ipv6;
}

std::vector<std::string> path_segments(std::string_view path) {
    const std::string text = lower_full(url::percent_decode(path));
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '/' || text[i] == '\\') {
            const std::string_view piece = trim_unicode_white_space(std::string_view(text).substr(start, i - start));
            if (!piece.empty()) out.emplace_back(piece);
            start = i + 1;
        }
    }
    return out;
}

std::string_view host_stem(std::string_view host) noexcept {
    const std::size_t dot = host.rfind('.');
    return dot == std::string_view::npos ? std::string_view() : host.substr(0, dot);
}

namespace {

// Each byte lower-cased where a plain host may hold it (ASCII letters, digits, "-"
// and "."), 0 where it may not.
constexpr std::array<char, 256> PLAIN_LOWER = [] {
    std::array<char, 256> t{};
    for (int c = 'a'; c <= 'z'; ++c) t[static_cast<std::size_t>(c)] = static_cast<char>(c);
    for (int c = 'A'; c <= 'Z'; ++c) t[static_cast<std::size_t>(c)] = static_cast<char>(c - 'A' + 'a');
    for (int c = '0'; c <= '9'; ++c) t[static_cast<std::size_t>(c)] = static_cast<char>(c);
    t['-'] = '-';
    t['.'] = '.';
    return t;
}();

constexpr std::uint64_t ONES = 0x0101010101010101ull, TOPS = 0x8080808080808080ull;

// The top bit of each byte of `x` that lies in [lo, hi], for words whose bytes
// are all below 0x80 (no sum below carries out of its byte then).
constexpr std::uint64_t bytes_in(std::uint64_t x, unsigned char lo, unsigned char hi) noexcept {
    return (x + (0x80 - lo) * ONES) & ~(x + (0x7F - hi) * ONES) & TOPS;
}

// Eight bytes at a time, for an entry of at least eight bytes: writes it
// lower-cased to `w` and answers true when every byte is an ASCII letter, digit,
// "-" or ".", and no "-" or "." starts it or follows another (so it has no empty
// label and no "xn--"). False leaves the entry to the byte-wise reader, which
// decides exactly; `w` is then scratch. The last word overlaps the one before it
// when the length is not a multiple of eight.
bool screen_plain_words(std::string_view e, char* w) noexcept {
    const std::size_t n = e.size();
    std::uint64_t bad = 0;
    for (std::size_t at = 0;; at += 8) {
        if (at + 8 > n) at = n - 8;
        const std::uint64_t x = load_le64(e.data() + at);
        // Setting 0x20 folds capitals onto small letters and nothing else onto them.
        const std::uint64_t letters = bytes_in(x | 0x20 * ONES, 'a', 'z');
        const std::uint64_t marks = bytes_in(x, '-', '.');
        const std::uint64_t plain = letters | marks | bytes_in(x, '0', '9');
        store_le64(w + at, x | (letters >> 2));
        // The bytes that follow a mark; the entry's first byte counts as one of them.
        const char before = at == 0 ? '.' : e[at - 1];
        const std::uint64_t after_mark = (marks << 8) | (before == '-' || before == '.' ? 0x80 : 0);
        bad |= (x & TOPS) | (~plain & TOPS) | (marks & after_mark);
        if (at + 8 == n) break;
    }
    return bad == 0;
}

// The host that the URL parser would give for an entry made only of ASCII letters,
// digits, "-" and ".", with no Punycode label, no empty label and a last label that
// does not read as a number: such a host only lower-cases (and loses one trailing
// dot). Writes it to `w` (room for `e.size()` bytes) and answers its length; 0
// when another road must decide (`w` is then scratch). Other entries (none for
// most lists) take the parser's road.
std::size_t write_plain_ascii_host(std::string_view e, char* w) {
    if (e.size() < 8 || !screen_plain_words(e, w)) {
        constexpr std::uint32_t PUNYCODE = ('x' << 24) | ('n' << 16) | ('-' << 8) | '-';
        bool other = false;  // a byte outside the plain set, an empty label or "xn--"
        std::uint32_t last4 = 0;
        for (std::size_t i = 0; i < e.size(); ++i) {
            const char l = PLAIN_LOWER[static_cast<unsigned char>(e[i])];
            w[i] = l;
            last4 = (last4 << 8) | static_cast<unsigned char>(l);
            other |= l == 0 || (l == '.' && (i == 0 || w[i - 1] == '.')) || last4 == PUNYCODE;
        }
        if (other) return 0;
    }
    std::size_t n = e.size();
    if (n > 0 && w[n - 1] == '.') --n;  // one trailing dot goes; a second is an empty label, seen above
    if (n == 0) return 0;
    // A last label that reads as a number ends in a digit, a hex digit or the "x"
    // of "0x"; any other last byte (most top-level domains) rules it out.
    const char end = w[n - 1];
    if (!((end >= '0' && end <= '9') || (end >= 'a' && end <= 'f') || end == 'x')) return n;
    const std::string_view host(w, n);
    const std::size_t dot = host.rfind('.');
    const std::string_view last = host.substr(dot == std::string_view::npos ? 0 : dot + 1);
    const bool digits = std::all_of(last.begin(), last.end(), [](char c) { return c >= '0' && c <= '9'; });
    const bool hex = last.size() >= 2 && last[0] == '0' && last[1] == 'x' &&
                     std::all_of(last.begin() + 2, last.end(),
                                 [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
    return digits || hex ? 0 : n;
}

// The parser's road for an already trimmed entry of 1 to 253 bytes.
std::optional<std::string> parsed_list_host(std::string_view trimmed) {
    std::string text;
    text.reserve(trimmed.size() + 9);
    text.append("https://").append(trimmed).append("/");
    const auto parsed = url::parse(text);
    if (!parsed) return std::nullopt;
    if (!parsed->username().empty() || !parsed->password().empty() || parsed->port().has_value() ||
        parsed->pathname() != "/" || parsed->query().has_value() || parsed->fragment().has_value())
        return std::nullopt;
    auto host = host_text(*parsed);
    if (!host) return std::nullopt;
    if (!host_is_ip(*parsed)) {
        std::size_t start = 0;
        for (std::size_t i = 0; i <= host->size(); ++i) {
            if (i == host->size() || (*host)[i] == '.') {
                const std::string_view label = std::string_view(*host).substr(start, i - start);
                if (label.empty() || label.find('*') != std::string_view::npos) return std::nullopt;
                start = i + 1;
            }
        }
    }
    if (host->size() > 253) return std::nullopt;
    return host;
}

constexpr std::size_t MAX_LIST_HOST = 253;

/// The parser's road written at `w`: its length, or 0 when the entry is refused.
/// Kept out of line, so that the plain road around it stays a small function.
[[gnu::noinline]] std::size_t write_parsed_list_host(std::string_view trimmed, char* w) {
    const auto host = parsed_list_host(trimmed);
    if (!host) return 0;
    std::memcpy(w, host->data(), host->size());
    return host->size();
}

/// `normalise_list_host` written at `w` (room for 253 bytes): its length, or 0
/// when the entry is refused.
std::size_t write_list_host(std::string_view entry, char* w) {
    // An entry that starts and ends with a plain host byte has no white space to
    // trim: those bytes are neither white space nor part of a longer sequence.
    const bool bare = !entry.empty() && PLAIN_LOWER[static_cast<unsigned char>(entry.front())] != 0 &&
                      PLAIN_LOWER[static_cast<unsigned char>(entry.back())] != 0;
    const std::string_view trimmed = bare ? entry : trim_unicode_white_space(entry);
    if (trimmed.empty() || trimmed.size() > MAX_LIST_HOST) return 0;
    if (const std::size_t n = write_plain_ascii_host(trimmed, w)) return n;
    return write_parsed_list_host(trimmed, w);
}

/// The same into a buffer the caller reuses: true with the host in `out`, false
/// when the entry is refused.
bool normalise_list_host_into(std::string_view entry, std::string& out) {
    out.resize(MAX_LIST_HOST);
    out.resize(write_list_host(entry, out.data()));
    return !out.empty();
}

std::size_t text_bytes(const EntryList& entries) noexcept {
    std::size_t n = 0;
    for (std::string_view e : entries) n += e.size();
    return n;
}

}  // namespace

std::optional<std::string> normalise_list_host(std::string_view entry) {
    std::string out;
    if (!normalise_list_host_into(entry, out)) return std::nullopt;
    return out;
}

PhishingList build_phishing_list(const Payload& payload, ListOrigin origin) {
    PhishingList list;
    list.generated_at = payload.generated_at;
    list.version = payload.version;
    list.origin = origin;
    list.configs.reserve(payload.configs.size());
    std::uint32_t dropped = 0;
    std::uint64_t blocked = 0;
    for (const ConfigPayload& c : payload.configs) {
        ConfigMatcher m;
        m.tolerance = c.tolerance;
        m.source = c.name;
        std::string scratch;  // the normalised host of each entry in turn
        m.allow.reserve(c.allowlist.size(), text_bytes(c.allowlist));
        for (std::string_view e : c.allowlist) {
            if (!normalise_list_host_into(e, scratch) || count_labels(scratch) < 2) {
                dropped = sat_inc(dropped);
                continue;
            }
            m.allow.insert(scratch);
        }
        {
            // Every normalised name first, one after the other, then all into the set.
            std::string names(text_bytes(c.blocklist) + MAX_LIST_HOST, '\0');
            std::size_t used = 0;
            std::vector<std::uint32_t> ends;
            ends.reserve(c.blocklist.size());
            for (std::string_view e : c.blocklist) {
                if (names.size() - used < MAX_LIST_HOST) names.resize(std::max(2 * names.size(), used + MAX_LIST_HOST));
                const std::size_t n = write_list_host(e, names.data() + used);
                if (n == 0) {
                    dropped = sat_inc(dropped);
                    continue;
                }
                used += n;
                ends.push_back(static_cast<std::uint32_t>(used));
            }
            names.resize(used);
            m.block.take_all(std::move(names), ends);
        }
        for (std::string_view raw : c.blocklist_paths) {
            const std::string_view e = trim_unicode_white_space(raw);
            const std::size_t slash = e.find('/');
            if (e.size() > 1024 || slash == std::string_view::npos) {
                dropped = sat_inc(dropped);
                continue;
            }
            auto host = normalise_list_host(e.substr(0, slash));
            if (!host) {
                dropped = sat_inc(dropped);
                continue;
            }
            auto segments = path_segments(e.substr(slash + 1));
            bool bad = segments.empty();
            for (const std::string& s : segments)
                if (s == "." || s == "..") bad = true;
            if (bad) {
                dropped = sat_inc(dropped);
                continue;
            }
            PathEntry p;
            p.display = *host;
            for (const std::string& s : segments) p.display.append("/").append(s);
            p.host = std::move(*host);
            p.segments = std::move(segments);
            m.paths_by_host[p.host].push_back(static_cast<std::uint32_t>(m.paths.size()));
            m.paths.push_back(std::move(p));
        }
        for (std::string_view e : c.fuzzylist) {
            auto host = normalise_list_host(e);
            if (!host) {
                dropped = sat_inc(dropped);
                continue;
            }
            const std::string_view stem = host_stem(*host);
            if (stem.empty()) {
                dropped = sat_inc(dropped);
                continue;
            }
            FuzzyEntry f;
            f.stem = std::string(stem);
            f.stem_cps = utf8_to_scalars(stem);
            f.skeleton = visual_skeleton(stem);
            f.host = std::move(*host);
            m.fuzzy.push_back(std::move(f));
        }
        blocked += m.block.size() + m.paths.size();
        list.configs.push_back(std::move(m));
    }
    list.blocked = blocked;
    list.dropped = dropped;
    return list;
}

}  // namespace qarn_wallet_lib::security::phishing
