#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "formats/freecad.hpp"
#include "model_invariants.hpp"
#include "zip_builder.hpp"

// An input that starts as a zip archive is read as the whole FreeCAD file. Any other input is
// cut at NUL bytes into Document.xml, GuiDocument.xml, a material entry "Material" and a shape
// entry "Shape.brp", packed into an archive here, so the XML and the entries are reached
// without the archive layer's checksums in the way. The OCCT step is a stand-in in this build.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quorlin;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::string archive =
        fuzz::archive_of(bytes, {"Document.xml", "GuiDocument.xml", "Material", "Shape.brp"});
    if (archive.empty()) return 0;
    auto model = formats::read_fcstd_bytes(std::move(archive), "fuzz.FCStd", model::LoadOptions{},
                                           std::chrono::steady_clock::now());
    if (model) quorlin::fuzz::check_model(*model);
    return 0;
}
