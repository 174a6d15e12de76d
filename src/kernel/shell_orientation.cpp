#include "kernel/shell_orientation.hpp"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <unordered_map>
#include <utility>

#include "model/geometry.hpp"
#include "model/hash.hpp"

namespace quorlin::kernel {

namespace {

using namespace model::vector_ops;

constexpr std::uint32_t NONE = std::numeric_limits<std::uint32_t>::max();
// A closed group encloses a volume when it is more than this share of its shell's box cubed.
constexpr double VOLUME_SHARE = 1e-12;
// Boxes that differ by less than this share of the shell's size are the same.
constexpr double BOX_SHARE = 1e-9;
// The two sides of a group weigh the same when their areas differ by less than this share.
constexpr double AREA_SHARE = 1e-9;

// A position by its exact bits: a mesh's vertices along an edge are copies of the edge
// polyline's points.
struct PointKey {
    std::array<std::uint64_t, 3> bits{};

    explicit PointKey(const Vec3& p)
        : bits{std::bit_cast<std::uint64_t>(p[0]), std::bit_cast<std::uint64_t>(p[1]),
               std::bit_cast<std::uint64_t>(p[2])} {}
    friend bool operator==(const PointKey&, const PointKey&) = default;
};

struct PointKeyHash {
    std::size_t operator()(const PointKey& key) const {
        return static_cast<std::size_t>(
            model::hash_combine(model::hash_combine(key.bits[0], key.bits[1]), key.bits[2]));
    }
};

// Which way one face's mesh runs along an edge the face uses once: +1 from the edge's start to
// its end, -1 back, 0 not seen.
struct EdgeRun {
    std::uint32_t edge = 0;
    std::int8_t direction = 0;
};

// Which way a mesh runs along one edge, seen at one point of its polyline that is a mesh
// vertex: an inner point, or for a polyline of two points its start. Of the triangles round
// that vertex, the side that leaves it along the polyline's next segment is the edge's own,
// whichever triangle holds it: run from the vertex by one triangle, the mesh runs with the
// edge; run into it, against. A mesher that split the segment still leaves along it.
struct Probe {
    std::uint32_t edge = 0;
    std::uint32_t point = NONE;
    Vec3 along{};  // unit direction of the segment after the point
};

// A side of a mesh face at a probed point, as a walk over the faces meets it: from the point's
// mesh position to the side's other end, and which way the face runs along it (+1 leaving the
// point, -1 entering it). Kept as positions' numbers: a point where a loop comes back a thousand
// times holds thousands of sides.
struct Side {
    std::uint32_t point = NONE;
    std::uint32_t from = 0;
    std::uint32_t to = 0;
    std::int8_t run = 0;
};

// The side nearest a probe's direction so far: the first met of greatest cosine.
struct Nearest {
    double cosine = -2.0;
    std::uint32_t side = NONE;

    void offer(double c, std::uint32_t s) {
        if (c > cosine || (c == cosine && s < side)) {
            cosine = c;
            side = s;
        }
    }
};

// A side counts as the edge's only within this cosine of its direction (60 degrees).
constexpr double ALONG = 0.5;
// A point with no more (probe, side) pairs than this has its sides simply scanned.
constexpr std::size_t SCAN_PAIRS = 256;
// Sides a search of the direction tree looks at together rather than splitting further.
constexpr std::size_t TREE_LEAF = 8;
// Rounding between a side's cosine and its unit direction's distance, with a wide margin.
constexpr double TREE_SLACK = 1e-9;

Vec3 side_vector(const Side& side, std::span<const Vec3> positions) {
    return positions[side.to] - positions[side.from];
}

double cosine(const Side& side, std::span<const Vec3> positions, const Vec3& unit) {
    const Vec3 vector = side_vector(side, positions);
    return model::dot(vector, unit) / model::length(vector);
}

// The sides of one point arranged by their unit directions (a k-d tree), so that the side
// nearest a direction is found among a few: between unit vectors the cosine falls as the
// distance grows (|a - b|^2 = 2 - 2 cos), and a branch farther than the best side so far holds
// no better one. A point where a loop comes back a thousand times has a thousand probes and
// twice as many sides; scanning them all for every probe made the work grow as their square.
class SideTree {
public:
    SideTree(std::span<const Side> sides, std::span<const Vec3> positions)
        : sides_(sides), positions_(positions) {
        entries_.reserve(sides.size());
        for (std::uint32_t s = 0; s < sides.size(); ++s) {
            const Vec3 vector = side_vector(sides[s], positions);
            entries_.push_back({vector / model::length(vector), s, 0});
        }
        build(0, entries_.size());
    }

    Nearest nearest(const Vec3& along, std::uint64_t& checks) const {
        Nearest best;
        search(0, entries_.size(), along, best, checks);
        return best;
    }

private:
    struct Entry {
        Vec3 unit{};
        std::uint32_t side = 0;
        std::uint8_t axis = 0;  // the axis this entry splits its range on
    };

    // The entry in the middle of a range splits it on the axis along which the range spreads
    // most: the entries before it lie no farther along that axis, those after no nearer.
    void build(std::size_t lo, std::size_t hi) {
        if (hi - lo <= TREE_LEAF) return;
        model::Box spread;
        for (std::size_t i = lo; i < hi; ++i) spread.grow(entries_[i].unit);
        const Vec3 extent = spread.max - spread.min;
        const std::uint8_t axis = extent[0] >= extent[1] ? (extent[0] >= extent[2] ? 0 : 2)
                                                         : (extent[1] >= extent[2] ? 1 : 2);
        const std::size_t mid = lo + (hi - lo) / 2;
        std::nth_element(
            entries_.begin() + lo, entries_.begin() + mid, entries_.begin() + hi,
            [axis](const Entry& a, const Entry& b) { return a.unit[axis] < b.unit[axis]; });
        entries_[mid].axis = axis;
        build(lo, mid);
        build(mid + 1, hi);
    }

    void offer(const Entry& entry, const Vec3& along, Nearest& best, std::uint64_t& checks) const {
        ++checks;
        best.offer(cosine(sides_[entry.side], positions_, along), entry.side);
    }

    // The squared distance within which a side may still match the best one so far.
    static double reach(const Nearest& best) {
        return best.side == NONE ? std::numeric_limits<double>::infinity()
                                 : 2.0 - 2.0 * best.cosine + TREE_SLACK;
    }

    void search(std::size_t lo, std::size_t hi, const Vec3& along, Nearest& best,
                std::uint64_t& checks) const {
        if (hi - lo <= TREE_LEAF) {
            for (std::size_t i = lo; i < hi; ++i) offer(entries_[i], along, best, checks);
            return;
        }
        const std::size_t mid = lo + (hi - lo) / 2;
        const Entry& split = entries_[mid];
        offer(split, along, best, checks);
        const double gap = along[split.axis] - split.unit[split.axis];
        const auto [near_lo, near_hi] = gap < 0 ? std::pair{lo, mid} : std::pair{mid + 1, hi};
        const auto [far_lo, far_hi] = gap < 0 ? std::pair{mid + 1, hi} : std::pair{lo, mid};
        search(near_lo, near_hi, along, best, checks);
        if (gap * gap <= reach(best)) search(far_lo, far_hi, along, best, checks);
    }

    std::span<const Side> sides_;
    std::span<const Vec3> positions_;
    std::vector<Entry> entries_;
};

// The edges the face uses once: a seam, used twice, has the face on both sides.
std::vector<std::uint32_t> edges_used_once(const ShellFace& face) {
    std::vector<std::uint32_t> edges;
    for (const Wire& wire : face.wires) {
        for (const EdgeUse& use : wire.uses) edges.push_back(use.edge);
    }
    std::sort(edges.begin(), edges.end());
    std::vector<std::uint32_t> once;
    for (std::size_t i = 0; i < edges.size();) {
        std::size_t j = i;
        while (j < edges.size() && edges[j] == edges[i]) ++j;
        if (j - i == 1) once.push_back(edges[i]);
        i = j;
    }
    return once;
}

class MeshRuns {
public:
    MeshRuns(const model::Mesh& mesh, std::span<const std::vector<Vec3>> polylines)
        : mesh_(mesh), polylines_(polylines) {}

    // Most points hold a probe or two among a few faces' corners: their sides are weighed as
    // the faces are walked. A crowded point (a loop coming back to it a thousand times) keeps
    // its sides, in one list of exactly their number, for a direction tree to search.
    std::vector<EdgeRun> along(const ShellFace& face) {
        for (const std::uint32_t edge : edges_used_once(face)) add_probe(edge);
        if (probes_.empty()) return {};
        mark_vertices();
        group_probes_by_point();
        count_sides();
        model::for_each_face(mesh_,
                             [this](std::span<const model::MeshCorner> f) { weigh_sides(f); });
        std::vector<EdgeRun> runs;
        runs.reserve(probes_.size());
        for (std::uint32_t p = 0; p < probes_at_.size() - 1; ++p) {
            const std::uint32_t first = probes_at_[p], last = probes_at_[p + 1];
            if (first == last) continue;
            if (!crowded(p)) {
                for (std::uint32_t q = first; q < last; ++q) {
                    const Weighed& best = weighed_[q];
                    runs.push_back(
                        {probes_[q].edge, best.cosine > ALONG ? best.run : std::int8_t{0}});
                }
                continue;
            }
            const std::span<const Side> sides(sides_.data() + sides_at_[p],
                                              filled_[p] - sides_at_[p]);
            const SideTree tree(sides, mesh_.positions);
            for (std::uint32_t q = first; q < last; ++q) {
                const Nearest best = tree.nearest(probes_[q].along, checks_);
                const bool found = best.side != NONE && best.cosine > ALONG;
                runs.push_back({probes_[q].edge, found ? sides[best.side].run : std::int8_t{0}});
            }
        }
        return runs;
    }

    // How many times a side was weighed against a probe's direction.
    std::uint64_t side_checks() const { return checks_; }

private:
    std::uint32_t point(const Vec3& p) {
        return points_.try_emplace(PointKey(p), static_cast<std::uint32_t>(points_.size()))
            .first->second;
    }

    void add_probe(std::uint32_t edge) {
        if (edge >= polylines_.size()) return;
        const std::vector<Vec3>& line = polylines_[edge];
        if (line.size() < 2) return;
        const std::size_t k = line.size() / 2 < line.size() - 1 ? line.size() / 2 : 0;
        const Vec3 step = line[k + 1] - line[k];
        const double length = model::length(step);
        if (!(length > 0.0) || !std::isfinite(length)) return;
        probes_.push_back({edge, point(line[k]), step / length});
    }

    void mark_vertices() {
        at_.assign(mesh_.positions.size(), NONE);
        for (std::size_t i = 0; i < mesh_.positions.size(); ++i) {
            if (const auto it = points_.find(PointKey(mesh_.positions[i])); it != points_.end())
                at_[i] = it->second;
        }
    }

    // The probes in order of their points, each point's in the order they came.
    void group_probes_by_point() {
        probes_at_.assign(points_.size() + 1, 0);
        for (const Probe& probe : probes_) ++probes_at_[probe.point + 1];
        std::partial_sum(probes_at_.begin(), probes_at_.end(), probes_at_.begin());
        std::vector<Probe> grouped(probes_.size());
        std::vector<std::uint32_t> next(probes_at_.begin(), probes_at_.end() - 1);
        for (const Probe& probe : probes_) grouped[next[probe.point]++] = probe;
        probes_ = std::move(grouped);
        weighed_.assign(probes_.size(), Weighed{});
    }

    bool crowded(std::uint32_t point) const {
        const std::uint64_t probes = probes_at_[point + 1] - probes_at_[point];
        return probes * side_counts_[point] > SCAN_PAIRS;
    }

    // How many sides each point has (two per corner on it, before those of no length are left
    // out), and room for those of the crowded points.
    void count_sides() {
        side_counts_.assign(points_.size(), 0);
        model::for_each_face(mesh_, [this](std::span<const model::MeshCorner> corners) {
            if (corners.size() < 3) return;
            for (const model::MeshCorner& corner : corners) {
                if (corner.position < at_.size() && at_[corner.position] != NONE)
                    side_counts_[at_[corner.position]] += 2;
            }
        });
        sides_at_.assign(points_.size(), 0);
        std::uint64_t room = 0;
        for (std::uint32_t p = 0; p < points_.size(); ++p) {
            sides_at_[p] = room;
            if (crowded(p)) room += side_counts_[p];
        }
        sides_.resize(room);
        filled_ = sides_at_;
    }

    // The two sides of a face at each of its corners on a probed point: to the next corner, run
    // from the point, and to the one before, run into it. A side without length or direction
    // leaves no way to the edge.
    void weigh_sides(std::span<const model::MeshCorner> corners) {
        const std::size_t k = corners.size();
        if (k < 3) return;
        const auto& p = mesh_.positions;
        for (std::size_t i = 0; i < k; ++i) {
            const std::uint32_t x = corners[i].position;
            if (x >= at_.size() || at_[x] == NONE) continue;
            const std::uint32_t y = corners[(i + 1) % k].position;
            const std::uint32_t z = corners[(i + k - 1) % k].position;
            if (y >= p.size() || z >= p.size()) continue;
            weigh_side({at_[x], x, y, 1});
            weigh_side({at_[x], x, z, -1});
        }
    }

    void weigh_side(const Side& side) {
        const double length = model::length(side_vector(side, mesh_.positions));
        if (!(length > 0.0) || !std::isfinite(length)) return;
        if (crowded(side.point)) {
            sides_[filled_[side.point]++] = side;
            return;
        }
        // The first side met of greatest cosine wins, as in the tree.
        for (std::uint32_t q = probes_at_[side.point]; q < probes_at_[side.point + 1]; ++q) {
            ++checks_;
            const double c = cosine(side, mesh_.positions, probes_[q].along);
            if (c > weighed_[q].cosine) weighed_[q] = {c, side.run};
        }
    }

    // The side nearest a probe's direction among those weighed so far, and its run.
    struct Weighed {
        double cosine = -2.0;
        std::int8_t run = 0;
    };

    const model::Mesh& mesh_;
    std::span<const std::vector<Vec3>> polylines_;
    std::vector<Probe> probes_;  // by point once grouped
    std::unordered_map<PointKey, std::uint32_t, PointKeyHash> points_;
    std::vector<std::uint32_t> at_;           // mesh position -> point
    std::vector<std::uint32_t> probes_at_;    // point -> its first probe; one past the last
    std::vector<std::uint32_t> side_counts_;  // point -> its sides' count
    std::vector<std::uint64_t> sides_at_;     // crowded point -> where its sides begin
    std::vector<std::uint64_t> filled_;       // crowded point -> where its next side goes
    std::vector<Side> sides_;                 // the crowded points' sides
    std::vector<Weighed> weighed_;            // probe -> the nearest side weighed so far
    std::uint64_t checks_ = 0;
};

// The volume a face's mesh adds to what its shell encloses, seen from `origin`.
double signed_volume(const model::Mesh& mesh, const Vec3& origin) {
    double sum = 0.0;
    const auto& p = mesh.positions;
    model::for_each_triangle(mesh, [&](const model::MeshCorner& a, const model::MeshCorner& b,
                                       const model::MeshCorner& c) {
        if (a.position >= p.size() || b.position >= p.size() || c.position >= p.size()) return;
        sum += model::dot(p[a.position] - origin,
                          model::cross(p[b.position] - origin, p[c.position] - origin));
    });
    return sum / 6.0;
}

// The area of a face's mesh: what its vote weighs within its group.
double mesh_area(const model::Mesh& mesh) {
    double sum = 0.0;
    const auto& p = mesh.positions;
    model::for_each_triangle(mesh, [&](const model::MeshCorner& a, const model::MeshCorner& b,
                                       const model::MeshCorner& c) {
        if (a.position >= p.size() || b.position >= p.size() || c.position >= p.size()) return;
        sum += model::length(
            model::cross(p[b.position] - p[a.position], p[c.position] - p[a.position]));
    });
    return std::isfinite(sum) ? sum / 2.0 : 0.0;
}

// Faces linked by whether their turns must differ; each group keeps the parity of every face to
// its root.
class ParityForest {
public:
    explicit ParityForest(std::size_t n) : parent_(n), parity_(n, 0), size_(n, 1) {
        std::iota(parent_.begin(), parent_.end(), 0u);
    }

    // The face's root and its parity to it.
    std::pair<std::uint32_t, std::uint8_t> find(std::uint32_t face) {
        std::uint32_t root = face;
        std::uint8_t parity = 0;
        while (parent_[root] != root) {
            parity ^= parity_[root];
            root = parent_[root];
        }
        std::uint32_t x = face;
        std::uint8_t px = parity;
        while (parent_[x] != root && parent_[x] != x) {
            const std::uint32_t next = parent_[x];
            const std::uint8_t pn = px ^ parity_[x];
            parent_[x] = root;
            parity_[x] = px;
            x = next;
            px = pn;
        }
        return {root, parity};
    }

    // Links two faces whose turns differ by `differ`; false when they are linked the other way.
    bool link(std::uint32_t a, std::uint32_t b, std::uint8_t differ) {
        auto [ra, pa] = find(a);
        auto [rb, pb] = find(b);
        if (ra == rb) return (pa ^ pb) == differ;
        if (size_[ra] < size_[rb]) {
            std::swap(ra, rb);
            std::swap(pa, pb);
        }
        parent_[rb] = ra;
        parity_[rb] = pa ^ pb ^ differ;
        size_[ra] += size_[rb];
        return true;
    }

private:
    std::vector<std::uint32_t> parent_;
    std::vector<std::uint8_t> parity_;
    std::vector<std::uint32_t> size_;
};

// The faces beside one edge: how many uses it has in the shell, the faces of its first two uses,
// and the drawn runs of the meshes that were seen along it.
struct EdgeSides {
    std::uint32_t uses = 0;
    std::array<std::uint32_t, 2> users{NONE, NONE};
    std::uint32_t seen = 0;
    std::array<std::uint32_t, 2> faces{NONE, NONE};
    std::array<std::int8_t, 2> runs{0, 0};

    bool linked() const { return uses == 2 && seen == 2 && faces[0] != faces[1]; }
    bool seam_of(std::uint32_t face) const {
        return uses == 2 && users[0] == face && users[1] == face;
    }
};

struct Group {
    std::array<std::uint32_t, 2> count{0, 0};  // faces by parity to the root
    std::array<double, 2> area{0.0, 0.0};      // their meshes' area, where both sides have faces
    std::uint8_t first_parity = 0;
    bool any = false;
    bool closed = true;
    bool conflict = false;
    double volume = 0.0;
    model::Box box;

    bool split() const { return count[0] > 0 && count[1] > 0; }
};

// The mesh area on either side of each group whose faces disagree; a group that agrees keeps
// its faces whatever they weigh.
void weigh_split_groups(std::span<const DrawnFace> faces,
                        const std::vector<std::pair<std::uint32_t, std::uint8_t>>& roots,
                        std::vector<Group>& groups) {
    std::vector<std::uint32_t> weighed;
    for (std::uint32_t f = 0; f < roots.size(); ++f) {
        if (faces[f].mesh != nullptr && groups[roots[f].first].split()) weighed.push_back(f);
    }
    std::vector<double> areas(weighed.size(), 0.0);
    tbb::parallel_for(std::size_t{0}, weighed.size(),
                      [&](std::size_t k) { areas[k] = mesh_area(*faces[weighed[k]].mesh); });
    for (std::size_t k = 0; k < weighed.size(); ++k) {
        const auto [root, parity] = roots[weighed[k]];
        groups[root].area[parity] += areas[k];
    }
}

// An edge shrunk to a point (a pole, an apex) leaves no gap in a shell whatever uses it.
bool has_extent(const std::vector<Vec3>& line) {
    return std::any_of(line.begin(), line.end(), [&](const Vec3& p) { return p != line.front(); });
}

// Whether `outer` holds `inner`, but for rounding.
bool holds(const model::Box& outer, const model::Box& inner, double slack) {
    for (int axis = 0; axis < 3; ++axis) {
        if (inner.min[axis] < outer.min[axis] - slack || inner.max[axis] > outer.max[axis] + slack)
            return false;
    }
    return true;
}

}  // namespace

std::vector<bool> faces_to_turn(const ConvertedShell& shell,
                                std::span<const std::vector<Vec3>> edge_polylines,
                                std::span<const DrawnFace> faces, bool void_shell,
                                OrientationWork* work) {
    const std::size_t n = std::min(shell.faces.size(), faces.size());
    std::vector<bool> turn(shell.faces.size(), false);
    if (n == 0) return turn;
    const model::Box box = model::box_of(shell.vertices);
    const Vec3 origin = box.empty() ? Vec3{0, 0, 0} : (box.min + box.max) * 0.5;

    std::vector<std::vector<EdgeRun>> runs(n);
    std::vector<double> volumes(n, 0.0);
    std::vector<model::Box> boxes(n);
    std::vector<std::uint64_t> checks(n, 0);
    tbb::parallel_for(std::size_t{0}, n, [&](std::size_t f) {
        if (faces[f].mesh == nullptr) return;
        MeshRuns mesh_runs(*faces[f].mesh, edge_polylines);
        runs[f] = mesh_runs.along(shell.faces[f]);
        checks[f] = mesh_runs.side_checks();
        volumes[f] = signed_volume(*faces[f].mesh, origin);
        boxes[f] = model::box_of(faces[f].mesh->positions);
    });
    if (work != nullptr)
        work->side_checks += std::accumulate(checks.begin(), checks.end(), std::uint64_t{0});

    std::vector<EdgeSides> sides(shell.edges.size());
    for (std::uint32_t f = 0; f < n; ++f) {
        for (const Wire& wire : shell.faces[f].wires) {
            for (const EdgeUse& use : wire.uses) {
                if (use.edge >= sides.size()) continue;
                EdgeSides& s = sides[use.edge];
                if (s.uses < 2) s.users[s.uses] = f;
                ++s.uses;
            }
        }
        const int drawn = faces[f].along_surface ? 1 : -1;
        for (const EdgeRun& run : runs[f]) {
            if (run.direction == 0 || run.edge >= sides.size()) continue;
            EdgeSides& s = sides[run.edge];
            if (s.seen < 2) {
                s.faces[s.seen] = f;
                s.runs[s.seen] = static_cast<std::int8_t>(run.direction * drawn);
            }
            ++s.seen;
        }
    }

    ParityForest forest(n);
    std::vector<std::uint32_t> conflicts;
    for (const EdgeSides& s : sides) {
        if (!s.linked()) continue;
        // Two faces running an edge the same way: one of them is turned against the other.
        const std::uint8_t differ = s.runs[0] == s.runs[1] ? 1 : 0;
        if (!forest.link(s.faces[0], s.faces[1], differ)) conflicts.push_back(s.faces[0]);
    }

    std::vector<Group> groups(n);
    std::vector<std::pair<std::uint32_t, std::uint8_t>> roots(n);
    for (std::uint32_t f = 0; f < n; ++f) {
        if (faces[f].mesh == nullptr) continue;
        roots[f] = forest.find(f);
        Group& g = groups[roots[f].first];
        ++g.count[roots[f].second];
        g.box.grow(boxes[f]);
        if (!g.any) g.first_parity = roots[f].second;
        g.any = true;
        for (const Wire& wire : shell.faces[f].wires) {
            for (const EdgeUse& use : wire.uses) {
                if (use.edge >= sides.size() || use.edge >= edge_polylines.size()) {
                    g.closed = false;
                } else if (!sides[use.edge].linked() && !sides[use.edge].seam_of(f)) {
                    g.closed = g.closed && !has_extent(edge_polylines[use.edge]);
                }
            }
        }
    }
    for (const std::uint32_t f : conflicts) groups[forest.find(f).first].conflict = true;
    weigh_split_groups(faces, roots, groups);

    // The root's own turn: the side of less area is turned, or the one the first face is not
    // on. Faces are weighed by their area, so that a face cut into many small ones does not
    // outvote fewer large faces beside it.
    const auto root_turn = [](const Group& g) -> std::uint8_t {
        if (!g.split()) return g.first_parity;
        const double total = g.area[0] + g.area[1];
        if (std::abs(g.area[1] - g.area[0]) > AREA_SHARE * total)
            return g.area[1] < g.area[0] ? 0 : 1;
        return g.first_parity;
    };
    for (std::uint32_t f = 0; f < n; ++f) {
        if (faces[f].mesh == nullptr) continue;
        Group& g = groups[roots[f].first];
        if (g.conflict) continue;
        turn[f] = (roots[f].second ^ root_turn(g)) != 0;
        const bool along = faces[f].along_surface != turn[f];
        g.volume += along ? volumes[f] : -volumes[f];
    }
    // Only a group that spans the whole shell is known to bound its solid from outside: a
    // smaller one may be a cavity the shell holds, or a lump beside the rest.
    model::Box drawn;
    for (const model::Box& b : boxes) drawn.grow(b);
    const double side = drawn.empty() ? 0.0 : drawn.largest_side();
    const double least = VOLUME_SHARE * side * side * side;
    for (std::uint32_t f = 0; f < n; ++f) {
        if (faces[f].mesh == nullptr) continue;
        const Group& g = groups[roots[f].first];
        if (g.conflict || !g.closed || !holds(g.box, drawn, BOX_SHARE * side)) continue;
        if (void_shell ? g.volume > least : g.volume < -least) turn[f] = !turn[f];
    }
    return turn;
}

}  // namespace quorlin::kernel
