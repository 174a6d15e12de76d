#include "ui/theme.hpp"

#include <imgui.h>
#include <stb_truetype.h>

#include <algorithm>
#include <cmath>
#include <string_view>

#include "platform/files.hpp"
#include "platform/fonts.hpp"
#include "platform/log.hpp"

namespace quorlin::ui {

namespace {

constexpr const char* LOG_TARGET = "quorlin::ui::theme";
constexpr std::uint64_t MAX_FONT_BYTES = 64ull << 20;

// Latin-1 and the few other characters the interface writes: no-break spaces, dashes, the
// ellipsis, the angle quote of the part path and the warning sign.
constexpr ImWchar GLYPH_RANGES[] = {0x0020, 0x00FF, 0x2014, 0x2014, 0x2026, 0x2026, 0x202F,
                                    0x202F, 0x203A, 0x203A, 0x26A0, 0x26A0, 0};

struct FamilyFaces {
    Family family;
    std::array<std::string_view, 2> windows_files;  // empty entries are unused
    std::string_view system_file;
    std::array<float, 4> sizes;  // 0 entries are unused
};

// Every size a text of the interface uses, per family; the toolkit's styles reuse "sans" 13
// and 11 and "bold" 20.
constexpr std::array<FamilyFaces, 3> FAMILIES{{
    {Family::Sans, {"segoeui.ttf", ""}, "DejaVuSans.ttf", {11, 12, 13, 0}},
    {Family::Bold, {"segoeuib.ttf", ""}, "DejaVuSans-Bold.ttf", {10, 13, 14, 20}},
    {Family::Mono, {"CascadiaMono.ttf", "consola.ttf"}, "DejaVuSansMono.ttf", {10, 11, 12, 14}},
}};

ImVec4 colour(Rgba c) {
    return ImVec4(c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, c.a / 255.0f);
}

// Readable whole and recognised as a font file, so a damaged file cannot spoil the atlas.
std::optional<std::string> read_face(const std::filesystem::path& path) {
    auto bytes = platform::read_regular_file(path, MAX_FONT_BYTES);
    if (!bytes) return std::nullopt;
    const auto* data = reinterpret_cast<const unsigned char*>(bytes->data());
    if (bytes->size() < 12) return std::nullopt;
    const int offset = stbtt_GetFontOffsetForIndex(data, 0);
    stbtt_fontinfo info;
    if (offset < 0 || !stbtt_InitFont(&info, data, offset)) return std::nullopt;
    return std::move(*bytes);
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

void install_fonts(ImGuiContext* context, Theme& theme, float pixels_per_point) {
    ImGui::SetCurrentContext(context);
    ImGuiIO& io = ImGui::GetIO();
    const float scale =
        pixels_per_point > 0.0f && std::isfinite(pixels_per_point) ? pixels_per_point : 1.0f;

    std::array<std::string_view, 3> system_names{};
    for (std::size_t i = 0; i < FAMILIES.size(); ++i) system_names[i] = FAMILIES[i].system_file;
    const auto system_files = platform::find_font_files(system_names);
    const auto windows_folder = platform::windows_fonts_folder();
    for (std::size_t i = 0; i < FAMILIES.size(); ++i) {
        auto bytes = read_family_face(FAMILIES[i].family, windows_folder, system_files[i]);
        theme.faces_[i] = bytes ? std::move(*bytes) : std::string();
    }

    // Fonts are baked at the window's pixel density and drawn at 1/scale, so text stays sharp.
    ImFontConfig fallback;
    fallback.SizePixels = 13.0f * scale;
    theme.fallback_ = io.Fonts->AddFontDefault(&fallback);
    for (std::size_t i = 0; i < FAMILIES.size(); ++i) {
        auto& bytes = theme.faces_[i];
        if (bytes.empty()) continue;
        for (float size : FAMILIES[i].sizes) {
            if (size <= 0.0f) continue;
            ImFontConfig config;
            config.FontDataOwnedByAtlas = false;  // the theme keeps the bytes
            config.OversampleH = 2;
            ImFont* baked = io.Fonts->AddFontFromMemoryTTF(bytes.data(), int(bytes.size()),
                                                           size * scale, &config, GLYPH_RANGES);
            if (baked) theme.baked_.push_back({FAMILIES[i].family, size, baked});
        }
    }
    if (!io.Fonts->Build()) {
        // Keep the interface drawing with the built-in face alone.
        io.Fonts->Clear();
        theme.baked_.clear();
        for (auto& bytes : theme.faces_) bytes.clear();
        theme.fallback_ = io.Fonts->AddFontDefault(&fallback);
        io.Fonts->Build();
    }
    io.FontGlobalScale = 1.0f / scale;
    io.UserData = &theme;
    io.FontDefault = theme.toolkit_font(ToolkitStyle::Body);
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
