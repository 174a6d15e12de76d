#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "formats/freecad.hpp"
#include "formats/threedxml.hpp"
#include "formats/xml_reader.hpp"
#include "formats/zip_archive.hpp"

// The XML helpers on any text: the pull reader to its end with the attribute lookup on every
// tag, and the readers built on them (FreeCAD documents, 3DXML manifests and models).
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quorlin::formats;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    XmlPullReader reader(text);
    for (std::size_t events = 0;; ++events) {
        const XmlEvent event = reader.next();
        if (event.kind == XmlEventKind::EndOfInput) break;
        if (event.kind == XmlEventKind::Failed) {
            if (event.text.empty() || event.text.find('\n') != std::string_view::npos)
                __builtin_trap();
            break;
        }
        if (event.kind == XmlEventKind::Start) {
            (void)xml_attribute(event.tag, "name");
            (void)xml_attribute(event.tag, "value");
        }
        if (events > 4 * size + 16) __builtin_trap();  // the reader must move on
    }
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
