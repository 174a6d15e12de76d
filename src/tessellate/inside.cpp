/*
 * Tells inside from outside by walking over the mesh from its outer edges and keeping, for each
 * face, the fewest constraint edges crossed on the way there.
 */
#include "tessellate/inside.hpp"

#include <cstdint>
#include <deque>
#include <limits>
#include <utility>

namespace quorlin::tessellate {

std::vector<bool> inside_faces(const FaceTable& table) {
    constexpr std::uint32_t UNSEEN = std::numeric_limits<std::uint32_t>::max();
    std::vector<std::uint32_t> crossings(table.faces.size(), UNSEEN);
    // (face, its count when queued): an entry whose face has since dropped is stale.
    std::deque<std::pair<std::uint32_t, std::uint32_t>> queue;
    for (const HullEdge& edge : table.hull) {
        const std::uint32_t count = edge.constrained ? 1 : 0;
        // A face may have several hull edges; the cheapest way in counts.
        if (crossings[edge.face] == UNSEEN || count < crossings[edge.face]) {
            crossings[edge.face] = count;
            queue.emplace_back(edge.face, count);
        }
    }
    while (!queue.empty()) {
        const auto [face, queued] = queue.front();
        queue.pop_front();
        if (crossings[face] < queued) continue;
        const TriangleFace& f = table.faces[face];
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t next = f.neighbours[k];
            if (next == NO_FACE) continue;
            const std::uint32_t count = crossings[face] + (f.constrained[k] ? 1 : 0);
            if (crossings[next] != UNSEEN && count >= crossings[next]) continue;
            crossings[next] = count;
            // A step that crosses nothing goes to the front, ahead of dearer entries, so that
            // faces tend to get their smallest count early. A count that drops later queues its
            // face again, so the result does not depend on the order.
            if (f.constrained[k]) {
                queue.emplace_back(next, count);
            } else {
                queue.emplace_front(next, count);
            }
        }
    }
    // One crossing puts a face inside an outline, two put it in a hole, three on an island in that
    // hole.
    std::vector<bool> inside(table.faces.size());
    for (std::size_t i = 0; i < inside.size(); ++i)
        inside[i] = crossings[i] == UNSEEN || crossings[i] % 2 == 1;
    return inside;
}

}  // namespace quorlin::tessellate
