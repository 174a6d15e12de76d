/*
 * Checks that what the loader and its worker send each other survives a round trip and that spoilt
 * input is turned down. The general pattern is to encode a known value, decode it and compare,
 * then change one detail of a good encoding and expect the decoder to return nothing. Load options
 * are tested alone as a text record and again inside a request, next to the parent number and the
 * path. Answers are built from the sample model of engine_model, or from a plain message, and
 * decode to either a model or an error. The last test covers how the worker's memory cap is
 * chosen.
 */
#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "loader/worker_protocol.hpp"
#include "loader/worker_road.hpp"
#include "platform/memory.hpp"

namespace quorlin::loader {
namespace {

using std::chrono::milliseconds;

// One set of options for the round trip. The label also becomes the test's name suffix, so labels
// must differ from each other.
struct OptionsCase {
    const char* label;
    model::LoadOptions options;
};

// Starts from the defaults, so a case names just the fields it changes. The plain function pointer
// accepts only lambdas without captures.
model::LoadOptions with(void (*change)(model::LoadOptions&)) {
    model::LoadOptions options;
    change(options);
    return options;
}

// Reals bit for bit, so that the sign of a zero and the last digit count.
bool same(double a, double b) {
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}
// Overload resolution prefers the plain function above on an equal match, so doubles are compared
// by bits and other field types, such as switches, enums and integers, land here.
template <class Value>
bool same(Value a, Value b) {
    return a == b;
}

class OptionsRecord : public testing::TestWithParam<OptionsCase> {};

TEST_P(OptionsRecord, ReadsBackBitForBit) {
    const model::LoadOptions& sent = GetParam().options;
    const std::string line = encode_load_options(sent);
    EXPECT_EQ(line.rfind("v2;", 0), 0u) << line;
    const auto read = decode_load_options(line);
    ASSERT_TRUE(read) << line;
// QUORLIN_LOAD_OPTIONS applies this macro to each field it lists, so a field added to that list is
// checked without an edit here. The variadic part swallows whatever else the list says about a
// field.
#define QUORLIN_EXPECT_SAME(field, ...) EXPECT_TRUE(same(read->field, sent.field)) << #field;
    QUORLIN_LOAD_OPTIONS(QUORLIN_EXPECT_SAME)
#undef QUORLIN_EXPECT_SAME
}

INSTANTIATE_TEST_SUITE_P(
    Records, OptionsRecord,
    testing::Values(OptionsCase{"defaults", {}},
                    OptionsCase{"every switch flipped", with([](model::LoadOptions& o) {
                                    o.engine = model::Engine::Natif;
                                    o.check_volume = true;
                                    o.use_cache = false;
                                    o.trace = true;
                                    o.only = model::OnlyFaces::Retrimmed;
                                    o.tint_retrimmed = true;
                                    // 2^64 - 1 fits neither a signed 64-bit integer nor a double
                                    // exactly, so reading the field through either type would fail
                                    // here.
                                    o.worker_memory = std::numeric_limits<std::uint64_t>::max();
                                })},
                    OptionsCase{"reals without a short form", with([](model::LoadOptions& o) {
                                    // The sum is 0.30000000000000004, not 0.3, and needs 17
                                    // significant digits to read back to the same bits.
                                    o.relative_tolerance = 0.1 + 0.2;
                                    o.edge_angle = 0.0;
                                    o.angular_deflection = std::numeric_limits<double>::max();
                                    // The smallest positive double, about 4.9e-324. A reader that
                                    // flushes subnormals to zero or reports underflow would lose
                                    // it.
                                    o.grid_floor = std::numeric_limits<double>::denorm_min();
                                    o.only = model::OnlyFaces::Fast;
                                })}),
    [](const testing::TestParamInfo<OptionsCase>& info) {
        // GoogleTest allows only letters, digits and underscores in these names, so "every switch
        // flipped" becomes "every_switch_flipped".
        std::string name = info.param.label;
        for (char& c : name)
            if (c == ' ') c = '_';
        return name;
    });

TEST(OptionsRecord, RefusesEveryOtherLine) {
    const std::string good = encode_load_options({});
    ASSERT_TRUE(decode_load_options(good));
    // The text to replace must occur in the good record. If a field or its default is renamed,
    // find gives npos and replace throws std::out_of_range, so a stale case cannot pass unnoticed.
    const auto replaced = [&](const std::string& from, const std::string& to) {
        std::string line = good;
        line.replace(line.find(from), from.size(), to);
        return line;
    };
    // Each entry is one edit away from a record just accepted, so the edit alone explains the
    // refusal. 1e999 overflows a double, OCCT shows that names are case-sensitive, and a dropped
    // field is an error rather than a default.
    for (const std::string& bad : {
             std::string(),
             replaced("v2;", "v1;"),
             replaced("relative_tolerance=1e-04", "relative_tolerance=nan"),
             replaced("relative_tolerance=1e-04", "relative_tolerance=1e999"),
             replaced("relative_tolerance=1e-04", "relative_tolerance="),
             replaced("check_volume=0", "check_volume=2"),
             replaced("engine=occt", "engine=OCCT"),
             replaced("only=", "only=both"),
             replaced(";trace=0", ""),
             replaced("relative_tolerance=1e-04;edge", "edge"),
             replaced("worker_memory=0", "worker_memory=-1"),
             good + ";",
             good + ";extra=1",
         }) {
        EXPECT_FALSE(decode_load_options(bad)) << bad;
    }
}

TEST(WorkerRequest, ReadsBackWhateverThePathHolds) {
    // Newlines, semicolons and equals signs must not be taken for separators, and the lone byte
    // 0xE9 is not valid UTF-8, so the path has to travel as raw bytes.
    for (const char* path : {"/models/part.step", "-starts-with-a-dash.igs", "two\nlines.igs",
                             "a b;c=d.brep", "caf\xe9.FCStd"}) {
        WorkerRequest sent;
        // The format stays FcStd for paths ending in .step or .igs, which proves it is sent and
        // not worked out from the extension.
        sent.format = FileFormat::FcStd;
        sent.options.edge_angle = 0.25;
        sent.options.check_volume = true;
        sent.milliseconds = true;
        sent.parent = 4242;
        sent.path = path;
        const auto read = decode_worker_request(encode_worker_request(sent));
        ASSERT_TRUE(read) << path;
        EXPECT_EQ(read->format, FileFormat::FcStd);
        EXPECT_EQ(read->options.edge_angle, 0.25);
        EXPECT_TRUE(read->options.check_volume);
        EXPECT_TRUE(read->milliseconds);
        EXPECT_EQ(read->parent, 4242);
        EXPECT_EQ(read->path.native(), path);
    }
}

// The fields of a request, one changed, removed or added, each ended by a NUL again.
TEST(WorkerRequest, RefusesFieldsItDidNotWrite) {
    WorkerRequest sent;
    sent.parent = 7;
    sent.path = "part.step";
    std::vector<std::string> good;
    const std::string bytes = encode_worker_request(sent);
    // Splits at each NUL and drops the NUL itself. Bytes after the last NUL would not be
    // collected.
    for (std::size_t start = 0, end; (end = bytes.find('\0', start)) != std::string::npos;
         start = end + 1)
        good.push_back(bytes.substr(start, end - start));
    ASSERT_EQ(good.size(), 5u);
    const auto joined = [](const std::vector<std::string>& fields) {
        std::string out;
        // Appending the character '\0' adds a real byte, whereas appending the literal "\0" would
        // add nothing.
        for (const auto& field : fields) out += field + '\0';
        return out;
    };
    const auto changed = [&](std::size_t index, std::string value) {
        auto fields = good;
        fields[index] = std::move(value);
        return fields;
    };
    auto missing = good;
    missing.pop_back();
    auto extra = good;
    extra.push_back("more");
    ASSERT_TRUE(decode_worker_request(joined(good)));
    // One field too few, one too many, then single bad values. Index 3 is the parent number, which
    // must be above zero, and index 4 is the path, which must not be empty.
    for (const auto& bad : {missing, extra, changed(0, "step"), changed(0, "PDF"), changed(1, "v1"),
                            changed(2, "us"), changed(3, "0"), changed(3, "-3"), changed(4, "")}) {
        EXPECT_FALSE(decode_worker_request(joined(bad))) << joined(bad);
    }
}

TEST(WorkerRequest, RefusesBytesItDidNotWrite) {
    WorkerRequest sent;
    sent.parent = 7;
    sent.path = "part.step";
    const std::string good = encode_worker_request(sent);
    ASSERT_TRUE(decode_worker_request(good));
    const std::string unended = good.substr(0, good.size() - 1);
    // Built by count, because a string made from the literal "\0" would be empty.
    const std::string nul(1, '\0');
    // A NUL added at either end creates an empty extra field, and the final entry keeps just the
    // first field with its terminator.
    for (const auto& bad : {std::string(), unended, good + "more" + nul, good + nul, nul + good,
                            good.substr(0, good.find(nul) + 1)}) {
        EXPECT_FALSE(decode_worker_request(bad)) << bad;
    }
}

TEST(WaitingWorkerArguments, CarryTheParentOnly) {
    const auto arguments = waiting_worker_arguments("quorlin-occt-worker", 4242);
    // The views point into arguments, which must outlive them.
    const std::vector<std::string_view> views(arguments.begin(), arguments.end());
    EXPECT_EQ(parse_waiting_worker_arguments(views), 4242);
    // The number must be positive, fill its whole argument and fit a 32-bit int: 2147483648 is one
    // more than the largest.
    for (const std::vector<std::string_view>& bad :
         std::vector<std::vector<std::string_view>>{{"worker"},
                                                    {"worker", "0"},
                                                    {"worker", "-1"},
                                                    {"worker", "12x"},
                                                    {"worker", "2147483648"},
                                                    {"worker", "1", "2"}}) {
        EXPECT_FALSE(parse_waiting_worker_arguments(bad)) << bad.size();
    }
}

model::MeshCorner corner(std::uint32_t index) {
    return model::MeshCorner{std::nullopt, index, index};
}

// A model as the OCCT engine builds it, with what a cache entry leaves out.
ReadModel engine_model() {
    model::Model m;
    model::ColourGroup red;
    red.colour = {1.0, 0.0, 0.0};
    red.mesh.positions = {{0, 0, 0}, {4, 0, 0}, {4, 3, 0}};
    red.mesh.normals = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
    red.mesh.triangles = {{corner(0), corner(1), corner(2)}};
    // The copy keeps red's normals and triangles; only the colour and positions are replaced
    // below.
    model::ColourGroup grey = red;
    grey.colour = model::DEFAULT_COLOUR;
    grey.mesh.positions = {{0, 0, 2}, {4, 3, 2}, {0, 3, 2}};
    m.groups = {red, grey};
    m.edges = {{{{0, 0, 0}, {4, 0, 0}}}};
    m.solids.resize(2);
    m.solids[0].node = 1;
    m.solids[0].groups = {0};
    m.solids[0].edges_end = 1;
    m.solids[0].faces = 2;
    m.solids[1].node = 2;
    m.solids[1].groups = {1};
    // Edge ranges are half open: the first solid ends at 1 and owns the single edge, while this
    // one runs from 1 to 1 and owns none.
    m.solids[1].edges_begin = 1;
    m.solids[1].edges_end = 1;
    m.tree = {{std::nullopt, "Assembly", 0}, {0, "Plate", 1}, {0, "Cover", 1}};
    m.stats.shells = 2;
    m.stats.faces = 4;
    m.stats.triangles = 2;
    m.stats.assembly = true;
    m.exact_volume = 36.5;
    // The stages add up to 47 ms while the total is 48 ms, so a total recomputed from them would
    // be noticed. The zero-length stage must come back as well.
    m.stages = {{"parse", milliseconds(40)}, {"mesh", milliseconds(7)}, {"volume", {}}};
    m.total_time = milliseconds(48);
    // The engine's box covers every triangulation node, some of which no triangle uses.
    m.bbox_min = {-1, 0, 0};
    m.bbox_max = {4, 3, 2};
    m.closed = true;
    return ReadModel{std::move(m), true};
}

std::string joined(const std::vector<std::string>& parts) {
    std::string all;
    for (const std::string& part : parts) all += part;
    return all;
}

std::string model_answer() {
    return joined(encode_worker_model(engine_model()).value());
}

TEST(WorkerAnswer, AModelComesBackWithWhatACacheEntryLacks) {
    const auto answer = decode_worker_answer(model_answer(), "/parts/cover.step", FileFormat::Step);
    ASSERT_TRUE(answer);
    const auto* read = std::get_if<ReadModel>(&*answer);
    ASSERT_NE(read, nullptr);
    const model::Model& m = read->model;
    const model::Model sent = engine_model().model;
    EXPECT_TRUE(read->cacheable);
    EXPECT_EQ(m.exact_volume, 36.5);
    ASSERT_EQ(m.stages.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        // Stage names are C strings, so EXPECT_EQ would compare addresses instead of text.
        EXPECT_STREQ(m.stages[i].stage, sent.stages[i].stage);
        EXPECT_EQ(m.stages[i].duration, sent.stages[i].duration);
    }
    EXPECT_EQ(m.total_time, milliseconds(48));
    // The sent minimum x is -1 although no position lies below 0, so a box recomputed from the
    // mesh would fail here.
    EXPECT_EQ(m.bbox_min, sent.bbox_min);
    EXPECT_EQ(m.bbox_max, sent.bbox_max);
    // Format, name and path were never set in the sample model; they come from the arguments given
    // to the decoder.
    EXPECT_STREQ(m.format, "STEP");
    EXPECT_EQ(m.name, "cover.step");
    EXPECT_EQ(m.path, "/parts/cover.step");
    EXPECT_FALSE(m.stats.from_cache);
    EXPECT_TRUE(m.stats.assembly);
    EXPECT_TRUE(m.closed);
    ASSERT_EQ(m.groups.size(), 2u);
    EXPECT_EQ(m.groups[1].colour, model::DEFAULT_COLOUR);
    EXPECT_EQ(m.groups[1].mesh.positions, sent.groups[1].mesh.positions);
    EXPECT_EQ(m.groups[1].mesh.triangles, sent.groups[1].mesh.triangles);
    ASSERT_EQ(m.tree.size(), 3u);
    EXPECT_EQ(m.tree[2].name, "Cover");
    EXPECT_EQ(m.solids[1].node, 2u);
}

TEST(WorkerAnswer, WithoutAVolumeNoneComesBack) {
    ReadModel read = engine_model();
    read.model.exact_volume.reset();
    read.cacheable = false;
    const auto answer =
        decode_worker_answer(joined(encode_worker_model(read).value()), "a.brep", FileFormat::Brep);
    ASSERT_TRUE(answer);
    const auto& back = std::get<ReadModel>(*answer);
    EXPECT_FALSE(back.model.exact_volume);
    EXPECT_FALSE(back.cacheable);
    EXPECT_STREQ(back.model.format, "BREP");
}

TEST(WorkerAnswer, AMessageComesBackAsText) {
    const auto answer = decode_worker_answer(
        encode_worker_message("cannot parse STEP: IO failed: x"), "a.step", FileFormat::Step);
    ASSERT_TRUE(answer);
    EXPECT_EQ(std::get<Error>(*answer).message, "cannot parse STEP: IO failed: x");

    // The lone byte 0xE9 comes back as EF BF BD, the UTF-8 form of U+FFFD. Unlike a path, a
    // message is made valid text.
    const auto lossy =
        decode_worker_answer(encode_worker_message("caf\xe9"), "a.step", FileFormat::Step);
    ASSERT_TRUE(lossy);
    EXPECT_EQ(std::get<Error>(*lossy).message, "caf\xef\xbf\xbd");
}

TEST(WorkerAnswer, EveryShortenedAnswerIsRefused) {
    for (const std::string& whole : {model_answer(), encode_worker_message("failed")}) {
        // Tries each proper prefix, from the empty string to one byte short, so a cut at any point
        // must be detected.
        for (std::size_t size = 0; size < whole.size(); ++size)
            EXPECT_FALSE(decode_worker_answer(whole.substr(0, size), "a.step", FileFormat::Step))
                << size;
        EXPECT_FALSE(decode_worker_answer(whole + '\0', "a.step", FileFormat::Step));
    }
}

TEST(WorkerAnswer, DamagedAnswersAreRefused) {
    // The encoder has to write the damaged value without complaint, since value() would throw
    // otherwise; the refusal is the decoder's job.
    const auto damaged = [](void (*change)(model::Model&)) {
        ReadModel read = engine_model();
        change(read.model);
        return joined(encode_worker_model(read).value());
    };
    std::string bad_magic = model_answer();
    // These two edits depend on the layout: byte 0 belongs to the magic and byte 8 to the kind. A
    // changed header must move them.
    bad_magic[0] = 'X';
    std::string bad_kind = model_answer();
    bad_kind[8] = 'Z';
    // The minimum y of 9 exceeds the maximum of 3. NaN needs its own case because every ordered
    // comparison with it is false. A node whose parent has depth 0 must have depth 1.
    for (const std::string& bad : {
             bad_magic,
             bad_kind,
             damaged([](model::Model& m) { m.stages[1].stage = "sleep"; }),
             damaged([](model::Model& m) { m.stages[0].duration = milliseconds(-1); }),
             damaged([](model::Model& m) { m.total_time = milliseconds(-5); }),
             damaged([](model::Model& m) { m.bbox_min[1] = 9; }),
             damaged([](model::Model& m) { m.bbox_max[2] = std::nan(""); }),
             // What a cache entry refuses, the answer refuses too.
             damaged([](model::Model& m) { m.groups[0].colour[0] = 1.5; }),
             damaged([](model::Model& m) { m.tree[2].depth = 0; }),
         }) {
        EXPECT_FALSE(decode_worker_answer(bad, "a.step", FileFormat::Step));
    }
}

TEST(WorkerRoad, MemoryCapIsTheOptionOrHalfTheMachine) {
    model::LoadOptions options;
    options.worker_memory = 123u << 20;
    EXPECT_EQ(worker_memory_cap(options), 123u << 20);
    // Zero means that no cap was chosen, not a cap of zero bytes.
    options.worker_memory = 0;
    EXPECT_EQ(worker_memory_cap(options), platform::physical_memory_bytes() / 2);
}

}  // namespace
}  // namespace quorlin::loader
