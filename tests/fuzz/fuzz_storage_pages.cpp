// The page-level reader of a damaged database, over pages already decrypted: any
// bytes read as entries or as nothing, never a read past a page, an endless walk
// of an overflow chain, or an allocation beyond what the pages hold.
//
// Input: a flags byte (bit 0: every page authenticates), a page count byte
// (1 + n % 8), then the pages' leading bytes in equal parts, each part padded
// with zeros to a whole page, so that small inputs reach every page kind.
#include "security/storage/pages.hpp"
#include "fuzz_support.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace st = qarn_wallet_lib::security::storage::pages;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const bool authenticated = (data[0] & 1) != 0;
    const std::size_t count = 1 + data[1] % 8;
    const std::size_t part = std::min<std::size_t>((size - 2) / count, st::DB_PAGE_SIZE);
    std::vector<std::uint8_t> file(count * st::DB_PAGE_SIZE, 0);
    for (std::size_t i = 0; i < count; ++i)
        std::copy_n(data + 2 + i * part, part, file.begin() + static_cast<std::ptrdiff_t>(i * st::DB_PAGE_SIZE));
    const auto read = st::read_plain_pages(std::span<const std::uint8_t>(file), authenticated);
    FUZZ_CHECK(read.pages == count);
    FUZZ_CHECK(read.intact <= count);
    FUZZ_CHECK(read.rows.size() <= read.keys.size());
    std::size_t held = 0;
    for (const auto& [k, v] : read.rows) held += k.size() + v.size();
    FUZZ_CHECK(held <= file.size() * 2);
    return 0;
}
