#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "kernel/face_mesher_ring.hpp"

// Where each hole joins the ring that ear clipping cuts (internal to the face mesher).
namespace quorlin::kernel::mesher::earcut {

// The node of the ring that the hole's leftmost point joins (Eberly's construction): the end of
// the first edge met by a ray cast to the left from it, or the node inside the triangle that ray
// cuts off that lies at the smallest angle to the ray and opens towards the hole. Ties go to the
// node met first walking round the ring from `outer`, its first node. Nothing when the ray meets
// no edge. Found by walking round the whole ring: O(n) per hole.
Node* walk_for_bridge(Node* hole, Node* outer);

// The same bridges, found through indexes that grow as the holes join: the ring's edges by the
// band of heights they span (for the ray), its points in a k-d tree (for the triangle) and the
// ring's order as a balanced tree (for the ties). O(log^2 n) per hole where the ring's points
// spread out, as holes and their bridges do.
class BridgeIndex {
public:
    // `nodes` holds every ring linked, ring after ring (`ring_sizes` nodes each, ring 0 the outer
    // one, its first node where walks start), all at finite places, with room reserved for the
    // copies that joins make.
    BridgeIndex(std::vector<Node>& nodes, std::span<const std::size_t> ring_sizes);
    ~BridgeIndex();
    BridgeIndex(const BridgeIndex&) = delete;
    BridgeIndex& operator=(const BridgeIndex&) = delete;

    // The bridge for the next hole to join, given by its leftmost node: as walk_for_bridge.
    Node* find(Node* hole) const;

    // Records that split(bridge, hole) joined the hole, making the copy `hole_copy` of the hole's
    // node and, just before it, the bridge's copy.
    void joined(Node* bridge, Node* hole, Node* hole_copy);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace quorlin::kernel::mesher::earcut
