#include "step/style_walk.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <random>
#include <set>
#include <unordered_set>

using namespace quorlin::step;
using quorlin::model::Colour;

namespace {

// A style graph held in maps: the references of each entity, the colour entities, and the curve
// and point styles.
struct Graph {
    std::map<EntityId, std::vector<EntityId>> references;
    std::map<EntityId, Colour> colours;
    std::set<EntityId> curve_styles;

    StyleGraph view() const {
        return {[this](EntityId id) {
                    const auto it = references.find(id);
                    return it == references.end() ? std::vector<EntityId>{} : it->second;
                },
                [this](EntityId id) -> std::optional<Colour> {
                    const auto it = colours.find(id);
                    if (it == colours.end()) return std::nullopt;
                    return it->second;
                },
                [this](EntityId id) { return curve_styles.contains(id); }};
    }
};

// The walk as the file format's readers describe it: breadth first with one visited set, the
// first colour met wins, nothing deeper than twelve steps, curve and point styles not followed
// in the surface pass.
std::optional<Colour> plain_walk(const Graph& g, const std::vector<EntityId>& styles,
                                 bool surface_only) {
    std::deque<std::pair<EntityId, int>> queue;
    for (EntityId s : styles) queue.emplace_back(s, 0);
    std::unordered_set<EntityId> visited;
    while (!queue.empty()) {
        const auto [e, depth] = queue.front();
        queue.pop_front();
        if (depth > StyleWalk::MAX_DEPTH || !visited.insert(e).second) continue;
        if (const auto c = g.colours.find(e); c != g.colours.end()) return c->second;
        if (surface_only && g.curve_styles.contains(e)) continue;
        if (const auto r = g.references.find(e); r != g.references.end()) {
            for (EntityId next : r->second) {
                if (!visited.contains(next)) queue.emplace_back(next, depth + 1);
            }
        }
    }
    return std::nullopt;
}

}  // namespace

// Small graphs with shared entities, cycles, references to themselves, repeated references,
// curve styles and chains past the depth limit: every list of styles finds what the plain walk
// finds, in both passes.
TEST(StyleWalk, FindsWhatThePlainBreadthFirstWalkFinds) {
    std::mt19937 random(7);
    int found = 0;
    for (int round = 0; round < 400; ++round) {
        Graph g;
        const int entities = 2 + static_cast<int>(random() % 40);
        const auto any = [&] { return static_cast<EntityId>(1 + random() % entities); };
        for (int e = 1; e <= entities; ++e) {
            const int kind = static_cast<int>(random() % 10);
            if (kind == 0) {
                g.colours[e] = {static_cast<float>(e), 0, 0};
                continue;
            }
            if (kind == 1) g.curve_styles.insert(e);
            const int fan = static_cast<int>(random() % 4);
            for (int k = 0; k < fan; ++k) g.references[e].push_back(any());
        }
        // A chain of 15 steps to one more colour, entered from a random entity.
        const EntityId chain = entities + 1;
        for (EntityId k = 0; k < 15; ++k) g.references[chain + k] = {chain + k + 1};
        g.colours[chain + 15] = {-1, 0, 0};
        g.references[any()].push_back(chain);

        StyleWalk walk(g.view());
        for (int list = 0; list < 8; ++list) {
            std::vector<EntityId> styles;
            const int length = 1 + static_cast<int>(random() % 3);
            for (int k = 0; k < length; ++k) styles.push_back(any());
            for (bool surface_only : {true, false}) {
                const auto expected = plain_walk(g, styles, surface_only);
                EXPECT_EQ(walk.colour_of(styles, surface_only), expected)
                    << "round " << round << " list " << list;
                found += expected.has_value();
            }
        }
    }
    EXPECT_GT(found, 1000);  // the graphs are not all colourless
}

// Many styled items whose style assignments all lead through one entity listing many colourless
// entities before its surface style: that entity's answer is worked out once.
TEST(StyleWalk, StyledItemsSharingAStyleShareItsWork) {
    constexpr EntityId ITEMS = 2000, BLANKS = 2000;
    Graph g;
    const EntityId shared = 1, usage = 2, side = 3, colour = 4;
    for (EntityId k = 0; k < BLANKS; ++k) g.references[shared].push_back(100 + k);
    g.references[shared].push_back(usage);
    g.references[usage] = {side};
    g.references[side] = {colour};
    g.colours[colour] = {0.2f, 0.4f, 0.8f};
    StyleWalk walk(g.view());
    for (EntityId item = 0; item < ITEMS; ++item) {
        // Every other item names the shared entity itself, the others through one of their own.
        const EntityId own = 10000 + item;
        if (item % 2) g.references[own] = {shared};
        const std::vector<EntityId> styles{item % 2 ? own : shared};
        EXPECT_EQ(walk.colour_of(styles, true), (Colour{0.2f, 0.4f, 0.8f}));
    }
    // The shared entity and what lies below it once for each of the two depths it is met at,
    // and each item's own entity once; walking afresh for each item would take a thousand
    // times more.
    EXPECT_LE(walk.expansions(), 2 * (BLANKS + 4) + ITEMS / 2);
}
