#include <fmt/core.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "kernel/surface.hpp"
#include "loader/load.hpp"
#include "loader/step_builtin.hpp"
#include "model/geometry.hpp"
#include "support/log_capture.hpp"
#include "support/step_builder.hpp"
#include "support/temp_dir.hpp"

// Closed shells whose files give faces against their neighbours or against their solid, written
// as small exchange files: each model encloses the volume of its closed form, and the tangent
// joints beside a turned face stay smooth.
namespace quorlin::loader {
namespace {

using test::EdgeSet;
using test::Id;
using test::P3;
using test::step_real;
using test::StepBuilder;

constexpr double PI = kernel::PI;

model::Model load(const std::string& text) {
    test::TempDir folder;
    const auto path = folder / "part.step";
    std::ofstream(path, std::ios::binary) << text;
    model::LoadResult loaded = load_step_builtin(path, {});
    EXPECT_TRUE(loaded) << loaded.error();
    return loaded ? std::move(loaded.value()) : model::Model{};
}

// The same text read by OCCT, the reference road.
model::Model load_with_occt(const std::string& text) {
    test::TempDir folder;
    const auto path = folder / "part.step";
    std::ofstream(path, std::ios::binary) << text;
    model::LoadOptions options;
    options.engine = model::Engine::Occt;
    options.use_cache = false;
    model::LoadResult loaded = loader::load(path, options);
    EXPECT_TRUE(loaded) << loaded.error();
    return loaded ? std::move(loaded.value()) : model::Model{};
}

struct P2 {
    double x = 0.0;
    double y = 0.0;
    friend auto operator<=>(const P2&, const P2&) = default;
};

// One side of a profile loop: from its corner to the next side's, straight, or along a circle
// about `centre`, counter-clockwise about +z when `ccw`.
struct Side {
    P2 from;
    std::optional<P2> centre;
    bool ccw = true;
};

Side straight(P2 from) {
    return {from, std::nullopt, true};
}
Side arc(P2 from, P2 centre, bool ccw) {
    return {from, centre, ccw};
}
using ProfileLoop = std::vector<Side>;

// An L of 40 x 30 with legs 10 wide, a convex round of radius 4 at its outer corner (40, 10), a
// concave fillet of radius 5 in its inner corner and a round hole of radius 2.5 in two halves:
// outer loop counter-clockwise, hole clockwise; six tangent joints.
std::vector<ProfileLoop> bracket_profile() {
    return {
        {straight({0, 0}), straight({40, 0}), arc({40, 6}, {36, 6}, true), straight({36, 10}),
         arc({15, 10}, {15, 15}, false), straight({10, 15}), straight({10, 30}), straight({0, 30})},
        {arc({7.5, 22}, {5, 22}, false), arc({2.5, 22}, {5, 22}, false)}};
}
constexpr std::uint64_t BRACKET_TANGENT_JOINTS = 6;
constexpr std::uint64_t BRACKET_EDGES = 30;
constexpr double BRACKET_HEIGHT = 8.0;

double angle_of(const P2& p, const P2& c) {
    return std::atan2(p.y - c.y, p.x - c.x);
}

// The arc's signed sweep from a to b about its centre.
double sweep(const Side& side, const P2& to) {
    const double a = angle_of(side.from, *side.centre), b = angle_of(to, *side.centre);
    const double ccw = std::fmod(b - a + 4 * PI, 2 * PI);
    return side.ccw ? ccw : ccw - 2 * PI;
}

// By Green's theorem: half the sum of x dy - y dx round every loop.
double profile_area(const std::vector<ProfileLoop>& loops) {
    double twice = 0.0;
    for (const ProfileLoop& loop : loops) {
        for (std::size_t k = 0; k < loop.size(); ++k) {
            const P2& a = loop[k].from;
            const P2& b = loop[(k + 1) % loop.size()].from;
            if (!loop[k].centre) {
                twice += a.x * b.y - a.y * b.x;
                continue;
            }
            const P2& c = *loop[k].centre;
            const double r = std::hypot(a.x - c.x, a.y - c.y);
            twice += c.x * (b.y - a.y) - c.y * (b.x - a.x) + r * r * sweep(loop[k], b);
        }
    }
    return 0.5 * twice;
}

// How a prism's file is written.
enum class Writing {
    Right,
    // Concave walls (the hole's, the inner fillet) given the sense of their cylinders, whose
    // normals point away from the axis; their loops run as the solid needs.
    ConcaveWithTheirSurfacesSense,
    // Every face given the other sense: the shell inside out.
    EveryFaceTurned,
    // Each side written the other way round, its bound and its sense, and listed through an
    // ORIENTED_FACE .F. that turns it back.
    ReversedSidesTurnedBack,
    // The top written as it should be, but listed through an ORIENTED_FACE .F.
    TopTurnedByItsListing,
    // The first side's bound runs against its face, its sense right.
    BoundWrittenBackwards,
    // As ConcaveWithTheirSurfacesSense, and the top left out of the shell.
    ConcaveWithTheirSurfacesSenseTopless,
};

// The profile extruded from z = 0 to z = height as one closed shell: bottom, top and one face
// per side, each side's edges shared with its neighbours.
class PrismWriter {
public:
    PrismWriter(StepBuilder& step, std::vector<ProfileLoop> loops, double height)
        : step_(step), loops_(std::move(loops)), height_(height) {}

    Id shell(Writing writing) {
        std::vector<Id> faces;
        faces.push_back(bottom(writing));
        for (std::size_t l = 0; l < loops_.size(); ++l) {
            for (std::size_t k = 0; k < loops_[l].size(); ++k)
                faces.push_back(side_face(l, k, writing));
        }
        if (writing != Writing::ConcaveWithTheirSurfacesSenseTopless) faces.push_back(top(writing));
        return step_.shell(faces);
    }

private:
    P3 at(const P2& p, int level) const { return {p.x, p.y, level * height_}; }

    Id corner(const P2& p, int level) {
        const auto key = std::pair{p, level};
        auto it = corners_.find(key);
        if (it == corners_.end()) it = corners_.emplace(key, step_.vertex(at(p, level))).first;
        return it->second;
    }

    // The vertical edge at a corner, running up.
    Id vertical(const P2& p) {
        auto it = verticals_.find(p);
        if (it == verticals_.end()) {
            const Id line = step_.line(at(p, 0), at(p, 1));
            it = verticals_.emplace(p, step_.edge(corner(p, 0), corner(p, 1), line)).first;
        }
        return it->second;
    }

    // Side k of loop l at a level, as an oriented edge from its corner to the next when
    // `forward`.
    Id along(std::size_t l, std::size_t k, int level, bool forward) {
        const auto key = std::tuple{l, k, level};
        auto it = sides_.find(key);
        if (it == sides_.end()) {
            const Side& side = loops_[l][k];
            const P2& to = loops_[l][(k + 1) % loops_[l].size()].from;
            Id edge = 0;
            bool with = true;  // the edge runs from the side's corner to the next
            if (!side.centre) {
                edge = step_.edge(corner(side.from, level), corner(to, level),
                                  step_.line(at(side.from, level), at(to, level)));
            } else {
                const P2& c = *side.centre;
                const double r = std::hypot(side.from.x - c.x, side.from.y - c.y);
                const Id circle = step_.add(
                    fmt::format("CIRCLE('',#{},{})", step_.axis(at(c, level)), step_real(r)));
                // A circle runs counter-clockwise: a clockwise side is its edge backwards.
                with = side.ccw;
                edge = with ? step_.edge(corner(side.from, level), corner(to, level), circle)
                            : step_.edge(corner(to, level), corner(side.from, level), circle);
            }
            it = sides_.emplace(key, std::pair{edge, with}).first;
        }
        return step_.oriented(it->second.first, forward == it->second.second);
    }

    Id side_face(std::size_t l, std::size_t k, Writing writing) {
        const Side& side = loops_[l][k];
        const P2& to = loops_[l][(k + 1) % loops_[l].size()].from;
        // Round the outward normal: along the bottom, up, back along the top, down.
        const Id loop =
            step_.loop({along(l, k, 0, true), step_.oriented(vertical(to), true),
                        along(l, k, 1, false), step_.oriented(vertical(side.from), false)});
        Id surface = 0;
        bool sense = true;
        if (!side.centre) {
            const double dx = to.x - side.from.x, dy = to.y - side.from.y;
            const double len = std::hypot(dx, dy);
            surface =
                step_.plane(at(side.from, 0), {dy / len, -dx / len, 0}, {dx / len, dy / len, 0});
        } else {
            const P2& c = *side.centre;
            surface = step_.cylinder(at(c, 0), {0, 0, 1}, {1, 0, 0},
                                     std::hypot(side.from.x - c.x, side.from.y - c.y));
            sense = side.ccw;
            const bool concave = !side.ccw;
            if (concave && (writing == Writing::ConcaveWithTheirSurfacesSense ||
                            writing == Writing::ConcaveWithTheirSurfacesSenseTopless))
                sense = true;
        }
        if (writing == Writing::EveryFaceTurned) sense = !sense;
        if (writing == Writing::ReversedSidesTurnedBack) {
            const Id face = step_.face({step_.bound(loop, true, false)}, surface, !sense);
            return step_.add(fmt::format("ORIENTED_FACE('',*,#{},.F.)", face));
        }
        const bool bound_forward = !(writing == Writing::BoundWrittenBackwards && l == 0 && k == 0);
        return step_.face({step_.bound(loop, true, bound_forward)}, surface, sense);
    }

    Id bottom(Writing writing) {
        std::vector<Id> bounds;
        for (std::size_t l = 0; l < loops_.size(); ++l) {
            std::vector<Id> edges;
            for (std::size_t k = loops_[l].size(); k-- > 0;) edges.push_back(along(l, k, 0, false));
            bounds.push_back(step_.bound(step_.loop(edges), l == 0));
        }
        const Id surface = step_.plane({0, 0, 0}, {0, 0, -1}, {1, 0, 0});
        return step_.face(bounds, surface, writing != Writing::EveryFaceTurned);
    }

    Id top(Writing writing) {
        std::vector<Id> bounds;
        for (std::size_t l = 0; l < loops_.size(); ++l) {
            std::vector<Id> edges;
            for (std::size_t k = 0; k < loops_[l].size(); ++k)
                edges.push_back(along(l, k, 1, true));
            bounds.push_back(step_.bound(step_.loop(edges), l == 0));
        }
        const Id surface = step_.plane({0, 0, height_}, {0, 0, 1}, {1, 0, 0});
        const Id face = step_.face(bounds, surface, writing != Writing::EveryFaceTurned);
        if (writing != Writing::TopTurnedByItsListing) return face;
        return step_.add(fmt::format("ORIENTED_FACE('',*,#{},.F.)", face));
    }

    StepBuilder& step_;
    std::vector<ProfileLoop> loops_;
    double height_;
    std::map<std::pair<P2, int>, Id> corners_;
    std::map<P2, Id> verticals_;
    std::map<std::tuple<std::size_t, std::size_t, int>, std::pair<Id, bool>> sides_;
};

std::string bracket_file(Writing writing) {
    StepBuilder step;
    PrismWriter prism(step, bracket_profile(), BRACKET_HEIGHT);
    step.solid_representation(prism.shell(writing), step.context());
    return step.text();
}

struct BracketCase {
    const char* name;
    Writing writing;
    bool closed;  // the shell has all its faces, and so a volume
};

void PrintTo(const BracketCase& c, std::ostream* os) {
    *os << c.name;
}

class TurnedFaces : public testing::TestWithParam<BracketCase> {};

// Faces are turned to agree with their neighbours and the shell outward: the bracket's volume
// is its profile's area times its height, and its six tangent joints are smooth.
TEST_P(TurnedFaces, AreTurnedToEncloseTheSolidWithSmoothTangentJoints) {
    const model::Model m = load(bracket_file(GetParam().writing));
    EXPECT_EQ(m.stats.unmeshed_faces, 0u);
    EXPECT_EQ(m.stats.smooth_edges, BRACKET_TANGENT_JOINTS);
    if (!GetParam().closed) return;
    EXPECT_EQ(m.edges.size(), BRACKET_EDGES - BRACKET_TANGENT_JOINTS);
    const double expected = profile_area(bracket_profile()) * BRACKET_HEIGHT;
    EXPECT_NEAR(model::meshed_volume(m), expected, 1e-3 * expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TurnedFaces,
    testing::Values(BracketCase{"written_right", Writing::Right, true},
                    BracketCase{"concave_walls_with_their_surfaces_sense",
                                Writing::ConcaveWithTheirSurfacesSense, true},
                    BracketCase{"every_face_turned", Writing::EveryFaceTurned, true},
                    BracketCase{"reversed_sides_turned_back_by_their_listing",
                                Writing::ReversedSidesTurnedBack, true},
                    BracketCase{"top_turned_by_its_listing", Writing::TopTurnedByItsListing, true},
                    BracketCase{"bound_written_backwards", Writing::BoundWrittenBackwards, true},
                    BracketCase{"concave_walls_with_their_surfaces_sense_in_a_shell_left_open",
                                Writing::ConcaveWithTheirSurfacesSenseTopless, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The bracket written as an open shell keeps every face as the file gives it: an open shell
// bounds no solid to turn its faces towards.
TEST(TurnedFaces, OpenShellKeepsItsFacesAsWritten) {
    std::string text = bracket_file(Writing::ConcaveWithTheirSurfacesSense);
    const auto at = text.find("CLOSED_SHELL");
    ASSERT_NE(at, std::string::npos);
    text.replace(at, 12, "OPEN_SHELL");
    const model::Model m = load(text);
    // The inner fillet given the sense of its cylinder meets its neighbours at a sharp angle; the
    // hole's two halves, given alike, meet each other smoothly.
    EXPECT_EQ(m.stats.smooth_edges, BRACKET_TANGENT_JOINTS - 2);
}

// Two unit squares side by side in z = 0, listed by a closed shell that they do not close, the
// second given against the first: with one face on either side, the face listed first keeps
// its sense and the other is turned to it, so their joint is smooth.
class TiedFaces : public testing::TestWithParam<bool> {};

TEST_P(TiedFaces, FollowTheFaceListedFirst) {
    const bool against_listed_first = GetParam();
    StepBuilder step;
    EdgeSet edges(step);
    const Id along = edges.planar_face({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
    const Id against = step.face(
        {step.bound(step.loop(
            {edges.oriented({1, 0, 0}, {2, 0, 0}), edges.oriented({2, 0, 0}, {2, 1, 0}),
             edges.oriented({2, 1, 0}, {1, 1, 0}), edges.oriented({1, 1, 0}, {1, 0, 0})}))},
        step.plane({1, 0, 0}, {0, 0, 1}, {1, 0, 0}), false);
    step.solid_representation(step.shell(against_listed_first ? std::vector<Id>{against, along}
                                                              : std::vector<Id>{along, against}),
                              step.context());
    const model::Model m = load(step.text());
    EXPECT_EQ(m.stats.smooth_edges, 1u);
    const double z = against_listed_first ? -1.0 : 1.0;
    for (const auto& g : m.groups) {
        for (const model::Vec3& n : g.mesh.normals) EXPECT_EQ(n, (model::Vec3{0, 0, z}));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, TiedFaces, testing::Bool(), [](const auto& info) {
    return std::string(info.param ? "turned_one_listed_first" : "turned_one_listed_second");
});

// Which faces of the open box a file gives pointing in.
enum class Inward { None, TopStrips, Bottom };

struct OpenBoxCase {
    const char* name;
    Inward inward;
    bool as_occt = true;  // OCCT draws the same
};

void PrintTo(const OpenBoxCase& c, std::ostream* os) {
    *os << c.name;
}

constexpr double OPEN_BOX_SIDE = 10.0;
constexpr double OPEN_BOX_HEIGHT = 1.0;
constexpr int OPEN_BOX_STRIPS = 10;

// A 10 x 10 x 1 box from the origin listed by a closed shell without its side at x = 10, its top
// cut into ten strips across y: the strips and the other faces link into one group that never
// closes, its four whole faces holding more area than the ten strips, fewer faces.
std::string open_box_file(Inward inward) {
    StepBuilder step;
    EdgeSet edges(step);
    const double a = OPEN_BOX_SIDE, h = OPEN_BOX_HEIGHT;
    const auto face = [&](std::vector<P3> corners, bool in) {
        if (in) std::reverse(corners.begin() + 1, corners.end());
        return edges.planar_face(corners);
    };
    std::vector<Id> faces{
        face({{0, 0, 0}, {0, a, 0}, {a, a, 0}, {a, 0, 0}}, inward == Inward::Bottom),
        face({{0, 0, 0}, {a, 0, 0}, {a, 0, h}, {0, 0, h}}, false),
        face({{0, a, 0}, {0, a, h}, {a, a, h}, {a, a, 0}}, false)};
    std::vector<P3> wall{{0, 0, 0}, {0, 0, h}};
    for (int j = 1; j <= OPEN_BOX_STRIPS; ++j) wall.push_back({0, a * j / OPEN_BOX_STRIPS, h});
    wall.push_back({0, a, 0});
    faces.push_back(face(wall, false));
    for (int j = 0; j < OPEN_BOX_STRIPS; ++j) {
        const double y0 = a * j / OPEN_BOX_STRIPS, y1 = a * (j + 1) / OPEN_BOX_STRIPS;
        faces.push_back(
            face({{0, y0, h}, {a, y0, h}, {a, y1, h}, {0, y1, h}}, inward == Inward::TopStrips));
    }
    step.product("open box", step.solid_representation(step.shell(faces), step.context()));
    return step.text();
}

class OpenBox : public testing::TestWithParam<OpenBoxCase> {};

// However its faces are written, the open box faces out where most of its area does: seen from
// the origin, it encloses the box less the pyramid its missing side would close, a third of that
// side's area times 10.
TEST_P(OpenBox, FacesOutWhereMostOfItsAreaDoes) {
    const std::string text = open_box_file(GetParam().inward);
    const model::Model m = load(text);
    const double a = OPEN_BOX_SIDE, h = OPEN_BOX_HEIGHT;
    const double expected = a * a * h - a * (a * h) / 3.0;
    EXPECT_EQ(m.stats.unmeshed_faces, 0u);
    EXPECT_NEAR(model::meshed_volume(m), expected, 1e-9);
    if (GetParam().as_occt) {
        EXPECT_NEAR(model::meshed_volume(load_with_occt(text)), expected, 1e-6);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OpenBox,
    testing::Values(OpenBoxCase{"written_right", Inward::None},
                    // Ten strips against four larger faces: the strips are turned.
                    OpenBoxCase{"top_strips_written_inward", Inward::TopStrips},
                    // The group never closes, yet its one face against the rest is turned. OCCT
                    // turns the rest to the bottom, the face listed first.
                    OpenBoxCase{"bottom_written_inward", Inward::Bottom, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A unit box given inside out, every face with the other sense, whose top's loop also runs
// along an edge shrunk to its corner (a zero-length line from a vertex back to it): an edge
// without extent leaves no gap, so the shell is still closed and turned to face out.
TEST(TurnedFaces, ShellClosedButForAnEdgeShrunkToAPointIsTurnedOut) {
    StepBuilder step;
    EdgeSet edges(step);
    std::vector<Id> faces;
    const auto corner = [](int i) { return P3{double(i & 1), double(i >> 1 & 1), double(i >> 2)}; };
    const int sides[5][4] = {{0, 2, 3, 1}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    const auto plane_through = [&](const P3& a, const P3& b, const P3& c) {
        const P3 u{b[0] - a[0], b[1] - a[1], b[2] - a[2]}, v{c[0] - b[0], c[1] - b[1], c[2] - b[2]};
        const P3 n{u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
        return step.plane(a, n, u);
    };
    for (const auto& f : sides) {
        std::vector<Id> loop;
        for (int k = 0; k < 4; ++k)
            loop.push_back(edges.oriented(corner(f[k]), corner(f[(k + 1) % 4])));
        faces.push_back(step.face({step.bound(step.loop(loop))},
                                  plane_through(corner(f[0]), corner(f[1]), corner(f[2])), false));
    }
    const Id v = edges.vertex(corner(4));
    const Id stub = step.edge(v, v, step.line(corner(4), {1, 0, 1}));
    std::vector<Id> top{step.oriented(stub, true)};
    const int ring[4] = {4, 5, 7, 6};
    for (int k = 0; k < 4; ++k)
        top.push_back(edges.oriented(corner(ring[k]), corner(ring[(k + 1) % 4])));
    faces.push_back(step.face({step.bound(step.loop(top))},
                              step.plane({0, 0, 1}, {0, 0, 1}, {1, 0, 0}), false));
    step.solid_representation(step.shell(faces), step.context());
    const model::Model m = load(step.text());
    EXPECT_EQ(m.stats.unmeshed_faces, 0u);
    EXPECT_NEAR(model::meshed_volume(m), 1.0, 1e-9);
}

// How a block's void is written.
enum class VoidNaming {
    TurnedShell,   // a shell of its own, named through an ORIENTED_CLOSED_SHELL .F.
    DirectShell,   // a shell of its own, named directly
    InSolidShell,  // its faces listed in the block's own shell
    None,          // the block has no void
};

// Whether the block's outer shell is named again among its voids.
enum class OuterNamed { Once, AgainDirectly, AgainTurned };

struct VoidCase {
    const char* name;
    bool written_inward;  // the void's faces point into it, away from the solid's material
    VoidNaming naming;
    OuterNamed outer = OuterNamed::Once;
};

void PrintTo(const VoidCase& c, std::ostream* os) {
    *os << c.name;
}

class VoidShells : public testing::TestWithParam<VoidCase> {};

// The shells a BREP_WITH_VOIDS names as its voids: the block's void as it is named, then the
// outer shell again when the case says so.
std::vector<Id> named_voids(StepBuilder& step, const VoidCase& c, Id outer, Id inner) {
    std::vector<Id> voids;
    if (c.naming == VoidNaming::TurnedShell)
        voids.push_back(step.add(fmt::format("ORIENTED_CLOSED_SHELL('',*,#{},.F.)", inner)));
    if (c.naming == VoidNaming::DirectShell) voids.push_back(inner);
    if (c.outer == OuterNamed::AgainDirectly) voids.push_back(outer);
    if (c.outer == OuterNamed::AgainTurned)
        voids.push_back(step.add(fmt::format("ORIENTED_CLOSED_SHELL('',*,#{},.F.)", outer)));
    return voids;
}

// Where OCCT reads the block as its file writes it: not when a void is named by its shell
// directly (OCCT gives several copies of the block), nor when the outer shell is named again
// (several copies, or a second block inside out that cancels the first).
bool as_occt(const VoidCase& c) {
    return c.naming != VoidNaming::DirectShell && c.naming != VoidNaming::None &&
           c.outer == OuterNamed::Once;
}

// A blue 10 x 10 x 10 block with a 2 x 2 x 2 void: however the void's shell is written and named,
// its faces end up facing into the void and the solid's volume is 992 (1000 without the void).
// The block's outer shell named again as a void still bounds the block, with a warning, and
// keeps the block's colour.
TEST_P(VoidShells, FaceIntoTheVoid) {
    const VoidCase& c = GetParam();
    StepBuilder step;
    EdgeSet outer_edges(step);
    EdgeSet inner_edges(step);
    std::vector<Id> outer_faces = test::box_faces(outer_edges, {0, 0, 0}, {10, 10, 10});
    const std::vector<Id> inner_faces =
        c.naming == VoidNaming::None
            ? std::vector<Id>{}
            : test::box_faces(inner_edges, {4, 4, 4}, {6, 6, 6}, c.written_inward);
    Id solid = 0;
    if (c.naming == VoidNaming::InSolidShell) {
        outer_faces.insert(outer_faces.end(), inner_faces.begin(), inner_faces.end());
        solid = step.add(fmt::format("MANIFOLD_SOLID_BREP('',#{})", step.shell(outer_faces)));
    } else {
        const Id outer = step.shell(outer_faces);
        const Id inner = inner_faces.empty() ? 0 : step.shell(inner_faces);
        solid = step.add(fmt::format("BREP_WITH_VOIDS('',#{},{})", outer,
                                     test::step_refs(named_voids(step, c, outer, inner))));
    }
    step.product("block",
                 step.add(fmt::format("ADVANCED_BREP_SHAPE_REPRESENTATION('',(#{},#{}),#{})",
                                      step.axis({0, 0, 0}), solid, step.context())));
    step.colour(solid, 0, 0, 1);
    const bool has_void = c.naming != VoidNaming::None;
    const double expected = has_void ? 992.0 : 1000.0;
    test::LogCapture log("quorlin::loader=warn");
    const model::Model m = load(step.text());
    EXPECT_EQ(m.stats.shells, 1u);
    EXPECT_EQ(m.stats.faces, has_void ? 12u : 6u);
    EXPECT_NEAR(model::meshed_volume(m), expected, 1e-9);
    ASSERT_EQ(m.groups.size(), 1u);
    EXPECT_EQ(m.groups[0].colour, (model::Colour{0, 0, 1}));
    EXPECT_EQ(log.has_line_containing("is also named as a void; kept as its outer shell"),
              c.outer != OuterNamed::Once);
    if (as_occt(c)) {
        EXPECT_NEAR(model::meshed_volume(load_with_occt(step.text())), expected, 1e-3 * expected);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VoidShells,
    testing::Values(VoidCase{"written_outward_turned_by_its_listing", false,
                             VoidNaming::TurnedShell},
                    VoidCase{"written_inward_and_turned_again", true, VoidNaming::TurnedShell},
                    VoidCase{"written_inward_named_directly", true, VoidNaming::DirectShell},
                    VoidCase{"written_outward_named_directly", false, VoidNaming::DirectShell},
                    // A cavity the solid's own shell holds, as one exporter writes them: it keeps
                    // facing into itself, and only the part spanning the shell is held to face out.
                    VoidCase{"written_inward_in_the_solids_shell", true, VoidNaming::InSolidShell},
                    VoidCase{"outer_shell_named_again_as_its_only_void", false, VoidNaming::None,
                             OuterNamed::AgainDirectly},
                    VoidCase{"outer_shell_turned_and_named_again_beside_a_void", true,
                             VoidNaming::DirectShell, OuterNamed::AgainTurned}),
    [](const auto& info) { return std::string(info.param.name); });

// The wall of a round pin of radius 5 and height 8, on a surface whose normal points out of the
// pin or into it, with the sense the file gives the face.
enum class Wall { Cylinder, RevolvedUp, RevolvedDown, BSplineUp, BSplineDown };

struct PinCase {
    const char* name;
    Wall wall;
    bool sense;
};

constexpr double PIN_RADIUS = 5.0;
constexpr double PIN_HEIGHT = 8.0;

// A full circle of radius 5 about z as a rational quadratic in u (nine poles), by a line along
// z in v, upwards or downwards.
Id bspline_wall(StepBuilder& step, bool up) {
    const double r = PIN_RADIUS, w = std::sqrt(0.5);
    const double ring[9][3] = {{1, 0, 1},   {1, 1, w},  {0, 1, 1},  {-1, 1, w}, {-1, 0, 1},
                               {-1, -1, w}, {0, -1, 1}, {1, -1, w}, {1, 0, 1}};
    std::string poles = "(", weights = "(";
    for (int i = 0; i < 9; ++i) {
        const double z0 = up ? 0.0 : PIN_HEIGHT, z1 = up ? PIN_HEIGHT : 0.0;
        poles += fmt::format("{}(#{},#{})", i ? "," : "",
                             step.point({r * ring[i][0], r * ring[i][1], z0}),
                             step.point({r * ring[i][0], r * ring[i][1], z1}));
        weights +=
            fmt::format("{}({},{})", i ? "," : "", step_real(ring[i][2]), step_real(ring[i][2]));
    }
    poles += ")";
    weights += ")";
    return step.add(
        fmt::format("(BOUNDED_SURFACE()B_SPLINE_SURFACE(2,1,{},.UNSPECIFIED.,.T.,.F.,.F.)"
                    "B_SPLINE_SURFACE_WITH_KNOTS((3,2,2,2,3),(2,2),(0.,0.25,0.5,0.75,1.),(0.,1.),"
                    ".UNSPECIFIED.)GEOMETRIC_REPRESENTATION_ITEM()RATIONAL_B_SPLINE_SURFACE({})"
                    "REPRESENTATION_ITEM('')SURFACE())",
                    poles, weights));
}

Id wall_surface(StepBuilder& step, Wall wall) {
    switch (wall) {
        case Wall::Cylinder:
            return step.cylinder({0, 0, 0}, {0, 0, 1}, {1, 0, 0}, PIN_RADIUS);
        case Wall::RevolvedUp:
        case Wall::RevolvedDown: {
            const bool up = wall == Wall::RevolvedUp;
            const Id profile = up ? step.line({PIN_RADIUS, 0, 0}, {PIN_RADIUS, 0, PIN_HEIGHT})
                                  : step.line({PIN_RADIUS, 0, PIN_HEIGHT}, {PIN_RADIUS, 0, 0});
            const Id axis = step.add(fmt::format("AXIS1_PLACEMENT('',#{},#{})",
                                                 step.point({0, 0, 0}), step.direction({0, 0, 1})));
            return step.add(fmt::format("SURFACE_OF_REVOLUTION('',#{},#{})", profile, axis));
        }
        case Wall::BSplineUp:
            return bspline_wall(step, true);
        case Wall::BSplineDown:
            return bspline_wall(step, false);
    }
    return 0;
}

// The pin: its wall bounded by its two circles and a seam, and two discs.
std::string pin_file(const PinCase& c) {
    StepBuilder step;
    const Id vb = step.vertex({PIN_RADIUS, 0, 0}), vt = step.vertex({PIN_RADIUS, 0, PIN_HEIGHT});
    const auto circle = [&](double z) {
        return step.add(
            fmt::format("CIRCLE('',#{},{})", step.axis({0, 0, z}), step_real(PIN_RADIUS)));
    };
    const Id low = step.edge(vb, vb, circle(0));
    const Id high = step.edge(vt, vt, circle(PIN_HEIGHT));
    const Id seam = step.edge(vb, vt, step.line({PIN_RADIUS, 0, 0}, {PIN_RADIUS, 0, PIN_HEIGHT}));
    const Id wall =
        step.face({step.bound(step.loop({step.oriented(low, true), step.oriented(seam, true),
                                         step.oriented(high, false), step.oriented(seam, false)}))},
                  wall_surface(step, c.wall), c.sense);
    const Id bottom = step.face({step.bound(step.loop({step.oriented(low, false)}))},
                                step.plane({0, 0, 0}, {0, 0, -1}, {1, 0, 0}));
    const Id top = step.face({step.bound(step.loop({step.oriented(high, true)}))},
                             step.plane({0, 0, PIN_HEIGHT}, {0, 0, 1}, {1, 0, 0}));
    step.solid_representation(step.shell({wall, bottom, top}), step.context());
    return step.text();
}

void PrintTo(const PinCase& c, std::ostream* os) {
    *os << c.name;
}

class PinWalls : public testing::TestWithParam<PinCase> {};

// Whatever surface the wall lies on and whichever sense the file gives it, the pin encloses
// pi r^2 h.
TEST_P(PinWalls, EncloseThePin) {
    const model::Model m = load(pin_file(GetParam()));
    EXPECT_EQ(m.stats.unmeshed_faces, 0u);
    const double expected = PI * PIN_RADIUS * PIN_RADIUS * PIN_HEIGHT;
    EXPECT_NEAR(model::meshed_volume(m), expected, 2e-3 * expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PinWalls,
    testing::Values(
        PinCase{"cylinder", Wall::Cylinder, true},
        PinCase{"cylinder_given_against_its_neighbours", Wall::Cylinder, false},
        PinCase{"revolved_upwards", Wall::RevolvedUp, true},
        PinCase{"revolved_downwards_against_its_surface", Wall::RevolvedDown, false},
        PinCase{"revolved_downwards_given_against_its_neighbours", Wall::RevolvedDown, true},
        PinCase{"b_spline_upwards", Wall::BSplineUp, true},
        PinCase{"b_spline_downwards_against_its_surface", Wall::BSplineDown, false},
        PinCase{"b_spline_downwards_given_against_its_neighbours", Wall::BSplineDown, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorlin::loader
