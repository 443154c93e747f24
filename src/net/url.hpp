// The URL parser shared by the proxy, the phishing matcher and the dApp browser.
//
// It follows the WHATWG URL Standard's basic URL parser (no state override), so
// that the native core reads a URL exactly as the page's JavaScript `URL` and the
// web view do: a disagreement between two parsers of the same text is a way around
// every host rule built on top of them. Hosts of special schemes go through UTS #46
// ToASCII (non-transitional, CheckBidi, CheckJoiners, no STD3 rules, no DNS length
// check, as the standard asks), IPv4 in every numeric form the standard accepts, and
// IPv6 with its compressed and embedded-IPv4 forms.
//
// Every text this module returns is ASCII (non-ASCII input is percent-encoded or
// turned into Punycode) except that invalid UTF-8 in the input is first replaced by
// U+FFFD, which is then percent-encoded wherever it lands.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qarn_wallet_lib::net::url {

/// What kind of host a URL has.
enum class HostType : std::uint8_t {
    None,    //!< no host at all ("mailto:x", "sc:/path")
    Domain,  //!< an ASCII, lower-case domain (special schemes)
    Ipv4,    //!< an IPv4 address, serialised dotted-decimal
    Ipv6,    //!< an IPv6 address, serialised compressed and bracketed
    Opaque,  //!< a non-special scheme's host, percent-encoded, case kept
    Empty,   //!< the empty host ("file:///x", "sc://")
};

/// One parsed URL. All accessors return views into the URL itself; they stay valid
/// as long as the URL lives and is not assigned to. The URL keeps its serialisation
/// only, with the offsets of each component in it, so a parse allocates once.
class Url {
public:
    /// The serialised URL (the JavaScript `href`).
    [[nodiscard]] const std::string& href() const noexcept { return m_href; }
    /// The scheme, lower case, without ":" ("https").
    [[nodiscard]] std::string_view scheme() const noexcept { return part(0, m_scheme_end); }
    /// The scheme followed by ":" (JavaScript `protocol`).
    [[nodiscard]] std::string protocol() const { return std::string(scheme()) + ":"; }
    /// True for ftp, file, http, https, ws and wss.
    [[nodiscard]] bool is_special() const noexcept { return m_special; }

    /// User name and password, percent-encoded; empty when absent.
    [[nodiscard]] std::string_view username() const noexcept { return part(m_username_begin, m_username_end); }
    [[nodiscard]] std::string_view password() const noexcept { return part(m_password_begin, m_password_end); }

    [[nodiscard]] HostType host_type() const noexcept { return m_host_type; }
    /// True when the URL has a host, the empty host included.
    [[nodiscard]] bool has_host() const noexcept { return m_host_type != HostType::None; }
    /// The serialised host without port (JavaScript `hostname`): a lower-case ASCII
    /// domain, a dotted IPv4 address, a bracketed IPv6 address ("[::1]"), an opaque
    /// host, or "" when there is none.
    [[nodiscard]] std::string_view hostname() const noexcept { return part(m_host_begin, m_host_end); }
    /// `hostname()` followed by ":" and the port when the URL has one (JavaScript `host`).
    [[nodiscard]] std::string host() const;
    /// The address of an IPv4 host (host order), or none.
    [[nodiscard]] std::optional<std::uint32_t> ipv4() const noexcept;
    /// The eight pieces of an IPv6 host, or none.
    [[nodiscard]] std::optional<std::array<std::uint16_t, 8>> ipv6() const noexcept;

    /// The port written in the URL, or none when absent or equal to the scheme's default.
    [[nodiscard]] std::optional<std::uint16_t> port() const noexcept { return m_port; }
    /// `port()`, else the scheme's default port (443 for https), else none.
    [[nodiscard]] std::optional<std::uint16_t> port_or_default() const noexcept;

    /// The serialised path (JavaScript `pathname`): "/a/b" for hierarchical paths, the
    /// text itself for an opaque path ("mailto:x" → "x").
    [[nodiscard]] std::string_view pathname() const noexcept { return part(m_path_begin, m_path_end); }
    /// True for a URL like "mailto:x" or "data:..." whose path is one opaque text.
    [[nodiscard]] bool has_opaque_path() const noexcept { return m_opaque_path; }

    /// The query without "?", or none. `search()` is "?" and the query, or "" when
    /// the query is absent or empty (JavaScript `search`).
    [[nodiscard]] std::optional<std::string_view> query() const noexcept;
    [[nodiscard]] std::string search() const;
    /// The fragment without "#", or none. `hash()` as JavaScript's `hash`.
    [[nodiscard]] std::optional<std::string_view> fragment() const noexcept;
    [[nodiscard]] std::string hash() const;

    /// The serialised origin: "https://example.com" or "https://example.com:8443" for
    /// http(s), ws(s) and ftp; the origin of the inner URL for a "blob:" URL over http
    /// or https; "null" for every other URL (file included).
    [[nodiscard]] std::string origin() const;
    /// True when `origin()` is not "null".
    [[nodiscard]] bool has_tuple_origin() const;

    friend class Parser;

private:
    [[nodiscard]] std::string_view part(std::uint32_t begin, std::uint32_t end) const noexcept {
        return std::string_view(m_href.data() + begin, end - begin);
    }

    std::string m_href;
    // Offsets into `m_href`: each component is [begin, end); the fragment runs to the end.
    std::uint32_t m_scheme_end = 0;
    std::uint32_t m_username_begin = 0, m_username_end = 0;
    std::uint32_t m_password_begin = 0, m_password_end = 0;
    std::uint32_t m_host_begin = 0, m_host_end = 0;
    std::uint32_t m_path_begin = 0, m_path_end = 0;
    std::uint32_t m_query_begin = 0, m_query_end = 0;
    std::uint32_t m_fragment_begin = 0;
    std::optional<std::uint16_t> m_port;
    std::uint32_t m_ipv4 = 0;
    std::array<std::uint16_t, 8> m_ipv6{};
    HostType m_host_type = HostType::None;
    bool m_special = false;
    bool m_opaque_path = false;
    bool m_has_query = false;
    bool m_has_fragment = false;
};

/// Parses `input` as an absolute URL, or relative to `base` when given. Leading and
/// trailing C0 controls and spaces are removed, tabs and newlines anywhere are
/// ignored, as in the standard. Returns none exactly where the standard's parser
/// returns failure. Never throws except std::bad_alloc.
[[nodiscard]] std::optional<Url> parse(std::string_view input, const Url* base = nullptr);
/// Parses `base` first; none when either does not parse.
[[nodiscard]] std::optional<Url> parse(std::string_view input, std::string_view base);
/// `parse` through the standard's state machine alone, without the direct road
/// that `parse` takes for common absolute URLs (http, https, ws, wss and ftp with a
/// plain ASCII domain): the same results, more slowly. For tests that hold the two
/// roads to each other.
[[nodiscard]] std::optional<Url> parse_by_state_machine(std::string_view input, const Url* base = nullptr);

/// `s` with each "%" that two hex digits follow replaced by the byte they name;
/// every other byte, a lone "%" included, as it is.
[[nodiscard]] std::string percent_decode(std::string_view s);

/// The standard's "domain to ASCII" (not strict) of an already percent-decoded,
/// UTF-8 domain, followed by its forbidden-code-point check: "Münich.DE" →
/// "xn--mnich-kva.de". None where the standard fails.
[[nodiscard]] std::optional<std::string> domain_to_ascii(std::string_view domain);

/// The standard's host parser for a special scheme: the result's host type is
/// Domain, Ipv4 or Ipv6 and its `hostname()` the serialised host. None on failure.
/// Useful for texts that are a host alone ("EXAMPLE.com", "0x7f.1", "[::1]").
struct ParsedHost {
    HostType type = HostType::None;
    std::string text;
    std::uint32_t ipv4 = 0;
    std::array<std::uint16_t, 8> ipv6{};
};
[[nodiscard]] std::optional<ParsedHost> parse_host(std::string_view input);

/// Serialisations used for hosts: "1.2.3.4" and "2001:db8::1" (without brackets).
[[nodiscard]] std::string serialize_ipv4(std::uint32_t address);
[[nodiscard]] std::string serialize_ipv6(const std::array<std::uint16_t, 8>& pieces);

}  // namespace qarn_wallet_lib::net::url
