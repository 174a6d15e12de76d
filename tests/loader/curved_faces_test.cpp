#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "kernel/surface.hpp"
#include "loader/step_builtin.hpp"
#include "model/geometry.hpp"
#include "support/step_builder.hpp"
#include "support/temp_dir.hpp"

// Curved faces whose files the built-in engine once left bare or dropped, written as small
// exchange files: each loads with every face meshed, and as large as its closed form.
namespace quorlin::loader {
namespace {

using namespace model::vector_ops;
using test::Id;
using test::P3;
using test::step_real;
using test::StepBuilder;

constexpr double PI = kernel::PI;

std::string step_list(const std::vector<std::string>& items) {
    std::string out = "(";
    for (std::size_t k = 0; k < items.size(); ++k) out += (k ? "," : "") + items[k];
    return out + ")";
}

template <class T, class F>
std::string list_of(const std::vector<T>& values, F&& write) {
    std::vector<std::string> items;
    for (const T& v : values) items.push_back(write(v));
    return step_list(items);
}

std::string integers(const std::vector<int>& values) {
    return list_of(values, [](int v) { return std::to_string(v); });
}

std::string reals(const std::vector<double>& values) {
    return list_of(values, [](double v) { return step_real(v); });
}

// A B-spline patch as the file gives it: poles (i along u, j along v), weights (empty when
// polynomial) and both knot vectors.
struct Patch {
    std::vector<std::vector<P3>> poles;
    std::vector<std::vector<double>> weights;
    std::vector<int> mults_u, mults_v;
    std::vector<double> knots_u, knots_v;

    std::size_t count_u() const { return poles.size(); }
    std::size_t count_v() const { return poles[0].size(); }

    kernel::Surface surface() const {
        kernel::BSplineSurfaceInput in;
        in.degree_u = in.degree_v = 3;
        in.count_u = count_u();
        in.count_v = count_v();
        for (std::size_t i = 0; i < count_u(); ++i) {
            for (std::size_t j = 0; j < count_v(); ++j) {
                in.control.push_back(poles[i][j]);
                if (!weights.empty()) in.weights.push_back(weights[i][j]);
            }
        }
        in.multiplicities_u = mults_u;
        in.multiplicities_v = mults_v;
        in.knots_u = knots_u;
        in.knots_v = knots_v;
        return kernel::Surface::bspline(in).value();
    }
};

// Writes the patch's surface and its boundary curves, and the face they bound.
class PatchWriter {
public:
    explicit PatchWriter(StepBuilder& step) : step_(step) {}

    // The face bounded by the patch's boundary curves, but for sides that collapse to a point;
    // side `off` (0: v = 0, 1: u = 1, 2: v = 1, 3: u = 0), when given, has its inner poles moved
    // by `lift` along z, as an edge modelled to a looser tolerance than its face.
    Id face(const Patch& p, bool sense, bool bound_orientation, int off = -1, double lift = 0.0) {
        const Id surface = surface_of(p);
        const std::size_t nu = p.count_u(), nv = p.count_v();
        std::vector<Id> edges;
        for (int side = 0; side < 4; ++side) {
            std::vector<P3> poles;
            std::vector<double> weights;
            for (std::size_t k = 0; k < (side % 2 == 0 ? nu : nv); ++k) {
                const std::size_t i = side == 0 || side == 2 ? k : (side == 1 ? nu - 1 : 0);
                const std::size_t j = side == 1 || side == 3 ? k : (side == 2 ? nv - 1 : 0);
                poles.push_back(p.poles[i][j]);
                if (!p.weights.empty()) weights.push_back(p.weights[i][j]);
            }
            if (poles.front() == poles.back() && poles.front() == poles[1]) continue;
            if (side == off) {
                for (std::size_t k = 1; k + 1 < poles.size(); ++k) poles[k][2] += lift;
            }
            const bool along_u = side % 2 == 0;
            const Id curve = curve_of(poles, weights, along_u ? p.mults_u : p.mults_v,
                                      along_u ? p.knots_u : p.knots_v);
            const Id edge = step_.edge(vertex(poles.front()), vertex(poles.back()), curve);
            // The loop runs round the parameter square counter-clockwise.
            edges.push_back(step_.oriented(edge, side < 2));
        }
        return step_.face({step_.bound(step_.loop(edges), true, bound_orientation)}, surface,
                          sense);
    }

private:
    Id vertex(const P3& p) {
        auto it = vertices_.find(p);
        if (it == vertices_.end()) it = vertices_.emplace(p, step_.vertex(p)).first;
        return it->second;
    }

    std::string points(const std::vector<P3>& poles) {
        return list_of(poles, [&](const P3& q) { return "#" + std::to_string(step_.point(q)); });
    }

    Id curve_of(const std::vector<P3>& poles, const std::vector<double>& weights,
                const std::vector<int>& mults, const std::vector<double>& knots) {
        const std::string control = points(poles);
        if (weights.empty()) {
            return step_.add(fmt::format(
                "B_SPLINE_CURVE_WITH_KNOTS('',3,{},.UNSPECIFIED.,.F.,.F.,{},{},.UNSPECIFIED.)",
                control, integers(mults), reals(knots)));
        }
        return step_.add(fmt::format(
            "(BOUNDED_CURVE()B_SPLINE_CURVE(3,{},.UNSPECIFIED.,.F.,.F.)B_SPLINE_CURVE_WITH_KNOTS("
            "{},{},.UNSPECIFIED.)CURVE()GEOMETRIC_REPRESENTATION_ITEM()RATIONAL_B_SPLINE_CURVE({})"
            "REPRESENTATION_ITEM(''))",
            control, integers(mults), reals(knots), reals(weights)));
    }

    Id surface_of(const Patch& p) {
        const std::string control =
            list_of(p.poles, [&](const std::vector<P3>& row) { return points(row); });
        const std::string knots =
            fmt::format("{},{},{},{}", integers(p.mults_u), integers(p.mults_v), reals(p.knots_u),
                        reals(p.knots_v));
        if (p.weights.empty()) {
            return step_.add(
                fmt::format("B_SPLINE_SURFACE_WITH_KNOTS('',3,3,{},.UNSPECIFIED.,.F.,.F.,.F.,{},"
                            ".UNSPECIFIED.)",
                            control, knots));
        }
        return step_.add(fmt::format(
            "(BOUNDED_SURFACE()B_SPLINE_SURFACE(3,3,{},.UNSPECIFIED.,.F.,.F.,.F.)"
            "B_SPLINE_SURFACE_WITH_KNOTS({},.UNSPECIFIED.)GEOMETRIC_REPRESENTATION_ITEM()"
            "RATIONAL_B_SPLINE_SURFACE({})REPRESENTATION_ITEM('')SURFACE())",
            control, knots,
            list_of(p.weights, [](const std::vector<double>& row) { return reals(row); })));
    }

    StepBuilder& step_;
    std::map<P3, Id> vertices_;
};

Id circle(StepBuilder& step, const P3& centre, const P3& axis, double radius) {
    return step.add(
        fmt::format("CIRCLE('',#{},{})", step.axis(centre, axis, {1, 0, 0}), step_real(radius)));
}

// A whole torus (major radius 20, tube 5) as one face bounded only by its two seams, the wire
// starting along the tube: it runs round the parameter square clockwise for the face's sense.
std::string whole_torus() {
    StepBuilder step;
    const Id torus = step.add(fmt::format("TOROIDAL_SURFACE('',#{},20.,5.)", step.axis({0, 0, 0})));
    const Id v = step.vertex({25, 0, 0});
    const Id around = step.edge(v, v, circle(step, {0, 0, 0}, {0, 0, 1}, 25));
    const Id tube = step.edge(v, v, circle(step, {20, 0, 0}, {0, -1, 0}, 5));
    const Id loop = step.loop({step.oriented(tube, true), step.oriented(around, true),
                               step.oriented(tube, false), step.oriented(around, false)});
    step.solid_representation(step.shell({step.face({step.bound(loop)}, torus)}), step.context());
    return step.text();
}

// A round pin of radius 5 and height 2: its wall is bounded by two circles, each one closed
// edge with no seam, both bounds given the same way round.
std::string pin_with_single_edge_circles() {
    StepBuilder step;
    const Id wall = step.cylinder({0, 0, 0}, {0, 0, 1}, {1, 0, 0}, 5);
    const Id vb = step.vertex({5, 0, 0}), vt = step.vertex({5, 0, 2});
    const Id low = step.edge(vb, vb, circle(step, {0, 0, 0}, {0, 0, 1}, 5));
    const Id high = step.edge(vt, vt, circle(step, {0, 0, 2}, {0, 0, 1}, 5));
    const Id band = step.face({step.bound(step.loop({step.oriented(high, true)}), false),
                               step.bound(step.loop({step.oriented(low, true)}), false)},
                              wall);
    const Id bottom = step.face({step.bound(step.loop({step.oriented(low, true)}))},
                                step.plane({0, 0, 0}, {0, 0, 1}, {1, 0, 0}), false);
    const Id top = step.face({step.bound(step.loop({step.oriented(high, true)}))},
                             step.plane({0, 0, 2}, {0, 0, 1}, {1, 0, 0}));
    step.solid_representation(step.shell({band, bottom, top}), step.context());
    return step.text();
}

// A bicubic dome over 40 x 30 with an inner knot in u (5 x 4 poles, knots (4,1,4) and (4,4)),
// its middle poles `height` above its flat rim.
Patch bicubic_dome(double height = 8.0) {
    Patch p;
    for (int i = 0; i < 5; ++i) {
        p.poles.emplace_back();
        for (int j = 0; j < 4; ++j)
            p.poles.back().push_back(
                {10.0 * i, 10.0 * j, height * std::sin(PI * i / 4) * std::sin(PI * j / 3)});
    }
    p.mults_u = {4, 1, 4};
    p.knots_u = {0.0, 0.5, 1.0};
    p.mults_v = {4, 4};
    p.knots_v = {0.0, 1.0};
    return p;
}

// The dome leaving its u = 0 edge at zero speed: its second row of poles on its first.
Patch dome_leaving_an_edge_at_rest() {
    Patch p = bicubic_dome();
    p.poles[1] = p.poles[0];
    return p;
}

// Half a sphere of radius 10 as one rational bicubic span: u a half turn about z, v a half
// circle from pole to pole, both with the weights 1, 1/3, 1/3, 1.
Patch half_sphere() {
    const double turn[4][2] = {{1, 0}, {1, 2}, {-1, 2}, {-1, 0}};
    const double meridian[4][2] = {{0, -1}, {2, -1}, {2, 1}, {0, 1}};
    const double weight[4] = {1.0, 1.0 / 3, 1.0 / 3, 1.0};
    Patch p;
    for (int i = 0; i < 4; ++i) {
        p.poles.emplace_back();
        p.weights.emplace_back();
        for (int j = 0; j < 4; ++j) {
            const double rho = 10.0 * meridian[j][0];
            p.poles.back().push_back({rho * turn[i][0], rho * turn[i][1], 10.0 * meridian[j][1]});
            p.weights.back().push_back(weight[i] * weight[j]);
        }
    }
    p.mults_u = p.mults_v = {4, 4};
    p.knots_u = p.knots_v = {0.0, 1.0};
    return p;
}

// A quarter of a sphere of radius 10: u a half turn about z (weights 1, 1/3, 1/3, 1), v a
// quarter circle from the equator to the pole.
Patch quarter_sphere() {
    const double c = std::sqrt(0.5), w = (1.0 + 2.0 * c) / 3.0;
    const double quarter[4][2] = {{1, 0}, {1, 2 * c / (3 * w)}, {2 * c / (3 * w), 1}, {0, 1}};
    const double turn[4][2] = {{1, 0}, {1, 2}, {-1, 2}, {-1, 0}};
    const double weight_u[4] = {1.0, 1.0 / 3, 1.0 / 3, 1.0}, weight_v[4] = {1.0, w, w, 1.0};
    Patch p;
    for (int i = 0; i < 4; ++i) {
        p.poles.emplace_back();
        p.weights.emplace_back();
        for (int j = 0; j < 4; ++j) {
            const double rho = 10.0 * quarter[j][0];
            p.poles.back().push_back({rho * turn[i][0], rho * turn[i][1], 10.0 * quarter[j][1]});
            p.weights.back().push_back(weight_u[i] * weight_v[j]);
        }
    }
    p.mults_u = p.mults_v = {4, 4};
    p.knots_u = p.knots_v = {0.0, 1.0};
    return p;
}

// One face of the patch in an open shell.
std::string patch_file(const Patch& p, bool sense, bool bound_orientation, int off = -1,
                       double lift = 0.0) {
    StepBuilder step;
    PatchWriter writer(step);
    step.shell({writer.face(p, sense, bound_orientation, off, lift)}, false);
    return step.text();
}

// Area of a patch over its whole parameter square, by the midpoint rule on |du x dv|.
double patch_area(const Patch& p) {
    const kernel::Surface s = p.surface();
    constexpr int N = 400;
    double sum = 0.0;
    for (int i = 0; i < N; ++i) {
        for (int j = 0; j < N; ++j) {
            const auto d = s.derivatives((i + 0.5) / N, (j + 0.5) / N);
            sum += model::length(model::cross(d.du, d.dv));
        }
    }
    return sum / (N * N);
}

// A cylinder of radius 10 and height 4 as one rational quadratic B-spline surface: a turn of
// `turn` radians about z in four arcs over a parameter range of [pi, 3 pi], and a straight line
// along z over [0, 1]. `turn_along_u` puts the turn in u; the other direction runs along z.
// With a full turn the last row of poles round the turn lies on the first.
struct SeamBand {
    bool turn_along_u = false;
    bool flagged_closed = false;
    double turn = 2 * PI;
    bool end_half = true;  // the face covers the second half of the turn, else the first

    static constexpr double RADIUS = 10.0;
    static constexpr double HEIGHT = 4.0;
    static constexpr int POLES = 9;

    // Pole k round the turn (k = 0..8) at height z, and its weight. A full turn ends on the
    // very point it starts from, as files write it.
    P3 pole(int k, double z) const {
        if (k == POLES - 1 && turn == 2 * PI) k = 0;
        const double piece = turn / 4;
        const double angle = piece * 0.5 * k;
        const double reach = k % 2 == 1 ? RADIUS / std::cos(piece / 2) : RADIUS;
        return {reach * std::cos(angle), reach * std::sin(angle), z};
    }
    double weight(int k) const { return k % 2 == 1 ? std::cos(turn / 8) : 1.0; }
    // The parameter round the turn at pole k of an even k (an arc's end).
    static double turn_parameter(int k) { return PI + PI / 4 * k; }

    double face_area() const { return RADIUS * HEIGHT * turn / 2; }
};

// The band's surface, the face on half of it, in an open shell. The edge along z at the far
// end of the face's half (pole 8) or at its near end (pole 0) lies on the surface's first and
// last rows at once when the turn is full; its pcurve puts it where the face is.
std::string seam_band_file(const SeamBand& band) {
    StepBuilder step;
    std::map<P3, Id> vertices;
    const auto vertex = [&](const P3& p) {
        auto it = vertices.find(p);
        if (it == vertices.end()) it = vertices.emplace(p, step.vertex(p)).first;
        return it->second;
    };
    const auto points_of = [&](const std::vector<P3>& poles) {
        return list_of(poles, [&](const P3& q) { return "#" + std::to_string(step.point(q)); });
    };
    const auto flag = [](bool b) { return b ? ".T." : ".F."; };
    const std::vector<int> turn_mults{3, 2, 2, 2, 3};
    std::vector<double> turn_knots;
    for (int k = 0; k <= 8; k += 2) turn_knots.push_back(SeamBand::turn_parameter(k));
    const std::vector<int> line_mults{2, 2};
    const std::vector<double> line_knots{0.0, 1.0};

    std::vector<std::vector<P3>> rows;
    std::vector<std::vector<double>> weights;
    if (band.turn_along_u) {
        for (int k = 0; k < SeamBand::POLES; ++k) {
            rows.push_back({band.pole(k, 0.0), band.pole(k, SeamBand::HEIGHT)});
            weights.push_back({band.weight(k), band.weight(k)});
        }
    } else {
        for (double z : {0.0, SeamBand::HEIGHT}) {
            rows.emplace_back();
            weights.emplace_back();
            for (int k = 0; k < SeamBand::POLES; ++k) {
                rows.back().push_back(band.pole(k, z));
                weights.back().push_back(band.weight(k));
            }
        }
    }
    const bool u = band.turn_along_u;
    const Id surface = step.add(fmt::format(
        "(BOUNDED_SURFACE()B_SPLINE_SURFACE({},{},{},.UNSPECIFIED.,{},{},.F.)"
        "B_SPLINE_SURFACE_WITH_KNOTS({},{},{},{},.UNSPECIFIED.)GEOMETRIC_REPRESENTATION_ITEM()"
        "RATIONAL_B_SPLINE_SURFACE({})REPRESENTATION_ITEM('')SURFACE())",
        u ? 2 : 1, u ? 1 : 2,
        list_of(rows, [&](const std::vector<P3>& row) { return points_of(row); }),
        flag(u && band.flagged_closed), flag(!u && band.flagged_closed),
        integers(u ? turn_mults : line_mults), integers(u ? line_mults : turn_mults),
        reals(u ? turn_knots : line_knots), reals(u ? line_knots : turn_knots),
        list_of(weights, [](const std::vector<double>& row) { return reals(row); })));

    const int first = band.end_half ? 4 : 0;
    const auto uv_of = [&](double along_turn, double along_z) {
        return u ? std::array{along_turn, along_z} : std::array{along_z, along_turn};
    };
    // A straight edge along z at pole k, with its pcurve at the parameter `at` round the turn.
    const auto straight = [&](int k, double at) {
        const P3 low = band.pole(k, 0.0), high = band.pole(k, SeamBand::HEIGHT);
        const auto start = uv_of(at, 0.0), direction = uv_of(0.0, 1.0);
        const Id line_2d = step.add(
            fmt::format("LINE('',#{},#{})", step.point_2d(start[0], start[1]),
                        step.add(fmt::format(
                            "VECTOR('',#{},1.)",
                            step.add(fmt::format("DIRECTION('',({},{}))", step_real(direction[0]),
                                                 step_real(direction[1])))))));
        const Id rep = step.add(
            fmt::format("DEFINITIONAL_REPRESENTATION('',(#{}),#{})", line_2d, step.context()));
        const Id pcurve = step.add(fmt::format("PCURVE('',#{},#{})", surface, rep));
        const Id curve = step.add(
            fmt::format("SURFACE_CURVE('',#{},(#{}),.PCURVE_S1.)", step.line(low, high), pcurve));
        return step.edge(vertex(low), vertex(high), curve);
    };
    // The half turn at height z, from pole `first` to pole `first` + 4.
    const auto arc = [&](double z) {
        std::vector<P3> poles;
        std::vector<double> weights_of_poles;
        for (int k = first; k <= first + 4; ++k) {
            poles.push_back(band.pole(k, z));
            weights_of_poles.push_back(band.weight(k));
        }
        const Id curve = step.add(fmt::format(
            "(BOUNDED_CURVE()B_SPLINE_CURVE(2,{},.UNSPECIFIED.,.F.,.F.)B_SPLINE_CURVE_WITH_KNOTS("
            "(3,2,3),{},.UNSPECIFIED.)CURVE()GEOMETRIC_REPRESENTATION_ITEM()"
            "RATIONAL_B_SPLINE_CURVE({})REPRESENTATION_ITEM(''))",
            points_of(poles),
            reals({SeamBand::turn_parameter(first), SeamBand::turn_parameter(first + 2),
                   SeamBand::turn_parameter(first + 4)}),
            reals(weights_of_poles)));
        return curve;
    };
    const Id near_side = straight(first, SeamBand::turn_parameter(first));
    const Id far_side = straight(first + 4, SeamBand::turn_parameter(first + 4));
    const Id bottom =
        step.edge(vertex(band.pole(first, 0.0)), vertex(band.pole(first + 4, 0.0)), arc(0.0));
    const Id top = step.edge(vertex(band.pole(first, SeamBand::HEIGHT)),
                             vertex(band.pole(first + 4, SeamBand::HEIGHT)), arc(SeamBand::HEIGHT));
    // Counter-clockwise round the face's patch of the parameter plane, so that the face's
    // normal is the surface's, and starting on the edge at the turn's end (the seam, with a
    // full turn): a walk round the face begins there.
    std::vector<Id> loop =
        u ? std::vector<Id>{step.oriented(bottom, true), step.oriented(far_side, true),
                            step.oriented(top, false), step.oriented(near_side, false)}
          : std::vector<Id>{step.oriented(near_side, true), step.oriented(top, true),
                            step.oriented(far_side, false), step.oriented(bottom, false)};
    const std::size_t seam_use = ((u ? 1 : 2) + (band.end_half ? 0 : 2)) % 4;
    std::rotate(loop.begin(), loop.begin() + seam_use, loop.end());
    step.shell({step.face({step.bound(step.loop(loop))}, surface)}, false);
    return step.text();
}

enum class Measure { Volume, Area };

struct FaceCase {
    std::string name;
    std::function<std::string()> text;
    Measure measure;
    std::function<double()> expected;
    double share;    // the measure may differ by this share of it
    bool fast_path;  // every face on the fast path
};

void PrintTo(const FaceCase& c, std::ostream* os) {
    *os << c.name;
}

double measure_of(const model::Model& m, Measure measure) {
    double sum = 0.0;
    for (const auto& g : m.groups) {
        const auto& p = g.mesh.positions;
        model::for_each_triangle(g.mesh, [&](auto a, auto b, auto c) {
            const model::Vec3 &x = p[a.position], &y = p[b.position], &z = p[c.position];
            sum += measure == Measure::Volume ? model::dot(x, model::cross(y, z)) / 6.0
                                              : 0.5 * model::length(model::cross(y - x, z - x));
        });
    }
    return sum;
}

class CurvedFaces : public testing::TestWithParam<FaceCase> {};

TEST_P(CurvedFaces, EveryFaceIsMeshedAndAsLargeAsItsClosedForm) {
    const FaceCase& c = GetParam();
    test::TempDir folder;
    const auto path = folder / "part.step";
    std::ofstream(path, std::ios::binary) << c.text();
    const model::LoadResult loaded = load_step_builtin(path, {});
    ASSERT_TRUE(loaded) << loaded.error();
    const model::LoadStats& stats = loaded.value().stats;
    EXPECT_EQ(stats.unmeshed_faces, 0u);
    EXPECT_EQ(stats.fast_path_faces + stats.retrimmed_faces, stats.faces);
    if (c.fast_path) {
        EXPECT_EQ(stats.fast_path_faces, stats.faces);
    }
    const double expected = c.expected();
    EXPECT_NEAR(measure_of(loaded.value(), c.measure), expected, c.share * expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CurvedFaces,
    testing::Values(FaceCase{"whole_torus_bounded_by_its_seams", whole_torus, Measure::Volume,
                             [] { return 2 * PI * PI * 20 * 25; }, 0.005, true},
                    FaceCase{"pin_wall_between_single_edge_circles", pin_with_single_edge_circles,
                             Measure::Volume, [] { return PI * 25 * 2; }, 0.005, true},
                    // The edge at u = 1 strays up to 0.075 off the surface, more than twice the
                    // shell's tolerance: the fast path leaves the face, the retrim meshes it whole.
                    FaceCase{"bicubic_with_an_inner_knot_and_a_loose_edge",
                             [] { return patch_file(bicubic_dome(1.5), true, true, 1, 0.1); },
                             Measure::Area, [] { return patch_area(bicubic_dome(1.5)); }, 0.005,
                             false},
                    FaceCase{"bicubic_with_an_inner_knot_leaving_an_edge_at_rest",
                             [] { return patch_file(dome_leaving_an_edge_at_rest(), true, false); },
                             Measure::Area,
                             [] { return patch_area(dome_leaving_an_edge_at_rest()); }, 0.005,
                             true},
                    FaceCase{"rational_half_sphere_on_a_reversed_face",
                             [] { return patch_file(half_sphere(), false, false); }, Measure::Area,
                             [] { return 2 * PI * 100; }, 0.005, true},
                    FaceCase{"rational_quarter_sphere_on_a_reversed_face",
                             [] { return patch_file(quarter_sphere(), false, false); },
                             Measure::Area, [] { return PI * 100; }, 0.005, true}),
    [](const testing::TestParamInfo<FaceCase>& info) { return info.param.name; });

struct SeamCase {
    std::string name;
    SeamBand band;
};

void PrintTo(const SeamCase& c, std::ostream* os) {
    *os << c.name;
}

class SeamBands : public testing::TestWithParam<SeamCase> {};

// Whatever the file's closed flag says, a band whose ends meet has a seam, found at whichever
// end of the range the face lies next to: the face on half of it is meshed whole, on the fast
// path. A band whose ends stay apart has none, and its face meshes as well.
TEST_P(SeamBands, HalfTheBandIsMeshedWhole) {
    const SeamBand& band = GetParam().band;
    test::TempDir folder;
    const auto path = folder / "band.step";
    std::ofstream(path, std::ios::binary) << seam_band_file(band);
    const model::LoadResult loaded = load_step_builtin(path, {});
    ASSERT_TRUE(loaded) << loaded.error();
    const model::LoadStats& stats = loaded.value().stats;
    EXPECT_EQ(stats.faces, 1u);
    EXPECT_EQ(stats.unmeshed_faces, 0u);
    EXPECT_EQ(stats.fast_path_faces, 1u);
    EXPECT_NEAR(measure_of(loaded.value(), Measure::Area), band.face_area(),
                0.005 * band.face_area());
}

SeamBand band(bool turn_along_u, bool flagged_closed, double turn, bool end_half) {
    SeamBand b;
    b.turn_along_u = turn_along_u;
    b.flagged_closed = flagged_closed;
    b.turn = turn;
    b.end_half = end_half;
    return b;
}

constexpr double OPEN_TURN = 2 * PI * 17 / 18;

INSTANTIATE_TEST_SUITE_P(
    Rows, SeamBands,
    testing::Values(SeamCase{"v_unflagged_seam_at_the_end", band(false, false, 2 * PI, true)},
                    SeamCase{"v_unflagged_seam_at_the_start", band(false, false, 2 * PI, false)},
                    SeamCase{"u_unflagged_seam_at_the_end", band(true, false, 2 * PI, true)},
                    SeamCase{"u_unflagged_seam_at_the_start", band(true, false, 2 * PI, false)},
                    SeamCase{"v_flagged_seam_at_the_end", band(false, true, 2 * PI, true)},
                    SeamCase{"u_flagged_seam_at_the_end", band(true, true, 2 * PI, true)},
                    SeamCase{"v_unflagged_ends_apart", band(false, false, OPEN_TURN, true)},
                    SeamCase{"u_unflagged_ends_apart", band(true, false, OPEN_TURN, true)}),
    [](const testing::TestParamInfo<SeamCase>& info) { return info.param.name; });

}  // namespace
}  // namespace quorlin::loader
