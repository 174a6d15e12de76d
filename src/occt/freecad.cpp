/*
 * Loads a FreeCAD document. The file is read whole and opened, fcstd_document_shapes turns its
 * drawn objects into solids and tree nodes, and mesh_shapes builds the model from them. A node's
 * index ties the steps together: solids and colours are both recorded under it, and the colours
 * are painted on once the model is complete.
 */
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "formats/freecad.hpp"
#include "occt/engine.hpp"
#include "occt/layer.hpp"
#include "occt/readers.hpp"
#include "platform/files.hpp"
#include "platform/log.hpp"

namespace quorlin::occt {

// An object whose entry is missing or does not read is passed over with an info line.
FcstdShapes fcstd_document_shapes(const formats::FcstdDocument& document) {
    FcstdShapes shapes;
    // The document itself is node 0, the parent of every object added below.
    shapes.assembly.nodes.push_back({std::nullopt, document.root_name});
    // Objects may name the same entry, which is then parsed once. A failed read is kept as well,
    // so it is not tried again but is logged for each object.
    std::unordered_map<std::string, Result<std::vector<OcctSolid>>> entries;
    for (const formats::FcstdDrawnObject& object : document.drawn) {
        auto entry = entries.find(object.shape_entry);
        if (entry == entries.end()) {
            const auto brep = formats::drawn_shape_bytes(document, object);
            if (!brep) continue;
            entry = entries.emplace(object.shape_entry, read_brep_shapes(std::string_view(*brep)))
                        .first;
        }
        const Result<std::vector<OcctSolid>>& solids = entry->second;
        if (!solids) {
            log::info(formats::FCSTD_LOG, "{}: {} could not be read: {}", object.name,
                      object.shape_entry, solids.error());
            continue;
        }
        if (solids->empty()) {
            ++shapes.shapes_without_solid;
            continue;
        }
        // The index the next push will give this object's node.
        const std::uint64_t node = shapes.assembly.nodes.size();
        shapes.assembly.nodes.push_back({0, object.node_name});
        if (object.colour) shapes.node_colours.emplace(node, *object.colour);
        for (const OcctSolid& solid : solids.value()) {
            // Copied, not moved, because a later object may use the same entry.
            shapes.solids.push_back(solid);
            shapes.assembly.solid_nodes.push_back(node);
        }
    }
    return shapes;
}

model::LoadResult load_fcstd_occt(const std::filesystem::path& path,
                                  const model::LoadOptions& options, Leftovers* leftovers) {
    const auto started = Clock::now();
    auto bytes = platform::read_whole_file(path);
    if (!bytes) return make_error("cannot read file: " + bytes.error());
    auto document = formats::open_fcstd(std::move(*bytes), path);
    if (!document) return make_error(document.error());

    FcstdShapes shapes = fcstd_document_shapes(*document);
    if (shapes.solids.empty())
        return make_error(formats::no_solid_message(shapes.shapes_without_solid));
    // The root node is not an object, hence one less.
    log::info(formats::FCSTD_LOG, "FCStd: {} solids in {} objects, {} shapes with no solid",
              shapes.solids.size(), shapes.assembly.nodes.size() - 1, shapes.shapes_without_solid);

    auto result = mesh_shapes(model::display_name(path), path, std::move(shapes.solids),
                              std::move(shapes.assembly), "FCStd", options, started, leftovers);
    if (result) formats::paint_node_colours(result.value(), shapes.node_colours);
    return result;
}

}  // namespace quorlin::occt
