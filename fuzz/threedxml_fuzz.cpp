#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "formats/threedxml.hpp"
#include "zip_builder.hpp"

// An input that starts as a zip archive is read as the whole package. Any other input is cut at
// a NUL byte into Manifest.xml and the entry "Root.3dxml", packed into an archive here. The
// inspector always answers with a message; it must be one line.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quorlin;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::string archive = fuzz::archive_of(bytes, {"Manifest.xml", "Root.3dxml"});
    if (archive.empty()) return 0;
    auto answer = formats::read_3dxml_bytes(std::move(archive));
    if (answer) __builtin_trap();
    return 0;
}
