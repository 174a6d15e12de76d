#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "kernel/convert.hpp"
#include "kernel/shell.hpp"
#include "loader/step_builtin.hpp"
#include "model/geometry.hpp"
#include "model_invariants.hpp"
#include "platform/log.hpp"
#include "step/parse.hpp"
#include "step/placements.hpp"
#include "step/styles.hpp"
#include "step/units.hpp"

namespace {

using namespace quorlin;

// Coarser than a load's, so that one input stays quick; the code paths are the same.
constexpr double RELATIVE_TOLERANCE = 1e-2;
constexpr double GRID_FLOOR = 0.05;
constexpr std::size_t MAX_INPUT_BYTES = 1 << 16;

void check(bool condition) {
    if (!condition) __builtin_trap();
}

// Every index a converted shell holds lies inside its lists.
void check_shell(const kernel::ConvertedShell& shell) {
    for (const kernel::ShellEdge& edge : shell.edges)
        check(edge.start < shell.vertices.size() && edge.end < shell.vertices.size());
    for (const kernel::ShellFace& face : shell.faces) {
        for (const kernel::Wire& wire : face.wires) {
            if (wire.vertex) check(*wire.vertex < shell.vertices.size());
            for (const kernel::EdgeUse& use : wire.uses) check(use.edge < shell.edges.size());
        }
    }
}

// Every corner of a face mesh lies inside the mesh's lists.
void check_mesh(const model::Mesh& mesh) {
    model::for_each_face(mesh, [&](std::span<const model::MeshCorner> corners) {
        for (const model::MeshCorner& c : corners) {
            check(c.position < mesh.positions.size());
            if (c.uv) check(*c.uv < mesh.uvs.size());
            if (c.normal) check(*c.normal < mesh.normals.size());
        }
    });
}

// The walk gives as many places as are counted (the first 64 of them looked at), each a finite
// transform.
void check_places(const step::PlacementLinks& links, step::EntityId representation) {
    constexpr std::uint64_t LOOKED_AT = 64;
    const std::uint64_t count = links.place_count(representation);
    step::PlaceWalk walk(links, representation);
    std::uint64_t walked = 0;
    while (walked < LOOKED_AT) {
        const auto place = walk.next();
        if (!place) break;
        for (int k = 0; k < 16; ++k) check(std::isfinite((*place)[k / 4][k % 4]));
        ++walked;
    }
    check(walked == std::min(count, LOOKED_AT));
}

// The whole load, from a file in memory: shells read once per face, the budget of placed
// triangles, the placing and merging. A budget of a few megabytes keeps a run quick.
void check_load(std::string_view bytes) {
    const int file = memfd_create("engine_fuzz.step", 0);
    if (file < 0) return;
    if (write(file, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size())) {
        model::LoadOptions options;
        options.relative_tolerance = RELATIVE_TOLERANCE;
        options.grid_floor = GRID_FLOOR;
        options.worker_memory = std::uint64_t{4} << 20;
        const auto loaded =
            loader::load_step_builtin("/proc/self/fd/" + std::to_string(file), options);
        if (loaded) fuzz::check_model(*loaded);
    }
    close(file);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    log::init_for_test(
        "off", false, [](std::string_view, void*) {}, nullptr);
    return 0;
}

// A STEP text through the built-in engine's own steps: entity table, placements, shell
// conversion (also with faces held from earlier shells), edge polylines, the fast face mesher
// and the retrim of the faces it leaves bare; then the same text loaded whole.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > MAX_INPUT_BYTES) return 0;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto exchange = step::parse(step::StepText::borrow(bytes), step::ParseOptions{1, 0});
    if (!exchange || exchange->sections().empty()) return 0;
    const step::InstanceIndex instances(*exchange);
    const step::StepStyles styles = step::collect_step_styles(*exchange, instances);
    const step::PlacementLinks links = step::collect_placement_links(*exchange, instances);
    const step::EntityTable table = step::build_entity_table(exchange->sections().front(), 1);
    for (const step::Shell& shell : table.shells) {
        const step::EntityId owner = step::owning_representation(styles, shell.id);
        check_places(links, owner);
        const kernel::ConversionUnits units{
            step::representation_units(instances, owner).plane_angle_rad};
        check_shell(kernel::convert_shell(table, shell, units,
                                          [](step::EntityId face) { return face % 2 == 0; }));
        const kernel::ConvertedShell converted = kernel::convert_shell(table, shell, units);
        check_shell(converted);
        (void)loader::resolve_entity_ids(table.ids_of(shell.faces), table);
        const double shell_size =
            converted.vertices.empty()
                ? 1.0
                : std::max(model::box_of(converted.vertices).largest_side(), 1e-6);
        const double tolerance = shell_size * RELATIVE_TOLERANCE;
        const kernel::MeshedShell meshed =
            kernel::mesh_shell(converted, {tolerance, RELATIVE_TOLERANCE});
        check(meshed.faces.size() == converted.faces.size());
        check(meshed.edges.size() == converted.edges.size());
        for (std::size_t face = 0; face < meshed.faces.size(); ++face) {
            if (meshed.faces[face]) {
                check_mesh(*meshed.faces[face]);
                continue;
            }
            const auto job = loader::mesh_face_job(face, converted, meshed, tolerance, GRID_FLOOR);
            check(job.face == face);
            if (job.mesh) check_mesh(*job.mesh);
        }
    }
    check_load(bytes);
    return 0;
}
