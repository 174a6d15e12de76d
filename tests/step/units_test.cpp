/*
 * Checks how the length, plane-angle and uncertainty values of a representation are read from STEP
 * text. The tests follow one path: DATA lines are wrapped by `step_file`, parsed by `parse_ok`,
 * indexed by `InstanceIndex`, and `representation_units` is asked about a representation's
 * instance number. One test puts several representations in a single file, while two parameterised
 * suites vary the unit declarations and the uncertainty declarations. Cases are spliced into the
 * text by fixed instance numbers, so a new case must keep to the numbers its template leaves free.
 */
#include <gtest/gtest.h>

#include <string>

#include "step/fixtures.hpp"
#include "step/units.hpp"

using namespace quorlin::step;
using quorlin::test::parse_ok;
using quorlin::test::step_file;

// Three representations share one file: #1 has a context in inches and degrees, #11 has one in
// metres with no angle unit, and #14 names a context, #99, that is not there. Asking for them in
// turn shows that the units come from the context of the representation asked for and not from the
// first one in the file.
TEST(Units, FromTheRepresentationsContext) {
    const std::string data =
        "#1=SHAPE_REPRESENTATION('',(),#2);\n"
        "#2=(GEOMETRIC_REPRESENTATION_CONTEXT(3) GLOBAL_UNIT_ASSIGNED_CONTEXT((#3,#4,#5)) "
        "REPRESENTATION_CONTEXT('',''));\n"
        "#3=(CONVERSION_BASED_UNIT('INCH',#6) LENGTH_UNIT() NAMED_UNIT(#9));\n"
        "#4=(CONVERSION_BASED_UNIT('DEGREE',#7) NAMED_UNIT(#9) PLANE_ANGLE_UNIT());\n"
        "#5=(NAMED_UNIT(*) SI_UNIT($,.STERADIAN.) SOLID_ANGLE_UNIT());\n"
        "#6=LENGTH_MEASURE_WITH_UNIT(LENGTH_MEASURE(25.4),#8);\n"
        "#7=PLANE_ANGLE_MEASURE_WITH_UNIT(PLANE_ANGLE_MEASURE(0.0174532925),#10);\n"
        "#8=(LENGTH_UNIT() NAMED_UNIT(*) SI_UNIT(.MILLI.,.METRE.));\n"
        "#10=(NAMED_UNIT(*) PLANE_ANGLE_UNIT() SI_UNIT($,.RADIAN.));\n"
        "#11=SHAPE_REPRESENTATION('',(),#12);\n"
        "#12=(GEOMETRIC_REPRESENTATION_CONTEXT(3) GLOBAL_UNIT_ASSIGNED_CONTEXT((#13)) "
        "REPRESENTATION_CONTEXT('',''));\n#13=(LENGTH_UNIT() NAMED_UNIT(*) SI_UNIT($,.METRE.));\n"
        "#14=SHAPE_REPRESENTATION('',(),#99);\n";
    const Exchange exchange = parse_ok(step_file(data));
    const InstanceIndex instances(exchange);
    const Units inches = representation_units(instances, 1);
    // The inch is followed through its measure: #3 names #6, which says 25.4 of #8, the
    // millimetre, so 25.4 × 1 = 25.4. The degree goes the same way through #7 to the radian, #10.
    EXPECT_DOUBLE_EQ(inches.length_mm, 25.4);
    EXPECT_DOUBLE_EQ(inches.plane_angle_rad, 0.0174532925);
    const Units metres = representation_units(instances, 11);
    EXPECT_DOUBLE_EQ(metres.length_mm, 1000.0);
    // Context #12 assigns a length unit only, so the angle factor is expected to stay at 1,
    // meaning radians.
    EXPECT_DOUBLE_EQ(metres.plane_angle_rad, 1.0);
    // With the context missing, the expected length unit is the millimetre, a factor of 1, and not
    // a failure.
    EXPECT_DOUBLE_EQ(representation_units(instances, 14).length_mm, 1.0);
}

namespace {

// One way of declaring a unit and the factors it must come to. A case gives a single unit, so the
// other factor should keep its default of 1: the degree case expects a length of 1, the length
// cases an angle of 1.
struct UnitCase {
    const char* name;
    // The template already uses #1, #2 and #9, the last being the exponents that NAMED_UNIT(#9)
    // refers to, so a case must not define these again.
    std::string unit;  // #3, the context's one unit, and what it names from #4 on
    double length_mm;
    double plane_angle_rad;
};

class UnitDeclarations : public testing::TestWithParam<UnitCase> {};

// Both constants define #5, so a case may append only one of them, and its measure must point at
// #5.
const std::string SI_METRE = "#5=(LENGTH_UNIT() NAMED_UNIT(*) SI_UNIT($,.METRE.));\n";
const std::string SI_MILLIMETRE = "#5=(LENGTH_UNIT() NAMED_UNIT(*) SI_UNIT(.MILLI.,.METRE.));\n";

}  // namespace

// The spellings of a unit must agree: a metre gives 1000 whether it is an SI unit, a conversion of
// 1 × 1000, or a conversion whose measure is a complex instance. Parameters shift between forms,
// as the prefix comes first in a complex SI_UNIT but second, after the `*`, when it stands alone.
TEST_P(UnitDeclarations, ComeDownToTheSameFactor) {
    const std::string data =
        "#1=ADVANCED_BREP_SHAPE_REPRESENTATION('',(),#2);\n"
        "#2=(GEOMETRIC_REPRESENTATION_CONTEXT(3) GLOBAL_UNIT_ASSIGNED_CONTEXT((#3)) "
        "REPRESENTATION_CONTEXT('',''));\n#9=DIMENSIONAL_EXPONENTS(1.,0.,0.,0.,0.,0.,0.);\n" +
        GetParam().unit;
    const Exchange exchange = parse_ok(step_file(data));
    const Units units = representation_units(InstanceIndex(exchange), 1);
    // EXPECT_DOUBLE_EQ allows a few units in the last place, so a product such as 12 × 25.4 =
    // 304.8 need not match bit for bit.
    EXPECT_DOUBLE_EQ(units.length_mm, GetParam().length_mm);
    EXPECT_DOUBLE_EQ(units.plane_angle_rad, GetParam().plane_angle_rad);
}

// Conversions may be chained: a foot is 12 of #6, an inch, which is 25.4 of #5, a millimetre,
// giving 304.8. The last four cases cannot be resolved and expect the default of 1: an unknown
// prefix drops the whole unit and does not leave a plain metre (1000), a zero factor is not used,
// #77 does not exist, and #3 is defined through #4 by itself, so following it has to end.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnitDeclarations,
    testing::Values(
        UnitCase{"si_metre", "#3=(LENGTH_UNIT() NAMED_UNIT(*) SI_UNIT($,.METRE.));\n", 1000, 1},
        UnitCase{"si_centimetre", "#3=(LENGTH_UNIT() NAMED_UNIT(*) SI_UNIT(.CENTI.,.METRE.));\n",
                 10, 1},
        UnitCase{"si_unit_alone", "#3=SI_UNIT(*,.CENTI.,.METRE.);\n", 10, 1},
        UnitCase{"metre_by_conversion",
                 "#3=(CONVERSION_BASED_UNIT('METRE',#4) LENGTH_UNIT() NAMED_UNIT(#9));\n"
                 "#4=LENGTH_MEASURE_WITH_UNIT(LENGTH_MEASURE(1.),#5);\n" +
                     SI_METRE,
                 1000, 1},
        UnitCase{"metre_by_conversion_complex_measure",
                 "#3=(CONVERSION_BASED_UNIT('METRE',#4) LENGTH_UNIT() NAMED_UNIT(#9));\n"
                 "#4=(LENGTH_MEASURE_WITH_UNIT() MEASURE_WITH_UNIT(LENGTH_MEASURE(1.),#5));\n" +
                     SI_METRE,
                 1000, 1},
        UnitCase{"metre_by_conversion_alone",
                 "#3=CONVERSION_BASED_UNIT(#9,'METRE',#4);\n"
                 "#4=LENGTH_MEASURE_WITH_UNIT(LENGTH_MEASURE(1.),#5);\n" +
                     SI_METRE,
                 1000, 1},
        UnitCase{"foot_of_inches",
                 "#3=(CONVERSION_BASED_UNIT('FOOT',#4) LENGTH_UNIT() NAMED_UNIT(#9));\n"
                 "#4=LENGTH_MEASURE_WITH_UNIT(LENGTH_MEASURE(12.),#6);\n"
                 "#6=(CONVERSION_BASED_UNIT('INCH',#7) LENGTH_UNIT() NAMED_UNIT(#9));\n"
                 "#7=LENGTH_MEASURE_WITH_UNIT(LENGTH_MEASURE(25.4),#5);\n" +
                     SI_MILLIMETRE,
                 304.8, 1},
        UnitCase{"degree_complex_measure",
                 "#3=(CONVERSION_BASED_UNIT('DEGREE',#4) NAMED_UNIT(#9) PLANE_ANGLE_UNIT());\n"
                 "#4=(MEASURE_WITH_UNIT(PLANE_ANGLE_MEASURE(0.0174532925),#5) "
                 "PLANE_ANGLE_MEASURE_WITH_UNIT());\n"
                 "#5=(NAMED_UNIT(*) PLANE_ANGLE_UNIT() SI_UNIT($,.RADIAN.));\n",
                 1, 0.0174532925},
        UnitCase{"unknown_prefix", "#3=(LENGTH_UNIT() NAMED_UNIT(*) SI_UNIT(.KIBI.,.METRE.));\n", 1,
                 1},
        UnitCase{"zero_factor",
                 "#3=(CONVERSION_BASED_UNIT('NOTHING',#4) LENGTH_UNIT() NAMED_UNIT(#9));\n"
                 "#4=LENGTH_MEASURE_WITH_UNIT(LENGTH_MEASURE(0.),#5);\n" +
                     SI_METRE,
                 1, 1},
        UnitCase{"factor_in_a_missing_unit",
                 "#3=(CONVERSION_BASED_UNIT('INCH',#4) LENGTH_UNIT() NAMED_UNIT(#9));\n"
                 "#4=LENGTH_MEASURE_WITH_UNIT(LENGTH_MEASURE(25.4),#77);\n",
                 1, 1},
        UnitCase{"unit_of_itself",
                 "#3=(CONVERSION_BASED_UNIT('LOOP',#4) LENGTH_UNIT() NAMED_UNIT(#9));\n"
                 "#4=LENGTH_MEASURE_WITH_UNIT(LENGTH_MEASURE(2.),#3);\n",
                 1, 1}),
    [](const auto& info) { return std::string(info.param.name); });

namespace {

// One context and the uncertainty expected from it, where 0 stands for none declared.
struct UncertaintyCase {
    const char* name;
    std::string context;  // #2, the representation's context, and what it names from #3 on
    // Not always millimetres: 0.02 mm declared in a metre context is expected as 0.02 / 1000 =
    // 2e-5.
    double uncertainty;   // in the context's length unit
};

class DeclaredUncertainty : public testing::TestWithParam<UncertaintyCase> {};

// These three have distinct numbers so that they can stand in one file together, which leaves #6
// onwards for the measures.
const std::string METRE_UNIT = "#3=(LENGTH_UNIT() NAMED_UNIT(*) SI_UNIT($,.METRE.));\n";
const std::string MILLIMETRE_UNIT = "#4=(LENGTH_UNIT() NAMED_UNIT(*) SI_UNIT(.MILLI.,.METRE.));\n";
const std::string RADIAN_UNIT = "#5=(NAMED_UNIT(*) PLANE_ANGLE_UNIT() SI_UNIT($,.RADIAN.));\n";

// A context in metres (#3) declaring the uncertainties `measures` (#6 on).
std::string metre_context(const std::string& measures, const std::string& refs) {
    // Only #3 and #5 are assigned to the context. The millimetre, #4, is defined but not assigned,
    // so a measure can name it as a unit other than the context's own. `refs` must list the
    // measures that are to count, since defining one in `measures` does not attach it to the
    // context.
    return "#2=(GEOMETRIC_REPRESENTATION_CONTEXT(3) GLOBAL_UNCERTAINTY_ASSIGNED_CONTEXT((" + refs +
           ")) GLOBAL_UNIT_ASSIGNED_CONTEXT((#3,#5)) REPRESENTATION_CONTEXT('',''));\n" +
           METRE_UNIT + MILLIMETRE_UNIT + RADIAN_UNIT + measures;
}

}  // namespace

// Among 1e-6 m, 2e-5 m and an angle of 0.1 the answer is 2e-5: the angle is the largest number but
// not a length, so it must not win.
TEST_P(DeclaredUncertainty, IsTheLargestLengthInTheContextsUnit) {
    const std::string data =
        "#1=ADVANCED_BREP_SHAPE_REPRESENTATION('',(),#2);\n" + GetParam().context;
    const Exchange exchange = parse_ok(step_file(data));
    const Units units = representation_units(InstanceIndex(exchange), 1);
    EXPECT_DOUBLE_EQ(units.uncertainty, GetParam().uncertainty);
}

// In the default-unit case the context assigns no units, so 1e-5 m is expected in millimetres,
// 0.01. Zero, negative and unitless measures (#99 does not exist) count as no declaration, and
// with nothing else listed the result is 0. The names become test name suffixes, so they must be
// unique within a suite and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeclaredUncertainty,
    testing::Values(
        UncertaintyCase{"in_metres",
                        metre_context("#6=UNCERTAINTY_MEASURE_WITH_UNIT(LENGTH_MEASURE(1.26E-5),#3,"
                                      "'distance_accuracy_value','');\n",
                                      "#6"),
                        1.26e-5},
        UncertaintyCase{"in_millimetres_of_a_metre_context",
                        metre_context("#6=UNCERTAINTY_MEASURE_WITH_UNIT(LENGTH_MEASURE(0.02),#4,"
                                      "'distance_accuracy_value','');\n",
                                      "#6"),
                        2e-5},
        UncertaintyCase{"largest_of_two_lengths_beside_an_angle",
                        metre_context("#6=UNCERTAINTY_MEASURE_WITH_UNIT(LENGTH_MEASURE(1.E-6),#3,"
                                      "'distance_accuracy_value','');\n"
                                      "#7=UNCERTAINTY_MEASURE_WITH_UNIT(LENGTH_MEASURE(2.E-5),#3,"
                                      "'','');\n"
                                      "#8=UNCERTAINTY_MEASURE_WITH_UNIT(PLANE_ANGLE_MEASURE(0.1),"
                                      "#5,'','');\n",
                                      "#6,#7,#8"),
                        2e-5},
        UncertaintyCase{"complex_measure",
                        metre_context("#6=(LENGTH_MEASURE_WITH_UNIT() MEASURE_WITH_UNIT("
                                      "LENGTH_MEASURE(3.E-6),#3) UNCERTAINTY_MEASURE_WITH_UNIT("
                                      "'distance_accuracy_value',''));\n",
                                      "#6"),
                        3e-6},
        UncertaintyCase{"in_the_default_millimetres",
                        "#2=(GEOMETRIC_REPRESENTATION_CONTEXT(3) "
                        "GLOBAL_UNCERTAINTY_ASSIGNED_CONTEXT((#6)) "
                        "REPRESENTATION_CONTEXT('',''));\n" +
                            METRE_UNIT +
                            "#6=UNCERTAINTY_MEASURE_WITH_UNIT(LENGTH_MEASURE(1.E-5),#3,'','');\n",
                        0.01},
        UncertaintyCase{"zero_negative_or_unitless_declare_none",
                        metre_context("#6=UNCERTAINTY_MEASURE_WITH_UNIT(LENGTH_MEASURE(0.),#3,'',"
                                      "'');\n#7=UNCERTAINTY_MEASURE_WITH_UNIT(LENGTH_MEASURE(-1.),"
                                      "#3,'','');\n#8=UNCERTAINTY_MEASURE_WITH_UNIT(LENGTH_MEASURE("
                                      "1.),#99,'','');\n",
                                      "#6,#7,#8"),
                        0.0},
        UncertaintyCase{
            "none_declared",
            "#2=(GEOMETRIC_REPRESENTATION_CONTEXT(3) GLOBAL_UNIT_ASSIGNED_CONTEXT((#3)) "
            "REPRESENTATION_CONTEXT('',''));\n" +
                METRE_UNIT,
            0.0}),
    [](const auto& info) { return std::string(info.param.name); });
