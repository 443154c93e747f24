// A fixed-size buffer for key material that zero-fills itself on destruction.
#pragma once

#include "util/secure.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace qarn_wallet_lib::crypto {

// Holds N bytes of key material inline and wipes them in the destructor, so each copy cleans up
// after itself and early returns need no extra step. The spans it hands out have their size in the
// type, which fits the fixed-size parameters of the crypto functions. They view the live bytes and
// must not outlive the object.
template <std::size_t N>
class SecretArray {
public:
    // sign_cardano relies on this zero fill when it writes only the lower half of a 64-byte
    // buffer.
    SecretArray() noexcept { m_bytes.fill(0); }
    // Declaring the copy operations leaves the class without implicit moves, so a move copies and
    // the source keeps its bytes until its own destructor runs.
    SecretArray(const SecretArray& o) noexcept : m_bytes(o.m_bytes) {}
    SecretArray& operator=(const SecretArray& o) noexcept {
        m_bytes = o.m_bytes;
        return *this;
    }
    ~SecretArray() { util::wipe(m_bytes.data(), N); }

    [[nodiscard]] std::uint8_t* data() noexcept { return m_bytes.data(); }
    [[nodiscard]] const std::uint8_t* data() const noexcept { return m_bytes.data(); }
    [[nodiscard]] static constexpr std::size_t size() noexcept { return N; }
    [[nodiscard]] std::span<std::uint8_t, N> span() noexcept { return std::span<std::uint8_t, N>(m_bytes); }
    [[nodiscard]] std::span<const std::uint8_t, N> span() const noexcept {
        return std::span<const std::uint8_t, N>(m_bytes);
    }
    // The range is checked at compile time: on 96 bytes, sub<32, 32>() is bytes 32 to 63, while
    // sub<80, 32>() does not compile.
    template <std::size_t Off, std::size_t Len>
    [[nodiscard]] std::span<std::uint8_t, Len> sub() noexcept {
        static_assert(Off + Len <= N);
        return std::span<std::uint8_t, Len>(m_bytes.data() + Off, Len);
    }
    template <std::size_t Off, std::size_t Len>
    [[nodiscard]] std::span<const std::uint8_t, Len> sub() const noexcept {
        static_assert(Off + Len <= N);
        return std::span<const std::uint8_t, Len>(m_bytes.data() + Off, Len);
    }
    std::uint8_t& operator[](std::size_t i) noexcept { return m_bytes[i]; }
    const std::uint8_t& operator[](std::size_t i) const noexcept { return m_bytes[i]; }

private:
    std::array<std::uint8_t, N> m_bytes;
};

}  // namespace qarn_wallet_lib::crypto
