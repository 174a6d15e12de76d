#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "formats/freecad.hpp"
#include "zip_builder.hpp"

// An input that starts as a zip archive is read as the whole FreeCAD file. Any other input is
// cut at NUL bytes into Document.xml, GuiDocument.xml, a material entry "Material" and a shape
// entry "Shape.brp", packed into an archive here, so the XML and the entries are reached
// without the archive layer's checksums in the way. The shapes themselves are OCCT's to read.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quorlin;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::string archive =
        fuzz::archive_of(bytes, {"Document.xml", "GuiDocument.xml", "Material", "Shape.brp"});
    if (archive.empty()) return 0;
    const auto document = formats::open_fcstd(std::move(archive), "fuzz.FCStd");
    if (!document) return 0;
    for (const formats::FcstdDrawnObject& object : document->drawn) {
        if (object.colour) {
            for (const double channel : *object.colour) {
                if (!(channel >= 0.0 && channel <= 1.0)) __builtin_trap();
            }
        }
        (void)formats::drawn_shape_bytes(*document, object);
    }
    return 0;
}
