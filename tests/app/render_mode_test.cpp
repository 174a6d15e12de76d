/*
 * Pins down how a render mode and the background setting turn into a look: whether faces are
 * drawn, whether they are flat, whether edges show, and in which colours. It also checks the names
 * used in the log, the step from stored numbers to modes, and the base colour that makes flat
 * faces blend into the background.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "app/app.hpp"

namespace quorlin::app {
namespace {

constexpr scene::Rgba DARK{0.15, 0.15, 0.18, 1.0};
constexpr scene::Rgba PAPER{0.93, 0.92, 0.89, 1.0};
constexpr scene::Rgba SHADOW{0.05, 0.05, 0.07, 1.0};
constexpr scene::Rgba CHALK{0.85, 0.87, 0.92, 1.0};
constexpr scene::Rgba INK{0.011, 0.011, 0.015, 1.0};

TEST(RenderLook, EveryModeOnBothBackgrounds) {
    struct Case {
        RenderMode mode;
        std::uint64_t background;
        bool faces_drawn, flat, edges_shown;
        scene::Rgba shown_background, edges;
    };
    using enum ui::RenderMode;
    // On the dark background edges are dark over shaded faces and light when faces are flat or
    // left out. On paper they are ink in every row.
    const Case cases[] = {
        {Gouraud, 0, true, false, false, DARK, SHADOW},
        {GouraudEdges, 0, true, false, true, DARK, SHADOW},
        {Edges, 0, true, true, true, DARK, CHALK},
        {HiddenEdges, 0, false, false, true, DARK, CHALK},
        {Sketch, 0, true, true, true, PAPER, INK},  // paper whatever the setting
        {Gouraud, 1, true, false, false, PAPER, INK},
        {GouraudEdges, 1, true, false, true, PAPER, INK},
        {Edges, 1, true, true, true, PAPER, INK},
        {HiddenEdges, 7, false, false, true, PAPER, INK},  // any other value is light
        {Sketch, 1, true, true, true, PAPER, INK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(render_mode_log_name(c.mode)) + " on " +
                     std::to_string(c.background));
        const auto look = render_look(c.mode, c.background);
        EXPECT_EQ(look.faces_drawn, c.faces_drawn);
        EXPECT_EQ(look.flat, c.flat);
        EXPECT_EQ(look.edges_shown, c.edges_shown);
        EXPECT_EQ(look.background, c.shown_background);
        EXPECT_EQ(look.edge_colour, c.edges);
    }
}

TEST(RenderLook, LogNamesAndSettingValues) {
    EXPECT_STREQ(render_mode_log_name(RenderMode::Gouraud), "gouraud");
    EXPECT_STREQ(render_mode_log_name(RenderMode::GouraudEdges), "gouraud and edges");
    EXPECT_STREQ(render_mode_log_name(RenderMode::Edges), "edges");
    EXPECT_STREQ(render_mode_log_name(RenderMode::HiddenEdges), "edges and hidden edges");
    EXPECT_STREQ(render_mode_log_name(RenderMode::Sketch), "sketch");
    EXPECT_EQ(render_mode_from(3), RenderMode::HiddenEdges);
    // Numbers past the last mode end up as the last one, Sketch, so a stored value that is too
    // large still gives a usable mode.
    EXPECT_EQ(render_mode_from(7), RenderMode::Sketch);
}

TEST(FlatBaseColour, ComesOutInTheBackgroundColourAfterEncoding) {
    for (const auto& background : {DARK, PAPER}) {
        // The base colour must undo the encoding power of 0.4545. For a background of 0.15 a base
        // near 0.0154 comes back as 0.15, or 38 of 255. One step of difference is allowed for
        // rounding.
        const auto base = flat_base_colour(background);
        EXPECT_EQ(base.a, 1.0);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(std::round(255.0 * std::pow(base[i], 0.4545)),
                        std::round(255.0 * background[i]), 1.0);
    }
}

}  // namespace
}  // namespace quorlin::app
