// Buffers for key material that wipe themselves.
#pragma once

#include <sodium.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qarn_wallet_lib::util {

/// Overwrites `len` bytes at `p` with zeros in a way the compiler keeps.
inline void wipe(void* p, std::size_t len) noexcept {
    if (p != nullptr && len != 0) sodium_memzero(p, len);
}

/// Wipes the whole capacity of a string (the characters and any spare room), then clears it.
inline void wipe(std::string& s) noexcept {
    if (s.capacity() != 0) {
        s.resize(s.capacity());
        wipe(s.data(), s.size());
    }
    s.clear();
}

inline void wipe(std::vector<std::uint8_t>& v) noexcept {
    if (v.capacity() != 0) {
        v.resize(v.capacity());
        wipe(v.data(), v.size());
    }
    v.clear();
}

/// A byte buffer that zero-fills itself on destruction and on every reassignment.
/// Copying is explicit (`clone`) so that secrets are not duplicated by accident.
class SecretBytes {
public:
    SecretBytes() = default;
    explicit SecretBytes(std::size_t n) : m_bytes(n, 0) {}
    explicit SecretBytes(std::span<const std::uint8_t> src) : m_bytes(src.begin(), src.end()) {}
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    SecretBytes(SecretBytes&& o) noexcept : m_bytes(std::move(o.m_bytes)) { o.m_bytes.clear(); }
    SecretBytes& operator=(SecretBytes&& o) noexcept {
        if (this != &o) {
            wipe(m_bytes);
            m_bytes = std::move(o.m_bytes);
            o.m_bytes.clear();
        }
        return *this;
    }
    ~SecretBytes() { wipe(m_bytes); }

    [[nodiscard]] SecretBytes clone() const { return SecretBytes(std::span<const std::uint8_t>(m_bytes)); }
    [[nodiscard]] std::uint8_t* data() noexcept { return m_bytes.data(); }
    [[nodiscard]] const std::uint8_t* data() const noexcept { return m_bytes.data(); }
    [[nodiscard]] std::size_t size() const noexcept { return m_bytes.size(); }
    [[nodiscard]] bool empty() const noexcept { return m_bytes.empty(); }
    [[nodiscard]] std::span<std::uint8_t> span() noexcept { return m_bytes; }
    [[nodiscard]] std::span<const std::uint8_t> span() const noexcept { return m_bytes; }
    std::uint8_t& operator[](std::size_t i) noexcept { return m_bytes[i]; }
    const std::uint8_t& operator[](std::size_t i) const noexcept { return m_bytes[i]; }
    /// Resizes in place; the old contents are wiped first when the buffer must move.
    void resize(std::size_t n) {
        if (n > m_bytes.capacity()) {
            std::vector<std::uint8_t> next(n, 0);
            std::copy(m_bytes.begin(), m_bytes.end(), next.begin());
            wipe(m_bytes);
            m_bytes = std::move(next);
        } else {
            m_bytes.resize(n, 0);
        }
    }
    void clear() noexcept { wipe(m_bytes); }

private:
    std::vector<std::uint8_t> m_bytes;
};

/// A text secret (PIN, passphrase, phrase) that zero-fills itself on destruction.
class SecretString {
public:
    SecretString() = default;
    // A short text lives in the string's own buffer, which a move copies and leaves
    // behind: the moved-from strings are wiped, not only emptied.
    explicit SecretString(std::string&& s) noexcept : m_text(std::move(s)) { wipe(s); }
    explicit SecretString(std::string_view s) : m_text(s) {}
    SecretString(const SecretString&) = delete;
    SecretString& operator=(const SecretString&) = delete;
    SecretString(SecretString&& o) noexcept : m_text(std::move(o.m_text)) { wipe(o.m_text); }
    SecretString& operator=(SecretString&& o) noexcept {
        if (this != &o) {
            wipe(m_text);
            m_text = std::move(o.m_text);
            wipe(o.m_text);
        }
        return *this;
    }
    ~SecretString() { wipe(m_text); }

    [[nodiscard]] SecretString clone() const { return SecretString(std::string_view(m_text)); }
    [[nodiscard]] std::string_view view() const noexcept { return m_text; }
    [[nodiscard]] const char* c_str() const noexcept { return m_text.c_str(); }
    [[nodiscard]] std::size_t size() const noexcept { return m_text.size(); }
    [[nodiscard]] bool empty() const noexcept { return m_text.empty(); }
    /// Mutable access for building the secret in place; never copy out of it.
    [[nodiscard]] std::string& mut() noexcept { return m_text; }
    void clear() noexcept { wipe(m_text); }

private:
    std::string m_text;
};

}  // namespace qarn_wallet_lib::util
