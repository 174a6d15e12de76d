/*
 * Exercises the mesh cache from the outside: key computation, encoding, parsing, the files in the
 * cache folder, pruning, and loading through it. Builder functions make small models or raw entry
 * bytes, and the fixture gives each test that uses it a source file and a private cache root in a
 * temporary directory. A typical test asks for an entry, which ties a key to a file name, writes a
 * model or hand-made bytes there, and reads it back with the same source and entry. Keys depend on
 * the source's size and modification time, so an entry must be requested again after the source is
 * touched.
 */
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <bit>
#include <cmath>
#include <limits>
#include <regex>
#include <set>
#include <thread>

#include "loader/cache.hpp"
#include "loader/load.hpp"
#include "platform/files.hpp"
#include "platform/log.hpp"
#include "support/env_guard.hpp"
#include "support/temp_dir.hpp"

namespace quorlin::loader {
namespace {

using model::MeshCorner;
using model::Vec3;
using test::EnvGuard;
using test::TempDir;

// Passing an empty optional leaves the normal unset, which is how the polygon group asks for
// corners without normals.
MeshCorner corner(std::uint32_t position, std::optional<std::uint32_t> normal) {
    MeshCorner c;
    c.position = position;
    if (normal) c.normal = *normal;
    return c;
}

// An OCCT-style group: one normal per position, corners share the index; uvs are not stored.
model::ColourGroup shared_index_group() {
    model::ColourGroup group;
    group.colour = {1.0, 64.0 / 255.0, 0.0};
    group.mesh.positions = {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}};
    // The tilted normal at position 2 differs from its neighbours, so a normal attached to the
    // wrong vertex shows up in the comparison.
    group.mesh.normals = {{0, 0, 1}, {0, 0, 1}, {0, 0.6, 0.8}, {0, 0, 1}};
    group.mesh.uvs = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    group.mesh.triangles = {{corner(0, 0), corner(1, 1), corner(2, 2)},
                            {corner(0, 0), corner(2, 2), corner(3, 3)}};
    // One corner refers to a uv so that the round trip can prove the reference is dropped along
    // with the uv list.
    group.mesh.triangles[0][0].uv = 0u;
    return group;
}

// A soup-style crease: positions 1 and 2 carry a different normal in each of the two faces.
model::ColourGroup crease_group() {
    model::ColourGroup group;
    group.colour = {0.2, 0.4, 0.6};
    group.mesh.positions = {{0, 0, 5}, {1, 0, 6}, {1, 1, 6}, {2, 0, 5}};
    group.mesh.normals = {{-0.7, 0, 0.7}, {0.7, 0, 0.7}};
    // The two faces use six distinct position and normal pairs: (0,0), (1,0), (2,0), (1,1), (3,1)
    // and (2,1). Four positions therefore become six stored vertices.
    group.mesh.triangles = {{corner(0, 0), corner(1, 0), corner(2, 0)},
                            {corner(1, 1), corner(3, 1), corner(2, 1)}};
    return group;
}

// A built-in-engine group: a quad and a pentagon, no normals at all.
model::ColourGroup polygon_group() {
    model::ColourGroup group;
    group.colour = model::DEFAULT_COLOUR;
    group.mesh.positions = {{0, 0, -3}, {1, 0, -3}, {1, 1, -3}, {0, 1, -3},
                            {2, 0, -3}, {3, 1, -3}, {2, 2, -3}};
    // The quad splits into two triangles and the pentagon below into three, hence the five
    // triangles the round trip expects for this group.
    group.mesh.quads = {{corner(0, {}), corner(1, {}), corner(2, {}), corner(3, {})}};
    group.mesh.polygons = {
        {corner(1, {}), corner(4, {}), corner(5, {}), corner(6, {}), corner(2, {})}};
    return group;
}

// The parts must agree with each other for the result to be readable: solids name existing groups,
// tree nodes and edge ranges, and each child in the tree comes after its parent at one depth more.
// The volume, stages and name are set to values that must not come back, since a cached read
// supplies its own.
model::Model sample_model() {
    model::Model m;
    m.exact_volume = 123.0;
    m.stages = {{"parse", std::chrono::milliseconds(5)}, {"mesh", std::chrono::milliseconds(9)}};
    m.total_time = std::chrono::milliseconds(14);
    m.format = "STEP";
    m.name = "ignored.step";
    m.groups = {shared_index_group(), crease_group(), polygon_group()};
    m.edges = {{{{0, 0, 0}, {10, 0, 0}}}, {{{0, 0, 5}, {1, 0, 6}, {2, 0, 5}}}};
    // Edge ranges are half open: the first solid owns edge 0 as [0, 1) and the second owns edge 1
    // as [1, 2). The second solid has no node, which covers the empty case of that optional.
    m.solids.resize(2);
    m.solids[0] = {1, {0, 2}, 0, 1, 6, 7, 8, true};
    m.solids[1] = {std::nullopt, {1}, 1, 2, 2, 2, 4, false};
    // The escaped bytes form one two-byte UTF-8 character, so this name has more bytes than
    // characters and would be cut if its length were counted in characters.
    m.tree = {
        {std::nullopt, "assembly", 0}, {0, "bolt M6 \xc3\xbc", 1}, {1, "thread", 2}, {0, "nut", 1}};
    m.stats = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, true, false};
    m.closed = true;
    return m;
}

// Compares coordinates exactly, without a tolerance, because the cache is expected to return the
// same doubles it was given.
struct DrawnCorner {
    Vec3 position;
    Vec3 normal;
    bool operator==(const DrawnCorner&) const = default;
};

// What a renderer sees: every triangle corner's position and normal, faces split into fans.
std::vector<DrawnCorner> drawn_corners(const model::Mesh& mesh) {
    std::vector<DrawnCorner> out;
    const auto add = [&](const MeshCorner& c) {
        // A missing normal becomes the zero vector. That lets a mesh without normals equal its
        // cached copy, where each corner carries a normal index.
        const Vec3 normal = c.normal ? mesh.normals[*c.normal] : Vec3{0, 0, 0};
        out.push_back({mesh.positions[c.position], normal});
    };
    for (const auto& t : mesh.triangles) {
        for (const auto& c : t) add(c);
    }
    for (const auto& q : mesh.quads) {
        // The quad is fanned from its first corner into 0-1-2 and 0-2-3. The stored triangles must
        // follow the same split and order, as the resulting lists are compared element by element.
        for (int i : {0, 1, 2, 0, 2, 3}) add(q[i]);
    }
    for (const auto& p : mesh.polygons) {
        // A polygon of n corners gives n - 2 triangles around corner 0, so a pentagon gives three.
        // Writing the bound as i + 1 < size avoids the unsigned wrap that size - 1 would have on
        // an empty polygon.
        for (std::size_t i = 1; i + 1 < p.size(); ++i) {
            add(p[0]);
            add(p[i]);
            add(p[i + 1]);
        }
    }
    return out;
}

// Points LOCALAPPDATA at a fresh temporary directory, so the cache folder of these tests is never
// the user's own.
class CacheTest : public ::testing::Test {
protected:
    // The body runs after the members are built, so the directory already exists when the default
    // source is written.
    CacheTest() { write_source("part.stl", "solid part\nendsolid part\n"); }

    std::filesystem::path write_source(const std::string& name, std::string_view bytes) {
        const auto path = dir / name;
        EXPECT_TRUE(platform::write_whole_file(path, bytes).ok());
        return path;
    }
    std::filesystem::path source() const { return dir / "part.stl"; }
    std::filesystem::path folder() const { return dir / "Quorlin" / "cache"; }

    CacheEntry entry_for(const std::filesystem::path& path,
                         const model::LoadOptions& options = {}) {
        // Asking for an entry also creates the cache folder, and several tests rely on that when
        // they put files at the entry's path themselves. If there is no entry, the test is marked
        // as failed and an empty one is returned so that the caller can go on.
        auto entry = cache_entry(path, options);
        EXPECT_TRUE(entry.has_value());
        return entry.value_or(CacheEntry{});
    }

    std::vector<std::string> folder_names() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(folder()))
            names.push_back(e.path().filename().string());
        // Directory iteration has no defined order, so the names are sorted to give the callers a
        // stable list.
        std::sort(names.begin(), names.end());
        return names;
    }

    // Must be declared before the environment guard, whose initialiser uses its path. Destruction
    // runs in reverse, so the variable's guard goes away before the directory does.
    TempDir dir;
    EnvGuard local_app_data{"LOCALAPPDATA", dir.path().c_str()};
};

TEST_F(CacheTest, RoundTripKeepsEverythingTheFormatStores) {
    const model::Model original = sample_model();
    const CacheEntry entry = entry_for(source());
    write_cache(entry, original);
    const auto read = read_cache(source(), entry);
    ASSERT_TRUE(read.has_value());

    ASSERT_EQ(read->groups.size(), original.groups.size());
    for (std::size_t g = 0; g < original.groups.size(); ++g) {
        SCOPED_TRACE(g);
        const model::Mesh& mesh = read->groups[g].mesh;
        EXPECT_EQ(read->groups[g].colour, original.groups[g].colour);
        // Meshes are compared as drawn corners because storing them turns quads and polygons into
        // triangles and renumbers vertices, so the index lists may differ while the picture is the
        // same.
        EXPECT_EQ(drawn_corners(mesh), drawn_corners(original.groups[g].mesh));
        EXPECT_TRUE(mesh.uvs.empty());
        EXPECT_TRUE(mesh.quads.empty());
        EXPECT_TRUE(mesh.polygons.empty());
        for (const auto& t : mesh.triangles) {
            for (const auto& c : t) {
                EXPECT_FALSE(c.uv.has_value());
                // Vertices are stored as position and normal pairs, so after reading one index
                // serves both lists.
                EXPECT_EQ(c.normal, model::OptIndex(c.position));
            }
        }
    }
    // This group already has one normal per position, so its vertices must come back without being
    // split or reordered.
    EXPECT_EQ(read->groups[0].mesh.positions, original.groups[0].mesh.positions);
    EXPECT_EQ(read->groups[0].mesh.normals, original.groups[0].mesh.normals);
    // The crease keeps both normals: its two shared positions are stored twice.
    EXPECT_EQ(read->groups[1].mesh.positions.size(), 6u);
    EXPECT_EQ(read->groups[2].mesh.triangles.size(), 5u);

    ASSERT_EQ(read->edges.size(), original.edges.size());
    for (std::size_t e = 0; e < original.edges.size(); ++e)
        EXPECT_EQ(read->edges[e].points, original.edges[e].points);

    ASSERT_EQ(read->solids.size(), original.solids.size());
    for (std::size_t s = 0; s < original.solids.size(); ++s) {
        const model::Solid& a = read->solids[s];
        const model::Solid& b = original.solids[s];
        EXPECT_EQ(a.node, b.node);
        EXPECT_EQ(a.groups, b.groups);
        // std::tie compares the remaining fields as one tuple, so a value that lands in its
        // neighbour's place is caught as well.
        EXPECT_EQ(std::tie(a.edges_begin, a.edges_end, a.faces, a.triangles, a.vertices, a.closed),
                  std::tie(b.edges_begin, b.edges_end, b.faces, b.triangles, b.vertices, b.closed));
    }
    ASSERT_EQ(read->tree.size(), original.tree.size());
    for (std::size_t n = 0; n < original.tree.size(); ++n) {
        EXPECT_EQ(read->tree[n].name, original.tree[n].name);
        EXPECT_EQ(read->tree[n].parent, original.tree[n].parent);
        EXPECT_EQ(read->tree[n].depth, original.tree[n].depth);
    }

    const model::LoadStats& s = read->stats;
    // The ten counters hold the distinct values 1 to 10, so two swapped counters cannot cancel
    // out.
    EXPECT_EQ(std::vector<std::uint64_t>({s.shells, s.faces, s.triangles, s.vertices,
                                          s.fast_path_faces, s.retrimmed_faces, s.unmeshed_faces,
                                          s.colours, s.smooth_edges, s.unresolved_styles}),
              std::vector<std::uint64_t>({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_TRUE(s.assembly);
    // The sample model has this flag false; reading from the cache sets it.
    EXPECT_TRUE(s.from_cache);
    EXPECT_TRUE(read->closed);

    // The box spans all groups: the z minimum of -3 comes from the polygon group, the z maximum of
    // 6 from the crease, and the x and y maximum of 10 from the first group.
    EXPECT_EQ(read->bbox_min, (Vec3{0, 0, -3}));
    EXPECT_EQ(read->bbox_max, (Vec3{10, 10, 6}));
    // The original had a volume of 123, which a cached model does not carry. Its two stages are
    // likewise replaced by a single one for the cache read.
    EXPECT_FALSE(read->exact_volume.has_value());
    ASSERT_EQ(read->stages.size(), 1u);
    EXPECT_STREQ(read->stages[0].stage, "cache");
    EXPECT_GE(read->stages[0].duration, read->total_time);
    // The name and path come from the source passed to the read, not from the stored model, which
    // was called "ignored.step".
    EXPECT_EQ(read->name, "part.stl");
    EXPECT_EQ(read->path, source());
}

TEST_F(CacheTest, EntryIsNamedByItsKeyInAPrivateFolder) {
    const CacheEntry entry = entry_for(source());
    // The file name is the key as 16 lower-case hex digits, padded with zeros, so names have one
    // length whatever the key.
    EXPECT_EQ(entry.file, folder() / fmt::format("{:016x}.mesh", entry.key));
    struct stat info {};
    ASSERT_EQ(::stat(folder().c_str(), &info), 0);
    // The mask drops the file type bits and keeps the permissions. Both folder levels must be open
    // to their owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((dir / "Quorlin").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

// A separate 64-bit FNV-1a, so the expected keys do not come from the code under test. The
// multiplication is meant to wrap modulo 2^64, and the unsigned loop variable keeps bytes above
// 127 from being sign-extended before the xor.
std::uint64_t fnv1a(std::string_view bytes) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (unsigned char b : bytes) hash = (hash ^ b) * 0x100000001b3ULL;
    return hash;
}

// Emits eight bytes, lowest first, whatever the byte order of the machine: 1234 is 0x04d2 and
// becomes d2 04 followed by six zero bytes.
std::string little_endian(std::uint64_t value) {
    std::string out;
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
    return out;
}

// Builds an ASCII STL with four sharp-edged faces. The facet normals are written as zero, so only
// the corner order, counter-clockwise seen from outside, tells which way a face looks.
std::string tetrahedron_stl() {
    const Vec3 p[4] = {{0, 0, 0}, {4, 0, 0}, {0, 4, 0}, {0, 0, 4}};
    const int faces[4][3] = {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}};
    std::string text = "solid gear\n";
    for (const auto& f : faces) {
        text += " facet normal 0 0 0\n  outer loop\n";
        for (int i : f) text += fmt::format("   vertex {} {} {}\n", p[i][0], p[i][1], p[i][2]);
        text += "  endloop\n endfacet\n";
    }
    return text + "endsolid gear\n";
}

TEST_F(CacheTest, KeyHashesPathSizeTimeSettingsEngineAndBuild) {
    // UTIME_OMIT leaves the access time alone while the modification time is fixed to the
    // nanosecond. 1,700,000,000 s and 123,456,789 ns give the single count 1700000000123456789
    // hashed below.
    const timespec times[2] = {{0, UTIME_OMIT}, {1'700'000'000, 123'456'789}};
    ASSERT_EQ(::utimensat(AT_FDCWD, source().c_str(), times, 0), 0);
    // The fields are joined in this exact order with no separators, and the doubles enter as their
    // bit patterns, not as text. Reordering fields or changing a default changes the key, and
    // entries stored before are then no longer found.
    const std::string bytes = source().string() +
                              little_endian(std::filesystem::file_size(source())) +
                              little_endian(1'700'000'000'123'456'789ULL) +
                              little_endian(std::bit_cast<std::uint64_t>(1e-4)) +
                              little_endian(std::bit_cast<std::uint64_t>(0.3490658503988659)) +
                              little_endian(std::bit_cast<std::uint64_t>(0.2)) + "occt" +
                              std::string(build_identity());
    EXPECT_EQ(entry_for(source()).key, fnv1a(bytes));
    EXPECT_EQ(build_identity().size(), 32u);
}

// A build of other code may mesh the same file otherwise: what it stored is never taken, even
// when it lies where this build looks; what this build stored is.
TEST_F(CacheTest, AnEntryOfAnotherBuildIsAMissAndOneOfThisBuildAHit) {
    const timespec times[2] = {{0, UTIME_OMIT}, {1'700'000'000, 5}};
    ASSERT_EQ(::utimensat(AT_FDCWD, source().c_str(), times, 0), 0);
    const CacheEntry entry = entry_for(source());
    // Built from the same path, size, time and default options as the entry above, so the build
    // string is the only difference between the two keys.
    const std::uint64_t other = cache_key(source(), std::filesystem::file_size(source()),
                                          1'700'000'000'000'000'005ULL, {}, "another build");
    ASSERT_NE(other, entry.key);

    // Filed under the other build's own name, which this build does not look up.
    write_cache(CacheEntry{folder() / fmt::format("{:016x}.mesh", other), other}, sample_model());
    EXPECT_FALSE(read_cache(source(), entry_for(source())).has_value());
    // Now the other build's key sits in the file this build opens, so the name matches and the key
    // stored inside has to cause the miss.
    write_cache(CacheEntry{entry.file, other}, sample_model());
    EXPECT_FALSE(read_cache(source(), entry_for(source())).has_value());

    write_cache(entry, sample_model());
    EXPECT_TRUE(read_cache(source(), entry_for(source())).has_value());
}

using OptionsChange = void (*)(model::LoadOptions&);

TEST_F(CacheTest, KeyChangesWithEverySettingItCovers) {
    const std::uint64_t base = entry_for(source()).key;
    // Each change is applied to fresh default options, so a key that differs can be put down to
    // that one setting.
    const std::pair<const char*, OptionsChange> changes[] = {
        {"tolerance", [](model::LoadOptions& o) { o.relative_tolerance = 0.001; }},
        {"edge angle", [](model::LoadOptions& o) { o.edge_angle = 0.5; }},
        {"angular deflection", [](model::LoadOptions& o) { o.angular_deflection = 0.1; }},
        {"engine", [](model::LoadOptions& o) { o.engine = model::Engine::Natif; }},
    };
    for (const auto& [label, change] : changes) {
        SCOPED_TRACE(label);
        model::LoadOptions options;
        change(options);
        EXPECT_NE(entry_for(source(), options).key, base);
    }
    // What the cache does not depend on leaves the key as it was.
    model::LoadOptions unrelated;
    // These two settings must stay out of the key, or switching them would force the same mesh to
    // be computed and stored again.
    unrelated.check_volume = true;
    unrelated.trace = true;
    EXPECT_EQ(entry_for(source(), unrelated).key, base);
}

TEST_F(CacheTest, BuiltinEngineSwitchesEnterTheKeyOnlyForThatEngine) {
    const std::pair<const char*, OptionsChange> switches[] = {
        {"only fast", [](model::LoadOptions& o) { o.only = model::OnlyFaces::Fast; }},
        {"only retrimmed", [](model::LoadOptions& o) { o.only = model::OnlyFaces::Retrimmed; }},
        {"tint", [](model::LoadOptions& o) { o.tint_retrimmed = true; }},
        {"grid floor", [](model::LoadOptions& o) { o.grid_floor = 0.001; }},
    };
    for (const model::Engine engine : {model::Engine::Occt, model::Engine::Natif}) {
        model::LoadOptions plain;
        plain.engine = engine;
        // The base is taken per engine, since the engine word itself already changes the key.
        const std::uint64_t base = entry_for(source(), plain).key;
        for (const auto& [label, change] : switches) {
            SCOPED_TRACE(std::string(model::engine_word(engine)) + " " + label);
            // Starts from the plain options of this engine, so one switch at a time differs from
            // the base.
            model::LoadOptions options = plain;
            change(options);
            if (engine == model::Engine::Occt) {
                // This engine does not use the switches, so a leftover value must not cause a
                // needless miss.
                EXPECT_EQ(entry_for(source(), options).key, base);
            } else {
                EXPECT_NE(entry_for(source(), options).key, base);
            }
        }
    }
}

TEST_F(CacheTest, BuiltinEngineKeyHashesItsSwitchesAfterTheEngineWord) {
    const timespec times[2] = {{0, UTIME_OMIT}, {1'700'000'000, 5}};
    ASSERT_EQ(::utimensat(AT_FDCWD, source().c_str(), times, 0), 0);
    model::LoadOptions options;
    options.engine = model::Engine::Natif;
    options.only = model::OnlyFaces::Retrimmed;
    options.tint_retrimmed = true;
    options.grid_floor = 0.01;
    // After the engine word come the face filter as an eight-byte length and its text ("retrimmed"
    // has 9 letters), one byte for the tint, and the bits of the grid floor. The build identity
    // stays last.
    const std::string bytes =
        source().string() + little_endian(std::filesystem::file_size(source())) +
        little_endian(1'700'000'000'000'000'005ULL) +
        little_endian(std::bit_cast<std::uint64_t>(1e-4)) +
        little_endian(std::bit_cast<std::uint64_t>(0.3490658503988659)) +
        little_endian(std::bit_cast<std::uint64_t>(0.2)) + "natif" + little_endian(9) +
        "retrimmed" + std::string(1, '\1') + little_endian(std::bit_cast<std::uint64_t>(0.01)) +
        std::string(build_identity());
    EXPECT_EQ(entry_for(source(), options).key, fnv1a(bytes));
}

// Pairs a change to the default options with the recorded key it must produce when no build
// identity is hashed.
struct StoredKeyCase {
    const char* label;
    OptionsChange change;
    std::uint64_t key;
};

// Keys that earlier builds filed entries under, for one source stamp: the same fields, without
// a build's identity. They still enter every key as they did, but no build computes those keys
// any more, so an earlier build's meshes never come back after an upgrade.
TEST(CacheKey, EntriesOfEarlierBuildsAreNeverFound) {
    const StoredKeyCase cases[] = {
        {"defaults", [](model::LoadOptions&) {}, 0xec6d5221a9b4c53dULL},
        {"other tolerance and angles, and what stays out of the key",
         [](model::LoadOptions& o) {
             o.relative_tolerance = 0.001;
             o.edge_angle = 0.5;
             o.angular_deflection = 0.1;
             o.check_volume = true;
             o.trace = true;
             o.worker_memory = 1 << 30;
         },
         0x4bb632be33733494ULL},
        {"built-in engine", [](model::LoadOptions& o) { o.engine = model::Engine::Natif; },
         0x2ccc77641465d72eULL},
        {"built-in engine, retrimmed faces only, tinted, other grid floor",
         [](model::LoadOptions& o) {
             o.engine = model::Engine::Natif;
             o.only = model::OnlyFaces::Retrimmed;
             o.tint_retrimmed = true;
             o.grid_floor = 0.01;
         },
         0x63926fdd7425607fULL},
        {"built-in engine, fast faces only",
         [](model::LoadOptions& o) {
             o.engine = model::Engine::Natif;
             o.only = model::OnlyFaces::Fast;
         },
         0x0d91b01c2527e760ULL},
        {"the built-in engine's switches with OCCT",
         [](model::LoadOptions& o) {
             // The switches are set but the engine stays at its default, so the expected key is
             // the same as in the "defaults" case.
             o.only = model::OnlyFaces::Fast;
             o.tint_retrimmed = true;
             o.grid_floor = 0.02;
         },
         0xec6d5221a9b4c53dULL},
    };
    for (const StoredKeyCase& c : cases) {
        SCOPED_TRACE(c.label);
        model::LoadOptions options;
        c.change(options);
        // Size and time are passed in as fixed numbers, so these keys do not depend on a real file
        // or on when the test runs.
        const auto key_of = [&](std::string_view build) {
            return cache_key("/tmp/quorlin-keys/part.step", 1234, 1'700'000'000'123'456'789ULL,
                             options, build);
        };
        EXPECT_EQ(key_of(""), c.key);
        EXPECT_NE(key_of(build_identity()), c.key);
        EXPECT_NE(key_of("another build"), key_of(build_identity()));
    }
}

TEST_F(CacheTest, TouchedSourceOrOtherSpellingIsAMiss) {
    const CacheEntry entry = entry_for(source());
    write_cache(entry, sample_model());
    ASSERT_TRUE(read_cache(source(), entry_for(source())).has_value());

    // The path is hashed as it is spelled, so a relative path to the same file gets its own key.
    const auto relative = std::filesystem::relative(source());
    EXPECT_NE(entry_for(relative).key, entry.key);

    // Only the modification time moves to the present; the content and size stay the same, which
    // is already enough for a miss.
    const timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
    ASSERT_EQ(::utimensat(AT_FDCWD, source().c_str(), times, 0), 0);
    const CacheEntry touched = entry_for(source());
    EXPECT_NE(touched.key, entry.key);
    EXPECT_FALSE(read_cache(source(), touched).has_value());
    write_cache(touched, sample_model());
    EXPECT_TRUE(read_cache(source(), touched).has_value());
    // A miss does not delete the outdated entry. Old entries stay until pruning removes them.
    EXPECT_TRUE(std::filesystem::exists(entry.file));
}

TEST_F(CacheTest, ChangedToleranceMissesAndChangingBackHitsTheOldEntry) {
    const CacheEntry first = entry_for(source());
    write_cache(first, sample_model());
    {
        model::LoadOptions finer;
        finer.relative_tolerance = 0.001;
        const CacheEntry changed = entry_for(source(), finer);
        EXPECT_NE(changed.file, first.file);
        EXPECT_FALSE(read_cache(source(), changed).has_value());
    }
    const CacheEntry back = entry_for(source());
    // The settings lead to separate files, so trying another tolerance does not overwrite the
    // entry for the first one.
    EXPECT_EQ(back.file, first.file);
    EXPECT_TRUE(read_cache(source(), back).has_value());
}

TEST_F(CacheTest, NoKeyWithoutSourceMetadata) {
    // Size and modification time are part of the key, so a source that does not exist yields no
    // entry at all.
    EXPECT_FALSE(cache_entry(dir / "missing.stl", {}).has_value());
}

// A small entry written field by field, so each test case can break exactly one thing.
struct EntryFields {
    // The defaults together describe a valid entry with one triangle, one edge, one solid and a
    // two-node tree. A damaged case changes one of them and leaves the rest consistent.
    std::string magic = "QLCACHE5";
    // Added to the real key when the bytes are written, so 1 gives a well-formed entry that
    // belongs to another key.
    std::uint64_t key_offset = 0;
    model::Colour colour{0.5, 0.5, 0.5};
    std::uint64_t vertex_count = 3;
    // With three vertices the valid indices are 0 to 2, so this is the largest one allowed.
    std::uint32_t last_index = 2;
    std::uint64_t point_count = 2;
    std::int64_t solid_node = 1;
    std::uint32_t solid_group = 0;
    // The end is exclusive, so 1 covers the entry's single edge and 2 would already run past it.
    std::uint64_t edges_end = 1;
    // A parent of -1 marks a root, which is why the parent is a signed number in the file.
    std::int64_t root_parent = -1;
    std::uint64_t root_depth = 0;
    std::int64_t child_parent = 0;
    std::uint64_t child_depth = 1;
    std::string child_name = "bolt";
};

// Assembles entry bytes in the cache's encoding. The writing methods return the object itself, so
// a chain of calls reads in the same order as the file.
class Bytes {
public:
    Bytes& raw(std::string_view text) {
        out_ += text;
        return *this;
    }
    Bytes& u64(std::uint64_t v) { return raw(little_endian(v)); }
    // The cast keeps the two's complement pattern, so -1 is written as eight 0xff bytes.
    Bytes& i64(std::int64_t v) { return u64(static_cast<std::uint64_t>(v)); }
    // The low half comes first in little-endian order, so the first four bytes are the whole
    // 32-bit value.
    Bytes& u32(std::uint32_t v) { return raw(little_endian(v).substr(0, 4)); }
    Bytes& f64(double v) { return u64(std::bit_cast<std::uint64_t>(v)); }
    Bytes& vec3(double x, double y, double z) { return f64(x).f64(y).f64(z); }
    std::string text() const { return out_; }

private:
    std::string out_;
};

// Writes the sections in the order the reader takes them: header, group, edges, statistics,
// solids, tree. Nothing marks where a section starts, so a field added or left out here shifts
// everything after it.
std::string entry_bytes(std::uint64_t key, const EntryFields& f) {
    Bytes b;
    b.raw(f.magic).u64(key + f.key_offset).u64(1);
    b.vec3(f.colour[0], f.colour[1], f.colour[2]).u64(f.vertex_count);
    // Position and normal alternate for each vertex. Three vertices are written whatever count was
    // announced, which is how a count can promise more than the file holds.
    b.vec3(0, 0, 0).vec3(0, 0, 1);
    b.vec3(1, 0, 0).vec3(0, 0, 1);
    b.vec3(0, 1, 0).vec3(0, 0, 1);
    // Vertex indices take four bytes each, while the counts around them take eight.
    b.u64(1).u32(0).u32(1).u32(f.last_index);
    b.u64(1).u64(f.point_count);
    // At most four points are written, so a case that announces 2^60 of them still makes a tiny
    // file.
    for (std::uint64_t i = 0; i < std::min<std::uint64_t>(f.point_count, 4); ++i)
        b.vec3(static_cast<double>(i), 0, 0);
    for (int i = 0; i < 12; ++i) b.u64(0);
    // The solid's group list has its own count, here 1, followed by a 32-bit group index and then
    // the edge range.
    b.u64(1).i64(f.solid_node).u64(1).u32(f.solid_group).u64(0).u64(f.edges_end);
    b.u64(1).u64(1).u64(3).u64(1);
    b.u64(2);
    // A name is preceded by its length in bytes and followed by the node's parent and depth.
    b.u64(4).raw("root").i64(f.root_parent).u64(f.root_depth);
    b.u64(f.child_name.size()).raw(f.child_name).i64(f.child_parent).u64(f.child_depth);
    return b.text();
}

// Shows that the unchanged fields are accepted. Without this, the damaged cases below could all be
// misses for some unrelated reason.
TEST_F(CacheTest, HandWrittenEntryIsAHit) {
    const CacheEntry entry = entry_for(source());
    ASSERT_TRUE(platform::write_whole_file(entry.file, entry_bytes(entry.key, {})).ok());
    const auto read = read_cache(source(), entry);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->tree[1].name, "bolt");
    EXPECT_EQ(read->solids[0].node, 1u);
}

// An entry's name held by a FIFO nobody writes to, or by a link to endless zeros, is a miss
// that neither blocks nor fills the memory.
TEST_F(CacheTest, AnEntryThatIsNotARegularFileIsAMiss) {
    const CacheEntry entry = entry_for(source());
    // A plain open of a FIFO for reading waits until a writer appears, so a reader that does not
    // guard against this would hang the test here.
    ASSERT_EQ(::mkfifo(entry.file.c_str(), 0600), 0);
    EXPECT_FALSE(read_cache(source(), entry).has_value());
    std::filesystem::remove(entry.file);
    // The link leads to a device that never reports an end, so reading until the end of the file
    // would not finish.
    std::filesystem::create_symlink("/dev/zero", entry.file);
    EXPECT_FALSE(read_cache(source(), entry).has_value());
}

TEST_F(CacheTest, EveryDamagedEntryIsAMiss) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        void (*change)(EntryFields&);
    };
    // The huge counts also probe overflow: a vertex takes 48 bytes, and 2^60 times 48 is 3 times
    // 2^64, which wraps to 0 in 64 bits. A size check that multiplies first would let it through.
    // The index, node, group and edge cases each go exactly one past the last valid value.
    const std::vector<Case> cases{
        {"wrong magic", [](EntryFields& f) { f.magic = "QLCACHE4"; }},
        {"wrong key", [](EntryFields& f) { f.key_offset = 1; }},
        {"2^60 vertices in a short file",
         [](EntryFields& f) { f.vertex_count = std::uint64_t{1} << 60; }},
        {"2^60 points in a short file",
         [](EntryFields& f) { f.point_count = std::uint64_t{1} << 60; }},
        {"triangle index one past the last vertex", [](EntryFields& f) { f.last_index = 3; }},
        {"node name not UTF-8", [](EntryFields& f) { f.child_name = "bo\xff\xfe"; }},
        {"parent not earlier", [](EntryFields& f) { f.child_parent = 1; }},
        {"root with a later parent", [](EntryFields& f) { f.root_parent = 1; }},
        {"child at the wrong depth", [](EntryFields& f) { f.child_depth = 2; }},
        {"root at depth 1", [](EntryFields& f) { f.root_depth = 1; }},
        {"one-point polyline", [](EntryFields& f) { f.point_count = 1; }},
        {"colour above 1",
         [](EntryFields& f) {
             f.colour = {1.5, 0.5, 0.5};
         }},
        {"colour below 0",
         [](EntryFields& f) {
             f.colour = {0.5, -0.01, 0.5};
         }},
        {"colour NaN",
         [](EntryFields& f) {
             // NaN compares false with everything, so a check that only looks for values below 0
             // or above 1 would accept it.
             f.colour = {0.5, 0.5, nan};
         }},
        {"solid node past the tree", [](EntryFields& f) { f.solid_node = 2; }},
        {"solid group past the groups", [](EntryFields& f) { f.solid_group = 1; }},
        {"edge range past the edges", [](EntryFields& f) { f.edges_end = 2; }},
    };
    const CacheEntry entry = entry_for(source());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EntryFields fields;
        c.change(fields);
        // Each case overwrites the same file in full, so nothing of the previous damage remains.
        ASSERT_TRUE(platform::write_whole_file(entry.file, entry_bytes(entry.key, fields)).ok());
        EXPECT_FALSE(read_cache(source(), entry).has_value());
    }
}

TEST_F(CacheTest, PositionsWithoutAnyNumberGiveNoBoxAndAMiss) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    const CacheEntry entry = entry_for(source());
    // The lambda is called on the spot, so the altered model can be const. Only x is NaN: valid
    // numbers in y and z are not enough to make a box.
    const auto all_x_nan = [&] {
        model::Model m = sample_model();
        for (auto& g : m.groups) {
            for (auto& p : g.mesh.positions) p[0] = nan;
        }
        return m;
    }();
    // Encoding accepts such a model; it is the parser that refuses it when no bounds can be found.
    EXPECT_FALSE(parse_cache(*encode_cache(entry.key, all_x_nan), entry.key).has_value());

    model::Model no_positions = sample_model();
    for (auto& g : no_positions.groups) g.mesh = {};
    EXPECT_FALSE(parse_cache(*encode_cache(entry.key, no_positions), entry.key).has_value());

    // One NaN coordinate among numbers never becomes a bound.
    model::Model one_nan = sample_model();
    // This replaces (10, 0, 0). The corner at (10, 10, 0) still supplies the x maximum of 10, so
    // the expected box is unchanged.
    one_nan.groups[0].mesh.positions[1] = {nan, nan, nan};
    const auto read = parse_cache(*encode_cache(entry.key, one_nan), entry.key);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->bbox_min, (Vec3{0, 0, -3}));
    EXPECT_EQ(read->bbox_max, (Vec3{10, 10, 6}));
}

TEST_F(CacheTest, TruncatedOrExtendedEntryIsAMiss) {
    const CacheEntry entry = entry_for(source());
    const std::string good = *encode_cache(entry.key, sample_model());
    ASSERT_TRUE(parse_cache(good, entry.key).has_value());
    // One byte too few and one too many: the content has to end exactly where the file ends, so
    // trailing data is refused too.
    for (const std::string& damaged : {good.substr(0, good.size() - 1), good + '\0'}) {
        ASSERT_TRUE(platform::write_whole_file(entry.file, damaged).ok());
        EXPECT_FALSE(read_cache(source(), entry).has_value());
    }
    // Every shorter prefix is a miss as well, never a crash.
    for (std::size_t size = 0; size < good.size(); ++size)
        EXPECT_FALSE(parse_cache(std::string_view(good).substr(0, size), entry.key).has_value());
}

TEST_F(CacheTest, ReadCacheStringChecksCountAndEncoding) {
    struct Case {
        std::string bytes;
        std::optional<std::string> expected;
    };
    // An empty string is a valid result and differs from no result. The largest possible count
    // would wrap if added to a read position, 0xc3 needs a continuation byte that 0x28 is not, and
    // the last case ends inside the eight-byte count itself.
    const std::vector<Case> cases{
        {Bytes().u64(3).raw("abc").text(), "abc"},
        {Bytes().u64(0).text(), ""},
        {Bytes().u64(4).raw("abc").text(), std::nullopt},
        {Bytes().u64(~std::uint64_t{0}).raw("abc").text(), std::nullopt},
        {Bytes().u64(2).raw("\xc3\x28").text(), std::nullopt},
        {std::string("\x03\x00\x00", 3), std::nullopt},
    };
    for (const Case& c : cases) {
        CacheBytes bytes(c.bytes);
        EXPECT_EQ(read_cache_string(bytes), c.expected);
    }
}

TEST_F(CacheTest, SwitchedOffCacheNeitherReadsNorWrites) {
    const auto path = write_source("gear.stl", tetrahedron_stl());
    model::LoadOptions off;
    off.use_cache = false;
    EXPECT_FALSE(cache_entry(path, off).has_value());
    // With the cache off, even asking for an entry must not create the folder.
    EXPECT_FALSE(std::filesystem::exists(dir / "Quorlin"));

    ASSERT_TRUE(load(path, off).ok());
    EXPECT_FALSE(std::filesystem::exists(dir / "Quorlin")) << "written while switched off";
    // Stores a real entry with the cache on, so that the last load has something it could wrongly
    // pick up.
    ASSERT_TRUE(load(path, {}).ok());
    ASSERT_TRUE(read_cache(path, entry_for(path)).has_value());
    const auto again = load(path, off);
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_FALSE(again->stats.from_cache) << "read while switched off";
}

// Sets the age used to order entries for pruning; a larger number means an older file.
void set_write_time(const std::filesystem::path& path, std::int64_t seconds_ago) {
    std::filesystem::last_write_time(
        path, std::filesystem::file_time_type::clock::now() - std::chrono::seconds(seconds_ago));
}

TEST_F(CacheTest, SeventeenthStorePrunesTheOldestEntry) {
    ASSERT_TRUE(cache_dir().has_value());
    // 15 older entries, the oldest named "a..."; files of other extensions older still.
    for (int i = 0; i < 15; ++i) {
        // Gives 16-character names from "a000000000000000" for i = 0 to "o00000000000000e" for i =
        // 14. The ages fall from 1000 to 986 seconds, so the first file is the oldest.
        const auto path = folder() / fmt::format("{:c}{:015x}.mesh", 'a' + i, i);
        ASSERT_TRUE(platform::write_whole_file(path, "x").ok());
        set_write_time(path, 1000 - i);
    }
    // At 5000 seconds these are older than every entry, so they would be the first to go if
    // pruning counted them.
    for (const char* other : {"0000000000000000.MESH", "0000000000000000.part", "notes.txt"}) {
        ASSERT_TRUE(platform::write_whole_file(folder() / other, "x").ok());
        set_write_time(folder() / other, 5000);
    }
    write_cache(entry_for(source()), sample_model());
    // 15 old entries, the new one and 3 other files make 19. The 16 entries are exactly the limit,
    // so nothing is pruned yet.
    EXPECT_EQ(folder_names().size(), 19u);

    const auto second = write_source("second.stl", "another");
    write_cache(entry_for(second), sample_model());
    const auto names = folder_names();
    // The second store makes 17 entries and pruning takes one away, so the total with the 3 other
    // files is 19 again.
    EXPECT_EQ(names.size(), 19u);
    EXPECT_EQ(std::count(names.begin(), names.end(), "a000000000000000.mesh"), 0);
    EXPECT_EQ(std::count(names.begin(), names.end(), "b000000000000001.mesh"), 1);
    for (const char* other : {"0000000000000000.MESH", "0000000000000000.part", "notes.txt"})
        EXPECT_EQ(std::count(names.begin(), names.end(), other), 1) << other;
    EXPECT_TRUE(read_cache(source(), entry_for(source())).has_value());
    EXPECT_TRUE(read_cache(second, entry_for(second)).has_value());
}

TEST_F(CacheTest, PruningDeletesFilesOnly) {
    ASSERT_TRUE(cache_dir().has_value());
    // A directory with an entry's extension, made the oldest of all, so it would be chosen first
    // if directories counted.
    const auto folder_entry = folder() / "0000000000000000.mesh";
    ASSERT_TRUE(std::filesystem::create_directory(folder_entry));
    set_write_time(folder_entry, 5000);
    for (int i = 0; i < 15; ++i) {
        // Counting from 1 keeps these names apart from the directory's, which is all zeros.
        const auto path = folder() / fmt::format("{:016x}.mesh", i + 1);
        ASSERT_TRUE(platform::write_whole_file(path, "x").ok());
        set_write_time(path, 1000 - i);
    }
    write_cache(entry_for(source()), sample_model());
    EXPECT_TRUE(std::filesystem::is_directory(folder_entry));
    // 15 files and the new entry reach the limit of 16 without the directory. Had it been counted
    // as a seventeenth entry, something would have been pruned.
    EXPECT_EQ(folder_names().size(), 17u);
}

TEST_F(CacheTest, CacheFileEntryKeepsOnlyExactMeshExtension) {
    ASSERT_TRUE(cache_dir().has_value());
    // The names cover a different case, another extension, ".mesh" in the middle, and a bare
    // "mesh", which has no extension at all.
    for (const char* name : {"a.mesh", "b.MESH", "c.part", "d.mesh.part", "mesh"})
        ASSERT_TRUE(platform::write_whole_file(folder() / name, "x").ok());
    std::set<std::string> kept;
    for (const auto& e : std::filesystem::directory_iterator(folder())) {
        if (auto file = cache_file_entry(e)) kept.insert(file->path.filename().string());
    }
    EXPECT_EQ(kept, std::set<std::string>{"a.mesh"});
}

TEST_F(CacheTest, ConcurrentWritersOfOneEntryNeverMixTheirBytes) {
    const CacheEntry entry = entry_for(source());
    std::vector<std::thread> writers;
    for (int w = 0; w < 4; ++w) {
        // The entry can be captured by reference because all threads are joined before it goes out
        // of scope; w is copied because the loop goes on changing it.
        writers.emplace_back([&entry, w] {
            model::Model m = sample_model();
            // Gives the writers the reds 0, 0.25, 0.5 and 0.75, so their files differ in content.
            m.groups[0].colour = {w / 4.0, 0.0, 0.0};
            for (int i = 0; i < 20; ++i) write_cache(entry, m);
        });
    }
    for (auto& writer : writers) writer.join();
    const auto read = read_cache(source(), entry);
    // Which writer finishes last is left open. It only matters that the file is one complete
    // entry.
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->groups.size(), 3u);
    // Unfinished files must not stay behind under a ".part" name once the writers are done.
    for (const auto& name : folder_names()) EXPECT_EQ(name.find(".part"), std::string::npos);
}

TEST_F(CacheTest, ModelBeyondThirtyTwoBitGroupIndicesIsNotStored) {
    model::Model m = sample_model();
    // 2^32 is the first value that does not fit the stored 32-bit index. Cut to 32 bits it would
    // become 0 and silently name the first group, so encoding refuses the model.
    m.solids[0].groups.push_back(std::uint64_t{1} << 32);
    EXPECT_FALSE(encode_cache(1, m).has_value());
}

// The untyped pointer carries the caller's vector, which must outlive the time this is installed
// as the log's receiver. The text is copied into a string of its own.
void collect_line(std::string_view line, void* lines) {
    static_cast<std::vector<std::string>*>(lines)->emplace_back(line);
}

void ignore_line(std::string_view, void*) {}

TEST_F(CacheTest, SecondLoadOfAnUnchangedFileComesFromTheCache) {
    const auto path = write_source("gear.stl", tetrahedron_stl());
    const auto first = load(path, {});
    ASSERT_TRUE(first.ok()) << first.error();
    EXPECT_FALSE(first->stats.from_cache);
    // The tetrahedron's sharp edges give its corners normals apart from their positions.
    bool creased = false;
    // Makes sure the loaded mesh really has corners whose normal and position indices differ.
    // Without them the comparison below would not test the splitting of shared positions.
    for (const auto& group : first->groups) {
        for (const auto& t : group.mesh.triangles) {
            for (const auto& c : t) creased |= c.normal != model::OptIndex(c.position);
        }
    }
    EXPECT_TRUE(creased);

    std::vector<std::string> lines;
    log::init_for_test("quorlin=info", false, collect_line, &lines);
    const auto second = load(path, {});
    // The log is redirected before any assertion can leave the test, because the previous setting
    // holds a pointer to the local vector of lines.
    log::init_for_test("quorlin=warn", false, ignore_line, nullptr);

    ASSERT_TRUE(second.ok()) << second.error();
    EXPECT_TRUE(second->stats.from_cache);
    EXPECT_STREQ(second->format, "STL");
    EXPECT_EQ(second->name, "gear.stl");
    ASSERT_EQ(second->groups.size(), first->groups.size());
    for (std::size_t g = 0; g < first->groups.size(); ++g) {
        // The cached copy numbers its vertices differently, so the two loads are compared by what
        // is drawn.
        EXPECT_EQ(drawn_corners(second->groups[g].mesh), drawn_corners(first->groups[g].mesh));
        EXPECT_EQ(second->groups[g].colour, first->groups[g].colour);
    }
    EXPECT_EQ(second->bbox_min, first->bbox_min);
    EXPECT_EQ(second->bbox_max, first->bbox_max);
    EXPECT_EQ(second->stats.triangles, first->stats.triangles);
    EXPECT_EQ(second->closed, first->closed);

    // The whole line has to match: any prefix ending in a bracket, the file name, and a time with
    // two decimals. Exactly one such line is expected from the second load.
    const std::regex cache_line(R"(.*\] gear\.stl: taken from the cache in \d+\.\d\ds)");
    EXPECT_EQ(
        std::count_if(lines.begin(), lines.end(),
                      [&](const std::string& line) { return std::regex_match(line, cache_line); }),
        1)
        << (lines.empty() ? std::string("no log line") : lines.front());
}

}  // namespace
}  // namespace quorlin::loader
