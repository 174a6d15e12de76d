/*
 * Draws the About window with Dear ImGui, from its frame down to single lines of text.
 * about_window sets the place, width and style and hands the column width to about_contents, which
 * stacks the blocks from top to bottom. The helpers draw at the cursor, and the centring ones put
 * it back on the column's left edge for the next block. A click opens nothing here: a link's
 * address is left in AboutState, and the box's state goes there and to its callback. The logo's
 * texture is made on the first drawing and kept in the same state.
 */
#include "ui/about.hpp"

#include <imgui.h>
#include <imgui_internal.h>
#include <stb_image.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <memory>
#include <string_view>

#include "model/version.hpp"
#include "ui/layout.hpp"
#include "ui/widgets.hpp"

namespace quorlin::ui {

namespace {

constexpr float WINDOW_WIDTH = 520.0f;
const ImVec2 WINDOW_PADDING{16, 8};
// Half of the 600 x 132 picture on both axes, so the logo keeps its proportions; change both
// numbers together.
const ImVec2 LOGO_SIZE{300, 66};
constexpr Rgba LOGO_BACKDROP = rgb(0xf7f7f8);
constexpr const char* RIGHTS = "© 2025 les auteurs de Quorlin";

constexpr std::string_view DESCRIPTION =
    "Visionneuse de fichiers CAO pour la mécanique : STEP, IGES, FreeCAD, BREP, STL et OBJ "
    "(bâtie sur Open CASCADE Technology, Dear ImGui et OpenGL).";
constexpr std::string_view WARNING_TITLE =
    "\u26A0  Logiciel expérimental, en cours de développement";
constexpr std::string_view WARNING_TEXT =
    "Il n'est destiné ni à un environnement de production, ni à un usage critique. Son "
    "utilisation se fait aux risques de l'utilisateur : aucune garantie n'est donnée, ni sur son "
    "fonctionnement, ni sur l'exactitude de ce qu'il affiche ou exporte. Vérifiez toute cote et "
    "toute propriété avant d'en tirer une décision technique.";
constexpr std::string_view BREVANNE_TEXT =
    "Du même éditeur, Brevanne tient à jour vos plans et vos nomenclatures.";
constexpr std::string_view LICENCE_NOTE =
    "Le texte intégral de chaque licence accompagne le composant concerné, dans le dossier "
    "d'installation.";

struct LicenceRow {
    std::string_view component;
    std::string_view licence;
};

// about_contents works out the height of the list from the number of rows here. An array size
// larger than the list would add empty rows.
constexpr std::array<LicenceRow, 5> LICENCES{{
    {model::PRODUCT_TITLE, RIGHTS},
    {"Open CASCADE Technology 7.6", "LGPL 2.1 avec exception OCCT"},
    {"Dear ImGui, GLFW, libepoxy, stb, GLM", "MIT, zlib, domaine public"},
    {"oneTBB, fmt, spdlog, libzip", "Apache 2.0, MIT, BSD"},
    {"GTK, fontconfig, libpng, libxml2", "LGPL 2.1+, MIT, libpng"},
}};

ImFont* style_font(ToolkitStyle style) {
    return current_theme().toolkit_font(style);
}

// The height the text is drawn at: a font of 16 with a global scale of 1.5 gives 24. CalcTextSizeA
// needs this size passed in.
float drawn_size(const ImFont* font) {
    return font->FontSize * ImGui::GetIO().FontGlobalScale;
}

// A negative wrap width means no wrapping and FLT_MAX no limit, so by default the answer is the
// size of the text unwrapped. The font is a parameter, so it need not be pushed first.
ImVec2 measure(ImFont* font, std::string_view text, float wrap = -1.0f) {
    text = safe_text(text);
    return font->CalcTextSizeA(drawn_size(font), FLT_MAX, wrap, text.data(),
                               text.data() + text.size());
}

// Comes on top of the item spacing ImGui has already added after the last item: with a spacing of
// 4, add_space(10) leaves 14.
void add_space(float amount) {
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + amount);
}

void text_in(ImFont* font, ImU32 colour, std::string_view text, float wrap_width = 0.0f) {
    text = safe_text(text);
    ImGui::PushFont(font);
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(colour));
    // The wrap position counts from the window's left edge, not from the cursor, hence the sum. A
    // width of 0 pushes nothing, so the pop below has the same condition.
    if (wrap_width > 0.0f) ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + wrap_width);
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    if (wrap_width > 0.0f) ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
    ImGui::PopFont();
}

// A text centred on the column, each wrapped line on its own.
void centred_text(ImFont* font, ImU32 colour, std::string_view text, float width) {
    text = safe_text(text);
    const float left = ImGui::GetCursorPosX();
    ImGui::PushFont(font);
    const char* at = text.data();
    const char* end = at + text.size();
    // CalcWordWrapPositionA takes a scale relative to the font's own size, not a size.
    const float scale = drawn_size(font) / font->FontSize;
    while (at < end) {
        const char* cut = font->CalcWordWrapPositionA(scale, at, end, width);
        // When not even one character fits, the cut can stay at the start; moving on by a byte
        // keeps the loop from running for ever.
        if (cut == at) cut = at + 1;
        std::string_view line(at, std::size_t(cut - at));
        while (!line.empty() && line.back() == ' ') line.remove_suffix(1);
        // Measured after the trailing spaces are gone, which would otherwise shift the line to the
        // left. A line of 200 in a column of 488 starts 144 in; one wider than the column starts
        // at its left edge.
        const float line_width = measure(font, line).x;
        ImGui::SetCursorPosX(left + std::max((width - line_width) * 0.5f, 0.0f));
        ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(colour));
        ImGui::TextUnformatted(line.data(), line.data() + line.size());
        ImGui::PopStyleColor();
        at = cut;
        while (at < end && *at == ' ') ++at;
    }
    ImGui::PopFont();
    ImGui::SetCursorPosX(left);
}

void rule(const UiPalette& palette, float width) {
    add_space(3);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::GetWindowDrawList()->AddRectFilled(at, ImVec2(at.x + width, at.y + 1),
                                              packed(palette.line));
    // Drawing on the draw list takes no room in the layout, so the Dummy moves the cursor past the
    // line.
    ImGui::Dummy(ImVec2(width, 1));
    add_space(3);
}

// A centred row of a text followed by a link; the link's address is kept when clicked.
void centred_link(AboutState& about, const UiPalette& palette, std::string_view before,
                  std::string_view text, const char* url, float width) {
    ImFont* body = style_font(ToolkitStyle::Body);
    const float before_width = before.empty() ? 0.0f : measure(body, before).x;
    const float link_width = measure(body, text).x;
    const float left = ImGui::GetCursorPosX();
    // Both parts are centred as one: 150 of text and 90 of link in a column of 488 start 124 in.
    // SameLine with no spacing keeps them touching, as measured.
    ImGui::SetCursorPosX(left + std::max((width - before_width - link_width) * 0.5f, 0.0f));
    if (!before.empty()) {
        text_in(body, packed(palette.text), before);
        ImGui::SameLine(0.0f, 0.0f);
    }
    if (link(palette, text).clicked) about.link_to_open = url;
    ImGui::SetCursorPosX(left);
}

void logo_block(AboutState& about, float width) {
    // An empty optional means not tried yet, 0 means no texture. Storing 0 after a failed upload,
    // or without an uploader, keeps the logo from being decoded again on each pass; the backdrop
    // is then drawn alone.
    if (!about.logo_texture) {
        const Picture picture = decode_logo(logo_png());
        about.logo_texture = about.upload_texture ? about.upload_texture(picture).value_or(0) : 0;
    }
    // 324 x 86; the offsets of 12 and 10 given to the image below are half of these margins.
    const ImVec2 frame_size(LOGO_SIZE.x + 24, LOGO_SIZE.y + 20);
    const float left = ImGui::GetCursorPosX();
    ImGui::SetCursorPosX(left + std::max((width - frame_size.x) * 0.5f, 0.0f));
    const auto frame = take_area(frame_size);
    if (frame.visible) {
        ImDrawList* draw = ImGui::GetWindowDrawList();
        draw->AddRectFilled(frame.min, frame.max, packed(LOGO_BACKDROP), 8.0f);
        if (*about.logo_texture != 0) {
            const ImVec2 image(frame.min.x + 12, frame.min.y + 10);
            draw->AddImage(reinterpret_cast<ImTextureID>(*about.logo_texture), image,
                           ImVec2(image.x + LOGO_SIZE.x, image.y + LOGO_SIZE.y));
        }
    }
    ImGui::SetCursorPosX(left);
}

}  // namespace

// stb is asked for four channels whatever the data holds, so the buffer has width * height * 4
// bytes: 316,800 for 600 x 132. The pixels are copied out, and stb's own function frees the buffer
// on every return.
Picture decode_logo(std::span<const unsigned char> png) {
    int width = 0, height = 0, channels = 0;
    std::unique_ptr<unsigned char, void (*)(void*)> pixels(
        stbi_load_from_memory(png.data(), int(png.size()), &width, &height, &channels, 4),
        stbi_image_free);
    Picture picture;
    if (!pixels || width <= 0 || height <= 0) {
        picture.width = picture.height = 1;
        picture.rgba.assign(4, 0);
        return picture;
    }
    picture.width = width;
    picture.height = height;
    picture.rgba.assign(pixels.get(), pixels.get() + std::size_t(width) * height * 4);
    return picture;
}

void licence_table(const UiPalette& palette, float width) {
    ImFont* small = style_font(ToolkitStyle::Small);
    const ImU32 weak = current_theme().weak_text;
    for (const auto& row : LICENCES) {
        // The first text moves the cursor to the next line, so y is kept to bring the licence back
        // onto the same one. It ends at the right edge: in a width of 488, a licence 120 wide
        // starts 368 in.
        const float y = ImGui::GetCursorPosY();
        const float left = ImGui::GetCursorPosX();
        text_in(small, packed(palette.text), row.component);
        const float licence_width = measure(small, row.licence).x;
        ImGui::SetCursorPos(ImVec2(left + width - licence_width, y));
        text_in(small, weak, row.licence);
        ImGui::SetCursorPosX(left);
    }
    add_space(6);
    text_in(small, weak, LICENCE_NOTE, width);
}

void about_contents(AboutState& about, const UiPalette& palette, float width) {
    const Theme& theme = current_theme();
    ImFont* body = style_font(ToolkitStyle::Body);
    const ImU32 text = packed(palette.text);

    centred_text(style_font(ToolkitStyle::Heading), text, "Quorlin", width);
    centred_text(body, text, std::string("v") + VERSION, width);
    add_space(4);
    centred_text(body, text, DESCRIPTION, width);
    add_space(10);
    centred_link(about, palette, std::string(RIGHTS) + " — ", "quorlin.org", MAKER_URL, width);
    add_space(10);
    rule(palette, width);
    add_space(8);
    text_in(body, packed(palette.danger), WARNING_TITLE);
    add_space(3);
    text_in(body, text, WARNING_TEXT, width);
    add_space(10);
    rule(palette, width);
    add_space(8);
    text_in(body, theme.strong_text, "Licences");
    add_space(4);

    // The table's own height, at most 130: taller content scrolls.
    ImFont* small = style_font(ToolkitStyle::Small);
    const float spacing = ImGui::GetStyle().ItemSpacing.y;
    const float rows = float(LICENCES.size()) * (drawn_size(small) + spacing);
    const float note = measure(small, LICENCE_NOTE, width - 12).y + spacing;
    ImGui::BeginChild("##licences", ImVec2(width, std::min(rows + 6 + note, 130.0f)), false);
    // Asked for inside the child, this width leaves out the scroll bar when there is one, so the
    // bar does not cover the right-aligned licences.
    licence_table(palette, ImGui::GetContentRegionAvail().x);
    ImGui::EndChild();

    add_space(10);
    rule(palette, width);
    add_space(8);
    logo_block(about, width);
    add_space(6);
    centred_text(body, text, BREVANNE_TEXT, width);
    add_space(4);
    centred_link(about, palette, "", "brevanne.org", BREVANNE_URL, width);
    add_space(10);
    rule(palette, width);
    add_space(6);

    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(4, 2));
    // The check box works on a copy; the state changes and the callback runs only when the box is
    // toggled, not on each pass.
    bool box = about.hide_about_box;
    if (ImGui::Checkbox("Ne plus afficher au démarrage", &box)) {
        about.hide_about_box = box;
        if (about.store_hide_about) about.store_hide_about(box);
    }
    ImGui::PopStyleVar();
}

void about_window(AboutState& about, const UiPalette& palette, Repaints& repaints, bool& open) {
    if (!open) return;
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    // Set on each pass with the pivot at the window's middle, so it stays centred when its height
    // or the display changes.
    ImGui::SetNextWindowPos(ImVec2(display.x * 0.5f, display.y * 0.5f), ImGuiCond_Always,
                            ImVec2(0.5f, 0.5f));
    // Equal least and greatest widths pin the window to 520. The height follows the contents up to
    // 16 less than the display, so 624 on a display of 640; the limit itself does not go under
    // 120.
    ImGui::SetNextWindowSizeConstraints(ImVec2(WINDOW_WIDTH, 0),
                                        ImVec2(WINDOW_WIDTH, std::max(display.y - 16, 120.0f)));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, WINDOW_PADDING);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 6.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.0f);
    // A lower title bar and tighter lines keep the whole window inside a 640-point-high screen.
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(12, 5));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 2));
    const bool shown = ImGui::Begin(ABOUT_TITLE, &open,
                                    ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse |
                                        ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                                        ImGuiWindowFlags_AlwaysAutoResize);
    ImGui::PopStyleVar(4);
    // An auto-sized window learns its size from a first pass over its contents, so another pass is
    // needed to show it at that size.
    if (ImGui::IsWindowAppearing()) QUORLIN_REQUEST_REPAINT(repaints);
    // Begin answers false when the contents need no drawing; End is still due then. The column is
    // 520 - 2 * 16 = 488 wide.
    if (shown) about_contents(about, palette, WINDOW_WIDTH - 2 * WINDOW_PADDING.x);
    ImGui::PopStyleVar();
    ImGui::End();
}

}  // namespace quorlin::ui
