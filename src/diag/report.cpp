/*
 * Reads diag's command-line arguments, compares the meshed volume with the exact one, formats the
 * model's figures as text and picks the exit code. check_volume has to run first: the VolumeCheck
 * it returns goes into both report_text and decide_verdict, so the printed rows and the verdict
 * rest on the same numbers. The report grows in one string that the append helpers extend in turn,
 * and print_report writes it out in one go. The functions only read the model and share no state
 * beyond constants.
 */
#include "diag/report.hpp"

#include <fmt/core.h>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <vector>

#include "model/geometry.hpp"
#include "model/text.hpp"
#include "model/version.hpp"
#include "platform/log.hpp"

namespace quorlin::diag {

namespace {

constexpr std::string_view SNAPSHOT_OPTION = "--snapshot";
constexpr double SMALLEST_USABLE_VOLUME = 1e-9;

using model::Vec3;

// Whole seconds and the remainder are converted apart so that a long count keeps its precision on
// the way to double: 2'500'000'000 becomes 2 + 0.5 = 2.5.
double seconds_of(model::Duration duration) {
    const auto nanoseconds = duration.count();
    const auto whole = nanoseconds / 1'000'000'000;
    const auto rest = nanoseconds % 1'000'000'000;
    return static_cast<double>(whole) + static_cast<double>(rest) / 1e9;
}

void append_volume_rows(std::string& out, const VolumeCheck& volume) {
    // Positions far enough out make the sum overflow: it is said, never printed as nan or inf.
    if (!std::isfinite(volume.meshed)) {
        out += "\nvolume        not finite: the mesh reaches too far out to add up\n";
        return;
    }
    // check_volume sets exact and off_percent together, so the percentage means something only in
    // this branch; otherwise it is still its default 0.
    if (volume.exact) {
        out += fmt::format("\nvolume        {:.1f} meshed against {:.1f} exact\n", volume.meshed,
                           *volume.exact);
        out += fmt::format("              {:.3f}% off\n", volume.off_percent);
    } else {
        out += fmt::format("\nvolume        {:.1f} meshed (this kernel gives no exact volume)\n",
                           volume.meshed);
    }
}

std::string corner_text(const Vec3& corner) {
    return fmt::format("Point3 [{:.3f}, {:.3f}, {:.3f}]", corner[0], corner[1], corner[2]);
}

void append_counts(std::string& out, const model::Model& model) {
    const auto& stats = model.stats;
    out += fmt::format("viewer      {}\n", model::PRODUCT_TITLE);
    out += fmt::format("file        {}\n", model.name);
    out += fmt::format("shells      {}\n", stats.shells);
    const auto open_solids = std::count_if(model.solids.begin(), model.solids.end(),
                                           [](const model::Solid& solid) { return !solid.closed; });
    if (open_solids > 0)
        out += fmt::format("  ouvertes  {} (surfaces, dessinees des deux cotes)\n", open_solids);
    out += fmt::format("faces       {}\n", stats.faces);
    out += fmt::format("  fast path {}\n", stats.fast_path_faces);
    out += fmt::format("  retrimmed {}\n", stats.retrimmed_faces);
    out += fmt::format("  unmeshed  {}\n", stats.unmeshed_faces);
    out += fmt::format("triangles   {}\n", stats.triangles);
    out += fmt::format("vertices    {}\n", stats.vertices);
    out += fmt::format("edges       {} drawn, {} hidden as smooth joins\n", model.edges.size(),
                       stats.smooth_edges);
    out += fmt::format("colours     {}\n", stats.colours);
    if (stats.unresolved_styles > 0)
        out += fmt::format("  unresolved styles {}\n", stats.unresolved_styles);
    out += fmt::format("assembly    {}\n", stats.assembly ? "yes" : "no");
    out += fmt::format("read in     {:.2f}s\n", seconds_of(model.total_time));
}

void append_stages(std::string& out, const model::Model& model) {
    out += "\ntime by phase:\n";
    for (const auto& stage : model.stages)
        out +=
            fmt::format("  {:<18} {:>8.0f} ms\n", stage.stage, seconds_of(stage.duration) * 1000.0);
}

void append_groups(std::string& out, const model::Model& model) {
    out += "\ncolour groups:\n";
    for (const auto& group : model.groups) {
        // The key's bytes are the channels rounded half away from zero and clamped to 0..255.
        const std::uint32_t key = model::colour_key(group.colour);
        // The key is taken apart from its third byte down, and 02X keeps leading zeros, so key
        // 0x0A80FF prints as #0A80FF.
        out += fmt::format("  #{:02X}{:02X}{:02X}  {:>7} triangles\n", (key >> 16) & 0xFF,
                           (key >> 8) & 0xFF, key & 0xFF, model::triangle_count(group.mesh));
    }
}

void append_tree(std::string& out, const model::Model& model) {
    // The whole section, heading included, is left out when the tree is empty or the model has at
    // most one solid.
    if (model.tree.empty() || model.solids.size() <= 1) return;
    std::vector<std::uint64_t> solids_per_node(model.tree.size(), 0);
    std::uint64_t unaccounted = 0;
    for (const auto& solid : model.solids) {
        // The range check keeps a node index past the tree's end from writing outside the vector.
        // A solid with no node at all is counted for the extra row below the tree.
        if (solid.node && *solid.node < solids_per_node.size()) {
            ++solids_per_node[*solid.node];
        } else if (!solid.node) {
            ++unaccounted;
        }
    }
    out += "\nassembly tree:\n";
    for (std::size_t index = 0; index < model.tree.size(); ++index) {
        const auto& node = model.tree[index];
        // Nodes are printed in stored order, so the indent alone shows the nesting: depth 3 gives
        // 6 spaces on top of the row's own two.
        const std::string indent(2 * node.depth, ' ');
        const std::string count = solids_per_node[index] > 0
                                      ? fmt::format("   {} solid(s)", solids_per_node[index])
                                      : std::string();
        out += fmt::format("  {}{}{}\n", indent, node.name, count);
    }
    if (unaccounted > 0)
        out += fmt::format("  {} solid(s) the tree does not account for\n", unaccounted);
}

void append_box(std::string& out, const model::Model& model) {
    out += fmt::format("\nbounding box  {} .. {}\n", corner_text(model.bbox_min),
                       corner_text(model.bbox_max));
    const model::Box box{model.bbox_min, model.bbox_max};
    out += fmt::format("diagonal      {:.3f}\n", box.largest_side());
}

}  // namespace

void fatal_stop(std::string_view message) {
    // std::_Exit runs no exit handlers and need not flush open streams, so both streams and the
    // log have to be flushed by hand before it.
    std::fflush(stdout);
    std::fwrite(message.data(), 1, message.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    log::flush();
    // Nothing may follow a fatal stop, not even static destructors.
    std::_Exit(FATAL_STATUS);
}

Result<std::string> argument_text(const char* argument, int position) {
    if (!is_valid_utf8(argument))
        return make_error(fmt::format("argument {} is not valid UTF-8 text", position));
    return std::string(argument);
}

Result<std::optional<std::string>> snapshot_folder(int argc, const char* const* argv) {
    // Each argc test comes before the argv entry it guards. With "diag part.step --snapshot out"
    // argc is 4 and the folder is "out"; without the last word argc is 3 and the folder is ".".
    if (argc < 3) return std::optional<std::string>();
    auto option = argument_text(argv[2], 2);
    if (!option) return Error{option.error()};
    if (*option != SNAPSHOT_OPTION) return std::optional<std::string>();
    if (argc < 4) return std::optional<std::string>(".");
    auto folder = argument_text(argv[3], 3);
    if (!folder) return Error{folder.error()};
    return std::optional<std::string>(std::move(*folder));
}

// An early return leaves too_far false and exact empty, so a model whose volumes cannot be
// compared does not fail on volume in decide_verdict.
VolumeCheck check_volume(const model::Model& model) {
    VolumeCheck check;
    check.meshed = model::meshed_volume(model);
    const auto& exact = model.exact_volume;
    if (!std::isfinite(check.meshed)) return check;
    // The comparison is written negated so that a NaN exact volume is turned away too. The
    // threshold also keeps the division below from a zero or vanishing divisor.
    if (!exact || !(std::abs(*exact) > SMALLEST_USABLE_VOLUME)) return check;
    check.exact = *exact;
    // The divisor is taken without its sign, so a negative exact volume still gives a positive
    // percentage. 94 meshed against 100 exact is 6% off and too far; exactly 5% still passes.
    check.off_percent = std::abs(check.meshed - *exact) * 100.0 / std::abs(*exact);
    check.too_far = check.off_percent > VOLUME_TOLERANCE_PERCENT;
    return check;
}

// The order of the calls is the order of the sections. The sections after the counts begin with
// their own line feed, which makes the blank line between them.
std::string report_text(const model::Model& model, const VolumeCheck& volume) {
    std::string out;
    append_counts(out, model);
    append_stages(out, model);
    append_groups(out, model);
    append_tree(out, model);
    append_box(out, model);
    append_volume_rows(out, volume);
    return out;
}

void print_report(const model::Model& model, const VolumeCheck& volume, std::FILE* out) {
    const std::string text = report_text(model, volume);
    std::fwrite(text.data(), 1, text.size(), out);
    // Flushed at once so that the report is out before a later message on standard error.
    std::fflush(out);
}

Verdict decide_verdict(const model::Model& model, const VolumeCheck& volume) {
    if (model.stats.unmeshed_faces > 0)
        return {EXIT_UNMESHED_FACES,
                fmt::format("\n{} faces could not be meshed and are missing from the model\n",
                            model.stats.unmeshed_faces)};
    if (volume.too_far)
        return {EXIT_VOLUME_MISMATCH,
                "\nthe meshed volume is too far from the exact one: the mesh has holes or faces "
                "pointing the wrong way\n"};
    // The defaults of Verdict stand for a pass: EXIT_OK and an empty message.
    return {};
}

}  // namespace quorlin::diag
