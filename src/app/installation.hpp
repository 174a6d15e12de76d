#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "app/pick.hpp"
#include "app/tree.hpp"
#include "model/model.hpp"
#include "model/options.hpp"
#include "scene/vertices.hpp"

// A loaded model turned into what the viewer keeps, on the loader thread: the GPU's arrays per
// solid, the pick records, the tree's totals. The main thread is left with the upload.
namespace quorlin::app {

// One face instance to upload: a group's mesh as one solid draws it.
struct PreparedFaces {
    scene::FaceArrays arrays;
    model::Colour colour{};
    bool two_sided = false;  // the solid is open: both sides are seen
};

// One solid's scene objects before upload, in the order of its groups.
struct PreparedSolid {
    std::optional<std::uint64_t> node;
    std::vector<PreparedFaces> faces;
    scene::EdgeArrays edges;  // no point: the solid has no feature edge
};

// What the loader thread sends: the model's record and tree (its groups, edges and solids
// already dropped) and everything prepared from its geometry.
struct PreparedModel {
    model::Model model;
    std::vector<PreparedSolid> solids;
    std::shared_ptr<const std::vector<PickRecord>> pick_records;  // one per solid
    TreeStats tree;
    std::uint64_t file_bytes = 0;           // 0 when the file's size cannot be read
    std::vector<char32_t> name_characters;  // of the model's and its nodes' names, for the fonts
    model::LoadOptions options;             // the load's, for the file card
};

// Relies on the model's invariants; group indices that name no group are skipped all the same.
// Solids are prepared in parallel.
PreparedModel prepare_model(model::Model model);

}  // namespace quorlin::app
