// The dApp bridge's message reader: the token prelude, the full reading and the
// per-kind validation against a page origin, for any text.
#include "commands/dapp_wire.hpp"
#include "fuzz_support.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace wire = qarn_wallet_lib::commands::dapp_wire;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view message(reinterpret_cast<const char*>(data), size);
    (void)wire::read_token_prelude(message);
    const wire::ParseResult parsed = wire::parse_inbound(message);
    FUZZ_CHECK(parsed.inbound.has_value() != !parsed.reason.empty());
    if (!parsed.inbound) return 0;
    (void)wire::inbound_token(*parsed.inbound);
    const wire::ValidateResult valid = wire::validate_inbound(*parsed.inbound, "https://app.example.org");
    FUZZ_CHECK(valid.value.has_value() != !valid.reason.empty());
    return 0;
}
