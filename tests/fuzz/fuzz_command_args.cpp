// The command argument readers: any JSON arguments value, read under every key it
// holds (and a missing one) by every reader, answers a value or the argument
// error text, whose wrapper names the key and the command.
#include "commands/args.hpp"
#include "fuzz_support.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace args = qarn_wallet_lib::commands::args;
using Json = qarn_wallet_lib::commands::Json;

namespace {

template <class R>
void expect_well_formed(R read) {
    if (!read.ok()) FUZZ_CHECK(read.error().text.starts_with("invalid args `"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Json arguments = Json::parse(data, data + size, nullptr, /*allow_exceptions=*/false);
    if (arguments.is_discarded()) return 0;
    std::vector<std::string> keys = {"absent"};
    if (arguments.is_object()) {
        for (const auto& [key, _] : arguments.items()) keys.push_back(key);
    }
    for (const std::string& key : keys) {
        Json copy = arguments;  // the secret readers move their text out
        const args::Args reader("fuzz_command", copy);
        expect_well_formed(reader.text(key));
        expect_well_formed(reader.opt_text(key));
        expect_well_formed(reader.boolean(key));
        expect_well_formed(reader.byte(key));
        expect_well_formed(reader.u32(key));
        expect_well_formed(reader.opt_u32(key));
        expect_well_formed(reader.u64(key));
        expect_well_formed(reader.coordinate(key));
        expect_well_formed(reader.texts(key));
        expect_well_formed(reader.bytes(key));
        expect_well_formed(reader.ownership_entries(key));
        expect_well_formed(reader.proxy_fetch_request(key));
        expect_well_formed(reader.permit_request(key));
        expect_well_formed(reader.secret(key));
        expect_well_formed(reader.secret_texts(key));
    }
    // A raw byte body instead of JSON arguments fails every reader the same way.
    Json none = Json::object();
    const args::Args bytes_call("fuzz_command", none, /*bytes_payload=*/true);
    FUZZ_CHECK(!bytes_call.text(keys.back()).ok());
    return 0;
}
