// The stored vault record: any text is unreadable or reads to a record that
// writes back to a text which reads to the same record.
#include "fuzz_support.hpp"
#include "security/vault/record.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace rec = qarn_wallet_lib::security::vault::record;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string error;
    const auto meta = rec::decode_vault_meta(text, error);
    if (!meta) {
        FUZZ_CHECK(!error.empty());
        return 0;
    }
    // The strict reader never reads past a NUL byte or over a byte-order mark.
    FUZZ_CHECK(std::memchr(data, 0, size) == nullptr);
    FUZZ_CHECK(!text.starts_with("\xEF\xBB\xBF"));
    const std::string written = rec::encode_vault_meta(*meta);
    const auto again = rec::decode_vault_meta(written, error);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(rec::encode_vault_meta(*again) == written);
    return 0;
}
