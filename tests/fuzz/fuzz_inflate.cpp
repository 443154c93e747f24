// The capped inflater of phishing-list bodies: any bytes give the inflated bytes
// (never more than the cap) or an error, never a crash or unbounded memory; and
// the whole-member reader it tries first gives what zlib's streaming one gives.
#include "fuzz_support.hpp"
#include "security/phishing/file.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

namespace ph = qarn_wallet_lib::security::phishing;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto out = ph::inflate_list_body(std::span<const std::uint8_t>(data, size));
    if (const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&out))
        FUZZ_CHECK(bytes->size() <= ph::LIST_MAX_INFLATED);
    const auto streamed = ph::inflate_list_body_streaming(std::span<const std::uint8_t>(data, size));
    FUZZ_CHECK(out.index() == streamed.index());
    if (const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&out))
        FUZZ_CHECK(*bytes == std::get<std::vector<std::uint8_t>>(streamed));
    else
        FUZZ_CHECK(std::get<ph::PhishingListError>(out).text() == std::get<ph::PhishingListError>(streamed).text());
    return 0;
}
