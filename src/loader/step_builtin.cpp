#include "loader/step_builtin.hpp"

#include <tbb/parallel_for.h>
#include <glm/mat3x3.hpp>
#include <glm/matrix.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "kernel/convert.hpp"
#include "kernel/shell_orientation.hpp"
#include "model/finish.hpp"
#include "model/geometry.hpp"
#include "model/hash.hpp"
#include "model/numeric.hpp"
#include "platform/log.hpp"
#include "platform/memory.hpp"
#include "step/parse.hpp"
#include "step/placements.hpp"
#include "step/styles.hpp"
#include "step/text.hpp"
#include "step/units.hpp"

namespace quorlin::loader {

using model::Vec3;
using namespace model::vector_ops;

namespace {

constexpr std::string_view LOG = "quorlin::loader";
using model::Clock;
using model::StageClock;

constexpr model::Colour TINT{0.85, 0.25, 0.25};
// The surface kind named for a face whose surface the kernel could not read.
constexpr std::string_view UNREAD_SURFACE = "unreadable";
// Samples kept per face for the smooth test: every (n / 256)-th vertex.
constexpr std::size_t SAMPLE_DIVISOR = 256;
constexpr double JOIN_DISTANCE2 = 1e-12;
// Places built at once while a shell is placed: the list of a part placed a million times is
// never held whole.
constexpr std::size_t PLACES_AT_ONCE = 4096;

// The refusals of the entity table go to standard error as they are, one line each.
void write_refusals(const std::vector<std::string>& refusals) {
    if (refusals.empty()) return;
    std::fflush(stdout);
    for (const std::string& line : refusals) {
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fputc('\n', stderr);
    }
    std::fflush(stderr);
}

// Exchange files write colours as they are shown (sRGB); the model holds linear RGB.
model::Colour linear_from_srgb(const model::Colour& c) {
    model::Colour out;
    for (int k = 0; k < 3; ++k) {
        const double v = c[k];
        out[k] = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    }
    return out;
}

Vec3 place_point(const step::Matrix& m, const Vec3& p) {
    const glm::dvec4 q = m * glm::dvec4(p[0], p[1], p[2], 1.0);
    return {q.x / q.w, q.y / q.w, q.z / q.w};
}

// The normal turned by the matrix and made unit; kept as it was when it would vanish.
Vec3 place_normal(const step::Matrix& m, const Vec3& n) {
    const glm::dvec4 q = m * glm::dvec4(n[0], n[1], n[2], 0.0);
    const Vec3 turned{q.x, q.y, q.z};
    const double len2 = model::dot(turned, turned);
    if (!(len2 > 1e-20)) return n;
    return turned / std::sqrt(len2);
}

void reverse_faces(model::Mesh& mesh) {
    for (auto& t : mesh.triangles) std::reverse(t.begin(), t.end());
    for (auto& q : mesh.quads) std::reverse(q.begin(), q.end());
    for (auto& polygon : mesh.polygons) std::reverse(polygon.begin(), polygon.end());
}

// Appends `from` to `into`: its lists after the ones present, its corners raised to match.
void append_mesh(model::Mesh& into, const model::Mesh& from) {
    const auto p0 = static_cast<std::uint32_t>(into.positions.size());
    const auto u0 = static_cast<std::uint32_t>(into.uvs.size());
    const auto n0 = static_cast<std::uint32_t>(into.normals.size());
    into.positions.insert(into.positions.end(), from.positions.begin(), from.positions.end());
    into.uvs.insert(into.uvs.end(), from.uvs.begin(), from.uvs.end());
    into.normals.insert(into.normals.end(), from.normals.begin(), from.normals.end());
    const auto raise = [&](model::MeshCorner c) {
        return model::MeshCorner{c.uv ? model::OptIndex(*c.uv + u0) : model::OptIndex(),
                                 c.normal ? model::OptIndex(*c.normal + n0) : model::OptIndex(),
                                 c.position + p0};
    };
    for (const auto& t : from.triangles)
        into.triangles.push_back({raise(t[0]), raise(t[1]), raise(t[2])});
    for (const auto& q : from.quads)
        into.quads.push_back({raise(q[0]), raise(q[1]), raise(q[2]), raise(q[3])});
    for (const auto& polygon : from.polygons) {
        std::vector<model::MeshCorner> raised;
        raised.reserve(polygon.size());
        for (const auto& c : polygon) raised.push_back(raise(c));
        into.polygons.push_back(std::move(raised));
    }
}

struct NormalSample {
    Vec3 position;
    Vec3 normal;
};

// The distinct faces next to an edge: the first two, and whether there are more.
struct EdgeFaces {
    std::array<std::uint32_t, 2> faces{};
    std::uint8_t count = 0;  // 3 stands for three or more

    void add(std::uint32_t face) {
        for (std::uint8_t k = 0; k < std::min<std::uint8_t>(count, 2); ++k) {
            if (faces[k] == face) return;
        }
        if (count < 2) faces[count] = face;
        if (count < 3) ++count;
    }
};

// Where one placement of a shell puts its points and normals. A placement that mirrors (a
// transformation operator may) turns the faces' corners round too, so they keep facing their
// normals.
struct ShellPlacement {
    step::Matrix transform{1.0};
    bool identity = true;
    bool mirrored = false;

    explicit ShellPlacement(const step::Matrix& m)
        : transform(m),
          identity(m == step::Matrix(1.0)),
          mirrored(glm::determinant(glm::dmat3(m)) < 0.0) {}
    Vec3 point(const Vec3& p) const { return identity ? p : place_point(transform, p); }
    Vec3 normal(const Vec3& n) const { return identity ? n : place_normal(transform, n); }
    void place(model::Mesh& mesh) const {
        if (identity) return;
        for (Vec3& p : mesh.positions) p = place_point(transform, p);
        for (Vec3& n : mesh.normals) n = place_normal(transform, n);
        if (mirrored) reverse_faces(mesh);
    }
};

// Where the assembly puts the representations holding a shell, known before anything is placed:
// the first place and how many places there are. Unplaced shells share one record.
struct RepresentationPlaces {
    std::vector<step::EntityId> representations;  // in order; each placed or not
    bool unplaced = false;
    ShellPlacement first{step::Matrix(1.0)};
    std::uint64_t count = 1;
};

// Every place of a shell's representations, one after the other: each placed one's places, and
// an unplaced one's own coordinates once.
class ShellPlaces {
public:
    ShellPlaces(const step::PlacementLinks& links, const RepresentationPlaces& places)
        : links_(links), places_(places) {}

    std::optional<step::Matrix> next() {
        if (places_.unplaced)
            return std::exchange(unplaced_left_, false) ? std::optional(places_.first.transform)
                                                        : std::nullopt;
        while (at_ < places_.representations.size()) {
            if (!walk_) walk_.emplace(links_, places_.representations[at_]);
            if (auto place = walk_->next()) return place;
            stopped_ += walk_->stopped();
            walk_.reset();
            ++at_;
        }
        return std::nullopt;
    }
    // Places that ended below a product of links that could not be built.
    std::uint64_t stopped() const { return stopped_ + (walk_ ? walk_->stopped() : 0); }

private:
    const step::PlacementLinks& links_;
    const RepresentationPlaces& places_;
    bool unplaced_left_ = true;
    std::size_t at_ = 0;
    std::optional<step::PlaceWalk> walk_;
    std::uint64_t stopped_ = 0;
};

// A face whose mesh is turned against its surface: normals and corner order both.
void turn_over(model::Mesh& mesh) {
    for (Vec3& n : mesh.normals) n = -n;
    reverse_faces(mesh);
}

void add_to(std::uint64_t& total, std::uint64_t more) {
    total = saturating_sum(total, more);
}

// What one more copy of a face mesh costs the model: its triangles at the price of a placed
// triangle; a mesh without any, its lists as they stand.
std::uint64_t copy_bytes(const model::Mesh& mesh) {
    const std::uint64_t triangles = model::triangle_count(mesh);
    if (triangles > 0) return saturating_product(triangles, model::PLACED_TRIANGLE_BYTES);
    return sizeof(model::Mesh) + (mesh.positions.size() + mesh.normals.size()) * sizeof(Vec3) +
           mesh.uvs.size() * sizeof(mesh.uvs[0]);
}

// What one more copy of a feature edge costs the model.
std::uint64_t copy_bytes(const std::vector<Vec3>& polyline) {
    return sizeof(model::Polyline) + polyline.size() * sizeof(Vec3);
}

// How a face of the shell's list came through the meshers.
enum class FacePath : std::uint8_t { Fast, Retrimmed, Unmeshed };

// A face listed by more than one shell, as the first shell that read it left it: its mesh in
// its surface's sense and in that shell's coordinates (none when it is unmeshed or left out by
// QUORLIN_ONLY), converted and meshed once for every shell that lists it.
struct SharedFace {
    FacePath path = FacePath::Unmeshed;
    std::uint32_t key = 0;
    std::optional<model::Mesh> mesh;
};

// A shared face drawn at the places of one representation (or of every unplaced one): a later
// shell with the same places adds nothing.
struct FacePlaces {
    step::EntityId face = 0;
    const RepresentationPlaces* places = nullptr;
    friend bool operator==(const FacePlaces&, const FacePlaces&) = default;
};

struct FacePlacesHash {
    std::size_t operator()(const FacePlaces& key) const {
        return static_cast<std::size_t>(
            model::hash_combine(key.face, reinterpret_cast<std::uintptr_t>(key.places)));
    }
};

// One face mesh waiting to be placed at every place of its shell: the face's own, or a shared
// face's mesh, turned over where this listing runs against it.
struct PendingFace {
    std::uint32_t key = 0;
    model::Mesh own;
    const model::Mesh* shared = nullptr;
    bool turned = false;
};

// What a shell adds to the model once its faces are meshed, before anything is placed.
struct PendingShell {
    std::shared_ptr<const RepresentationPlaces> places;
    std::vector<PendingFace> faces;
    std::vector<std::vector<Vec3>> edges;  // the feature edges kept, in the shell's coordinates
};

// The whole model as it grows: every shell is read and meshed once in its own coordinates, and
// its placed triangles counted against the memory a load may use before any copy is built. A
// shell is placed at once while the model so far fits, so its mesh is still warm; past the
// budget nothing more is placed, and the rest is only counted for the message.
class ModelBuilder {
public:
    ModelBuilder(const model::LoadOptions& options, const step::StepStyles& styles,
                 const step::PlacementLinks& placements, const step::InstanceIndex& instances,
                 const step::EntityTable& table, StageClock& clock, model::LoadStats& stats,
                 std::uint64_t memory)
        : options_(options),
          styles_(styles),
          memory_(memory),
          placements_(placements),
          instances_(instances),
          table_(table),
          clock_(clock),
          stats_(stats) {
        find_shared_faces();
    }

    void add_shell(const step::Shell& shell) {
        const std::vector<step::EntityId> owners = step::owning_representations(styles_, shell.id);
        const step::Units& units = units_of(owners.front());
        const kernel::ConvertedShell converted =
            kernel::convert_shell(table_, shell, kernel::ConversionUnits{units.plane_angle_rad},
                                  [this](step::EntityId face) {
                                      const auto found = shared_.find(face);
                                      return found != shared_.end() && found->second.has_value();
                                  });
        for (const std::string& warning : converted.warnings) log::warn(LOG, "{}", warning);
        PendingShell pending;
        pending.places = places_of(owners);
        // A void is part of its solid, which the outer shell already counts.
        if (shell.void_of == 0) add_to(stats_.shells, pending.places->count);
        const double tolerance = shell_size(converted) * options_.relative_tolerance;
        const std::vector<step::EntityId> face_ids =
            resolve_entity_ids(table_.ids_of(shell.faces), table_);
        clock_.push("shell conversion");

        kernel::MeshedShell meshed = kernel::mesh_shell(
            converted, {tolerance, options_.relative_tolerance, units.uncertainty});
        clock_.push("triangulation");

        std::vector<std::optional<Result<model::Mesh, tessellate::FaceFailure>>> retrims =
            retrim(converted, meshed, tolerance, units.uncertainty);
        clock_.push("retrim");

        const std::vector<bool> turned = faces_turned(shell, converted, meshed, retrims);
        // Faces in the order of the shell's list, the unread and the shared ones in their places;
        // a face listed again in the shell has no place of its own.
        std::vector<std::vector<NormalSample>> samples(converted.faces.size());
        auto read = converted.faces.begin();
        auto unread = converted.unread_faces.begin();
        auto held = converted.held_faces.begin();
        for (std::uint32_t position = 0; position < face_ids.size(); ++position) {
            const step::EntityId entity = face_ids[position];
            if (read != converted.faces.end() && read->position == position) {
                const std::size_t i = read - converted.faces.begin();
                // A shell given inside out (a void) turns every face of it.
                const bool against = (read->same_sense != shell.orientation) != turned[i];
                add_face(converted, i, entity, against, meshed.faces[i], retrims[i], pending,
                         samples[i]);
                ++read;
            } else if (unread != converted.unread_faces.end() && unread->position == position) {
                add_unread_face(*unread++, entity, pending);
            } else if (held != converted.held_faces.end() && held->position == position) {
                add_shared_face(*held++, shell.orientation, pending);
            }
        }
        add_feature_edges(converted, meshed, pending, samples);
        weigh_and_place(pending);
    }

    // What every place of every shell adds, counted before any is built.
    const model::PlacedCopies& placed() const { return placed_; }
    bool too_large() const { return too_large_; }

    bool empty() const { return face_meshes_ == 0; }
    const model::Box& box() const { return box_; }
    std::vector<model::Polyline> take_edges() { return std::move(edges_); }

    // One group per colour key, its colour the key's bytes over 255.
    std::vector<model::ColourGroup> take_groups() {
        std::vector<model::ColourGroup> groups;
        groups.reserve(merged_.size());
        for (auto& [key, mesh] : merged_)
            groups.push_back({std::move(mesh), model::colour_of_key(key)});
        merged_.clear();
        return groups;
    }

private:
    // Every place costs what its copies of the faces and edges cost, so the memory given to a
    // load bounds the places built; a shell with nothing to copy walks none of them.
    void weigh_and_place(PendingShell& shell) {
        const std::uint64_t places = shell.places->count;
        model::PlacedCopies copy;
        std::uint64_t bytes = 0;
        for (const PendingFace& face : shell.faces) {
            const model::Mesh& mesh = face.shared ? *face.shared : face.own;
            const std::uint64_t triangles = model::triangle_count(mesh);
            add_to(copy.triangles, triangles);
            add_to(copy.empty_meshes, triangles == 0 ? 1 : 0);
            add_to(bytes, copy_bytes(mesh));
        }
        for (const std::vector<Vec3>& edge : shell.edges) {
            add_to(copy.edge_points, edge.size());
            add_to(bytes, copy_bytes(edge));
        }
        add_to(placed_.triangles, saturating_product(copy.triangles, places));
        add_to(placed_.edge_points, saturating_product(copy.edge_points, places));
        add_to(placed_.empty_meshes, saturating_product(copy.empty_meshes, places));
        add_to(placed_bytes_, saturating_product(bytes, places));
        too_large_ = too_large_ || placed_bytes_ > memory_;
        if (too_large_ || bytes == 0) return;
        std::uint64_t left = places;
        ShellPlaces walk(placements_, *shell.places);
        std::vector<ShellPlacement> batch;
        while (left > 0) {
            batch.clear();
            while (batch.size() < PLACES_AT_ONCE) {
                const auto place = walk.next();
                if (!place) break;
                batch.emplace_back(*place);
            }
            if (batch.empty()) break;
            left -= std::min<std::uint64_t>(left, batch.size());
            for (PendingFace& face : shell.faces) place_face(face, batch, left == 0);
            place_edges(shell.edges, batch);
        }
        if (walk.stopped() > 0 && stopped_warned_.insert(shell.places.get()).second) {
            log::warn(LOG,
                      "places of #{} stop at a link whose product with the links below it is "
                      "singular or not finite ({} of them); each stands where the links below "
                      "put it",
                      shell.places->representations.front(), walk.stopped());
        }
    }

    static std::shared_ptr<const RepresentationPlaces> unplaced_record() {
        auto unplaced = std::make_shared<RepresentationPlaces>();
        unplaced->unplaced = true;
        return unplaced;
    }

    // The faces that more than one shell lists, each to be converted and meshed once.
    void find_shared_faces() {
        constexpr std::size_t NONE = std::numeric_limits<std::size_t>::max();
        step::IdHashMap<std::size_t> last_shell;
        for (std::size_t s = 0; s < table_.shells.size(); ++s) {
            for (const step::EntityId listed : table_.ids_of(table_.shells[s].faces)) {
                const auto face = listed == 0 ? std::nullopt : kernel::listed_face(table_, listed);
                if (!face) continue;
                const auto [seen, first] = last_shell.try_emplace(face->face, s);
                if (!first && seen->second != s && seen->second != NONE) {
                    shared_.emplace(face->face, std::nullopt);
                    seen->second = NONE;
                }
            }
        }
    }

    const step::Units& units_of(step::EntityId representation) {
        auto [it, added] = units_.try_emplace(representation);
        if (added) it->second = step::representation_units(instances_, representation);
        return it->second;
    }

    // Within a closed shell, the faces turned against their neighbours or against its solid;
    // none in an open one.
    static std::vector<bool> faces_turned(
        const step::Shell& shell, const kernel::ConvertedShell& converted,
        const kernel::MeshedShell& meshed,
        const std::vector<std::optional<Result<model::Mesh, tessellate::FaceFailure>>>& retrims) {
        if (!shell.closed) return std::vector<bool>(converted.faces.size(), false);
        std::vector<kernel::DrawnFace> drawn(converted.faces.size());
        for (std::size_t i = 0; i < drawn.size(); ++i) {
            if (meshed.faces[i]) {
                drawn[i].mesh = &*meshed.faces[i];
            } else if (retrims[i] && retrims[i]->ok()) {
                drawn[i].mesh = &retrims[i]->value();
            }
            drawn[i].along_surface = converted.faces[i].same_sense == shell.orientation;
        }
        std::vector<bool> turned =
            kernel::faces_to_turn(converted, meshed.edges, drawn, shell.void_of != 0);
        const auto count = std::count(turned.begin(), turned.end(), true);
        if (count > 0)
            log::debug(LOG, "shell #{}: {} of {} faces turned to agree with the faces beside them",
                       shell.id, count, turned.size());
        return turned;
    }

    // A component placed several times in the assembly is drawn at every place, and a shell
    // held by several placed representations at the places of each (a representation that only
    // lists it, placed nowhere, as a shape aspect's does, adds no place); the shells of the same
    // representations share their places. Only counted here: the transforms are built when the
    // shell is placed, once the whole model is known to fit.
    std::shared_ptr<const RepresentationPlaces> places_of(
        const std::vector<step::EntityId>& owners) {
        const std::vector<step::EntityId> placed =
            step::placed_representations(placements_, owners);
        if (placed.empty()) return unplaced_;
        auto& known = places_[placed];
        if (known) return known;
        auto places = std::make_shared<RepresentationPlaces>();
        places->first = ShellPlacement(placements_.first_place(placed.front()));
        places->count = 0;
        for (const step::EntityId owner : placed)
            add_to(places->count, placements_.place_count(owner));
        places->representations = placed;
        known = std::move(places);
        return known;
    }

    static double shell_size(const kernel::ConvertedShell& shell) {
        if (shell.vertices.empty()) return 1.0;
        auto box = model::box_of(shell.vertices);
        // One vertex (a whole sphere bounded by its pole, a disc bounded by one circle) has no
        // extent: its tolerance would be 1e-10 and no road could mesh the face in reasonable
        // time. Its edges and bounded surfaces give the size instead.
        if (box.largest_side() < 1e-6) {
            grow_by_edges(box, shell);
            grow_by_bounded_surfaces(box, shell);
        }
        return std::max(box.largest_side(), 1e-6);
    }

    static void grow_by_edges(model::Box& box, const kernel::ConvertedShell& shell) {
        constexpr int SAMPLES = 9;
        for (const kernel::ShellEdge& edge : shell.edges) {
            for (int i = 0; i < SAMPLES; ++i)
                box.grow(edge.curve.point(edge.t0 + (edge.t1 - edge.t0) * i / (SAMPLES - 1)));
        }
    }

    static void grow_by_bounded_surfaces(model::Box& box, const kernel::ConvertedShell& shell) {
        constexpr int SAMPLES = 9;
        for (const auto& face : shell.faces) {
            const auto range = face.surface.range();
            if (!range.u.bounded() || !range.v.bounded()) continue;
            for (int i = 0; i < SAMPLES; ++i) {
                const double u = range.u.lo + (range.u.hi - range.u.lo) * i / (SAMPLES - 1);
                for (int j = 0; j < SAMPLES; ++j) {
                    const double v = range.v.lo + (range.v.hi - range.v.lo) * j / (SAMPLES - 1);
                    box.grow(face.surface.point(u, v));
                }
            }
        }
    }

    std::vector<std::optional<Result<model::Mesh, tessellate::FaceFailure>>> retrim(
        const kernel::ConvertedShell& shell, const kernel::MeshedShell& meshed, double tolerance,
        double uncertainty) const {
        std::vector<std::size_t> bare;
        for (std::size_t i = 0; i < meshed.faces.size(); ++i) {
            if (!meshed.faces[i]) bare.push_back(i);
        }
        std::vector<std::optional<Result<model::Mesh, tessellate::FaceFailure>>> results(
            shell.faces.size());
        tbb::parallel_for(std::size_t{0}, bare.size(), [&](std::size_t k) {
            FaceJobResult job =
                mesh_face_job(bare[k], shell, meshed, tolerance, options_.grid_floor, uncertainty);
            results[job.face].emplace(std::move(job.mesh));
        });
        return results;
    }

    // Counts a face once for each of `places` places, by the way it was meshed.
    void count_face(FacePath path, std::uint64_t places) {
        add_to(stats_.faces, places);
        switch (path) {
            case FacePath::Fast:
                add_to(stats_.fast_path_faces, places);
                break;
            case FacePath::Retrimmed:
                add_to(stats_.retrimmed_faces, places);
                break;
            case FacePath::Unmeshed:
                add_to(stats_.unmeshed_faces, places);
                break;
        }
    }

    // A face the kernel could not read is counted like one the meshers gave up on.
    void add_unread_face(const kernel::UnreadFace& face, step::EntityId entity,
                         const PendingShell& pending) {
        count_face(FacePath::Unmeshed, pending.places->count);
        log::warn(LOG, "face #{} (entity #{}, {}) left unmeshed: {}", face.position, entity,
                  face.surface ? kernel::surface_kind_name(*face.surface) : UNREAD_SURFACE,
                  face.reason);
        const auto listed = kernel::listed_face(table_, entity);
        if (listed && shared_.contains(listed->face)) remember_shared(listed->face, {}, pending);
    }

    // Face steps for face i of the converted shell, drawn against its surface's normal when
    // `turned`, counted once per placement of the shell; the samples for the smooth test come
    // from the first placement (placements only turn and move, so every one agrees).
    void add_face(const kernel::ConvertedShell& shell, std::size_t i, step::EntityId entity,
                  bool turned, std::optional<model::Mesh>& fast,
                  std::optional<Result<model::Mesh, tessellate::FaceFailure>>& retrimmed,
                  PendingShell& pending, std::vector<NormalSample>& samples) {
        const kernel::ShellFace& face = shell.faces[i];
        const auto styled = step::colour_of_entity(styles_, entity);
        model::Colour colour = styled ? linear_from_srgb(*styled) : model::DEFAULT_COLOUR;
        SharedFace met;
        if (fast) {
            met.path = FacePath::Fast;
            if (options_.only != model::OnlyFaces::Retrimmed) met.mesh = std::move(*fast);
        } else if (retrimmed && retrimmed->ok()) {
            met.path = FacePath::Retrimmed;
            if (options_.tint_retrimmed) colour = TINT;
            if (options_.only != model::OnlyFaces::Fast) met.mesh = std::move(retrimmed->value());
        } else {
            const auto failure =
                retrimmed ? retrimmed->error() : tessellate::FaceFailure::NoProjection;
            log::warn(LOG, "face #{} (entity #{}, {}) left unmeshed: {}", face.position, entity,
                      face.surface.kind_name(), tessellate::failure_text(failure));
        }
        count_face(met.path, pending.places->count);
        met.key = model::colour_key(colour);
        if (shared_.contains(face.entity)) {
            const SharedFace& kept = remember_shared(face.entity, std::move(met), pending);
            if (!kept.mesh) return;
            sample_normals(*kept.mesh, turned, pending.places->first, samples);
            pending.faces.push_back({kept.key, {}, &*kept.mesh, turned});
            return;
        }
        if (!met.mesh) return;
        if (turned) turn_over(*met.mesh);
        sample_normals(*met.mesh, false, pending.places->first, samples);
        pending.faces.push_back({met.key, std::move(*met.mesh), nullptr, false});
    }

    // A shared face as its first shell left it, drawn at the places of that shell.
    const SharedFace& remember_shared(step::EntityId face, SharedFace met,
                                      const PendingShell& pending) {
        drawn_at_.insert({face, pending.places.get()});
        auto& kept = shared_.at(face);
        kept.emplace(std::move(met));
        return *kept;
    }

    // A face an earlier shell read and meshed: drawn, and counted, at the places of this shell
    // unless a shell with the same places drew it already.
    void add_shared_face(const kernel::HeldFace& held, bool shell_orientation,
                         PendingShell& pending) {
        const auto& kept = shared_.at(held.entity);
        if (!kept || !drawn_at_.insert({held.entity, pending.places.get()}).second) return;
        count_face(kept->path, pending.places->count);
        if (!kept->mesh) return;
        pending.faces.push_back(
            {kept->key, {}, &*kept->mesh, held.same_sense != shell_orientation});
    }

    static void sample_normals(const model::Mesh& mesh, bool turned, const ShellPlacement& place,
                               std::vector<NormalSample>& samples) {
        const std::size_t n = mesh.positions.size();
        if (mesh.normals.size() != n) return;
        const std::size_t step = std::max<std::size_t>(n / SAMPLE_DIVISOR, 1);
        samples.reserve(n / step + 1);
        for (std::size_t j = 0; j < n; j += step) {
            const Vec3 normal = turned ? -mesh.normals[j] : mesh.normals[j];
            samples.push_back({place.point(mesh.positions[j]), place.normal(normal)});
        }
    }

    // The last batch of places moves the face's own mesh into its last place.
    void place_face(PendingFace& face, const std::vector<ShellPlacement>& places, bool last_batch) {
        for (std::size_t k = 0; k < places.size(); ++k) {
            model::Mesh placed;
            if (face.shared) {
                placed = *face.shared;
                if (face.turned) turn_over(placed);
            } else {
                placed = last_batch && k + 1 == places.size() ? std::move(face.own) : face.own;
            }
            places[k].place(placed);
            add_mesh(face.key, std::move(placed));
        }
    }

    void place_edges(const std::vector<std::vector<Vec3>>& edges,
                     const std::vector<ShellPlacement>& places) {
        for (const std::vector<Vec3>& points : edges) {
            for (const ShellPlacement& placement : places) {
                model::Polyline polyline;
                polyline.points.reserve(points.size());
                for (const Vec3& p : points) polyline.points.push_back(placement.point(p));
                edges_.push_back(std::move(polyline));
            }
        }
    }

    void add_mesh(std::uint32_t key, model::Mesh mesh) {
        stats_.vertices += mesh.positions.size();
        stats_.triangles += model::triangle_count(mesh);
        for (const Vec3& p : mesh.positions) box_.grow(p);
        ++face_meshes_;
        model::Mesh& merged = merged_[key];
        if (merged.positions.empty() && merged.uvs.empty() && merged.normals.empty()) {
            merged = std::move(mesh);
        } else {
            append_mesh(merged, mesh);
        }
    }

    // The usable unit normal of the sample nearest `m`.
    static std::optional<Vec3> nearest_normal(const std::vector<NormalSample>& samples,
                                              const Vec3& m) {
        const NormalSample* best = nullptr;
        double best_d2 = 0.0;
        for (const NormalSample& s : samples) {
            const double d2 = model::distance2(s.position, m);
            if (best == nullptr || d2 < best_d2) {
                best = &s;
                best_d2 = d2;
            }
        }
        if (best == nullptr) return std::nullopt;
        const double len2 = model::dot(best->normal, best->normal);
        if (!(len2 > 1e-20)) return std::nullopt;
        return best->normal / std::sqrt(len2);
    }

    bool smooth(const std::vector<Vec3>& points, const EdgeFaces& faces,
                const ShellPlacement& placement,
                const std::vector<std::vector<NormalSample>>& samples) const {
        if (!(options_.edge_angle > 0.0) || faces.count != 2 || samples[faces.faces[0]].empty() ||
            samples[faces.faces[1]].empty())
            return false;
        const Vec3 m = placement.point(points[points.size() / 2]);
        const auto na = nearest_normal(samples[faces.faces[0]], m);
        const auto nb = nearest_normal(samples[faces.faces[1]], m);
        if (!na || !nb) return false;
        const double between =
            std::atan2(model::length(model::cross(*na, *nb)), model::dot(*na, *nb));
        return between < options_.edge_angle;
    }

    void add_feature_edges(const kernel::ConvertedShell& shell, kernel::MeshedShell& meshed,
                           PendingShell& pending,
                           const std::vector<std::vector<NormalSample>>& samples) {
        std::vector<EdgeFaces> edge_faces(meshed.edges.size());
        for (std::uint32_t f = 0; f < shell.faces.size(); ++f) {
            for (const kernel::Wire& wire : shell.faces[f].wires) {
                for (const kernel::EdgeUse& use : wire.uses) {
                    if (use.edge < edge_faces.size()) edge_faces[use.edge].add(f);
                }
            }
        }
        for (std::size_t e = 0; e < meshed.edges.size(); ++e) {
            std::vector<Vec3>& points = meshed.edges[e];
            if (points.size() < 2) continue;
            if (smooth(points, edge_faces[e], pending.places->first, samples)) {
                add_to(stats_.smooth_edges, pending.places->count);
                continue;
            }
            pending.edges.push_back(std::move(points));
        }
    }

    const model::LoadOptions& options_;
    const step::StepStyles& styles_;
    const std::uint64_t memory_;  // bytes one load may use
    const step::PlacementLinks& placements_;
    const step::InstanceIndex& instances_;
    const step::EntityTable& table_;
    StageClock& clock_;
    model::LoadStats& stats_;

    step::IdHashMap<step::Units> units_;
    std::map<std::vector<step::EntityId>, std::shared_ptr<const RepresentationPlaces>> places_;
    std::unordered_set<const RepresentationPlaces*> stopped_warned_;
    const std::shared_ptr<const RepresentationPlaces> unplaced_ = unplaced_record();
    // Faces listed by several shells, with what their first shell made of them.
    step::IdHashMap<std::optional<SharedFace>> shared_;
    std::unordered_set<FacePlaces, FacePlacesHash> drawn_at_;
    model::PlacedCopies placed_;
    std::uint64_t placed_bytes_ = 0;  // what the placed copies of faces and edges cost
    bool too_large_ = false;
    std::unordered_map<std::uint32_t, model::Mesh> merged_;  // colour key -> merged face meshes
    std::size_t face_meshes_ = 0;
    std::vector<model::Polyline> edges_;
    model::Box box_;
};

}  // namespace

std::vector<std::vector<Vec3>> join_wire_edges(std::span<const kernel::Wire> wires,
                                               std::span<const std::vector<Vec3>> edge_polylines) {
    std::vector<std::vector<Vec3>> loops;
    loops.reserve(wires.size());
    for (const kernel::Wire& wire : wires) {
        std::vector<Vec3> loop;
        const auto keep = [&](const Vec3& p) {
            if (loop.empty() || model::distance2(p, loop.back()) >= JOIN_DISTANCE2)
                loop.push_back(p);
        };
        for (const kernel::EdgeUse& use : wire.uses) {
            if (use.edge >= edge_polylines.size()) continue;
            const std::vector<Vec3>& points = edge_polylines[use.edge];
            if (use.forward) {
                for (const Vec3& p : points) keep(p);
            } else {
                for (auto it = points.rbegin(); it != points.rend(); ++it) keep(*it);
            }
        }
        if (loop.size() >= 2 && model::distance2(loop.back(), loop.front()) < JOIN_DISTANCE2)
            loop.pop_back();
        if (loop.size() >= 3) loops.push_back(std::move(loop));
    }
    return loops;
}

std::vector<step::EntityId> resolve_entity_ids(std::span<const step::EntityId> face_parameters,
                                               const step::EntityTable& table) {
    std::vector<step::EntityId> ids;
    ids.reserve(face_parameters.size());
    for (const step::EntityId id : face_parameters) {
        const auto* oriented = id == 0 ? nullptr : table.get<step::OrientedFace>(id);
        ids.push_back(oriented != nullptr && oriented->face_element != 0 ? oriented->face_element
                                                                         : id);
    }
    return ids;
}

FaceJobResult mesh_face_job(std::size_t face, const kernel::ConvertedShell& shell,
                            const kernel::MeshedShell& meshed, double tolerance, double grid_floor,
                            double uncertainty) {
    const kernel::ShellFace& shell_face = shell.faces[face];
    const auto loops = join_wire_edges(shell_face.wires, meshed.edges);
    return {face, tessellate::tessellate_face(shell_face.surface, loops, tolerance, grid_floor,
                                              uncertainty)};
}

model::LoadResult load_step_builtin(const std::filesystem::path& path,
                                    const model::LoadOptions& options) {
    StageClock clock(Clock::now());

    auto text = step::read_step_text(path);
    if (!text) return make_error("cannot read file: " + text.error());
    clock.push("read");

    auto parsed = step::parse(std::move(*text));
    if (!parsed) return make_error("not a readable STEP file: " + parsed.error());
    const step::Exchange& exchange = *parsed;
    clock.push("parse");

    const step::InstanceIndex instances(exchange);
    const step::StepStyles styles = step::collect_step_styles(exchange, instances);
    clock.push("colours");
    const step::PlacementLinks placements = step::collect_placement_links(exchange, instances);
    for (const std::string& warning : placements.warnings()) log::warn(LOG, "{}", warning);
    clock.push("placements");

    if (exchange.sections().empty()) return make_error("the file has no DATA section");
    if (exchange.sections().size() > 1)
        log::warn(LOG, "file has {} data sections, reading the first", exchange.sections().size());
    const step::EntityTable table = step::build_entity_table(exchange.sections().front());
    write_refusals(table.refusals);
    for (const std::string& warning : table.warnings) log::warn(LOG, "{}", warning);
    clock.push("entity table");

    model::LoadStats stats;
    stats.colours = step::count_step_colours(styles);
    stats.unresolved_styles = styles.unresolved;
    stats.assembly = !placements.empty();
    if (styles.colours.empty())
        log::warn(LOG, "the file assigns no colour; drawing everything in the default grey");
    if (styles.unresolved > 0)
        log::warn(LOG, "{} styled items had no colour to follow", styles.unresolved);
    if (options.tint_retrimmed) log::info(LOG, "retrimmed faces will be tinted for inspection");

    ModelBuilder builder(options, styles, placements, instances, table, clock, stats,
                         platform::memory_for_a_load(options.worker_memory));
    for (const step::Shell& shell : table.shells) builder.add_shell(shell);
    // What the memory given to a load could not hold: no copy past that was built.
    if (builder.too_large()) return make_error(model::too_large_message(builder.placed()));
    clock.push("collect");

    if (builder.empty()) return make_error("no geometry could be read from the file");
    const model::Box box = builder.box();
    if (box.empty() || box.largest_side() < 1e-10)
        return make_error("the geometry read from the file has no size");
    std::vector<model::ColourGroup> groups = builder.take_groups();
    clock.push("merge");

    model::Model model;
    model.stats = stats;
    model.groups = std::move(groups);
    model.edges = builder.take_edges();
    model::Solid solid;
    for (std::uint64_t g = 0; g < model.groups.size(); ++g) solid.groups.push_back(g);
    solid.edges_end = model.edges.size();
    solid.faces = stats.faces;
    solid.triangles = stats.triangles;
    solid.vertices = stats.vertices;
    model.solids.push_back(std::move(solid));
    model::finish_model(model, clock, "STEP", model::display_name(path), path, box);
    return model;
}

}  // namespace quorlin::loader
