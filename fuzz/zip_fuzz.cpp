#include <zip.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "formats/zip_archive.hpp"

// The archive helper on any bytes: open, then inflate every entry it lists under a small cap,
// and look up names that are not there.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quorlin::formats;
    constexpr std::uint64_t CAP = 1 << 20;
    auto archive = ZipArchive::open(std::string(reinterpret_cast<const char*>(data), size));
    if (!archive) {
        if (archive.error().find('\n') != std::string::npos) __builtin_trap();
        return 0;
    }
    const zip_int64_t count = zip_get_num_entries(archive->handle(), 0);
    for (zip_int64_t i = 0; i < count && i < 64; ++i) {
        const char* name =
            zip_get_name(archive->handle(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
        if (!name) continue;
        auto entry = zip_entry_bytes(*archive, name, CAP);
        if (entry && entry->size() > CAP) __builtin_trap();
    }
    (void)zip_entry_text(*archive, "Document.xml");
    (void)zip_entry_bytes(*archive, std::string_view("a\0b", 3));
    return 0;
}
