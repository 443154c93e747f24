// The window-state file ".window-state.json" in the roaming data folder: a JSON
// object keyed by window label. Size, position and the maximized flag are
// restored when a window is created; visibility, decorations and full screen are
// saved but never restored.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace qarn_wallet_lib::plugins::window_state {

inline constexpr std::string_view FILE_NAME = ".window-state.json";

struct WindowState {
    int width = 0;
    int height = 0;
    int x = 0;
    int y = 0;
    int prev_x = 0;
    int prev_y = 0;
    bool maximized = false;
    bool visible = true;
    bool decorated = true;
    bool fullscreen = false;
};

using StateMap = std::map<std::string, WindowState, std::less<>>;

/// Reads the file's text; entries that are not objects of the right member types
/// are skipped, and a text that is not a JSON object gives an empty map.
[[nodiscard]] StateMap parse(std::string_view text);
[[nodiscard]] std::string serialize(const StateMap& states);

/// What is applied to a new window from its saved entry.
struct Restore {
    std::optional<std::pair<int, int>> size;      ///< positive width and height
    std::optional<std::pair<int, int>> position;  ///< x, y
    bool maximized = false;
};
[[nodiscard]] Restore restore_for(const StateMap& states, std::string_view label);

[[nodiscard]] StateMap load(const std::filesystem::path& file);
/// Writes the file whole (temporary file beside it, then rename); false on failure.
bool save(const std::filesystem::path& file, const StateMap& states);

}  // namespace qarn_wallet_lib::plugins::window_state
