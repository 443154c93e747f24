/*
 * Checks that huge-page advice reaches only the mappings it is meant for, and that the derived key
 * stays correct. The first test creates a guard on its own thread, maps memory through an RAII
 * wrapper and reads the kernel's flags back from smaps while the mapping still exists. The second
 * derives a key through the vault and compares it with a direct libsodium call on the same inputs.
 */
#include "security/vault/kdf_memory.hpp"
#include "security/vault/record.hpp"

#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/mman.h>

#include <array>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

namespace {

namespace km = qarn_wallet_lib::security::vault::kdf_memory;
namespace rec = qarn_wallet_lib::security::vault::record;

constexpr std::size_t MIB = std::size_t{1} << 20;

// The VmFlags of the mapping that starts at `p`, from /proc/self/smaps ("hg": advised for huge pages).
std::string vm_flags_of(const void* p) {
    std::ifstream smaps("/proc/self/smaps");
    std::ostringstream start;
    // The trailing dash stops a shorter address from matching a longer one that begins with the
    // same digits.
    start << std::hex << reinterpret_cast<std::uintptr_t>(p) << '-';
    bool inside = false;
    for (std::string line; std::getline(smaps, line);) {
        if (line.rfind(start.str(), 0) == 0) inside = true;
        // Flags come after their mapping's header line, so the first VmFlags line once inside is
        // the right one. If no mapping starts exactly at the address, the result is empty and
        // reads as not advised.
        if (inside && line.rfind("VmFlags:", 0) == 0) return line;
    }
    return "";
}

bool advised_huge(const void* p) { return vm_flags_of(p).find(" hg") != std::string::npos; }

struct Mapping {
    void* p;
    std::size_t n;
    Mapping(std::size_t bytes, int extra_flags) : n(bytes) {
        p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | extra_flags, -1, 0);
    }
    ~Mapping() {
        if (p != MAP_FAILED) munmap(p, n);
    }
};

TEST(KdfMemoryTest, OnlyTheDerivingThreadsLargeAnonymousMappingsAreAdvisedAndTheyAreUsable) {
    if (!km::huge_pages_supported()) GTEST_SKIP() << "this build leaves mmap to the system";
    if (!std::ifstream("/sys/kernel/mm/transparent_hugepage/enabled")) GTEST_SKIP() << "this kernel has no huge pages";
    struct Case {
        const char* what;
        bool guarded;
        bool other_thread;
        std::size_t bytes;
        bool advised;
    };
    const Case cases[] = {
        {"the KDF's block memory", true, false, 64 * MIB, true},
        {"the smallest mapping taken", true, false, km::KDF_HUGE_PAGE_MIN_BYTES, true},
        {"a mapping below the threshold", true, false, km::KDF_HUGE_PAGE_MIN_BYTES - 4096, false},
        {"no key being derived", false, false, 64 * MIB, false},
        {"another thread while one derives", true, true, 64 * MIB, false},
    };
    for (const auto& c : cases) {
        // Lives for one pass of the loop, so a guard from one case is gone before the next begins.
        std::optional<km::KdfHugePages> guard;
        if (c.guarded) guard.emplace();
        bool advised = false;
        bool filled = false;
        const auto map_and_check = [&] {
            Mapping m(c.bytes, MAP_POPULATE);
            // A failed assertion leaves only the lambda; `filled` then stays false and the check
            // after it fails too.
            ASSERT_NE(m.p, MAP_FAILED) << c.what;
            advised = advised_huge(m.p);
            // Populated or not, the memory is there, zero, and writable.
            auto* bytes = static_cast<unsigned char*>(m.p);
            // Must run before the memset, which overwrites the zeros being checked.
            filled = bytes[0] == 0 && bytes[c.bytes - 1] == 0;
            std::memset(bytes, 0xA5, c.bytes);
            filled = filled && bytes[c.bytes / 2] == 0xA5;
        };
        if (c.other_thread) {
            std::thread(map_and_check).join();
        } else {
            map_and_check();
        }
        EXPECT_EQ(advised, c.advised) << c.what;
        EXPECT_TRUE(filled) << c.what;
    }
}

TEST(KdfMemoryTest, TheVaultsDerivationKeepsItsKnownAnswer) {
    // The record's parameters (64 MiB, 3 passes, 1 lane) through the vault, against libsodium called bare.
    const std::array<std::uint8_t, 16> salt = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
    auto kek = rec::derive_kek("246810", salt, rec::KdfParams{});
    ASSERT_TRUE(kek.ok());
    // sodium_init gives 1 when the library is already initialised, which is also success.
    ASSERT_GE(sodium_init(), 0);
    std::array<std::uint8_t, 32> expected{};
    ASSERT_EQ(crypto_pwhash_argon2id(expected.data(), expected.size(), "246810", 6, salt.data(), 3, 64 * MIB,
                                     crypto_pwhash_ALG_ARGON2ID13),
              0);
    EXPECT_EQ(std::memcmp(kek.value().data(), expected.data(), expected.size()), 0);
}

}  // namespace
