#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "kernel/face_mesher_seed.hpp"
#include "kernel/shell.hpp"
#include "kernel/shell_fixtures.hpp"
#include "kernel/step_table.hpp"

// The fast face mesher on whole shells built in code: every face meshed, the meshes meeting
// without cracks along the shared edge polylines, facing along their surfaces' normals, close to
// the surfaces and as large as the faces; and faces it cannot vouch for left bare.
namespace quorlin::kernel::test {
namespace {

double triangle_area(const Vec3& a, const Vec3& b, const Vec3& c) {
    return 0.5 * model::length(model::cross(b - a, c - a));
}

// Area of a B-spline face over its whole parameter square, by Gauss-Legendre quadrature.
double parameter_square_area(const Surface& surface) {
    const double x[5] = {-0.9061798459386640, -0.5384693101056831, 0.0, 0.5384693101056831,
                         0.9061798459386640};
    const double w[5] = {0.2369268850561891, 0.4786286704993665, 0.5688888888888889,
                         0.4786286704993665, 0.2369268850561891};
    constexpr int CELLS = 16;
    double area = 0.0;
    for (int ci = 0; ci < CELLS; ++ci) {
        for (int cj = 0; cj < CELLS; ++cj) {
            for (int i = 0; i < 5; ++i) {
                for (int j = 0; j < 5; ++j) {
                    const double u = (ci + 0.5 + 0.5 * x[i]) / CELLS;
                    const double v = (cj + 0.5 + 0.5 * x[j]) / CELLS;
                    const SurfaceDerivatives d = surface.derivatives(u, v);
                    area += w[i] * w[j] * model::length(model::cross(d.du, d.dv)) /
                            (4.0 * CELLS * CELLS);
                }
            }
        }
    }
    return area;
}

double ellipse_perimeter(double a, double b) {
    constexpr int STEPS = 200000;
    double sum = 0.0;
    for (int k = 0; k < STEPS; ++k) {
        const double t = TWO_PI * (k + 0.5) / STEPS;
        sum += std::hypot(a * std::sin(t), b * std::cos(t));
    }
    return sum * TWO_PI / STEPS;
}

std::vector<ShellCase> shell_cases() {
    const double cone_r = 3.0, cone_depth = 4.0;
    const double plate = 10.0, thickness = 1.0, hole = 2.0;
    return {
        {"box", [] { return box_shell(3, 4, 5); }, {12, 12, 15, 20, 15, 20}, 5.0},
        {"cylinder_with_caps",
         [] { return cylinder_shell(2, 5); },
         {TWO_PI * 2 * 5, PI * 4, PI * 4},
         5.0},
        {"cone_with_apex",
         [=] { return cone_shell(cone_r, cone_depth); },
         {PI * cone_r * std::hypot(cone_r, cone_depth), PI * cone_r * cone_r},
         6.0},
        {"sphere_with_poles_inside",
         [] { return sphere_halves_shell(3); },
         {TWO_PI * 9, TWO_PI * 9},
         6.0},
        {"sphere_lunes_through_poles",
         [] { return sphere_lunes_shell(3); },
         {TWO_PI * 9, TWO_PI * 9},
         6.0},
        {"torus", [] { return torus_shell(5, 1); }, {4 * PI * PI * 5}, 12.0},
        {"torus_seams_run_the_other_way",
         [] { return torus_shell(5, 1, true); },
         {4 * PI * PI * 5},
         12.0},
        {"sphere_whole_bounded_by_its_pole",
         [] { return whole_sphere_shell(3); },
         {4 * PI * 9},
         6.0},
        {"torus_whole_without_bounds",
         [] { return bare_torus_shell(5, 1); },
         {4 * PI * PI * 5},
         12.0},
        {"plate_with_round_hole",
         [=] { return plate_with_hole_shell(plate, thickness, hole); },
         {plate * plate - PI * hole * hole, plate * plate - PI * hole * hole, plate * thickness,
          plate * thickness, plate * thickness, plate * thickness, TWO_PI * hole * thickness},
         plate},
        {"plate_hole_wall_circles_run_the_same_way",
         [=] { return plate_with_hole_shell(plate, thickness, hole, true); },
         {plate * plate - PI * hole * hole, plate * plate - PI * hole * hole, plate * thickness,
          plate * thickness, plate * thickness, plate * thickness, TWO_PI * hole * thickness},
         plate},
        {"revolution_barrel",
         [] { return barrel_shell(); },
         {TWO_PI * (4 * PI + 2), 16 * PI, 16 * PI},
         10.0},
        {"extrusion_elliptic_tube",
         [] { return elliptic_tube_shell(3, 2, 5); },
         {ellipse_perimeter(3, 2) * 5, 6 * PI, 6 * PI},
         6.0},
        {"sphere_cap_away_from_the_poles",
         [] { return sphere_cap_shell(3, 2.5, true); },
         {TWO_PI * 3 * 0.5},
         3.4,
         false},
        {"bspline_patch",
         [] { return bump_patch_shell(); },
         {parameter_square_area(Surface::bspline(bump_input()).value())},
         1.5,
         false},
        {"bspline_patch_leaving_an_edge_at_zero_speed",
         [] { return unit_patch_shell(Surface::bspline(bump_starting_at_rest_input()).value()); },
         {parameter_square_area(Surface::bspline(bump_starting_at_rest_input()).value())},
         1.5,
         false},
    };
}

// The shell's edge polylines, each ending exactly at its edge's vertices (a curve evaluated at the
// end of its range can miss its vertex by a rounding).
std::vector<std::vector<Vec3>> polylines_to_vertices(const ConvertedShell& shell,
                                                     double tolerance) {
    auto lines = edge_polylines(shell, tolerance);
    for (std::size_t e = 0; e < lines.size(); ++e) {
        lines[e].front() = shell.vertices[shell.edges[e].start];
        lines[e].back() = shell.vertices[shell.edges[e].end];
    }
    return lines;
}

struct MeshedFaces {
    ConvertedShell shell;
    std::vector<std::vector<Vec3>> polylines;
    std::vector<model::Mesh> meshes;
    double tolerance = 0.0;
};

class FastPath : public testing::TestWithParam<ShellCase> {
protected:
    void SetUp() override {
        m_.shell = GetParam().make();
        m_.tolerance = 1e-3 * GetParam().size;
        m_.polylines = polylines_to_vertices(m_.shell, m_.tolerance);
        for (std::size_t f = 0; f < m_.shell.faces.size(); ++f) {
            auto mesh = mesh_face_fast(m_.shell, f, m_.polylines, m_.tolerance);
            ASSERT_TRUE(mesh.has_value()) << "face " << f << " left bare";
            m_.meshes.push_back(std::move(*mesh));
        }
    }
    MeshedFaces m_;
};

// Vertices welded by exact position, so that copies of one point (a seam seen from both sides,
// a pole at every longitude) count as one.
class Welder {
public:
    std::uint32_t id(const Vec3& p) { return ids_.emplace(p, ids_.size()).first->second; }

private:
    std::map<Vec3, std::uint32_t> ids_;
};

TEST_P(FastPath, MeshesAreWellFormed) {
    for (std::size_t f = 0; f < m_.meshes.size(); ++f) {
        const model::Mesh& mesh = m_.meshes[f];
        ASSERT_EQ(mesh.positions.size(), mesh.normals.size()) << "face " << f;
        EXPECT_FALSE(mesh.triangles.empty()) << "face " << f;
        for (const Vec3& n : mesh.normals) EXPECT_NEAR(model::length(n), 1.0, 1e-9) << "face " << f;
        model::for_each_face(mesh, [&](std::span<const model::MeshCorner> corners) {
            for (const model::MeshCorner& c : corners) {
                ASSERT_LT(c.position, mesh.positions.size());
                ASSERT_TRUE(c.normal.has_value());
                EXPECT_EQ(*c.normal, c.position);
            }
        });
    }
}

// Welded by position, each edge of a closed shell's meshes is used by exactly two triangles, once
// each way once the faces against their surfaces are turned round; an open shell's rim once.
TEST_P(FastPath, ShellIsWatertightAndConsistentlyOriented) {
    Welder welder;
    std::map<std::pair<std::uint32_t, std::uint32_t>, int> directed;
    for (std::size_t f = 0; f < m_.meshes.size(); ++f) {
        const bool turned = !m_.shell.faces[f].same_sense;
        model::for_each_triangle(m_.meshes[f], [&](const auto& a, const auto& b, const auto& c) {
            std::uint32_t w[3] = {welder.id(m_.meshes[f].positions[a.position]),
                                  welder.id(m_.meshes[f].positions[b.position]),
                                  welder.id(m_.meshes[f].positions[c.position])};
            // A triangle with two corners at one point (at a pole, an apex) covers nothing.
            if (w[0] == w[1] || w[1] == w[2] || w[2] == w[0]) return;
            if (turned) std::swap(w[1], w[2]);
            for (int k = 0; k < 3; ++k) {
                const std::uint32_t from = w[k], to = w[(k + 1) % 3];
                if (from != to) ++directed[{from, to}];
            }
        });
    }
    int bad = 0;
    for (auto& [edge, count] : directed) {
        // The rim of an open shell.
        if (!GetParam().closed && count == 1 && !directed.contains({edge.second, edge.first}))
            continue;
        const auto back = directed.find({edge.second, edge.first});
        if (count != 1 || back == directed.end() || back->second != 1) ++bad;
    }
    EXPECT_EQ(bad, 0) << "of " << directed.size() << " directed edges";
}

// The edges on a face mesh's rim are exactly the segments of its edge polylines (an edge used
// twice by the face, a seam, is inside it).
TEST_P(FastPath, RimIsTheEdgePolylines) {
    for (std::size_t f = 0; f < m_.meshes.size(); ++f) {
        Welder welder;
        std::map<std::pair<std::uint32_t, std::uint32_t>, int> uses;
        const auto add = [&](const Vec3& a, const Vec3& b, int step) {
            const std::uint32_t x = welder.id(a), y = welder.id(b);
            if (x != y) uses[std::minmax(x, y)] += step;
        };
        const model::Mesh& mesh = m_.meshes[f];
        model::for_each_triangle(mesh, [&](const auto& a, const auto& b, const auto& c) {
            add(mesh.positions[a.position], mesh.positions[b.position], 1);
            add(mesh.positions[b.position], mesh.positions[c.position], 1);
            add(mesh.positions[c.position], mesh.positions[a.position], 1);
        });
        std::set<std::pair<std::uint32_t, std::uint32_t>> rim;
        for (const auto& [edge, count] : uses) {
            if (count == 1) rim.insert(edge);
        }
        std::map<std::pair<std::uint32_t, std::uint32_t>, int> polyline_segments;
        for (const Wire& wire : m_.shell.faces[f].wires) {
            for (const EdgeUse& use : wire.uses) {
                const auto& line = m_.polylines[use.edge];
                for (std::size_t k = 0; k + 1 < line.size(); ++k) {
                    const std::uint32_t x = welder.id(line[k]), y = welder.id(line[k + 1]);
                    ++polyline_segments[std::minmax(x, y)];
                }
            }
        }
        std::set<std::pair<std::uint32_t, std::uint32_t>> expected;
        for (const auto& [segment, count] : polyline_segments) {
            if (count == 1) expected.insert(segment);
        }
        EXPECT_EQ(rim, expected) << "face " << f;
    }
}

TEST_P(FastPath, TrianglesFaceAlongTheSurfaceNormal) {
    for (std::size_t f = 0; f < m_.meshes.size(); ++f) {
        const model::Mesh& mesh = m_.meshes[f];
        int against = 0;
        model::for_each_triangle(mesh, [&](const auto& a, const auto& b, const auto& c) {
            const Vec3& pa = mesh.positions[a.position];
            const Vec3 n =
                model::cross(mesh.positions[b.position] - pa, mesh.positions[c.position] - pa);
            const Vec3 corners =
                mesh.normals[*a.normal] + mesh.normals[*b.normal] + mesh.normals[*c.normal];
            if (model::length(n) > 1e-12 * GetParam().size * GetParam().size &&
                !(model::dot(n, corners) > 0.0))
                ++against;
        });
        EXPECT_EQ(against, 0) << "face " << f;
    }
}

TEST_P(FastPath, TrianglesStayWithinTheToleranceOfTheSurface) {
    for (std::size_t f = 0; f < m_.meshes.size(); ++f) {
        const Surface& surface = m_.shell.faces[f].surface;
        const model::Mesh& mesh = m_.meshes[f];
        double worst = 0.0;
        model::for_each_triangle(mesh, [&](const auto& a, const auto& b, const auto& c) {
            constexpr int N = 6;
            for (int i = 0; i <= N; ++i) {
                for (int j = 0; i + j <= N; ++j) {
                    const double s = double(i) / N, t = double(j) / N;
                    const Vec3 p = mesh.positions[a.position] * (1 - s - t) +
                                   mesh.positions[b.position] * s + mesh.positions[c.position] * t;
                    const auto hit = surface.search(p, std::nullopt, 60);
                    ASSERT_TRUE(hit.has_value());
                    worst = std::max(worst, hit->distance);
                }
            }
        });
        EXPECT_LE(worst, m_.tolerance) << "face " << f;
    }
}

TEST_P(FastPath, AreaMatchesTheClosedForm) {
    ASSERT_EQ(m_.meshes.size(), GetParam().face_areas.size());
    for (std::size_t f = 0; f < m_.meshes.size(); ++f) {
        const model::Mesh& mesh = m_.meshes[f];
        double area = 0.0;
        model::for_each_triangle(mesh, [&](const auto& a, const auto& b, const auto& c) {
            area += triangle_area(mesh.positions[a.position], mesh.positions[b.position],
                                  mesh.positions[c.position]);
        });
        const double expected = GetParam().face_areas[f];
        // Straight edges bounding a plane leave nothing to approximate.
        bool exact = m_.shell.faces[f].surface.kind() == SurfaceKind::Plane;
        for (const Wire& wire : m_.shell.faces[f].wires) {
            for (const EdgeUse& use : wire.uses)
                exact = exact && m_.shell.edges[use.edge].curve.kind() == CurveKind::Line;
        }
        EXPECT_NEAR(area / expected, 1.0, exact ? 1e-12 : 5e-3) << "face " << f;
    }
}

INSTANTIATE_TEST_SUITE_P(Shells, FastPath, testing::ValuesIn(shell_cases()),
                         [](const auto& info) { return info.param.name; });

// A polyline chord passing over a pole (its points on either side, half a turn apart round the
// axis): the face's loop runs along the pinched line there, through the chord's point nearest the
// pole, so the rim still lies on the shared chord.
TEST(FastPathPole, ChordOverAPoleRunsAlongThePinchedLine) {
    const ConvertedShell shell = quarter_sphere_shell(3.0);
    const double tolerance = 0.003;
    const auto lines = polylines_to_vertices(shell, tolerance);
    const auto mesh = mesh_face_fast(shell, 0, lines, tolerance);
    ASSERT_TRUE(mesh.has_value());
    double area = 0.0;
    model::for_each_triangle(*mesh, [&](const auto& a, const auto& b, const auto& c) {
        const Vec3& pa = mesh->positions[a.position];
        const Vec3& pb = mesh->positions[b.position];
        const Vec3& pc = mesh->positions[c.position];
        area += triangle_area(pa, pb, pc);
        const Vec3 n = model::cross(pb - pa, pc - pa);
        const Vec3 corners =
            mesh->normals[*a.normal] + mesh->normals[*b.normal] + mesh->normals[*c.normal];
        if (model::length(n) > 1e-12) {
            EXPECT_GT(model::dot(n, corners), 0.0);
        }
    });
    EXPECT_NEAR(area / (PI * 9.0), 1.0, 5e-3);
    // Every position lies on the sphere within the tolerance, and none beyond the face.
    for (const Vec3& p : mesh->positions) {
        EXPECT_NEAR(model::length(p), 3.0, tolerance);
        EXPECT_GE(p[1], -1e-9);
        EXPECT_GE(p[2], -1e-9);
    }
}

// The face on the square tube's last side, from u = 3 to the seam at u = 4, its wire starting on
// the seam (which a search without a start finds at u = 0). The face is flat and its normals are
// the side's, the seam's included, though the surface creases there.
TEST(FastPathCreasedSeam, FaceAtTheEndOfTheTurnKeepsItsSidesNormals) {
    const Surface tube = Surface::bspline(creased_tube_input()).value();
    ShellBuilder s;
    const std::uint32_t seam_low = s.vertex({1, 0, 0}), seam_high = s.vertex({1, 0, 2});
    const std::uint32_t side_low = s.vertex({0, -1, 0}), side_high = s.vertex({0, -1, 2});
    s.face(tube, {wire_of({s.line(seam_low, seam_high), s.line(seam_high, side_high),
                           s.line(side_high, side_low), s.line(side_low, seam_low)})});
    const double tolerance = 0.002;
    const auto lines = polylines_to_vertices(s.shell, tolerance);
    const auto mesh = mesh_face_fast(s.shell, 0, lines, tolerance);
    ASSERT_TRUE(mesh.has_value());
    const Vec3 side_normal = model::normalised(Vec3{1, -1, 0});
    for (const Vec3& n : mesh->normals) EXPECT_LT(model::distance(n, side_normal), 1e-9);
    double area = 0.0;
    model::for_each_triangle(*mesh, [&](const auto& a, const auto& b, const auto& c) {
        area += triangle_area(mesh->positions[a.position], mesh->positions[b.position],
                              mesh->positions[c.position]);
    });
    EXPECT_NEAR(area, 2.0 * std::sqrt(2.0), 1e-9);
}

// Straight lines cover these surfaces, so flat triangles between the boundary points already
// lie within the tolerance: a mesh with points inside would be wasted work and memory.
TEST(FastPathRuled, FacesCoveredByStraightLinesGetNoInnerPoints) {
    const struct {
        const char* name;
        ConvertedShell shell;
    } cases[] = {
        {"cylinder side", cylinder_shell(10, 30)},
        {"cone to its apex", cone_shell(10, 15)},
        {"extrusion", elliptic_tube_shell(12, 8, 30)},
        {"rational fillet", nurbs_fillet_shell(2, 20)},
    };
    for (const auto& c : cases) {
        const double tolerance = 0.003;
        const auto lines = polylines_to_vertices(c.shell, tolerance);
        const auto mesh = mesh_face_fast(c.shell, 0, lines, tolerance);
        ASSERT_TRUE(mesh.has_value()) << c.name;
        std::set<Vec3> boundary(c.shell.vertices.begin(), c.shell.vertices.end());
        for (const auto& line : lines) boundary.insert(line.begin(), line.end());
        std::size_t inner = 0;
        for (const Vec3& p : mesh->positions) inner += boundary.contains(p) ? 0 : 1;
        EXPECT_EQ(inner, 0u) << c.name << ", of " << mesh->positions.size() << " points";
    }
}

// Faces of one shell meshed on several threads at once come out as on one thread: the mesher
// only reads the shell and the polylines.
TEST(FastPathThreads, ManyThreadsGiveTheSameMeshes) {
    const ConvertedShell shell = plate_with_hole_shell(10, 1, 2);
    const double tolerance = 0.01;
    const auto lines = polylines_to_vertices(shell, tolerance);
    std::vector<model::Mesh> alone;
    for (std::size_t f = 0; f < shell.faces.size(); ++f)
        alone.push_back(mesh_face_fast(shell, f, lines, tolerance).value());
    constexpr int THREADS = 8;
    std::vector<std::vector<model::Mesh>> together(THREADS);
    std::vector<std::thread> threads;
    for (int k = 0; k < THREADS; ++k) {
        threads.emplace_back([&, k] {
            for (int round = 0; round < 20; ++round) {
                for (std::size_t f = 0; f < shell.faces.size(); ++f) {
                    auto mesh = mesh_face_fast(shell, f, lines, tolerance);
                    if (round == 0 && mesh) together[k].push_back(std::move(*mesh));
                }
            }
        });
    }
    for (auto& t : threads) t.join();
    for (int k = 0; k < THREADS; ++k) {
        ASSERT_EQ(together[k].size(), alone.size());
        for (std::size_t f = 0; f < alone.size(); ++f) {
            EXPECT_EQ(together[k][f].positions, alone[f].positions);
            EXPECT_EQ(together[k][f].triangles, alone[f].triangles);
        }
    }
}

struct BareCase {
    std::string name;
    std::function<ConvertedShell()> make;
};

void PrintTo(const BareCase& c, std::ostream* os) {
    *os << c.name;
}

// A plane face through the points, joined in order by straight edges.
ConvertedShell plane_face(const std::vector<std::vector<Vec3>>& loops) {
    ShellBuilder s;
    std::vector<Wire> wires;
    for (const auto& loop : loops) {
        std::vector<std::uint32_t> v;
        for (const Vec3& p : loop) v.push_back(s.vertex(p));
        Wire wire = wire_of({}, wires.empty());
        for (std::size_t i = 0; i < v.size(); ++i)
            wire.uses.push_back(s.line(v[i], v[(i + 1) % v.size()]));
        wires.push_back(wire);
    }
    s.face(Surface::plane(frame_at({0, 0, 0})).value(), wires);
    return s.shell;
}

// A cylinder face bounded by circles at the given heights, each run the given way.
ConvertedShell cylinder_face(const std::vector<std::pair<double, bool>> circles) {
    ShellBuilder s;
    std::vector<Wire> wires;
    for (const auto& [z, forward] : circles) {
        const std::uint32_t v = s.vertex({2, 0, z});
        wires.push_back(
            wire_of({use(s.circle(frame_at({0, 0, z}), 2, v), forward)}, wires.empty()));
    }
    s.face(Surface::cylinder(frame_at({0, 0, 0}), 2).value(), wires);
    return s.shell;
}

std::vector<BareCase> bare_cases() {
    const std::vector<Vec3> square{{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 4, 0}};
    return {
        {"self_crossing_loop",
         [] {
             return plane_face({{{0, 0, 0}, {2, 2, 0}, {2, 0, 0}, {0, 2, 0}}});
         }},
        {"loop_off_the_surface",
         [] {
             return plane_face({{{0, 0, 0.5}, {4, 0, 0.5}, {4, 4, 0.5}, {0, 4, 0.5}}});
         }},
        {"hole_outside_the_outer_loop",
         [=] {
             return plane_face({square, {{6, 1, 0}, {6, 2, 0}, {7, 2, 0}, {7, 1, 0}}});
         }},
        {"holes_crossing_each_other",
         [=] {
             return plane_face({square,
                                {{1, 1, 0}, {1, 2, 0}, {2, 2, 0}, {2, 1, 0}},
                                {{1.5, 1.5, 0}, {1.5, 3, 0}, {3, 3, 0}, {3, 1.5, 0}}});
         }},
        {"loop_wrapped_round_a_cylinder_alone",
         [] {
             return cylinder_face({{0.0, true}});
         }},
        // A small circle run clockwise seen from outside: the face is the rest of the sphere.
        {"sphere_all_but_a_cap", [] { return sphere_cap_shell(3, 2.5, false); }},
        {"wire_with_a_gap",
         [] {
             ShellBuilder s;
             const std::uint32_t a = s.vertex({0, 0, 0}), b = s.vertex({4, 0, 0});
             const std::uint32_t c = s.vertex({4, 4, 0}), d = s.vertex({0, 4, 0});
             const std::uint32_t b2 = s.vertex({4, 0.5, 0});
             s.face(Surface::plane(frame_at({0, 0, 0})).value(),
                    {wire_of({s.line(a, b), s.line(b2, c), s.line(c, d), s.line(d, a)})});
             return s.shell;
         }},
        {"point_not_finite",
         [=] {
             ConvertedShell shell = plane_face({square});
             shell.vertices[2] = {NAN, 4, 0};
             return shell;
         }},
        {"edge_out_of_range",
         [=] {
             ConvertedShell shell = plane_face({square});
             shell.faces[0].wires[0].uses[1].edge = 99;
             return shell;
         }},
    };
}

class LeftBare : public testing::TestWithParam<BareCase> {};

TEST_P(LeftBare, FaceGetsNoMesh) {
    const ConvertedShell shell = GetParam().make();
    const double tolerance = 0.01;
    const auto lines = edge_polylines(shell, tolerance);
    EXPECT_FALSE(mesh_face_fast(shell, 0, lines, tolerance).has_value());
}

INSTANTIATE_TEST_SUITE_P(Faces, LeftBare, testing::ValuesIn(bare_cases()),
                         [](const auto& info) { return info.param.name; });

// A tolerance far finer than the surface bends (a shell of one vertex has no size to scale it
// by) would need more points than the mesher allows: the face is left bare, and meshes at an
// ordinary tolerance.
struct FineCase {
    const char* name;
    std::function<ConvertedShell()> make;
    double too_fine;
};

TEST(FastPathFineTolerance, FaceNeedingMorePointsThanAllowedIsLeftBare) {
    const std::vector<FineCase> cases{
        {"whole_sphere_with_one_vertex", [] { return whole_sphere_shell(3); }, 1e-10},
        {"bare_torus", [] { return bare_torus_shell(5, 1); }, 1e-10},
        {"sphere_halves", [] { return sphere_halves_shell(3); }, 1e-7},
        {"revolution", [] { return barrel_shell(); }, 1e-8},
        {"bspline_patch", [] { return bump_patch_shell(); }, 1e-8},
    };
    for (const FineCase& c : cases) {
        const ConvertedShell shell = c.make();
        const auto coarse = edge_polylines(shell, 0.01);
        EXPECT_TRUE(mesh_face_fast(shell, 0, coarse, 0.01).has_value()) << c.name;
        const auto fine = edge_polylines(shell, c.too_fine);
        EXPECT_FALSE(mesh_face_fast(shell, 0, fine, c.too_fine).has_value()) << c.name;
    }
}

TEST(FastPathFineTolerance, LatticeTooLargeIsRefusedRatherThanLeftEmpty) {
    const Surface sphere = Surface::sphere(frame_at({0, 0, 0}), 3).value();
    const UvBox whole{0.0, TWO_PI, -PI / 2, PI / 2};
    constexpr std::size_t CAP = 100000;
    EXPECT_FALSE(mesher::seed_points(sphere, whole, 1e-10, CAP).has_value());
    const auto seeds = mesher::seed_points(sphere, whole, 0.01, CAP);
    ASSERT_TRUE(seeds.has_value());
    EXPECT_GT(seeds->uv.size(), 100u);
    EXPECT_LE(seeds->uv.size(), CAP);
}

// A face whose edge polylines stand `lift` above its surface (along z), within the `uncertainty`
// the file declares but far beyond the tolerance of 1.5e-4.
struct StrayCase {
    const char* name;
    std::function<ConvertedShell()> make;
    double lift;
    double uncertainty;
    bool meshed;
    std::size_t most_refined;  // points the refinement may add
};

void PrintTo(const StrayCase& c, std::ostream* os) {
    *os << c.name;
}

class StrayBoundary : public testing::TestWithParam<StrayCase> {};

// A plane takes a boundary within its share of the declared uncertainty as it stands, and has no
// refinement to run. A curved face whose boundary only the uncertainty puts on its surface is
// left for the tessellator before any refinement: beside that boundary, lifted off the bump's
// sloping sides, refinement added points until its cap of 200 000.
TEST_P(StrayBoundary, IsMeshedOnlyWhereNoRefinementRunsAway) {
    const StrayCase& c = GetParam();
    const ConvertedShell shell = c.make();
    constexpr double TOLERANCE = 1.5e-4;
    auto lines = polylines_to_vertices(shell, TOLERANCE);
    for (auto& line : lines) {
        for (Vec3& p : line) p[2] += c.lift;
    }
    FastPathWork work;
    const auto mesh = mesh_face_fast(shell, 0, lines, TOLERANCE, c.uncertainty, &work);
    EXPECT_EQ(mesh.has_value(), c.meshed);
    EXPECT_LE(work.refined_points, c.most_refined);
    if (!mesh) return;
    // The rim is the lifted boundary itself.
    std::set<Vec3> positions(mesh->positions.begin(), mesh->positions.end());
    for (const auto& line : lines) {
        for (const Vec3& p : line) EXPECT_TRUE(positions.count(p));
    }
}

std::vector<StrayCase> stray_cases() {
    const auto square = [](double side) {
        return [side] {
            return plane_face({{{0, 0, 0}, {side, 0, 0}, {side, side, 0}, {0, side, 0}}});
        };
    };
    return {
        {"bspline_on_its_surface", [] { return bump_patch_shell(); }, 0.0, 0.04, true, 20000},
        {"bspline_lifted_within_the_uncertainty", [] { return bump_patch_shell(); }, 0.03, 0.04,
         false, 0},
        {"plane_lifted_within_the_uncertainty", square(1.0), 0.03, 0.04, true, 0},
        // A twentieth of a face of 0.5 is 0.025, less than the lift.
        {"plane_lifted_beyond_its_share", square(0.5), 0.03, 0.04, false, 0},
    };
}

INSTANTIATE_TEST_SUITE_P(Faces, StrayBoundary, testing::ValuesIn(stray_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Half a sphere of radius 10 between a meridian through its poles and, for its other half, a
// great circle tilted a degree off the equator, which runs nowhere near the poles it is said to
// join (as a damaged file may give it): refinement beside that boundary never closes in on the
// surface. It gives up within a few times the points the face asks for, where it used to add
// points up to its cap of 200 000 first; the face is then the tessellator's.
TEST(FastPathRefinement, GivesUpWithinTheFacesOwnShareOfPoints) {
    const quorlin::test::StepTable step(
        "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION((''),'2;1');\nFILE_NAME('','',(''),(''),'','','')"
        ";"
        "\nFILE_SCHEMA(('AUTOMOTIVE_DESIGN'));\nENDSEC;\nDATA;\n"
        "#1=CARTESIAN_POINT('',(0.,0.,0.));\n#2=DIRECTION('',(0.,0.,-1.));\n"
        "#3=DIRECTION('',(-1.,0.,0.));\n#4=AXIS2_PLACEMENT_3D('',#1,#2,#3);\n"
        "#5=SPHERICAL_SURFACE('',#4,10.);\n#6=CARTESIAN_POINT('',(0.,0.,-10.));\n"
        "#7=VERTEX_POINT('',#6);\n#8=CARTESIAN_POINT('',(0.,0.,10.));\n#9=VERTEX_POINT('',#8);\n"
        "#10=DIRECTION('',(-1.,0.,0.));\n#11=AXIS2_PLACEMENT_3D('',#1,#10,$);\n"
        "#12=CIRCLE('',#11,10.);\n#13=DIRECTION('',(0.,-1.,-50.8));\n"
        "#14=AXIS2_PLACEMENT_3D('',#1,#13,$);\n#15=CIRCLE('',#14,10.);\n"
        "#16=EDGE_CURVE('',#7,#9,#15,.F.);\n#17=EDGE_CURVE('',#9,#7,#12,.T.);\n"
        "#18=ORIENTED_EDGE('',*,*,#16,.F.);\n#19=ORIENTED_EDGE('',*,*,#17,.F.);\n"
        "#20=EDGE_LOOP('',(#18,#19));\n#21=FACE_OUTER_BOUND('',#20,.T.);\n"
        "#22=ADVANCED_FACE('',(#21),#5,.F.);\n#23=CLOSED_SHELL('',(#22));\n"
        "ENDSEC;\nEND-ISO-10303-21;\n");
    const auto shell = step.convert(23);
    ASSERT_TRUE(shell.ok()) << shell.error();
    const double tolerance = 0.02;
    const auto lines = edge_polylines(*shell, tolerance);
    FastPathWork work;
    EXPECT_FALSE(mesh_face_fast(*shell, 0, lines, tolerance, 0.0, &work).has_value());
    EXPECT_GT(work.refined_points, 0u);
    EXPECT_LT(work.refined_points, 20000u);
}

TEST(FastPathUncertainty, HoldsForAShareOfTheFaceOnly) {
    EXPECT_EQ(face_uncertainty(0.6, 0.1), UNCERTAINTY_SHARE * 0.1);
    EXPECT_EQ(face_uncertainty(1e-6, 0.1), 1e-6);
    for (double none : {0.0, -1.0, std::nan(""), double(INFINITY)})
        EXPECT_EQ(face_uncertainty(none, 0.1), 0.0) << none;
    EXPECT_EQ(face_uncertainty(0.6, 0.0), 0.0);
    EXPECT_EQ(face_uncertainty(0.6, std::nan("")), 0.0);
}

TEST(FastPathInput, UnusableToleranceOrFaceIndexGivesNothing) {
    const ConvertedShell shell = box_shell(1, 1, 1);
    const auto lines = edge_polylines(shell, 0.01);
    ASSERT_TRUE(mesh_face_fast(shell, 0, lines, 0.01).has_value());
    for (double tolerance : {0.0, -1.0, std::nan(""), double(INFINITY)})
        EXPECT_FALSE(mesh_face_fast(shell, 0, lines, tolerance).has_value()) << tolerance;
    EXPECT_FALSE(mesh_face_fast(shell, 6, lines, 0.01).has_value());
    EXPECT_FALSE(mesh_face_fast(shell, 0, {}, 0.01).has_value());
}

}  // namespace
}  // namespace quorlin::kernel::test
