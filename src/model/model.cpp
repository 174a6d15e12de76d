/*
 * Packs colours into 24-bit keys and back, and derives the name shown for a path. Colours are
 * counted through their keys, so two that round to the same bytes count as one.
 */
#include "model/model.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "model/numeric.hpp"
#include "model/text.hpp"

namespace quorlin::model {

std::string default_name() { return "unnamed"; }

namespace {

std::uint32_t channel_byte(double component) {
    if (std::isnan(component)) component = 0.0;
    component = std::clamp(component, 0.0, 1.0);
    // 0.72 * 255 = 183.6 becomes 184; the cast alone would truncate it to 183.
    return saturating_cast<std::uint32_t>(std::round(component * 255.0));
}

}  // namespace

std::uint32_t colour_key(const Colour& colour) {
    return channel_byte(colour[0]) * 65536u + channel_byte(colour[1]) * 256u +
           channel_byte(colour[2]);
}

Colour colour_of_key(std::uint32_t key) {
    return {((key >> 16) & 0xFFu) / 255.0, ((key >> 8) & 0xFFu) / 255.0, (key & 0xFFu) / 255.0};
}

std::uint64_t count_colours(const std::vector<ColourGroup>& groups) {
    std::unordered_set<std::uint32_t> keys;
    for (const auto& group : groups) keys.insert(colour_key(group.colour));
    return keys.size();
}

std::string display_name(const std::filesystem::path& path) {
    const auto file_name = path.filename();
    // A path ending in a separator has an empty file name.
    if (file_name.empty() || file_name == "." || file_name == "..") return default_name();
    return lossy_utf8(file_name.native());
}

}  // namespace quorlin::model
