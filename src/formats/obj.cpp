#include "formats/obj.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>

#include "formats/mesh_text.hpp"
#include "model/text.hpp"
#include "platform/files.hpp"
#include "platform/log.hpp"

namespace quorlin::formats {

namespace {

constexpr std::string_view LOG = "quorlin::formats::obj";
constexpr double DISPLAY_GAMMA = 2.2;

using MaterialTable = std::unordered_map<std::string, model::Colour>;

// The first three tokens after the keyword as reals; none unless all three parse.
std::optional<model::Vec3> three_reals(LineTokens& tokens) {
    model::Vec3 values{};
    std::size_t count = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        const auto token = tokens.next();
        if (!token) break;
        if (const auto value = parse_mesh_real(*token)) values[count++] = *value;
    }
    if (count != 3) return std::nullopt;
    return values;
}

// A signed decimal integer: optional '+' or '-', then digits only.
std::optional<std::int64_t> parse_index(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    std::uint64_t magnitude = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    if (negative) {
        if (magnitude > std::uint64_t{1} << 63) return std::nullopt;
        return static_cast<std::int64_t>(0 - magnitude);
    }
    if (magnitude > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(magnitude);
}

// The vertex a face corner names, or none when it is malformed, 0 or out of range.
std::optional<std::size_t> corner_vertex(std::string_view token, std::size_t vertex_count) {
    const auto index = parse_index(token.substr(0, token.find('/')));
    if (!index || *index == 0) return std::nullopt;
    if (*index > 0) {
        const auto k = static_cast<std::uint64_t>(*index);
        if (k > vertex_count) return std::nullopt;
        return static_cast<std::size_t>(k - 1);
    }
    const std::uint64_t back = 0 - static_cast<std::uint64_t>(*index);
    if (back > vertex_count) return std::nullopt;
    return vertex_count - static_cast<std::size_t>(back);
}

model::Colour diffuse_colour(const model::Vec3& kd) {
    model::Colour colour{};
    for (std::size_t i = 0; i < 3; ++i)
        colour[i] = std::pow(std::clamp(kd[i], 0.0, 1.0), DISPLAY_GAMMA);
    return colour;
}

void read_materials(std::string_view text, MaterialTable& table) {
    TokenLines lines(text);
    LineTokens tokens;
    std::string current;
    while (lines.next(tokens)) {
        const auto keyword = tokens.next();
        if (!keyword) continue;
        if (*keyword == "newmtl") {
            current = tokens.rest_joined();
        } else if (*keyword == "Kd" && !current.empty()) {
            if (const auto kd = three_reals(tokens)) table[current] = diffuse_colour(*kd);
        }
    }
}

// A material file's path: the OBJ's path with its file name replaced by the given name.
// Backslashes are folder separators in names written on Windows.
std::filesystem::path material_path(const std::filesystem::path& obj_path, std::string name) {
    std::replace(name.begin(), name.end(), '\\', '/');
    return obj_path.parent_path() / name;
}

class ObjReader {
public:
    explicit ObjReader(const std::filesystem::path& path) : path_(path) {}

    Result<ObjSoup> read(std::string_view text) {
        TokenLines lines(text);
        LineTokens tokens;
        while (lines.next(tokens)) {
            const auto first = tokens.next();
            if (!first) continue;
            const std::string_view keyword = *first;
            if (keyword == "v") {
                if (const auto point = three_reals(tokens)) vertices_.push_back(*point);
            } else if (keyword == "f") {
                read_face(tokens);
            } else if (keyword == "o" || keyword == "g") {
                start_part(tokens.rest_joined());
                material_.reset();
            } else if (keyword == "usemtl") {
                material_ = tokens.rest_joined();
            } else if (keyword == "mtllib") {
                read_material_file(tokens.rest_joined());
            }
        }
        ObjSoup soup;
        soup.names_material_file = names_material_file_;
        for (auto& part : parts_) {
            const bool has_triangles =
                std::any_of(part.groups.begin(), part.groups.end(),
                            [](const SoupGroup& g) { return !g.triangles.empty(); });
            if (has_triangles) soup.parts.push_back(std::move(part));
        }
        if (soup.parts.empty()) return make_error("no faces found; is this an OBJ?");
        return soup;
    }

private:
    // A part that got no face by the next "o" or "g" would be dropped at the end: it is
    // renamed instead, so a file of such lines costs no memory per line.
    void start_part(std::string name) {
        if (parts_.empty() || !parts_.back().groups.empty()) parts_.emplace_back();
        parts_.back().name = std::move(name);
        group_of_colour_.clear();
        last_group_ = 0;
    }

    // The face as a fan from its first corner, built as the corners are read: a face line of
    // millions of corners costs its triangles and nothing more.
    void read_face(LineTokens& tokens) {
        std::size_t first = 0;
        std::size_t previous = 0;
        std::size_t corners = 0;
        std::vector<SoupTriangle>* triangles = nullptr;
        while (const auto token = tokens.next()) {
            const auto vertex = corner_vertex(*token, vertices_.size());
            if (!vertex) continue;
            if (++corners >= 3) {
                if (!triangles) {
                    if (parts_.empty()) start_part({});
                    triangles = &group_for(face_colour()).triangles;
                }
                triangles->push_back({vertices_[first], vertices_[previous], vertices_[*vertex]});
            } else if (corners == 1) {
                first = *vertex;
            }
            previous = *vertex;
        }
    }

    std::optional<model::Colour> face_colour() const {
        if (!material_) return std::nullopt;
        const auto found = materials_.find(*material_);
        if (found == materials_.end()) return std::nullopt;
        return found->second;
    }

    // The part's group of exactly this colour; colours in a part are distinct. The group used
    // last is checked first, then the index, so faces switching among many materials stay
    // cheap.
    SoupGroup& group_for(const std::optional<model::Colour>& colour) {
        auto& groups = parts_.back().groups;
        if (last_group_ < groups.size() && groups[last_group_].colour == colour) {
            return groups[last_group_];
        }
        const auto [found, added] = group_of_colour_.try_emplace(colour, groups.size());
        if (added) groups.push_back(SoupGroup{colour, {}});
        last_group_ = found->second;
        return groups[last_group_];
    }

    void read_material_file(const std::string& name) {
        names_material_file_ = true;
        auto bytes = platform::read_regular_file(
            material_path(path_, name), std::min(MAX_MATERIAL_FILE_BYTES, material_bytes_left_));
        if (!bytes) {
            log::info(LOG, "no material file {}: {}", name, bytes.error());
            return;
        }
        material_bytes_left_ -= bytes->size();
        read_materials(lossy_utf8(*bytes), materials_);
    }

    const std::filesystem::path& path_;
    std::vector<model::Vec3> vertices_;
    std::vector<SoupPart> parts_;
    std::size_t last_group_ = 0;
    std::map<std::optional<model::Colour>, std::size_t> group_of_colour_;  // of the last part
    std::optional<std::string> material_;
    MaterialTable materials_;
    std::uint64_t material_bytes_left_ = MAX_MATERIAL_BYTES_PER_OBJ;
    bool names_material_file_ = false;
};

}  // namespace

Result<ObjSoup> read_obj(std::string_view bytes, const std::filesystem::path& path) {
    // Valid text is read where it lies: a copy would double the memory of a large file.
    if (is_valid_utf8(bytes)) return ObjReader(path).read(bytes);
    return ObjReader(path).read(lossy_utf8(bytes));
}

}  // namespace quorlin::formats
