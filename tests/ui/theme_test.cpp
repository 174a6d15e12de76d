#include <gtest/gtest.h>

#include <filesystem>
#include <span>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fonts.hpp"
#include "support/env_guard.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "ui/format.hpp"
#include "ui/headless_ui.hpp"
#include "ui/theme.hpp"

namespace quorlin::ui {
namespace {

TEST(Palettes, RolesAndTheBackgroundChoice) {
    EXPECT_EQ(PALETTE_DARK.background, rgb(0x0c0e14));
    EXPECT_EQ(PALETTE_DARK.neutral, rgb(0x26262e));
    EXPECT_EQ(PALETTE_LIGHT.background, rgb(0xfdfcfa));
    EXPECT_EQ(PALETTE_LIGHT.accent, rgb(0x1e3a8a));
    EXPECT_EQ(PALETTE_LIGHT.neutral, rgb(0xedebe3));
    EXPECT_EQ(&palette_for(Background::Dark), &PALETTE_DARK);
    EXPECT_EQ(&palette_for(Background::Light), &PALETTE_LIGHT);
    // A value only a hand-edited settings file holds draws dark.
    EXPECT_EQ(&palette_for(static_cast<Background>(2)), &PALETTE_DARK);
}

TEST(ApplyPalette, SwitchingBackAndForthRestoresTheLook) {
    test::HeadlessUi ui;
    Theme theme;
    ImGuiContext* context = ImGui::GetCurrentContext();
    apply_palette(context, theme, PALETTE_DARK);
    EXPECT_TRUE(theme.dark_mode);
    const ImGuiStyle first = ImGui::GetStyle();
    apply_palette(context, theme, PALETTE_LIGHT);
    EXPECT_FALSE(theme.dark_mode);
    EXPECT_EQ(ImGui::GetStyle().Colors[ImGuiCol_WindowBg].x, 0xfd / 255.0f);
    apply_palette(context, theme, PALETTE_DARK);
    EXPECT_TRUE(theme.dark_mode);
    for (int i = 0; i < ImGuiCol_COUNT; ++i) {
        const ImVec4 a = first.Colors[i], b = ImGui::GetStyle().Colors[i];
        EXPECT_TRUE(a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w) << "colour " << i;
    }
}

std::optional<std::filesystem::path> installed_face(std::string_view name) {
    const std::string_view names[] = {name};
    return platform::find_font_files(names)[0];
}

// A machine with none of the system faces: WINDIR, fontconfig and the standard folders all
// point at empty folders.
class NoSystemFonts : public testing::Test {
protected:
    NoSystemFonts() {
        std::filesystem::create_directories(folder_ / "windows" / "Fonts");
        std::ofstream(folder_ / "fonts.conf")
            << "<?xml version=\"1.0\"?>\n<fontconfig></fontconfig>\n";
    }

    // The installed mono face copied under a Windows name; false when DejaVu is missing.
    bool copy_mono_face(const std::string& windows_name) {
        if (!mono_) return false;
        std::filesystem::copy_file(*mono_, folder_ / "windows" / "Fonts" / windows_name);
        return true;
    }

    // Looked up before the environment below hides it.
    std::optional<std::filesystem::path> mono_ = installed_face("DejaVuSansMono.ttf");
    quorlin::test::TempDir folder_;
    quorlin::test::EnvGuard windir_{"WINDIR", (folder_ / "windows").c_str()};
    quorlin::test::EnvGuard fontconfig_{"FONTCONFIG_FILE", (folder_ / "fonts.conf").c_str()};
    quorlin::test::EnvGuard data_dirs_{"XDG_DATA_DIRS", folder_.path().c_str()};
    quorlin::test::EnvGuard data_home_{"XDG_DATA_HOME", folder_.path().c_str()};
    quorlin::test::EnvGuard home_{"HOME", folder_.path().c_str()};
};

TEST_F(NoSystemFonts, ThreeInfoLinesInFamilyOrderAndEveryTextStillDrawn) {
    quorlin::test::LogCapture log;
    test::HeadlessUi ui;
    ASSERT_EQ(log.lines().size(), 3u);
    const char* families[] = {"sans", "bold", "mono"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_NE(log.lines()[i].find("quorlin::ui::theme] " + std::string(families[i]) + ": "),
                  std::string::npos)
            << log.lines()[i];
        EXPECT_NE(log.lines()[i].find("built-in face"), std::string::npos) << log.lines()[i];
    }

    // Every family is the toolkit's own face, and the panels still draw their texts.
    const ImFont* fallback = ImGui::GetIO().Fonts->Fonts[0];
    EXPECT_EQ(font(Family::Sans, 13), fallback);
    EXPECT_EQ(font(Family::Mono, 11), fallback);
    ModelSummary model;
    NodeSet none;
    UiView view(model, none, none);
    ui.settle(view);
    const ImGuiWindow* top = ui.window("##top bar");
    ASSERT_NE(top, nullptr);
    EXPECT_GT(top->DrawList->VtxBuffer.Size, 400) << "the buttons' and the bar's texts";
}

TEST_F(NoSystemFonts, ConsolasServesMonoWhenCascadiaIsMissing) {
    if (!copy_mono_face("consola.ttf")) GTEST_SKIP() << "DejaVu Sans Mono is not installed";
    quorlin::test::LogCapture log;
    const auto face =
        read_family_face(Family::Mono, platform::windows_fonts_folder(), std::nullopt);
    ASSERT_TRUE(face);
    EXPECT_GT(face->size(), 1000u);
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(NoSystemFonts, ADamagedFileIsPassedOver) {
    if (!copy_mono_face("consola.ttf")) GTEST_SKIP() << "DejaVu Sans Mono is not installed";
    std::ofstream(folder_ / "windows" / "Fonts" / "CascadiaMono.ttf") << "not a font at all";
    const auto face =
        read_family_face(Family::Mono, platform::windows_fonts_folder(), std::nullopt);
    ASSERT_TRUE(face);
    EXPECT_NE(*face, "not a font at all");
}

TEST(SystemFonts, TheDejaVuFacesServeEveryFamily) {
    const std::string_view names[] = {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf",
                                      "DejaVuSansMono.ttf"};
    const auto found = platform::find_font_files(names);
    if (!found[0] || !found[1] || !found[2]) GTEST_SKIP() << "DejaVu is not installed";
    quorlin::test::LogCapture log;
    test::HeadlessUi ui;
    EXPECT_TRUE(log.lines().empty());
    const ImFont* fallback = ImGui::GetIO().Fonts->Fonts[0];
    EXPECT_NE(font(Family::Sans, 12), fallback);
    EXPECT_NE(font(Family::Bold, 13), fallback);
    EXPECT_NE(font(Family::Mono, 12), fallback);
    EXPECT_NE(font(Family::Sans, 12), font(Family::Sans, 13));
    // Texts are measured at the family's size in points.
    EXPECT_FLOAT_EQ(ImGui::GetIO().FontGlobalScale * font(Family::Sans, 13)->FontSize, 13.0f);
}

// Part names a supplier's file may hold: French, Russian, Greek and Chinese.
const std::vector<std::string> FOUR_SCRIPTS{"cœur_Œuvre", "Шестерня_ведущая", "Γρανάζι_κίνησης",
                                            "齿轮箱_外壳"};

std::vector<char32_t> distinct_characters(const std::vector<std::string>& names) {
    CharacterSet set;
    for (const auto& name : names) set.add(name);
    return set.sorted();
}

// The atlas's own code point for each character of `text` in `font`: the character itself when
// it holds a glyph for it.
std::vector<char32_t> drawn_as(const ImFont* font, const std::string& text) {
    std::vector<char32_t> drawn;
    for (const char32_t c : distinct_characters({text}))
        drawn.push_back(font->FindGlyph(ImWchar(c))->Codepoint);
    return drawn;
}

TEST(ModelCharacters, EveryCharacterOfEveryNameHasAGlyphInEveryFontThatDrawsNames) {
    test::HeadlessUi ui;
    const auto characters = distinct_characters(FOUR_SCRIPTS);
    ASSERT_TRUE(ui.update_fonts(characters));
    const auto fonts = ui.theme().outside_text_fonts();
    ASSERT_EQ(fonts.size(), 5u) << "sans 12 and 13, bold 13, mono 11 and 14";
    for (const ImFont* font : fonts) {
        for (const auto& name : FOUR_SCRIPTS)
            EXPECT_EQ(drawn_as(font, name), distinct_characters({name}))
                << name << " in a font of " << font->FontSize << " px";
    }
}

TEST(ModelCharacters, ACharacterNoFaceHasIsTheMissingGlyphBoxNeverAQuestionMark) {
    test::HeadlessUi ui;
    const std::string unassigned = "\u0378";  // no face draws an unassigned code point
    ui.update_fonts(distinct_characters({"x" + unassigned}));
    for (const ImFont* font : ui.theme().outside_text_fonts()) {
        const ImFontGlyph* glyph = font->FindGlyph(0x0378);
        EXPECT_EQ(glyph->Codepoint, MISSING_GLYPH);
        EXPECT_TRUE(glyph->Visible);
        EXPECT_GT(glyph->Y1 - glyph->Y0, font->FontSize * 0.3f) << "a box a letter high";
        EXPECT_GT(glyph->AdvanceX, 0.0f);
    }
    // The same for a character the atlas was never asked for.
    EXPECT_EQ(font(Family::Sans, 13)->FindGlyph(0x4E00)->Codepoint, MISSING_GLYPH);
}

// The glyphs of every font of the atlas.
int glyph_count() {
    int count = 0;
    for (const ImFont* font : ImGui::GetIO().Fonts->Fonts) count += font->Glyphs.Size;
    return count;
}

TEST(ModelCharacters, TheAtlasIsRebuiltOnlyWhenTheCharactersNeedIt) {
    test::HeadlessUi ui;
    const int latin_glyphs = glyph_count();
    const auto latin = distinct_characters({"Châssis", "Écrou", "Vis M6"});
    EXPECT_FALSE(ui.update_fonts(latin)) << "Latin-1 is always there";

    const auto scripts = distinct_characters(FOUR_SCRIPTS);
    EXPECT_TRUE(ui.update_fonts(scripts));
    EXPECT_FALSE(ui.update_fonts(scripts)) << "not every frame";
    EXPECT_EQ(glyph_count(), latin_glyphs + 5 * int(ui.theme().extra_characters().size()))
        << "each further character once in each font that draws names";

    // A status or path with a character of its own brings it in.
    const std::string_view status[] = {"Ωmega.step : cannot read file"};
    EXPECT_TRUE(ui.update_fonts(scripts, status));
    EXPECT_EQ(font(Family::Mono, 11)->FindGlyph(0x03A9)->Codepoint, 0x03A9u);

    // A Latin model afterwards gives the room back.
    EXPECT_TRUE(ui.update_fonts(latin));
    EXPECT_TRUE(ui.theme().extra_characters().empty());
    EXPECT_EQ(glyph_count(), latin_glyphs);
}

// Orbiting a model means hundreds of passes; each asks whether the atlas must grow.
int rebuilds_over_passes(test::HeadlessUi& ui, std::span<const char32_t> names,
                         std::span<const std::string_view> texts, int passes = 100) {
    int rebuilds = 0;
    for (int pass = 0; pass < passes; ++pass) rebuilds += ui.update_fonts(names, texts) ? 1 : 0;
    return rebuilds;
}

TEST(ModelCharacters, ACharacterTheToolkitCannotHoldIsDecidedOnceAndDrawnAsTheBox) {
    const std::string emoji = "\U0001F600";
    // The toolkit's characters are 16 bits wide here: it reads the emoji as U+FFFD.
    unsigned int read_as = 0;
    ImTextCharFromUtf8(&read_as, emoji.data(), emoji.data() + emoji.size());
    ASSERT_EQ(IM_UNICODE_CODEPOINT_MAX, 0xFFFF);
    EXPECT_EQ(read_as, 0xFFFDu);

    test::HeadlessUi ui;
    const std::string path = "/data/" + emoji + " bride.step";
    const std::string name = emoji + " bride.step";
    std::vector<std::string_view> texts{name, path};
    const auto latin = distinct_characters({name, "Châssis", "Vis M6 \xFF"});
    EXPECT_EQ(rebuilds_over_passes(ui, latin, texts), 0) << "nothing the atlas could add";

    auto names = FOUR_SCRIPTS;
    names.push_back(name);
    const auto scripts = distinct_characters(names);
    EXPECT_EQ(rebuilds_over_passes(ui, scripts, texts), 1) << "once, for the scripts";

    // A status holding a character not considered yet brings it in, once.
    const std::string status = name + " : 読めません " + emoji;
    texts.push_back(status);
    EXPECT_EQ(rebuilds_over_passes(ui, scripts, texts), 1);
    EXPECT_EQ(font(Family::Mono, 11)->FindGlyph(U'読')->Codepoint, ImWchar(U'読'));

    // What the toolkit draws for the emoji and for a byte that is no UTF-8: the box.
    for (const ImFont* font : ui.theme().outside_text_fonts())
        EXPECT_EQ(font->FindGlyph(0xFFFD)->Codepoint, MISSING_GLYPH);
}

}  // namespace
}  // namespace quorlin::ui
