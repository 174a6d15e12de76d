#include "formats/threedxml.hpp"

#include <fmt/core.h>

#include "formats/xml_reader.hpp"
#include "formats/zip_archive.hpp"
#include "model/text.hpp"
#include "platform/files.hpp"

namespace quorlin::formats {

namespace {

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// A missing, unreadable or non-UTF-8 entry counts as absent.
std::optional<std::string> entry_text(const ZipArchive& archive, std::string_view name) {
    auto bytes = zip_entry_bytes(archive, name);
    if (!bytes || !is_valid_utf8(*bytes)) return std::nullopt;
    return std::move(*bytes);
}

ReferenceReps classify(const std::string_view tag) {
    const auto format = xml_attribute(tag, "format");
    // Exporters write "TESSELLATED" for the open tessellated form as well.
    if (format && (equals_ignoring_ascii_case(*format, "xml") ||
                   equals_ignoring_ascii_case(*format, "tessellated") ||
                   equals_ignoring_ascii_case(*format, "tessellatedxml"))) {
        std::string entry = xml_attribute(tag, "associatedFile").value_or("");
        const auto colon = entry.rfind(':');
        if (colon != std::string::npos) entry.erase(0, colon + 1);
        return Tessellated{std::move(entry)};
    }
    if (!format || format->empty()) return ClosedBinary{"unnamed"};
    return ClosedBinary{*format};
}

std::string message_for(const ReferenceReps& reps) {
    if (const auto* tessellated = std::get_if<Tessellated>(&reps))
        return fmt::format(
            "this 3DXML holds tessellated XML in {}, which this viewer does not read yet \u2014 "
            "send the file on and it will",
            tessellated->entry);
    if (const auto* binary = std::get_if<ClosedBinary>(&reps))
        return fmt::format(
            "this 3DXML holds its geometry in the {} format, which is CATIA's own binary and is "
            "not open; ask for a 3DXML exported as tessellated XML, or for a STEP",
            binary->format);
    return "this 3DXML describes a product structure but no geometry";
}

}  // namespace

std::optional<std::string> manifest_root(std::string_view manifest) {
    XmlPullReader reader(manifest);
    bool inside_root = false;
    for (;;) {
        const XmlEvent event = reader.next();
        switch (event.kind) {
            case XmlEventKind::Start:
                if (event.name == "Root" && !event.empty) inside_root = true;
                break;
            case XmlEventKind::End:
                if (event.name == "Root") inside_root = false;
                break;
            case XmlEventKind::Text:
                if (inside_root) {
                    const std::string_view text = trim_ascii_blanks(event.text);
                    if (!text.empty()) return std::string(text);
                }
                break;
            case XmlEventKind::EndOfInput:
            case XmlEventKind::Failed:
                return std::nullopt;
        }
    }
}

ReferenceReps scan_reference_reps(std::string_view root_model) {
    XmlPullReader reader(root_model);
    for (;;) {
        const XmlEvent event = reader.next();
        if (event.kind == XmlEventKind::EndOfInput || event.kind == XmlEventKind::Failed)
            return NoGeometry{};
        if (event.kind == XmlEventKind::Start && event.name == "ReferenceRep")
            return classify(event.tag);
    }
}

model::LoadResult read_3dxml(const std::filesystem::path& path) {
    auto bytes = platform::read_whole_file(path);
    if (!bytes) return make_error(fmt::format("cannot read file: {}", bytes.error()));
    return read_3dxml_bytes(std::move(*bytes));
}

model::LoadResult read_3dxml_bytes(std::string bytes) {
    auto archive = ZipArchive::open(std::move(bytes));
    if (!archive) return make_error(fmt::format("not a readable .3dxml: {}", archive.error()));

    const auto manifest = entry_text(*archive, "Manifest.xml");
    if (!manifest) return make_error("no Manifest.xml: is this a 3DXML?");
    const auto root = manifest_root(*manifest);
    if (!root) return make_error("the manifest names no root model");
    const auto root_model = entry_text(*archive, *root);
    if (!root_model)
        return make_error(fmt::format("the root model {} is not in the archive", *root));
    return make_error(message_for(scan_reference_reps(*root_model)));
}

}  // namespace quorlin::formats
