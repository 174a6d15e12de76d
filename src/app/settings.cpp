#include "app/settings.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>

#include <fmt/format.h>

#include "model/text.hpp"
#include "platform/env.hpp"
#include "platform/files.hpp"
#include "platform/log.hpp"
#include "platform/paths.hpp"

namespace quorlin::app {

namespace {

constexpr const char* LOG_TARGET = "quorlin::settings";
// The file holds six short lines; anything far larger is not ours.
constexpr std::uint64_t MAX_SETTINGS_BYTES = 1 << 20;

bool is_white_space(char32_t c) {
    constexpr std::array<char32_t, 16> others{0x85,   0xA0,   0x1680, 0x2028, 0x2029, 0x202F,
                                              0x205F, 0x3000, 0x2000, 0x2001, 0x2002, 0x2003,
                                              0x2004, 0x2005, 0x2006, 0x2007};
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return true;
    if (c >= 0x2008 && c <= 0x200A) return true;
    for (char32_t other : others)
        if (c == other) return true;
    return false;
}

// Trims white space (Unicode's definition) at both ends of the text.
std::string_view trim(std::string_view text) {
    while (!text.empty()) {
        const auto [c, length] = utf8_character_at(text, 0);
        if (!is_white_space(c)) break;
        text.remove_prefix(length);
    }
    while (!text.empty()) {
        // The last character starts at most three continuation bytes back; bytes that do not
        // end a valid sequence there are no white space.
        std::size_t start = text.size() - 1;
        while (start > 0 && text.size() - start < 4 &&
               (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
            --start;
        const auto [c, length] = utf8_character_at(text, start);
        if (start + length != text.size() || !is_white_space(c)) break;
        text.remove_suffix(length);
    }
    return text;
}

void apply_line(Settings& settings, std::string_view line) {
    const auto equals = line.find('=');
    if (equals == std::string_view::npos) return;
    const auto key = trim(line.substr(0, equals));
    const auto number = platform::parse_unsigned<std::uint64_t>(trim(line.substr(equals + 1)));
    if (!number) return;
    if (key == "aspect") {
        settings.aspect = *number;
    } else if (key == "projection") {
        settings.projection = *number;
    } else if (key == "background") {
        settings.background = *number;
    } else if (key == "panel_side") {
        settings.panel_side = *number;
    } else if (key == "hide_about_on_startup") {
        settings.hide_about_on_startup = *number != 0;
    }
}

}  // namespace

std::string debug_text(const Settings& settings) {
    return fmt::format(
        "Settings {{ aspect: {}, projection: {}, background: {}, panel_side: {}, "
        "hide_about_on_startup: {} }}",
        settings.aspect, settings.projection, settings.background, settings.panel_side,
        settings.hide_about_on_startup);
}

std::optional<std::filesystem::path> settings_path() {
    const auto folder = platform::settings_base_folder() / "Quorlin";
    if (!platform::create_private_folders(folder)) return std::nullopt;
    return folder / "settings.txt";
}

Settings parse_settings(std::string_view text) {
    Settings settings;
    while (true) {
        const auto feed = text.find('\n');
        auto line = text.substr(0, feed);
        if (feed != std::string_view::npos && !line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        apply_line(settings, line);
        if (feed == std::string_view::npos) break;
        text.remove_prefix(feed + 1);
    }
    return settings;
}

std::string format_settings(const Settings& settings) {
    return fmt::format(
        "# Quorlin\naspect = {}\nprojection = {}\nbackground = {}\npanel_side = {}\n"
        "hide_about_on_startup = {}\n",
        settings.aspect, settings.projection, settings.background, settings.panel_side,
        settings.hide_about_on_startup ? 1 : 0);
}

Settings load_settings() {
    const auto path = settings_path();
    if (!path) return {};
    // A FIFO or a device in its place must neither block the start nor fill the memory.
    const auto bytes = platform::read_regular_file(*path, MAX_SETTINGS_BYTES);
    if (!bytes || !is_valid_utf8(*bytes)) return {};
    Settings settings = parse_settings(*bytes);
    log::debug(LOG_TARGET, "settings: {} from {}", debug_text(settings), path->string());
    return settings;
}

void save_settings(const Settings& settings) {
    const auto path = settings_path();
    if (!path) return;
    // A file the user made read-only stays as it is; the change lives only for this run.
    if (::access(path->c_str(), F_OK) == 0 && ::access(path->c_str(), W_OK) != 0) return;
    // Replaced whole, so a full disk or a crash never leaves the settings empty.
    (void)platform::replace_file(*path, "tmp", format_settings(settings));
}

void save_viewer_settings(Settings& viewer_copy) {
    viewer_copy.hide_about_on_startup = load_settings().hide_about_on_startup;
    save_settings(viewer_copy);
}

}  // namespace quorlin::app
