#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "formats/freecad.hpp"
#include "formats/threedxml.hpp"
#include "formats/xml_reader.hpp"
#include "formats/zip_archive.hpp"

namespace {

// The start tags as written, in order, and whether the document read to its end.
struct StartTags {
    std::vector<std::string> tags;
    bool whole = false;
};

StartTags start_tags(quorlin::formats::XmlPullReader& reader, std::size_t size) {
    using namespace quorlin::formats;
    StartTags starts;
    for (std::size_t events = 0;; ++events) {
        const XmlEvent event = reader.next();
        if (event.kind == XmlEventKind::EndOfInput) {
            starts.whole = true;
            return starts;
        }
        if (event.kind == XmlEventKind::Failed) {
            if (event.text.empty() || event.text.find('\n') != std::string_view::npos)
                __builtin_trap();
            return starts;
        }
        if (event.kind == XmlEventKind::Start) {
            (void)xml_attribute(event.tag, "name");
            (void)xml_attribute(event.tag, "value");
            starts.tags.emplace_back(event.tag);
        }
        if (events > 4 * size + 16) __builtin_trap();  // the reader must move on
    }
}

}  // namespace

// The XML helpers on any text: the pull reader to its end with the attribute lookup on every
// tag, streamed as well as whole, and the readers built on them (FreeCAD documents, 3DXML
// manifests and models).
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quorlin::formats;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    XmlPullReader reader(text);
    const StartTags whole = start_tags(reader, size);
    // The same document streamed a few bytes at a time pairs the same raw tags.
    std::size_t at = 0;
    XmlPullReader streamed([&](std::span<char> buffer) {
        const std::size_t n = std::min({std::size_t{5}, buffer.size(), text.size() - at});
        std::copy_n(text.data() + at, n, buffer.data());
        at += n;
        return n;
    });
    const StartTags pieces = start_tags(streamed, size);
    if (whole.whole && pieces.tags != whole.tags) __builtin_trap();
    (void)xml_attribute(text, "file");

    (void)read_document_objects(text);
    (void)manifest_root(text);
    (void)scan_reference_reps(text);
    static const auto empty_archive = [] {
        // The end-of-central-directory record of an archive without entries.
        std::string bytes("PK\x05\x06", 4);
        bytes.append(18, '\0');
        return ZipArchive::open(std::move(bytes));
    }();
    if (empty_archive) (void)read_view_providers(text, *empty_archive);
    return 0;
}
