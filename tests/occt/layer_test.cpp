/*
 * Feeds shapes through the OCCT layer and compares what comes out with known sizes, with OCCT's
 * own figures or with a second way through the same layer. Shapes are built in memory, turned into
 * BREP bytes or a temporary STEP file, and read back before they are measured, meshed or copied.
 * Meshing leaves triangles on the faces of the solids it was given, so within one test the order
 * of meshing and reading a mesh matters.
 */
#include <gtest/gtest.h>

#include <BRepBuilderAPI_NurbsConvert.hxx>
#include <BRepGProp.hxx>
#include <BRepPrimAPI_MakeSphere.hxx>
#include <GProp_GProps.hxx>
#include <TopLoc_Location.hxx>
#include <gp_Trsf.hxx>

#include <algorithm>
#include <cmath>
#include <string>

#include "fixtures.hpp"
#include "model/geometry.hpp"
#include "occt/layer.hpp"
#include "platform/files.hpp"
#include "support/temp_dir.hpp"

namespace quorlin::occt {
namespace {

TEST(OcctLayer, BrepFromMemoryInBothForms) {
    // OCCT's binary reader looks for its header line past any line before it.
    for (const std::string& bytes :
         {test::text_brep(test::make_box()), "\n\t " + test::text_brep(test::make_box()),
          test::binary_brep(test::make_box()), "note\n" + test::binary_brep(test::make_box())}) {
        auto solids = read_brep_shapes(std::string_view(bytes));
        ASSERT_TRUE(solids.ok()) << solids.error();
        ASSERT_EQ(solids->size(), 1u);
        // Each edge of a box borders two faces, so 6 faces with 4 edges apiece give 24 / 2 = 12. A
        // count of 24 would mean that shared edges are listed once per face.
        EXPECT_EQ(solid_faces(solids->front()).size(), 6u);
        EXPECT_EQ(solid_edges(solids->front()).size(), 12u);
        EXPECT_EQ(face_edges(solid_faces(solids->front())[0]).size(), 4u);
        ASSERT_TRUE(solids->front().colours);
        EXPECT_TRUE(solids->front().colours->empty());
        const auto box = bounding_box(solids->front());
        ASSERT_TRUE(box.ok()) << box.error();
        EXPECT_NEAR(box->max[2] - box->min[2], 30.0, 1e-6);
        const auto volume = solid_volume(solids->front());
        ASSERT_TRUE(volume.ok()) << volume.error();
        EXPECT_NEAR(*volume, 6000.0, 1e-6);
    }
}

// One trailer appended to one box. The declared count is kept apart from the records, so a case
// can promise more records than it writes.
struct TrailerCase {
    const char* what;
    bool binary;
    std::vector<test::TrailerRecord> records;
    std::uint32_t count;
    std::size_t coloured;
};

TEST(OcctLayer, ColourTrailerIsTakenOnlyWhenWhole) {
    // The box has one solid and six faces, so the indices 0 to 6 are in range and 7 is not: 0
    // stands for the solid, and n from 1 on for face n - 1. A count the bytes can't back drops the
    // whole trailer (3 declared, 2 written: no colours), while an index out of range drops only
    // its own record (7 and 0 written: 1 colour).
    const TrailerCase cases[] = {
        {"binary, two records", true, {{0, 1, 0, 0}, {3, 0, 1, 0}}, 2, 2},
        {"text form never has colours", false, {{0, 1, 0, 0}}, 1, 0},
        {"count promises more than the bytes hold", true, {{0, 1, 0, 0}, {1, 0, 1, 0}}, 3, 0},
        {"count near 2^32", true, {{0, 1, 0, 0}}, 0xFFFFFFFFu, 0},
        {"index past the solids and faces", true, {{7, 1, 0, 0}, {0, 0, 0, 1}}, 2, 1},
        {"same index twice", true, {{2, 1, 0, 0}, {2, 0, 0, 1}}, 2, 1},
    };
    for (const auto& c : cases) {
        const TopoDS_Shape box = test::make_box();
        const std::string bytes = (c.binary ? test::binary_brep(box) : test::text_brep(box)) +
                                  test::colour_trailer(c.records, c.count);
        auto solids = read_brep_shapes(std::string_view(bytes));
        ASSERT_TRUE(solids.ok()) << c.what;
        ASSERT_EQ(solids->size(), 1u) << c.what;
        EXPECT_EQ(solids->front().colours->size(), c.coloured) << c.what;
    }
    // Of two records for one face, the later wins.
    const std::string bytes =
        test::binary_brep(test::make_box()) + test::colour_trailer({{2, 1, 0, 0}, {2, 0, 0, 1}}, 2);
    auto solids = read_brep_shapes(std::string_view(bytes));
    ASSERT_TRUE(solids.ok());
    auto& solid = solids->front();
    // Index 2 is the second face, hence [1]: index 0 went to the solid. The map is keyed by
    // shape_id, not by the index in the trailer.
    const auto found = solid.colours->find(shape_id(solid_faces(solid)[1]));
    ASSERT_NE(found, solid.colours->end());
    EXPECT_EQ(found->second, (OcctColour{0, 0, 1}));
}

struct ColourCount {
    OcctColour colour;
    std::size_t faces;
};

// Tallies the map's entries by colour, fewest faces first, so a test can address the result by
// position whatever order the map is walked in. Five blue faces and a red one give {red, 1},
// {blue, 5}.
std::vector<ColourCount> colour_counts(const ColourMap& colours) {
    std::vector<ColourCount> counts;
    for (const auto& entry : colours) {
        const OcctColour& colour = entry.second;
        auto found = std::find_if(counts.begin(), counts.end(),
                                  [&](const ColourCount& c) { return c.colour == colour; });
        if (found == counts.end()) {
            counts.push_back({colour, 1});
        } else {
            ++found->faces;
        }
    }
    std::sort(counts.begin(), counts.end(),
              [](const ColourCount& a, const ColourCount& b) { return a.faces < b.faces; });
    return counts;
}

Result<OcctMesh> mesh_step(const std::filesystem::path& path) {
    const auto bytes = platform::read_whole_file(path);
    if (!bytes) return make_error(bytes.error());
    auto shapes = read_step_shapes(bytes.value());
    if (!shapes) return make_error(shapes.error());
    if (shapes->solids.size() != 1) return make_error("not one solid");
    // A linear deflection of 0.01 and an angular limit of 0.2 rad; false means that the first is a
    // length and not a share of the edge's size.
    return mesh_solids(shapes->solids, MeshParams{0.01, 0.2, false});
}

TEST(OcctLayer, StepFaceColourWinsOverSolidColour) {
    test::TempDir dir;
    const Quantity_Color blue(0, 0, 1, Quantity_TOC_RGB);
    test::write_coloured_step(dir / "box.step", test::make_box(),
                              {{2, Quantity_Color(1, 0, 0, Quantity_TOC_RGB)}}, &blue);
    const auto mesh = mesh_step(dir / "box.step");
    ASSERT_TRUE(mesh.ok()) << mesh.error();
    const auto counts = colour_counts(mesh->colours);
    ASSERT_EQ(counts.size(), 2u);
    // The mesh holds a colour for each of the six faces: one has its own red, and the five others
    // take the solid's blue. Red comes first because the tally is sorted by face count.
    EXPECT_EQ(counts[0].colour, (OcctColour{1, 0, 0}));
    EXPECT_EQ(counts[0].faces, 1u);
    EXPECT_EQ(counts[1].colour, (OcctColour{0, 0, 1}));
    EXPECT_EQ(counts[1].faces, 5u);
}

// The file holds faces that belong to no solid, and mesh_step accepts only a result with one, so
// the reader has to sew them together. Sewing may put a new face in place of an old one, and the
// colour must move to the new one.
TEST(OcctLayer, LooseFaceColourFollowsItThroughSewing) {
    test::TempDir dir;
    test::write_coloured_step(dir / "open.step", test::make_open_box_faces(),
                              {{0, Quantity_Color(1, 0, 0, Quantity_TOC_RGB)}}, nullptr);
    const auto mesh = mesh_step(dir / "open.step");
    ASSERT_TRUE(mesh.ok()) << mesh.error();
    const auto counts = colour_counts(mesh->colours);
    ASSERT_EQ(counts.size(), 1u);
    EXPECT_EQ(counts[0].colour, (OcctColour{1, 0, 0}));
    EXPECT_EQ(counts[0].faces, 1u);
}

TEST(OcctLayer, ReadMeshOnlyCopiesWhatTheFacesHold) {
    // The bytes are a temporary that is gone after this statement, so the solids must not point
    // into them.
    auto solids = read_brep_shapes(std::string_view(test::binary_brep(test::make_cylinder())));
    ASSERT_TRUE(solids.ok());
    const auto before = read_mesh(solids.value());
    ASSERT_TRUE(before.ok()) << before.error();
    EXPECT_TRUE(before->positions.empty());
    EXPECT_TRUE(before->face_ids.empty());

    const MeshParams params{0.01, 0.2, false};
    // Only the success of mesh_faces matters here: its triangles stay on the faces, where the next
    // call finds them.
    ASSERT_TRUE(mesh_faces(solids.value(), params).ok());
    const auto read = read_mesh(solids.value());
    ASSERT_TRUE(read.ok()) << read.error();
    const auto meshed = mesh_solids(solids.value(), params);
    ASSERT_TRUE(meshed.ok()) << meshed.error();
    EXPECT_GT(read->face_ids.size(), 100u);
    EXPECT_EQ(read->indices, meshed->indices);
    EXPECT_EQ(read->positions, meshed->positions);
    EXPECT_EQ(read->normals, meshed->normals);
}

TEST(OcctLayer, TopologyCopiesKeepVolumesAndSharingButNoFaceOfTheSolids) {
    gp_Trsf moved;
    moved.SetTranslation(gp_Vec(50, 0, 0));
    // Located changes only the placement, so both cylinders below refer to the same underlying
    // faces, 50 apart in x.
    const TopoDS_Shape cylinder = test::make_cylinder();
    auto solids = read_brep_shapes(std::string_view(test::binary_brep(test::make_compound(
        {test::make_fused_boxes(), cylinder, cylinder.Located(TopLoc_Location(moved))}))));
    ASSERT_TRUE(solids.ok()) << solids.error();
    ASSERT_EQ(solids->size(), 3u);
    auto copies = topology_copies(solids.value());
    ASSERT_TRUE(copies.ok()) << copies.error();
    ASSERT_EQ(copies->size(), 3u);
    std::vector<ShapeId> original_faces;
    for (auto& solid : *solids) {
        for (const auto& face : solid_faces(solid)) original_faces.push_back(shape_id(face));
    }
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const auto original = solid_volume((*solids)[i]);
        const auto copied = solid_volume((*copies)[i]);
        ASSERT_TRUE(original.ok() && copied.ok());
        EXPECT_EQ(*copied, *original);
        for (const auto& face : solid_faces((*copies)[i]))
            EXPECT_EQ(std::count(original_faces.begin(), original_faces.end(), shape_id(face)), 0);
    }
    // The two placed cylinders still share their faces.
    ASSERT_EQ(solid_faces((*copies)[1]).size(), solid_faces((*copies)[2]).size());
    // The faces lie in different places, so shape_id must leave the placement out for these to
    // match.
    for (std::size_t f = 0; f < solid_faces((*copies)[1]).size(); ++f)
        EXPECT_EQ(shape_id(solid_faces((*copies)[1])[f]), shape_id(solid_faces((*copies)[2])[f]));
}

// The volume is summed face by face on the job pool; it must be what OCCT's own whole-solid
// computation gives (to rounding), whatever the shape's placement and surfaces.
TEST(OcctLayer, VolumeIsOcctsWholeSolidVolume) {
    gp_Trsf far_away;
    far_away.SetRotation(gp_Ax1(gp_Pnt(0, 0, 0), gp_Dir(1, 1, 0)), 0.7);
    // This has to follow SetRotation, which overwrites the whole transform. SetTranslation would
    // not do either, as it resets the rotation; SetTranslationPart replaces the offset alone.
    far_away.SetTranslationPart(gp_Vec(5000.0, -300.0, 1200.0));
    const struct {
        const char* what;
        TopoDS_Shape shape;
    } cases[] = {
        {"box", test::make_box()},
        {"cylinder", test::make_cylinder()},
        {"fused boxes, one turned", test::make_fused_boxes()},
        {"placed far from the origin", test::make_box().Located(TopLoc_Location(far_away))},
        {"B-spline sphere",
         BRepBuilderAPI_NurbsConvert(BRepPrimAPI_MakeSphere(7.0).Shape()).Shape()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto solids = read_brep_shapes(std::string_view(test::text_brep(c.shape)));
        ASSERT_TRUE(solids.ok()) << solids.error();
        ASSERT_FALSE(solids->empty());
        const auto volume = solid_volume(solids->front());
        ASSERT_TRUE(volume.ok()) << volume.error();
        GProp_GProps expected;
        BRepGProp::VolumeProperties(c.shape, expected);
        EXPECT_NEAR(*volume, expected.Mass(), 1e-12 * std::abs(expected.Mass()));
        // Should both sides be 0, the check above passes with a tolerance of 0; this one does not.
        EXPECT_NE(*volume, 0.0);
    }
}

TEST(OcctLayer, MesherExceptionIsAnIoError) {
    // OCCT's mesher throws on a deflection below its confusion tolerance.
    auto solids = read_brep_shapes(std::string_view(test::binary_brep(test::make_box())));
    ASSERT_TRUE(solids.ok());
    const auto mesh = mesh_solids(solids.value(), MeshParams{1e-12, 0.2, false});
    ASSERT_FALSE(mesh.ok());
    // rfind with position 0 can match only at the start, so this asks whether the message begins
    // with the prefix. Which of OCCT's Standard_ exceptions was thrown is left open.
    EXPECT_EQ(mesh.error().rfind("IO failed: Standard_", 0), 0u) << mesh.error();
}

// Triangle t's normal by its winding (not unit length).
model::Vec3 winding_normal(const OcctMesh& mesh, std::size_t t) {
    using model::operator-;
    const model::Vec3& a = mesh.positions[mesh.indices[3 * t]];
    return model::cross(mesh.positions[mesh.indices[3 * t + 1]] - a,
                        mesh.positions[mesh.indices[3 * t + 2]] - a);
}

TEST(OcctLayer, MeshWindingAgreesWithNormalsOnReversedFaces) {
    // A box has reversed faces; a cylinder's normals come from a curved surface.
    for (const TopoDS_Shape& shape : {test::make_box(), test::make_cylinder()}) {
        auto solids = read_brep_shapes(std::string_view(test::binary_brep(shape)));
        ASSERT_TRUE(solids.ok());
        const auto mesh = mesh_solids(solids.value(), MeshParams{0.01, 0.2, false});
        ASSERT_TRUE(mesh.ok()) << mesh.error();
        ASSERT_EQ(mesh->indices.size(), 3 * mesh->face_ids.size());
        ASSERT_EQ(mesh->normals.size(), mesh->positions.size());
        std::size_t disagreeing = 0;
        for (std::size_t t = 0; t < mesh->face_ids.size(); ++t) {
            const auto& vn = mesh->normals[mesh->indices[3 * t]];
            // Only the sign counts, since a curved surface's normal leans away from the flat
            // triangle's. A triangle without area gives 0 and is counted as disagreeing.
            if (model::dot(winding_normal(*mesh, t), vn) <= 0) ++disagreeing;
            EXPECT_NEAR(model::dot(vn, vn), 1.0, 1e-6);
        }
        EXPECT_EQ(disagreeing, 0u);
    }
}

TEST(OcctLayer, NormalsFollowSurfacesThatCarryTheirOwnLocation) {
    // Every face of the fused boxes is flat, so every vertex normal is its triangle's.
    for (const std::string& bytes :
         {test::binary_brep(test::make_fused_boxes()), test::text_brep(test::make_fused_boxes())}) {
        auto solids = read_brep_shapes(std::string_view(bytes));
        ASSERT_TRUE(solids.ok()) << solids.error();
        const auto mesh = mesh_solids(solids.value(), MeshParams{0.01, 0.2, false});
        ASSERT_TRUE(mesh.ok()) << mesh.error();
        // A plain box needs 12 triangles, two for each of its 6 faces, so more than that shows
        // that the second box is part of the shape.
        ASSERT_GT(mesh->face_ids.size(), 12u);
        std::size_t off = 0;
        for (std::size_t t = 0; t < mesh->face_ids.size(); ++t) {
            const model::Vec3 n = winding_normal(*mesh, t);
            const double length = model::length(n);
            ASSERT_GT(length, 0.0);
            bool within = true;
            for (int corner = 0; corner < 3; ++corner) {
                const auto& vn = mesh->normals[mesh->indices[3 * t + corner]];
                // vn is taken to be of unit length, so only the length of n is divided out. The
                // limit of 2 degrees is a cosine of about 0.99939.
                const double cosine = model::dot(n, vn) / length;
                within = within && cosine > std::cos(2.0 * M_PI / 180.0);
            }
            if (!within) ++off;
        }
        EXPECT_EQ(off, 0u) << "of " << mesh->face_ids.size() << " triangles";
    }
}

TEST(OcctLayer, ReaderFailuresAreInputErrors) {
    const auto missing = read_iges_shapes("/nonexistent/part.igs");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(),
              "IO failed: iges: reader produced no shape (invalid or corrupted input)");
    const auto garbage = read_brep_shapes(std::string_view("not a shape"));
    ASSERT_FALSE(garbage.ok());
    EXPECT_EQ(garbage.error(),
              "IO failed: brep: reader produced no shape (invalid or corrupted input)");
}

TEST(OcctLayer, ShapeWithoutGeometryHasAnEmptyBox) {
    TopoDS_Solid empty;
    // MakeSolid gives the shape a body with no shells in it; without the call it would be a null
    // shape and not an empty solid.
    BRep_Builder().MakeSolid(empty);
    auto solids = read_brep_shapes(std::string_view(test::binary_brep(empty)));
    ASSERT_TRUE(solids.ok()) << solids.error();
    ASSERT_EQ(solids->size(), 1u);
    const auto box = bounding_box(solids->front());
    ASSERT_TRUE(box.ok()) << box.error();
    EXPECT_TRUE(box->empty());
}

TEST(OcctLayer, EdgePolylineFollowsTheCurve) {
    auto solids = read_brep_shapes(std::string_view(test::binary_brep(test::make_cylinder())));
    ASSERT_TRUE(solids.ok());
    std::size_t longest = 0;
    for (const Shape& edge : solid_edges(solids->front())) {
        // Only the angular limit differs, 0.05 against 0.5 rad. A circle turns through 6.28 rad,
        // so it takes about 126 steps against 13, while a straight edge can stay at its two ends,
        // hence "at least" below.
        const auto coarse = edge_polyline(edge, MeshParams{0.1, 0.5, false}).value();
        const auto fine = edge_polyline(edge, MeshParams{0.1, 0.05, false}).value();
        ASSERT_GE(coarse.size(), 2u);
        EXPECT_GE(fine.size(), coarse.size());
        longest = std::max(longest, fine.size());
    }
    // A full circle at 0.05 rad needs over a hundred points.
    EXPECT_GT(longest, 100u);
}

TEST(OcctLayer, RelativeEdgeDeflectionScalesWithTheEdgeBox) {
    // The cylinder's circles have a 10 mm box; the angular limit is left too loose to matter.
    auto solids = read_brep_shapes(std::string_view(test::binary_brep(test::make_cylinder())));
    ASSERT_TRUE(solids.ok());
    bool saw_circle = false;
    for (const Shape& edge : solid_edges(solids->front())) {
        // A relative deflection is multiplied by the size of the edge's box: 0.001 x 10 = 0.01,
        // the absolute value on the next line, so both must give the same number of points. On a
        // radius of 5, a chord height of 0.01 allows steps of about 0.13 rad, far below the limit
        // of 3.0.
        const auto relative = edge_polyline(edge, MeshParams{0.001, 3.0, true}).value();
        const auto same = edge_polyline(edge, MeshParams{0.01, 3.0, false}).value();
        const auto as_given = edge_polyline(edge, MeshParams{0.001, 3.0, false}).value();
        if (same.size() <= 2) continue;  // the straight seam
        saw_circle = true;
        EXPECT_EQ(relative.size(), same.size());
        EXPECT_GT(as_given.size(), same.size());
    }
    EXPECT_TRUE(saw_circle);
}

}  // namespace
}  // namespace quorlin::occt
