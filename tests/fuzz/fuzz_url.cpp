// The URL parser: any text either fails or parses to a URL whose serialisation
// parses again to the very same URL, and the direct road for common URLs reads
// every text as the state machine alone does.
#include "fuzz_support.hpp"
#include "net/url.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace url = qarn_wallet_lib::net::url;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    // The first line is the input; what follows it, if anything, is a base.
    const std::size_t nl = input.find('\n');
    const std::string_view text = input.substr(0, nl);
    std::optional<url::Url> parsed, by_states;
    if (nl == std::string_view::npos) {
        parsed = url::parse(text);
        by_states = url::parse_by_state_machine(text);
    } else if (auto base = url::parse(input.substr(nl + 1))) {
        parsed = url::parse(text, &*base);
        by_states = url::parse_by_state_machine(text, &*base);
    }
    FUZZ_CHECK(parsed.has_value() == by_states.has_value());
    if (!parsed) return 0;
    FUZZ_CHECK(by_states->href() == parsed->href());
    FUZZ_CHECK(by_states->host_type() == parsed->host_type());
    FUZZ_CHECK(by_states->hostname() == parsed->hostname());
    FUZZ_CHECK(by_states->username() == parsed->username() && by_states->password() == parsed->password());
    FUZZ_CHECK(by_states->port() == parsed->port() && by_states->pathname() == parsed->pathname());
    FUZZ_CHECK(by_states->query() == parsed->query() && by_states->fragment() == parsed->fragment());

    const std::string& href = parsed->href();
    for (char c : href) FUZZ_CHECK(static_cast<unsigned char>(c) < 0x80);  // serialisations are ASCII
    const auto again = url::parse(href);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(again->href() == href);
    FUZZ_CHECK(again->scheme() == parsed->scheme());
    FUZZ_CHECK(again->host_type() == parsed->host_type());
    FUZZ_CHECK(again->hostname() == parsed->hostname());
    FUZZ_CHECK(again->port() == parsed->port());
    FUZZ_CHECK(again->pathname() == parsed->pathname());
    FUZZ_CHECK(again->query() == parsed->query());
    FUZZ_CHECK(again->fragment() == parsed->fragment());
    FUZZ_CHECK(again->origin() == parsed->origin());
    return 0;
}
