#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "model/finish.hpp"
#include "model/model.hpp"
#include "model/options.hpp"
#include "occt/layer.hpp"

namespace quorlin::occt {

using model::Clock;

// Turns the solids of a reader into a complete model: colour groups per solid, feature edges,
// watertight verdicts, the tree, counts and stage timings. `format` is a static label ("STEP",
// "IGES", "BREP", "FCStd"). The options give the tolerance, the angles, the volume check and
// the trace. `started` is when the caller began reading the file, so that the "parse" stage and
// the total time include the read and OCCT's parse; it defaults to now. The solids (and their
// copies) go to `leftovers` when given, else they are freed before the model is returned.
model::LoadResult mesh_shapes(std::string name, std::filesystem::path path,
                              std::vector<OcctSolid> solids, ReaderAssembly assembly,
                              const char* format, const model::LoadOptions& options,
                              Clock::time_point started = Clock::now(),
                              Leftovers* leftovers = nullptr);

struct NormalSample {
    model::Vec3 position;
    model::Vec3 normal;
};

// The unit normal of the sample nearest to `point` (first on ties); nothing for no samples or
// a zero normal.
std::optional<model::Vec3> nearest_vertex_normal(const std::vector<NormalSample>* samples,
                                                 const model::Vec3& point);

std::vector<model::TreeNode> to_tree_nodes(const std::vector<ReaderNode>& nodes);

}  // namespace quorlin::occt
