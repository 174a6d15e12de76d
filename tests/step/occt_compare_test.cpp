// Styles and placements against the OCCT road on the same files: the colours the faces end up
// with, and where the components' vertices land.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "loader/load.hpp"
#include "model/geometry.hpp"
#include "step/entities.hpp"
#include "step/fixtures.hpp"
#include "step/placements.hpp"
#include "step/styles.hpp"
#include "step/units.hpp"

using namespace quorlin;
using namespace quorlin::step;
using namespace quorlin::model::vector_ops;
using quorlin::test::parse_ok;
using quorlin::test::STEP_CORPUS;

namespace {

// The model as the OCCT road builds it, without touching the mesh cache.
model::Model load_with_occt(const std::filesystem::path& path) {
    model::LoadOptions options;
    options.use_cache = false;
    auto model = loader::load(path, options);
    if (!model) ADD_FAILURE() << path << ": " << model.error();
    return model ? std::move(*model) : model::Model();
}

// Every face entity of a shell, an ORIENTED_FACE standing for its face.
std::vector<EntityId> shell_faces(const EntityTable& table, const Shell& shell) {
    std::vector<EntityId> faces;
    for (EntityId face : table.ids_of(shell.faces)) {
        if (const auto* oriented = table.get<OrientedFace>(face)) face = oriented->face_element;
        faces.push_back(face);
    }
    return faces;
}

// The points of the vertices bounding the shell's faces.
std::vector<model::Vec3> shell_vertices(const EntityTable& table, const Shell& shell) {
    std::vector<model::Vec3> points;
    const auto add_vertex = [&](EntityId vertex) {
        if (const auto* v = table.get<VertexPoint>(vertex)) {
            if (const auto* p = table.get<CartesianPoint>(v->vertex_geometry)) {
                points.push_back(p->coordinates);
            }
        }
    };
    for (EntityId face_id : shell_faces(table, shell)) {
        const auto* face = table.get<Face>(face_id);
        if (face == nullptr) continue;
        for (EntityId bound_id : table.ids_of(face->bounds)) {
            const auto* bound = table.get<FaceBound>(bound_id);
            if (bound == nullptr) continue;
            if (const auto* loop = table.get<VertexLoop>(bound->bound))
                add_vertex(loop->loop_vertex);
            const auto* loop = table.get<EdgeLoop>(bound->bound);
            if (loop == nullptr) continue;
            for (EntityId oriented_id : table.ids_of(loop->edge_list)) {
                const auto* oriented = table.get<OrientedEdge>(oriented_id);
                const auto* edge =
                    oriented ? table.get<EdgeCurve>(oriented->edge_element) : nullptr;
                if (edge == nullptr) continue;
                add_vertex(edge->edge_start);
                add_vertex(edge->edge_end);
            }
        }
    }
    return points;
}

// OCCT takes STEP colours for sRGB and holds them linear; the file's own numbers are what the
// built-in engine uses, so ours go through the same decoding before the two are compared.
std::uint32_t occt_key(const model::Colour& colour) {
    model::Colour linear{};
    for (int k = 0; k < 3; ++k) {
        const double c = colour[k];
        linear[k] = c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    }
    return model::colour_key(linear);
}

// Keys equal up to one step of rounding per channel.
bool close_keys(std::uint32_t a, std::uint32_t b) {
    for (int shift = 0; shift < 24; shift += 8) {
        const int ca = static_cast<int>(a >> shift & 0xFF);
        const int cb = static_cast<int>(b >> shift & 0xFF);
        if (std::abs(ca - cb) > 1) return false;
    }
    return true;
}

// Every key of each set has a close key in the other.
bool same_colours(const std::set<std::uint32_t>& a, const std::set<std::uint32_t>& b) {
    const auto covered = [](const std::set<std::uint32_t>& from,
                            const std::set<std::uint32_t>& in) {
        for (std::uint32_t key : from) {
            bool found = false;
            for (std::uint32_t other : in) found = found || close_keys(key, other);
            if (!found) return false;
        }
        return true;
    };
    return covered(a, b) && covered(b, a);
}

model::Vec3 transform_point(const Matrix& m, const model::Vec3& p) {
    const glm::dvec4 q = m * glm::dvec4(p[0], p[1], p[2], 1.0);
    return {q.x / q.w, q.y / q.w, q.z / q.w};
}

// Mesh positions hashed on a grid of the tolerance, to ask whether a point has one near it.
class PointGrid {
public:
    PointGrid(const model::Model& model, double tolerance) : cell_(tolerance) {
        for (const auto& group : model.groups) {
            for (const auto& p : group.mesh.positions) cells_[key(p, 0, 0, 0)].push_back(p);
        }
    }
    bool near(const model::Vec3& p) const {
        for (int dx = -1; dx <= 1; ++dx) {
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dz = -1; dz <= 1; ++dz) {
                    const auto it = cells_.find(key(p, dx, dy, dz));
                    if (it == cells_.end()) continue;
                    for (const auto& q : it->second) {
                        if (model::distance(p, q) <= cell_) return true;
                    }
                }
            }
        }
        return false;
    }

private:
    std::string key(const model::Vec3& p, int dx, int dy, int dz) const {
        return std::to_string(static_cast<long long>(std::floor(p[0] / cell_)) + dx) + "," +
               std::to_string(static_cast<long long>(std::floor(p[1] / cell_)) + dy) + "," +
               std::to_string(static_cast<long long>(std::floor(p[2] / cell_)) + dz);
    }
    double cell_;
    std::unordered_map<std::string, std::vector<model::Vec3>> cells_;
};

struct Comparison {
    std::set<std::uint32_t> occt_colours;
    std::set<std::uint32_t> our_colours;
    std::size_t vertices = 0;
    std::vector<std::string> misplaced;  // "shell #n: k of m placed vertices"
};

Comparison compare_with_occt(const std::filesystem::path& path) {
    Comparison result;
    const model::Model occt = load_with_occt(path);
    for (const auto& group : occt.groups)
        result.occt_colours.insert(model::colour_key(group.colour));

    auto text = read_step_text(path);
    EXPECT_TRUE(text.ok());
    const Exchange exchange = parse_ok(std::string(text->view()));
    const EntityTable table = build_entity_table(exchange.sections().at(0));
    EXPECT_TRUE(table.refusals.empty());
    const InstanceIndex instances(exchange);
    const StepStyles styles = collect_step_styles(exchange, instances);
    const PlacementLinks placements = collect_placement_links(exchange, instances);

    model::Box box;
    box.grow(occt.bbox_min);
    box.grow(occt.bbox_max);
    const PointGrid grid(occt, 1e-5 * model::distance(box.min, box.max) + 1e-6);
    for (const Shell& shell : table.shells) {
        for (EntityId face : shell_faces(table, shell)) {
            const auto colour = colour_of_entity(styles, face);
            result.our_colours.insert(colour ? occt_key(*colour)
                                             : model::colour_key(model::DEFAULT_COLOUR));
        }
        const std::vector<EntityId> owners = owning_representations(styles, shell.id);
        const double scale = representation_units(instances, owners.front()).length_mm;
        std::vector<EntityId> holders = placed_representations(placements, owners);
        if (holders.empty()) holders.push_back(owners.front());
        std::size_t missing = 0;
        std::size_t placed = 0;
        const auto vertices = shell_vertices(table, shell);
        for (const EntityId representation : holders) {
            PlaceWalk places(placements, representation);
            while (const auto transform = places.next()) {
                for (const auto& p : vertices) {
                    if (!grid.near(transform_point(*transform, p) * scale)) ++missing;
                }
                placed += vertices.size();
            }
        }
        result.vertices += placed;
        if (missing > 0) {
            result.misplaced.push_back("shell #" + std::to_string(shell.id) + ": " +
                                       std::to_string(missing) + " of " + std::to_string(placed) +
                                       " placed vertices");
        }
    }
    return result;
}

}  // namespace

class OcctAgreement : public ::testing::TestWithParam<const char*> {};

TEST_P(OcctAgreement, SameFaceColoursAndPlacedVertices) {
    SKIP_WITHOUT_STEP_CORPUS();
    const Comparison result = compare_with_occt(STEP_CORPUS / GetParam());
    EXPECT_GT(result.vertices, 0u);
    EXPECT_TRUE(same_colours(result.our_colours, result.occt_colours))
        << ::testing::PrintToString(result.our_colours) << " against OCCT's "
        << ::testing::PrintToString(result.occt_colours);
    EXPECT_TRUE(result.misplaced.empty()) << ::testing::PrintToString(result.misplaced);
}

// The five assemblies; one whose exporter ties the solid's representation to the placed one by
// a relationship without transformation (and another that does so for a part at the origin);
// a part styled on its solid.
INSTANTIATE_TEST_SUITE_P(Corpus, OcctAgreement,
                         ::testing::Values("kicadstepup_demo_board.step", "pyocc_as1-oc-214.stp",
                                           "asm4_bearing_20x37x9.stp", "openmower_LSM6DSOTR.stp",
                                           "cadquery_red_cube_blue_cylinder.step",
                                           "pyocc_as1_pe_203.stp", "charybdis_CMini_v1_v11.step",
                                           "thor_BaseBearingFix_Stopper.step"));
