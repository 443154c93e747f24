#include "util/locked.hpp"

#include "platform/log.hpp"

#include <sodium.h>

#include <atomic>
#include <cstring>

namespace qarn_wallet_lib::util {

namespace {

constexpr std::string_view LOG_TARGET = "qarn_wallet_lib::util::locked";

std::atomic<bool> g_warned{false};

}  // namespace

LockedBytes::LockedBytes(std::span<const std::uint8_t> src) {
    if (src.empty() || sodium_init() < 0) return;
    auto* p = static_cast<std::uint8_t*>(sodium_malloc(src.size()));
    if (p == nullptr) return;
    std::memcpy(p, src.data(), src.size());
    // sodium_malloc already asks for the lock and MADV_DONTDUMP but does not say
    // whether the lock held; asking again tells us.
    m_locked = sodium_mlock(p, src.size()) == 0;
    if (!m_locked && !g_warned.exchange(true)) {
        log::warn(LOG_TARGET,
                  "[secure] key material could not be locked in memory (RLIMIT_MEMLOCK?); it may reach swap");
    }
    m_ptr = p;
    m_size = src.size();
}

LockedBytes::LockedBytes(LockedBytes&& o) noexcept : m_ptr(o.m_ptr), m_size(o.m_size), m_locked(o.m_locked) {
    o.m_ptr = nullptr;
    o.m_size = 0;
    o.m_locked = false;
}

LockedBytes& LockedBytes::operator=(LockedBytes&& o) noexcept {
    if (this != &o) {
        release();
        m_ptr = o.m_ptr;
        m_size = o.m_size;
        m_locked = o.m_locked;
        o.m_ptr = nullptr;
        o.m_size = 0;
        o.m_locked = false;
    }
    return *this;
}

LockedBytes::~LockedBytes() { release(); }

void LockedBytes::release() noexcept {
    // sodium_free zero-fills the buffer, unlocks it and unmaps its pages.
    if (m_ptr != nullptr) sodium_free(m_ptr);
    m_ptr = nullptr;
    m_size = 0;
    m_locked = false;
}

}  // namespace qarn_wallet_lib::util
