// The phishing list past its signature: the input is a list payload (JSON), which
// the target gzips and signs with a test key, so that every input reaches the
// payload reader and, when it reads, the matcher build and a few URL checks. The
// input is also checked as a whole list file, which never verifies.
#include "fuzz_support.hpp"
#include "net/url.hpp"
#include "phishing_fixtures.hpp"
#include "security/phishing/file.hpp"
#include "security/phishing/list.hpp"
#include "security/phishing/matcher.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <variant>

namespace ph = qarn_wallet_lib::security::phishing;
namespace url = qarn_wallet_lib::net::url;
namespace fx = phishing_fixtures;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::vector<ph::PinnedKey> pins = fx::test_pins();
    static const std::vector<url::Url> probes = [] {
        std::vector<url::Url> u;
        for (const char* s : {"https://example.com/", "https://www.metamask.io/x", "https://xn--80ak6aa92e.com/a/b",
                              "http://192.168.0.1/", "https://a.b.c.example.org:8443/p?q#f"}) {
            u.push_back(*url::parse(s));
        }
        return u;
    }();

    const std::span<const std::uint8_t> input(data, size);
    (void)ph::verify_phishing_list(input, pins);

    const fx::Bytes file = fx::sign_body(fx::gzip(fx::Bytes(input.begin(), input.end())));
    const auto verified = ph::verify_phishing_list(file, pins);
    if (const auto* error = std::get_if<ph::PhishingListError>(&verified)) {
        // The signature is good, so only the payload can be at fault.
        FUZZ_CHECK(error->kind != ph::PhishingListError::Kind::BadSignature &&
                   error->kind != ph::PhishingListError::Kind::UnknownKey);
        return 0;
    }
    const ph::PhishingList list = ph::build_phishing_list(std::get<ph::Payload>(verified), ph::ListOrigin::Bundled);
    for (const url::Url& u : probes) (void)ph::match_url(list, u);
    return 0;
}
