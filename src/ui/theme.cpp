#include "ui/theme.hpp"

#include <imgui.h>
#include <stb_truetype.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <deque>
#include <string_view>

#include "platform/files.hpp"
#include "platform/fonts.hpp"
#include "platform/log.hpp"
#include "ui/format.hpp"

namespace quorlin::ui {

namespace {

constexpr const char* LOG_TARGET = "quorlin::ui::theme";
constexpr std::uint64_t MAX_FONT_BYTES = 64ull << 20;

// Latin-1 and the few other characters the interface writes: no-break spaces, dashes, the
// ellipsis, the angle quote of the part path and the warning sign. DEL is left out: it holds the
// missing-glyph box.
constexpr ImWchar GLYPH_RANGES[] = {0x0020, 0x007E, 0x00A0, 0x00FF, 0x2014, 0x2014, 0x2026, 0x2026,
                                    0x202F, 0x202F, 0x203A, 0x203A, 0x26A0, 0x26A0, 0};

// Characters beyond the interface's own past this many are drawn as boxes: each one costs a glyph
// in every font that draws names, and 3000 Chinese ones take a fifth of a second to bake.
constexpr std::size_t MAX_EXTRA_CHARACTERS = 4096;

struct FaceSize {
    float size = 0;             // 0: unused entry
    bool outside_text = false;  // draws names, paths or messages from files
};

struct FamilyFaces {
    Family family;
    std::array<std::string_view, 2> windows_files;  // empty entries are unused
    std::string_view system_file;
    std::string_view fallback_pattern;  // fontconfig's name for the family's kind of face
    std::array<FaceSize, 4> sizes;
};

// Every size a text of the interface uses, per family; the toolkit's styles reuse "sans" 13
// and 11 and "bold" 20. Names are drawn in "sans" 12 and 13 (ancestor path, tree rows), "bold"
// 13 (parent rows, file name), "mono" 11 (status bar) and 14 (part card).
constexpr std::array<FamilyFaces, 3> FAMILIES{{
    {Family::Sans,
     {"segoeui.ttf", ""},
     "DejaVuSans.ttf",
     "sans-serif",
     {{{11, false}, {12, true}, {13, true}, {}}}},
    {Family::Bold,
     {"segoeuib.ttf", ""},
     "DejaVuSans-Bold.ttf",
     "sans-serif:bold",
     {{{10, false}, {13, true}, {14, false}, {20, false}}}},
    {Family::Mono,
     {"CascadiaMono.ttf", "consola.ttf"},
     "DejaVuSansMono.ttf",
     "monospace",
     {{{10, false}, {11, true}, {12, false}, {14, true}}}},
}};

// The interface's own characters, and the controls no face draws.
bool own_character(char32_t c) {
    if (c < 0x100) return true;
    for (std::size_t i = 0; GLYPH_RANGES[i] != 0; i += 2)
        if (c >= GLYPH_RANGES[i] && c <= GLYPH_RANGES[i + 1]) return true;
    return false;
}

// Characters the atlas never holds, decided once for all: the toolkit's decoder puts U+FFFD in
// the place of every character past its largest one (U+FFFF with its 16-bit characters) and of
// bytes that are no UTF-8, and U+FFFD is left to the missing-glyph box, so all of them draw as
// the box without a rebuild.
bool drawn_as_box(char32_t c) {
    return c > IM_UNICODE_CODEPOINT_MAX || c == 0xFFFD;
}

ImVec4 colour(Rgba c) {
    return ImVec4(c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, c.a / 255.0f);
}

// Readable whole and recognised as a font file, so a damaged file cannot spoil the atlas.
std::optional<std::string> read_face(const std::filesystem::path& path, int index = 0) {
    auto bytes = platform::read_regular_file(path, MAX_FONT_BYTES);
    if (!bytes) return std::nullopt;
    const auto* data = reinterpret_cast<const unsigned char*>(bytes->data());
    if (bytes->size() < 12) return std::nullopt;
    const int offset = stbtt_GetFontOffsetForIndex(data, index);
    stbtt_fontinfo info;
    if (offset < 0 || !stbtt_InitFont(&info, data, offset)) return std::nullopt;
    return std::move(*bytes);
}

std::optional<stbtt_fontinfo> face_info(const std::string& bytes, int index = 0) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const int offset = stbtt_GetFontOffsetForIndex(data, index);
    stbtt_fontinfo info;
    if (offset < 0 || !stbtt_InitFont(&info, data, offset)) return std::nullopt;
    return info;
}

// Ranges in the toolkit's form (pairs of first and last, ended by 0) for sorted characters.
std::vector<ImWchar> ranges_of(std::span<const char32_t> characters, bool with_own) {
    std::vector<ImWchar> ranges;
    if (with_own)
        for (std::size_t i = 0; GLYPH_RANGES[i] != 0; ++i) ranges.push_back(GLYPH_RANGES[i]);
    for (const char32_t c : characters) {
        if (!ranges.empty() && ranges.back() + 1u == c) {
            ranges.back() = ImWchar(c);
            continue;
        }
        ranges.push_back(ImWchar(c));
        ranges.push_back(ImWchar(c));
    }
    ranges.push_back(0);
    return ranges;
}

// The missing-glyph box of one baked font: the face's glyph 0 drawn into a rectangle of the
// atlas, or a plain outline for the toolkit's own face.
struct MissingBox {
    ImFont* font = nullptr;
    int rect = -1;
    std::optional<stbtt_fontinfo> face;
    float scale = 0;                               // the face's units to pixels
    int left = 0, top = 0, width = 0, height = 0;  // top from the baseline, downwards
    float advance = 0;
};

MissingBox measure_box(ImFont* font, const std::optional<stbtt_fontinfo>& face, float pixels) {
    MissingBox box;
    box.font = font;
    float advance = pixels * 0.6f;
    if (face) {
        box.scale = stbtt_ScaleForPixelHeight(&*face, pixels);
        int x0 = 0, y0 = 0, x1 = 0, y1 = 0, advance_units = 0, bearing = 0;
        stbtt_GetGlyphBitmapBox(&*face, 0, box.scale, box.scale, &x0, &y0, &x1, &y1);
        stbtt_GetGlyphHMetrics(&*face, 0, &advance_units, &bearing);
        if (x1 > x0 && y1 > y0) {
            box.face = face;
            box.left = x0;
            box.top = y0;
            box.width = x1 - x0;
            box.height = y1 - y0;
            advance = float(advance_units) * box.scale;
        }
    }
    box.advance = advance;
    if (!box.face) {
        box.width = std::max(int(std::lround(pixels * 0.45f)), 3);
        box.height = std::max(int(std::lround(pixels * 0.7f)), 3);
        box.left = std::max(int(std::lround((advance - float(box.width)) * 0.5f)), 0);
        box.top = -box.height;
    }
    return box;
}

struct FaceBytes {
    const std::string& bytes;
    int index = 0;
};

// The atlas copies a face it does not own, once per font: megabytes for a Chinese face. Added as
// its own and handed back at once, the face is read in place and never freed by the atlas.
ImFont* add_face(ImFontAtlas& atlas, FaceBytes face, float pixels, const ImWchar* ranges,
                 bool merge) {
    ImFontConfig config;
    config.FontData = const_cast<char*>(face.bytes.data());
    config.FontDataSize = int(face.bytes.size());
    config.FontDataOwnedByAtlas = true;
    config.FontNo = face.index;
    config.SizePixels = pixels;
    config.GlyphRanges = ranges;
    config.MergeMode = merge;
    // Merged faces serve dense scripts: without oversampling they take half the room.
    config.OversampleH = merge ? 1 : 2;
    ImFont* font = atlas.AddFont(&config);
    atlas.ConfigData.back().FontDataOwnedByAtlas = false;
    return font;
}

void paint_box(ImFontAtlas& atlas, const MissingBox& box) {
    const ImFontAtlasCustomRect* rect = atlas.GetCustomRectByIndex(box.rect);
    const ImFontGlyph* glyph = box.font->FindGlyphNoFallback(MISSING_GLYPH);
    if (rect == nullptr || glyph == nullptr) return;
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    atlas.GetTexDataAsAlpha8(&pixels, &width, &height);
    unsigned char* at = pixels + std::size_t(rect->Y) * std::size_t(width) + rect->X;
    if (box.face) {
        stbtt_MakeGlyphBitmap(&*box.face, at, box.width, box.height, width, box.scale, box.scale,
                              0);
    } else {
        for (int y = 0; y < box.height; ++y)
            for (int x = 0; x < box.width; ++x)
                if (x == 0 || y == 0 || x == box.width - 1 || y == box.height - 1)
                    at[std::size_t(y) * std::size_t(width) + x] = 255;
    }
    // Custom glyphs hang from the line's top; the box stands on the baseline like a letter.
    auto* placed = const_cast<ImFontGlyph*>(glyph);
    const float shift = std::round(box.font->Ascent) + float(box.top);
    placed->Y0 += shift;
    placed->Y1 += shift;
}

}  // namespace

const UiPalette& palette_for(Background background) {
    return background == Background::Light ? PALETTE_LIGHT : PALETTE_DARK;
}

const char* family_name(Family family) {
    switch (family) {
        case Family::Sans:
            return "sans";
        case Family::Bold:
            return "bold";
        case Family::Mono:
            return "mono";
    }
    return "sans";
}

ImFont* Theme::font(Family family, float size) const {
    for (const auto& baked : baked_)
        if (baked.family == family && baked.size == size) return baked.font;
    return fallback_ ? fallback_ : ImGui::GetFont();
}

ImFont* Theme::toolkit_font(ToolkitStyle style) const {
    switch (style) {
        case ToolkitStyle::Body:
            return font(Family::Sans, 13);
        case ToolkitStyle::Small:
            return font(Family::Sans, 11);
        case ToolkitStyle::Heading:
            return has_face(Family::Bold) ? font(Family::Bold, 20) : font(Family::Sans, 13);
    }
    return font(Family::Sans, 13);
}

const Theme& current_theme() {
    const auto* theme = static_cast<const Theme*>(ImGui::GetIO().UserData);
    static const Theme NONE;  // only before install_fonts: every family is the default face
    return theme ? *theme : NONE;
}

void apply_palette(ImGuiContext* context, Theme& theme, const UiPalette& palette) {
    ImGui::SetCurrentContext(context);
    ImGuiStyle& style = ImGui::GetStyle();
    auto* c = style.Colors;
    const ImVec4 transparent(0, 0, 0, 0);
    // Widget states: not interactive, at rest, hovered, pressed. ImGui keeps one outline and
    // one text colour for all of them, so those take the at-rest values.
    c[ImGuiCol_FrameBg] = colour(palette.border);
    c[ImGuiCol_FrameBgHovered] = colour(palette.line_strong);
    c[ImGuiCol_FrameBgActive] = colour(palette.text_muted);
    c[ImGuiCol_Button] = transparent;
    c[ImGuiCol_ButtonHovered] = colour(palette.hover_fill);
    c[ImGuiCol_ButtonActive] = colour(palette.selection_fill);
    c[ImGuiCol_ScrollbarGrab] = colour(palette.border);
    c[ImGuiCol_ScrollbarGrabHovered] = colour(palette.line_strong);
    c[ImGuiCol_ScrollbarGrabActive] = colour(palette.text_muted);
    c[ImGuiCol_SliderGrab] = colour(palette.border);
    c[ImGuiCol_SliderGrabActive] = colour(palette.text_muted);
    c[ImGuiCol_CheckMark] = colour(palette.text);
    c[ImGuiCol_Header] = colour(palette.selection_fill);
    c[ImGuiCol_HeaderHovered] = colour(palette.hover_fill);
    c[ImGuiCol_HeaderActive] = colour(palette.selection_fill);
    c[ImGuiCol_TitleBg] = colour(palette.background);
    c[ImGuiCol_TitleBgActive] = colour(palette.background);
    c[ImGuiCol_TitleBgCollapsed] = colour(palette.background);
    c[ImGuiCol_Separator] = colour(palette.line);
    c[ImGuiCol_SeparatorHovered] = colour(palette.line_strong);
    c[ImGuiCol_SeparatorActive] = colour(palette.accent);
    c[ImGuiCol_TextSelectedBg] = colour(palette.selection_fill);
    c[ImGuiCol_TableRowBgAlt] = colour(palette.faint_fill);
    c[ImGuiCol_ScrollbarBg] = colour(palette.background);
    c[ImGuiCol_WindowBg] = colour(palette.background);
    c[ImGuiCol_ChildBg] = transparent;
    c[ImGuiCol_PopupBg] = colour(palette.background);
    c[ImGuiCol_Border] = colour(palette.border);
    c[ImGuiCol_BorderShadow] = transparent;
    c[ImGuiCol_Text] = colour(palette.text);
    c[ImGuiCol_TextDisabled] = colour(palette.text_muted);
    c[ImGuiCol_NavHighlight] = colour(palette.accent);
    style.WindowBorderSize = 1.0f;
    style.FrameBorderSize = 1.0f;
    style.PopupBorderSize = 1.0f;

    theme.dark_mode = palette.background == rgb(0x0c0e14);
    theme.strong_text = theme.dark_mode ? IM_COL32_WHITE : IM_COL32_BLACK;
    theme.weak_text = packed(palette.text_muted);
}

std::optional<std::string> read_family_face(Family family,
                                            const std::filesystem::path& windows_folder,
                                            const std::optional<std::filesystem::path>& system) {
    const auto& faces = FAMILIES[std::size_t(family)];
    for (const auto& name : faces.windows_files) {
        if (name.empty()) continue;
        if (auto bytes = read_face(windows_folder / name)) return bytes;
    }
    if (system) {
        if (auto bytes = read_face(*system)) return bytes;
    }
    log::info(LOG_TARGET, "{}: no system font face found, the interface's built-in face is used",
              family_name(family));
    return std::nullopt;
}

// System faces read for characters the interface's faces lack, kept while the atlas uses them.
struct Theme::Faces {
    struct Read {
        platform::FaceFile file;
        std::string bytes;  // empty: unreadable
    };
    std::deque<Read> read;  // the atlas keeps pointers into the bytes

    const std::string& bytes_of(const platform::FaceFile& file) {
        for (const auto& face : read)
            if (face.file == file) return face.bytes;
        auto bytes = read_face(file.path, file.index);
        read.push_back({file, bytes ? std::move(*bytes) : std::string()});
        return read.back().bytes;
    }
};

Theme::Theme() : system_faces_(std::make_unique<Faces>()) {}
Theme::~Theme() = default;

std::vector<ImFont*> Theme::outside_text_fonts() const {
    std::vector<ImFont*> fonts;
    for (const auto& baked : baked_)
        if (baked.outside_text) fonts.push_back(baked.font);
    return fonts;
}

bool Theme::answers_for(char32_t c) const {
    return own_character(c) || drawn_as_box(c) ||
           std::binary_search(extras_.begin(), extras_.end(), c);
}

void Theme::build_atlas(std::vector<char32_t> extras) {
    extras_ = std::move(extras);
    std::span<const char32_t> baked_extras(extras_);
    if (baked_extras.size() > MAX_EXTRA_CHARACTERS) {
        log::warn(LOG_TARGET, "{} characters of the model's names are drawn as boxes",
                  baked_extras.size() - MAX_EXTRA_CHARACTERS);
        baked_extras = baked_extras.first(MAX_EXTRA_CHARACTERS);
    }
    ImGuiIO& io = ImGui::GetIO();
    ImFontAtlas& atlas = *io.Fonts;
    atlas.Clear();
    baked_.clear();
    std::vector<MissingBox> boxes;
    std::deque<std::vector<ImWchar>> ranges;  // read by the atlas until it is built

    // Fonts are baked at the window's pixel density and drawn at 1/scale, so text stays sharp.
    ImFontConfig fallback;
    fallback.SizePixels = 13.0f * scale_;
    fallback_ = atlas.AddFontDefault(&fallback);
    fallback_->FallbackChar = MISSING_GLYPH;
    boxes.push_back(measure_box(fallback_, std::nullopt, fallback.SizePixels));

    for (std::size_t i = 0; i < FAMILIES.size(); ++i) {
        const auto& bytes = faces_[i];
        if (bytes.empty()) continue;
        const auto face = face_info(bytes);
        // Each extra character from the family's face when it has it, else from the system's.
        std::vector<char32_t> own, lacking;
        for (const char32_t c : baked_extras)
            (face && stbtt_FindGlyphIndex(&*face, int(c)) != 0 ? own : lacking).push_back(c);
        std::vector<std::pair<FaceBytes, std::vector<char32_t>>> merged;
        for (auto& cover : platform::faces_covering(FAMILIES[i].fallback_pattern, lacking)) {
            const std::string& system = system_faces_->bytes_of(cover.face);
            if (!system.empty())
                merged.emplace_back(FaceBytes{system, cover.face.index},
                                    std::move(cover.characters));
        }
        const auto& own_ranges = ranges.emplace_back(ranges_of(own, true));
        const auto& interface_ranges = ranges.emplace_back(ranges_of({}, true));
        for (const auto [size, outside_text] : FAMILIES[i].sizes) {
            if (size <= 0.0f) continue;
            ImFont* baked = add_face(atlas, {bytes, 0}, size * scale_,
                                     (outside_text ? own_ranges : interface_ranges).data(), false);
            if (!baked) continue;
            if (outside_text)
                for (const auto& [system, characters] : merged)
                    add_face(atlas, system, size * scale_,
                             ranges.emplace_back(ranges_of(characters, false)).data(), true);
            baked->FallbackChar = MISSING_GLYPH;
            boxes.push_back(measure_box(baked, face, size * scale_));
            baked_.push_back({FAMILIES[i].family, size, baked, outside_text});
        }
    }
    for (auto& box : boxes)
        box.rect = atlas.AddCustomRectFontGlyph(box.font, MISSING_GLYPH, box.width, box.height,
                                                box.advance, ImVec2(float(box.left), 0));
    if (!atlas.Build()) {
        // Keep the interface drawing with the built-in face alone.
        atlas.Clear();
        baked_.clear();
        for (auto& face : faces_) face.clear();
        fallback_ = atlas.AddFontDefault(&fallback);
        atlas.Build();
        return;
    }
    for (const auto& box : boxes) paint_box(atlas, box);
}

void install_fonts(ImGuiContext* context, Theme& theme, float pixels_per_point) {
    ImGui::SetCurrentContext(context);
    ImGuiIO& io = ImGui::GetIO();
    theme.scale_ =
        pixels_per_point > 0.0f && std::isfinite(pixels_per_point) ? pixels_per_point : 1.0f;

    std::array<std::string_view, 3> system_names{};
    for (std::size_t i = 0; i < FAMILIES.size(); ++i) system_names[i] = FAMILIES[i].system_file;
    const auto system_files = platform::find_font_files(system_names);
    const auto windows_folder = platform::windows_fonts_folder();
    for (std::size_t i = 0; i < FAMILIES.size(); ++i) {
        auto bytes = read_family_face(FAMILIES[i].family, windows_folder, system_files[i]);
        theme.faces_[i] = bytes ? std::move(*bytes) : std::string();
    }
    theme.build_atlas({});
    io.FontGlobalScale = 1.0f / theme.scale_;
    io.UserData = &theme;
    io.FontDefault = theme.toolkit_font(ToolkitStyle::Body);
}

bool update_fonts(ImGuiContext* context, Theme& theme, std::span<const char32_t> name_characters,
                  std::span<const std::string_view> texts) {
    ImGui::SetCurrentContext(context);
    const bool names_changed = !std::ranges::equal(name_characters, theme.names_);
    bool lacking = false;
    for (const char32_t c : name_characters) lacking = lacking || !theme.answers_for(c);
    for (const auto text : texts)
        for (const char32_t c : characters_of(text)) lacking = lacking || !theme.answers_for(c);
    if (names_changed) theme.names_.assign(name_characters.begin(), name_characters.end());
    // A new model that needs no more than the atlas holds keeps it unless it holds extra ones.
    if (!lacking && !(names_changed && !theme.extras_.empty())) return false;

    CharacterSet shown;
    for (const auto text : texts) shown.add(text);
    for (const char32_t c : name_characters) shown.add(c);
    std::vector<char32_t> extras;
    for (const char32_t c : shown.sorted())
        if (!own_character(c) && !drawn_as_box(c)) extras.push_back(c);
    if (!lacking && extras == theme.extras_) return false;
    const auto start = std::chrono::steady_clock::now();
    theme.build_atlas(extras);
    ImGuiIO& io = ImGui::GetIO();
    io.FontDefault = theme.toolkit_font(ToolkitStyle::Body);
    log::debug(
        LOG_TARGET, "fonts rebuilt for {} further characters in {:.1f} ms: atlas {} x {}",
        theme.extras_.size(),
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count(),
        io.Fonts->TexWidth, io.Fonts->TexHeight);
    return true;
}

void apply_spacing(ImGuiContext* context) {
    ImGui::SetCurrentContext(context);
    ImGuiStyle& style = ImGui::GetStyle();
    style.WindowPadding = ImVec2(0, 0);
    style.ItemSpacing = ImVec2(8, 4);
    style.FramePadding = ImVec2(12, 7);
    style.ScrollbarSize = 8;
    style.FrameRounding = 4;
    style.GrabRounding = 4;
    style.ScrollbarRounding = 4;
    style.ChildRounding = 0;
    style.WindowRounding = 6;
    style.PopupRounding = 6;
    style.TabRounding = 4;
    style.WindowMinSize = ImVec2(1, 1);
}

}  // namespace quorlin::ui
