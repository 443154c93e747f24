/*
 * Turns saved window states into JSON text and back, and keeps that text in a file. Loading reads
 * the whole file and hands it to parse, which gives an empty map for a missing or malformed file,
 * so callers need no error path. Saving serializes the map first, writes it to a temporary file
 * and renames that over the old one. restore_for then picks what a new window takes from its
 * entry.
 */
#include "plugins/window_state.hpp"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <limits>
#include <sstream>

namespace qarn_wallet_lib::plugins::window_state {
namespace {

using Json = nlohmann::ordered_json;

// Leaves out untouched on failure, so an optional member keeps its default. With a 32-bit int,
// 3000000000 is refused rather than cut down.
bool read_int(const Json& o, const char* name, int& out) {
    auto it = o.find(name);
    if (it == o.end() || !it->is_number_integer()) return false;
    auto v = it->get<long long>();
    if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) return false;
    out = static_cast<int>(v);
    return true;
}
bool read_bool(const Json& o, const char* name, bool& out) {
    auto it = o.find(name);
    if (it == o.end() || !it->is_boolean()) return false;
    out = it->get<bool>();
    return true;
}

}  // namespace

StateMap parse(std::string_view text) {
    StateMap out;
    // With exceptions turned off, bad text comes back as a discarded value.
    Json j = Json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return out;
    for (const auto& [label, v] : j.items()) {
        if (!v.is_object()) continue;
        WindowState s;
        // These five are required: one missing or mistyped member drops the entry, but not its
        // neighbours.
        bool ok = read_int(v, "width", s.width) && read_int(v, "height", s.height) && read_int(v, "x", s.x) &&
                  read_int(v, "y", s.y) && read_bool(v, "maximized", s.maximized);
        if (!ok) continue;
        // Results are ignored from here on, because the struct's defaults stand in for absent
        // members.
        read_int(v, "prev_x", s.prev_x);
        read_int(v, "prev_y", s.prev_y);
        read_bool(v, "visible", s.visible);
        read_bool(v, "decorated", s.decorated);
        read_bool(v, "fullscreen", s.fullscreen);
        out[label] = s;
    }
    return out;
}

std::string serialize(const StateMap& states) {
    Json j = Json::object();
    for (const auto& [label, s] : states)
        j[label] = {{"width", s.width},
                    {"height", s.height},
                    {"x", s.x},
                    {"y", s.y},
                    {"prev_x", s.prev_x},
                    {"prev_y", s.prev_y},
                    {"maximized", s.maximized},
                    {"visible", s.visible},
                    {"decorated", s.decorated},
                    {"fullscreen", s.fullscreen}};
    return j.dump();
}

Restore restore_for(const StateMap& states, std::string_view label) {
    Restore r;
    auto it = states.find(label);
    if (it == states.end()) return r;
    const WindowState& s = it->second;
    // A saved 800 by 0 gives no size, while the position below is passed on even when negative.
    if (s.width > 0 && s.height > 0) r.size = {s.width, s.height};
    r.position = {s.x, s.y};
    r.maximized = s.maximized;
    return r;
}

StateMap load(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return {};
    std::ostringstream ss;
    ss << in.rdbuf();
    return parse(ss.str());
}

bool save(const std::filesystem::path& file, const StateMap& states) {
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    const std::string text = serialize(states);
    // Staying in the same folder keeps the rename within one file system. The process id separates
    // processes, but calls inside one process share the name and must not overlap.
    const auto tmp = file.parent_path() / (file.filename().string() + "." + std::to_string(::getpid()) + ".tmp");
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // A short write counts as failure, and fsync comes before the rename so the final name never
    // refers to unflushed data.
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
    ::close(fd);
    if (ok) std::filesystem::rename(tmp, file, ec);
    if (!ok || ec) {
        std::filesystem::remove(tmp, ec);
        return false;
    }
    return true;
}

}  // namespace qarn_wallet_lib::plugins::window_state
