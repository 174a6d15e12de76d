/*
 * Tables of expected answers for the choices the loader bases on a file's format: the format a
 * path's extension gives, whether the file is read in a worker or in process, and the engine that
 * builds its exact geometry. The road and geometry tables overlap in their format and engine
 * pairs, so a format that changes road needs both updated. The closing tests pin the list of known
 * extensions and the error text that repeats it in the same order.
 */
#include <gtest/gtest.h>

#include "loader/load.hpp"
#include "support/temp_dir.hpp"

using namespace quorlin::loader;

struct FormatCase {
    const char* path;
    // Empty when the loader knows no format for the path, as for "part.stpz".
    std::optional<FileFormat> format;
};

class FormatOf : public ::testing::TestWithParam<FormatCase> {};

// Only what follows the last dot of the file name counts: "dir.d/a.b.obj" gives Obj, although the
// folder and the stem hold dots too. A name whose only dot comes first, such as ".step", has no
// extension, and neither has "dir.step/", where no file name follows the slash.
TEST_P(FormatOf, ByLastExtensionIgnoringCase) {
    EXPECT_EQ(format_of(GetParam().path), GetParam().format) << GetParam().path;
}

INSTANTIATE_TEST_SUITE_P(
    Table, FormatOf,
    ::testing::Values(
        FormatCase{"PART.STP", FileFormat::Step}, FormatCase{"part.Step", FileFormat::Step},
        FormatCase{"x.P21", FileFormat::Step}, FormatCase{"dir.d/a.b.obj", FileFormat::Obj},
        FormatCase{"m.brp", FileFormat::Brep}, FormatCase{"m.BREP", FileFormat::Brep},
        FormatCase{"m.stl", FileFormat::Stl}, FormatCase{"doc.FCStd", FileFormat::FcStd},
        FormatCase{"m.igs", FileFormat::Iges}, FormatCase{"m.IGES", FileFormat::Iges},
        FormatCase{"p.3DXML", FileFormat::ThreeDxml}, FormatCase{"part.stpz", std::nullopt},
        FormatCase{"part", std::nullopt}, FormatCase{".step", std::nullopt},
        FormatCase{"dir.step/", std::nullopt}, FormatCase{"part.", std::nullopt}));

struct RoadCase {
    FileFormat format;
    quorlin::model::Engine engine;
    Road road;
};

// OCCT reads in the worker; the built-in engine, and the readers of mesh files, in process.
TEST(RoadOf, TheWorkerTakesWhatOcctReads) {
    using quorlin::model::Engine;
    // STEP alone is listed with both engines, because its road changes with the engine: IGES goes
    // to the worker even under Natif, and STL stays in process even under Occt.
    const RoadCase cases[] = {
        {FileFormat::Step, Engine::Occt, Road::Worker},
        {FileFormat::Step, Engine::Natif, Road::InProcess},
        {FileFormat::Iges, Engine::Natif, Road::Worker},
        {FileFormat::Brep, Engine::Natif, Road::Worker},
        {FileFormat::FcStd, Engine::Natif, Road::Worker},
        {FileFormat::Stl, Engine::Occt, Road::InProcess},
        {FileFormat::Obj, Engine::Occt, Road::InProcess},
        {FileFormat::ThreeDxml, Engine::Occt, Road::InProcess},
    };
    for (const RoadCase& c : cases) {
        EXPECT_EQ(road_of(c.format, c.engine), c.road)
            << format_name(c.format) << " with " << quorlin::model::engine_word(c.engine);
    }
}

struct GeometryCase {
    FileFormat format;
    quorlin::model::Engine option;
    std::optional<quorlin::model::Engine> engine;
};

// The engine that builds a format's exact geometry follows its road, not the STEP option alone.
TEST(GeometryEngine, TheRoadNamesTheEngine) {
    using quorlin::model::Engine;
    const GeometryCase cases[] = {
        {FileFormat::Step, Engine::Occt, Engine::Occt},
        {FileFormat::Step, Engine::Natif, Engine::Natif},
        {FileFormat::Iges, Engine::Natif, Engine::Occt},
        {FileFormat::Brep, Engine::Natif, Engine::Occt},
        {FileFormat::FcStd, Engine::Natif, Engine::Occt},
        {FileFormat::Iges, Engine::Occt, Engine::Occt},
        {FileFormat::Stl, Engine::Natif, std::nullopt},
        {FileFormat::Obj, Engine::Occt, std::nullopt},
        {FileFormat::ThreeDxml, Engine::Natif, std::nullopt},
    };
    for (const GeometryCase& c : cases) {
        SCOPED_TRACE(std::string(format_name(c.format)) + " with " +
                     quorlin::model::engine_word(c.option));
        EXPECT_EQ(geometry_engine(c.format, c.option), c.engine);
        // The yes-or-no answer has to agree with the optional: STL names no engine, so
        // has_exact_geometry must be false for it.
        EXPECT_EQ(has_exact_geometry(c.format), c.engine.has_value());
    }
}

TEST(KnownExtensions, DisplayOrder) {
    const std::vector<std::string_view> expected = {"step", "stp",   "p21",   "igs", "iges", "brep",
                                                    "brp",  "fcstd", "3dxml", "stl", "obj"};
    EXPECT_EQ(known_extensions(), expected);
}

TEST(Load, UnknownExtensionNamesEveryKnownOne) {
    quorlin::test::TempDir dir;
    for (const char* name : {"part.stpz", "part", ".step"}) {
        // No file of this name is written to the folder first, so the message has to come from the
        // name alone.
        const auto result = load(dir / name, {});
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(),
                  "unknown format; this viewer opens .step .stp .p21 .igs .iges .brep .brp .fcstd "
                  ".3dxml .stl .obj");
    }
}
