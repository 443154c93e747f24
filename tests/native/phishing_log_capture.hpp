// Captures log lines for the phishing tests.
#pragma once

#include "platform/log.hpp"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace phishing_fixtures {

class LogCapture {
public:
    struct Line {
        qarn_wallet_lib::log::Level level;
        std::string target;
        std::string message;
    };
    LogCapture() {
        qarn_wallet_lib::log::set_level(qarn_wallet_lib::log::Level::Debug);
        qarn_wallet_lib::log::set_test_sink(
            [this](qarn_wallet_lib::log::Level l, std::string_view t, std::string_view m) {
                std::lock_guard lock(m_mutex);
                m_lines.push_back({l, std::string(t), std::string(m)});
            });
    }
    ~LogCapture() { qarn_wallet_lib::log::set_test_sink({}); }
    std::vector<Line> lines() const {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }
    /// Messages at `level` or more severe, in order.
    std::vector<std::string> at(qarn_wallet_lib::log::Level level) const {
        std::vector<std::string> out;
        for (const Line& l : lines())
            if (l.level <= level) out.push_back(l.message);
        return out;
    }
    bool has(std::string_view text) const {
        const auto ls = lines();
        return std::any_of(ls.begin(), ls.end(),
                           [&](const Line& l) { return l.message.find(text) != std::string::npos; });
    }
    void clear() {
        std::lock_guard lock(m_mutex);
        m_lines.clear();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Line> m_lines;
};

}  // namespace phishing_fixtures
