// The sealed-secret reader: any stored text is either recognised as a sealed blob
// or taken as plain text; a recognised one holds no NUL byte, and a blob sealed
// from any text is always recognised.
#include "fuzz_support.hpp"
#include "security/vault/sealed.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace sealed = qarn_wallet_lib::security::vault::sealed;
namespace session = qarn_wallet_lib::security::vault::session;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (sealed::is_sealed_blob(text)) {
        FUZZ_CHECK(std::memchr(data, 0, size) == nullptr);
    }
    static const session::Key32 key(std::array<std::uint8_t, 32>{7});
    const auto blob = sealed::seal_secret(key, "mnemonic:wallet-1", text);
    FUZZ_CHECK(blob.ok());
    FUZZ_CHECK(sealed::is_sealed_blob(blob.value()));
    return 0;
}
