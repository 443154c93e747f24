/*
 * Credentials live in one map, from target name to a user and secret pair, and each method here
 * holds the same mutex while it works on the shared state. read, write and remove build the target
 * name first, then lock, count the call and answer the staged failure if one is set, before they
 * look at the map. put_raw, raw and user_of skip both the counting and the failure, so records can
 * be staged and inspected while calls are failing.
 */
#include "platform/secret_store.hpp"

namespace qarn_wallet_lib::platform {

CredentialRead MemoryCredentialBackend::read(const CredentialAddress& at, std::stop_token) {
    const std::string target = at.target();
    std::lock_guard lock(m_mutex);
    ++m_reads;
    // Checked after the count, so a failing call is counted too. The text is copied, so the
    // failure stays until fail_with(std::nullopt) lifts it.
    if (m_fail) return CredentialFailure{*m_fail};
    auto it = m_items.find(target);
    if (it == m_items.end()) return std::optional<util::SecretString>{};
    return std::optional<util::SecretString>(util::SecretString(std::string_view(it->second.second)));
}

std::optional<CredentialFailure> MemoryCredentialBackend::write(const CredentialAddress& at, std::string_view secret,
                                                                std::stop_token) {
    const std::string target = at.target();
    std::lock_guard lock(m_mutex);
    ++m_writes;
    if (m_fail) return CredentialFailure{*m_fail};
    auto& item = m_items[target];
    // A new target starts as an empty pair. For an existing one the old secret is wiped first,
    // since the assignment below may release its buffer without clearing it.
    util::wipe(item.second);
    item = {at.account, std::string(secret)};
    return std::nullopt;
}

std::optional<CredentialFailure> MemoryCredentialBackend::remove(const CredentialAddress& at, std::stop_token) {
    const std::string target = at.target();
    std::lock_guard lock(m_mutex);
    ++m_removes;
    if (m_fail) return CredentialFailure{*m_fail};
    auto it = m_items.find(target);
    if (it != m_items.end()) {
        // Wiped before the erase, which frees the string's memory as it stands.
        util::wipe(it->second.second);
        m_items.erase(it);
    }
    return std::nullopt;
}

void MemoryCredentialBackend::put_raw(const std::string& target, std::string_view bytes) {
    std::lock_guard lock(m_mutex);
    // The user name is left empty, so user_of answers an empty string for such a record, not none.
    m_items[target] = {"", std::string(bytes)};
}

std::optional<std::string> MemoryCredentialBackend::raw(const std::string& target) const {
    std::lock_guard lock(m_mutex);
    auto it = m_items.find(target);
    if (it == m_items.end()) return std::nullopt;
    return it->second.second;
}

std::optional<std::string> MemoryCredentialBackend::user_of(const std::string& target) const {
    std::lock_guard lock(m_mutex);
    auto it = m_items.find(target);
    if (it == m_items.end()) return std::nullopt;
    return it->second.first;
}

std::size_t MemoryCredentialBackend::size() const {
    std::lock_guard lock(m_mutex);
    return m_items.size();
}

int MemoryCredentialBackend::reads() const {
    std::lock_guard lock(m_mutex);
    return m_reads;
}
int MemoryCredentialBackend::writes() const {
    std::lock_guard lock(m_mutex);
    return m_writes;
}
int MemoryCredentialBackend::removes() const {
    std::lock_guard lock(m_mutex);
    return m_removes;
}
void MemoryCredentialBackend::fail_with(std::optional<std::string> text) {
    std::lock_guard lock(m_mutex);
    m_fail = std::move(text);
}

}  // namespace qarn_wallet_lib::platform
