/*
 * Feeds short STEP texts through the parser and collect_step_styles, then asks the result which
 * colour an entity shows and which representation owns it. The texts are concatenated from shared
 * pieces, so their entity numbers must stay apart: shapes use #1 to #6, styled items start at #10,
 * colours at #50, style chains at #100 and the long link chain at #200. A colour is reached in two
 * directions, down the references from a styled item's styles, and up from a face through the
 * shapes that contain it. The tests cover each direction, the order of preference among several
 * candidates, and the limits that stop both walks.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

#include "step/fixtures.hpp"
#include "step/styles.hpp"

using namespace quorlin::step;
using quorlin::model::Colour;
using quorlin::test::parse_ok;
using quorlin::test::step_file;

namespace {

// The usual surface style chain, PRESENTATION_STYLE_ASSIGNMENT #base down to
// FILL_AREA_STYLE_COLOUR, ending at the colour entity `colour`.
std::string surface_style(int base, int colour) {
    // Takes the six numbers base to base + 5, so chains in one text need bases at least six apart.
    // With base 100 the colour lies six references below #100.
    return fmt::format(
        "#{0}=PRESENTATION_STYLE_ASSIGNMENT((#{1}));\n#{1}=SURFACE_STYLE_USAGE(.BOTH.,#{2});\n"
        "#{2}=SURFACE_SIDE_STYLE('',(#{3}));\n#{3}=SURFACE_STYLE_FILL_AREA(#{4});\n"
        "#{4}=FILL_AREA_STYLE('',(#{5}));\n#{5}=FILL_AREA_STYLE_COLOUR('',#{6});\n",
        base, base + 1, base + 2, base + 3, base + 4, base + 5, colour);
}

// Takes base to base + 2 and puts the colour only two references below the assignment, nearer than
// surface_style does.
std::string curve_style(int base, int colour) {
    return fmt::format(
        "#{0}=PRESENTATION_STYLE_ASSIGNMENT((#{1}));\n"
        "#{1}=CURVE_STYLE('',#{2},POSITIVE_LENGTH_MEASURE(0.1),#{3});\n"
        "#{2}=DRAUGHTING_PRE_DEFINED_CURVE_FONT('continuous');\n",
        base, base + 1, base + 2, colour);
}

// A solid: representation #1 holds MANIFOLD_SOLID_BREP #2, whose shell #3 lists face #4 and,
// through ORIENTED_FACE #6, face #5.
const std::string SOLID =
    "#1=ADVANCED_BREP_SHAPE_REPRESENTATION('',(#2),#99);\n#2=MANIFOLD_SOLID_BREP('',#3);\n"
    "#3=CLOSED_SHELL('',(#4,#6));\n#4=ADVANCED_FACE('',(),#98,.T.);\n"
    "#5=ADVANCED_FACE('',(),#98,.T.);\n#6=ORIENTED_FACE('',*,#5,.F.);\n";

// The spellings vary on purpose of coverage: blue has integer components where red has reals, and
// the predefined name is capitalised.
const std::string COLOURS =
    "#50=COLOUR_RGB('red',1.,0.,0.);\n#51=COLOUR_RGB('blue',0,0,1);\n"
    "#52=DRAUGHTING_PRE_DEFINED_COLOUR('Green');\n";

// Queries take only the returned StepStyles, so it must hold all they need from the parsed data.
StepStyles styles_of(const std::string& data) {
    return collect_step_styles(parse_ok(step_file(data)));
}

}  // namespace

TEST(Styles, SurfaceStyleChainGivesItsItemTheColour) {
    const StepStyles styles =
        styles_of(SOLID + COLOURS + surface_style(100, 50) + "#10=STYLED_ITEM('',(#100),#4);\n");
    EXPECT_EQ(colour_of_entity(styles, 4), (Colour{1, 0, 0}));
    EXPECT_FALSE(colour_of_entity(styles, 5).has_value());
    EXPECT_EQ(styles.unresolved, 0u);
    // COLOURS defines three colours, but only the one a styled item reaches is counted.
    EXPECT_EQ(count_step_colours(styles), 1u);
}

TEST(Styles, SurfaceStylesBeforeCurveStyles) {
    // Blue is two references below #100 and red six below #110, and the curve style is also listed
    // first. A single breadth-first walk would meet blue first, so red shows that surface styles
    // get a pass of their own.
    const StepStyles both =
        styles_of(SOLID + COLOURS + curve_style(100, 51) + surface_style(110, 50) +
                  "#10=STYLED_ITEM('',(#100,#110),#4);\n");
    EXPECT_EQ(colour_of_entity(both, 4), (Colour{1, 0, 0}));
    const StepStyles curve_only =
        styles_of(SOLID + COLOURS + curve_style(100, 51) + "#10=STYLED_ITEM('',(#100),#4);\n");
    EXPECT_EQ(colour_of_entity(curve_only, 4), (Colour{0, 0, 1}));
}

TEST(Styles, ColourBeyondTwelveStepsIsNotFound) {
    // The walk starts at #200 with depth 0. With 12 links, #200 to #211 are links and the colour
    // is #212 at depth 12, the last depth searched; a 13th link moves it to #213.
    const auto chain = [](int links) {
        std::string text = COLOURS;
        for (int k = 0; k < links; ++k) text += fmt::format("#{}=LINK(#{});\n", 200 + k, 201 + k);
        return text + fmt::format("#{}=COLOUR_RGB('',0.,1.,0.);\n#10=STYLED_ITEM('',(#200),#4);\n",
                                  200 + links);
    };
    const StepStyles twelve = styles_of(SOLID + chain(12));
    EXPECT_EQ(colour_of_entity(twelve, 4), (Colour{0, 1, 0}));
    const StepStyles thirteen = styles_of(SOLID + chain(13));
    EXPECT_FALSE(colour_of_entity(thirteen, 4).has_value());
    // A styled item whose styles lead to no colour within the limit is counted as unresolved.
    EXPECT_EQ(thirteen.unresolved, 1u);
}

TEST(Styles, StyledOrientedFaceColoursItsFace) {
    const StepStyles styles =
        styles_of(SOLID + COLOURS + surface_style(100, 51) + "#10=STYLED_ITEM('',(#100),#6);\n");
    // The style names the wrapper #6, yet it must reach the wrapped face #5 as well, while the
    // sibling #4 stays uncoloured.
    EXPECT_EQ(colour_of_entity(styles, 5), (Colour{0, 0, 1}));
    EXPECT_EQ(colour_of_entity(styles, 6), (Colour{0, 0, 1}));
    EXPECT_FALSE(colour_of_entity(styles, 4).has_value());
}

TEST(Styles, FaceTakesItsShellsThenSolidsThenRepresentationsColour) {
    const std::string styles_text =
        COLOURS + surface_style(100, 50) + surface_style(110, 51) + surface_style(120, 52);
    // In this case and the next, the outer shape's styled item comes later in the text, so the
    // nearest container has to win, not the last item.
    const StepStyles shell = styles_of(SOLID + styles_text + "#10=STYLED_ITEM('',(#100),#3);\n" +
                                       "#11=STYLED_ITEM('',(#110),#2);\n");
    EXPECT_EQ(colour_of_entity(shell, 4), (Colour{1, 0, 0}));
    const StepStyles solid = styles_of(SOLID + styles_text + "#11=STYLED_ITEM('',(#110),#2);\n" +
                                       "#12=STYLED_ITEM('',(#120),#1);\n");
    EXPECT_EQ(colour_of_entity(solid, 4), (Colour{0, 0, 1}));
    const StepStyles representation =
        styles_of(SOLID + styles_text + "#12=STYLED_ITEM('',(#120),#1);\n");
    // Climbs #4, #3, #2, #1 and finds a colour only at the last.
    EXPECT_EQ(colour_of_entity(representation, 4), (Colour{0, 1, 0}));
    EXPECT_EQ(owning_representation(representation, 4), 1u);
    EXPECT_EQ(owning_representation(representation, 3), 1u);
}

// The shell lists face #5 only through ORIENTED_FACE #6; the face still takes the shell's colour.
TEST(Styles, FaceBehindAnOrientedFaceTakesTheShellsColour) {
    const StepStyles styles =
        styles_of(SOLID + COLOURS + surface_style(100, 50) + "#10=STYLED_ITEM('',(#100),#3);\n");
    EXPECT_EQ(colour_of_entity(styles, 5), (Colour{1, 0, 0}));
    EXPECT_EQ(owning_representation(styles, 5), 1u);
}

// An open shell listed by a SHELL_BASED_SURFACE_MODEL belongs to the representation listing the
// model: its faces take the model's colour, and the shell that representation's place.
TEST(Styles, OpenShellOfASurfaceModelBelongsToItsRepresentation) {
    const StepStyles styles =
        styles_of(std::string("#1=SHAPE_REPRESENTATION('',(#7,#2),#9);\n"
                              "#2=SHELL_BASED_SURFACE_MODEL('',(#3));\n#3=OPEN_SHELL('',(#4));\n") +
                  COLOURS + surface_style(100, 50) + "#10=STYLED_ITEM('',(#100),#2);\n");
    EXPECT_EQ(owning_representation(styles, 3), 1u);
    EXPECT_EQ(colour_of_entity(styles, 4), (Colour{1, 0, 0}));
}

TEST(Styles, PreDefinedAndRgbColours) {
    const StepStyles styles = styles_of(
        SOLID +
        "#60=DRAUGHTING_PRE_DEFINED_COLOUR('Red');\n#61=DRAUGHTING_PRE_DEFINED_COLOUR('gray');\n"
        "#62=COLOUR_RGB('',1,0.5,$);\n#63=PRE_DEFINED_COLOUR('GREY');\n"
        "#10=STYLED_ITEM('',(#60),#4);\n#11=STYLED_ITEM('',(#61),#5);\n"
        "#12=STYLED_ITEM('',(#62),#3);\n#13=STYLED_ITEM('',(#63),#2);\n");
    // The shell and the solid are coloured too, but the face's own colour comes first. Here the
    // styled items list colour entities directly, with no style chain between.
    EXPECT_EQ(colour_of_entity(styles, 4), (Colour{1, 0, 0}));
    // The unset blue component, written $, reads as 0.
    EXPECT_EQ(colour_of_entity(styles, 3), (Colour{1, 0.5, 0}));
    EXPECT_EQ(colour_of_entity(styles, 2), (Colour{0.5, 0.5, 0.5}));
    EXPECT_EQ(styles.unresolved, 1u);  // 'gray' names no colour
    EXPECT_EQ(count_step_colours(styles), 3u);
}

TEST(Styles, LaterStyledItemDecides) {
    // The later item #11 uses the lower-numbered style #100, so red can win only by the order of
    // the styled items, not of their styles.
    const StepStyles styles = styles_of(
        SOLID + COLOURS + surface_style(100, 50) + surface_style(110, 51) +
        "#10=STYLED_ITEM('',(#110),#4);\n#11=OVER_RIDING_STYLED_ITEM('',(#100),#4,#10);\n");
    EXPECT_EQ(colour_of_entity(styles, 4), (Colour{1, 0, 0}));
}

TEST(Styles, NoStyledItemsNoColours) {
    const StepStyles styles = styles_of(SOLID + COLOURS);
    EXPECT_TRUE(styles.colours.empty());
    EXPECT_EQ(styles.unresolved, 0u);
    EXPECT_EQ(count_step_colours(styles), 0u);
    EXPECT_FALSE(colour_of_entity(styles, 4).has_value());
}

TEST(Styles, OwnerCyclesEndAfterEightSteps) {
    // Each shell is the other's owner, so the climb has no natural end. Eight steps, an even
    // number, lead from #1 back to #1, which is the owner expected below.
    const StepStyles styles = styles_of(
        "#1=ORIENTED_CLOSED_SHELL('',*,#2,.T.);\n#2=ORIENTED_CLOSED_SHELL('',*,#1,.T.);\n");
    EXPECT_FALSE(colour_of_entity(styles, 1).has_value());
    EXPECT_EQ(owning_representation(styles, 1), 1u);
}
