#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorlin::app {

// The viewer's persisted choices, in file order.
struct Settings {
    std::uint64_t aspect = 1;  // start-up render mode; a value above 4 acts as 4
    std::uint64_t projection = 0;
    std::uint64_t background = 0;
    std::uint64_t panel_side = 1;
    bool hide_about_on_startup = false;
    friend bool operator==(const Settings&, const Settings&) = default;
};

// "Settings { aspect: 1, projection: 0, ... }", for the log.
std::string debug_text(const Settings& settings);

// "<base>/Quorlin/settings.txt", creating the folder; none when it cannot be created.
std::optional<std::filesystem::path> settings_path();

// Reads the settings text; lines that do not parse keep their defaults.
Settings parse_settings(std::string_view text);

// The six lines written to the file.
std::string format_settings(const Settings& settings);

// Never fails: any problem gives the defaults.
Settings load_settings();

// Writes the whole file; every error is ignored.
void save_settings(const Settings& settings);

// Saves the viewer's copy after taking `hide_about_on_startup` from the file, so a choice made
// in the About window during this run is kept.
void save_viewer_settings(Settings& viewer_copy);

}  // namespace quorlin::app
