#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "formats/obj.hpp"
#include "formats/soup.hpp"
#include "model_invariants.hpp"
#include "platform/files.hpp"

namespace {

// A folder of this process's own, holding the material file the OBJ may name as "m.mtl".
const std::filesystem::path& scratch_folder() {
    static const std::filesystem::path folder = [] {
        auto path = std::filesystem::temp_directory_path() /
                    ("quorlin-obj-fuzz-" + std::to_string(::getpid()));
        std::filesystem::create_directories(path);
        return path;
    }();
    return folder;
}

}  // namespace

// The input is the OBJ text, then a NUL byte, then the material file: the OBJ reader, its
// material file and the soup builder it feeds.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quorlin::formats;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::size_t split = bytes.find('\0');
    const std::string_view obj = bytes.substr(0, split);
    const std::string_view mtl =
        split == std::string_view::npos ? std::string_view() : bytes.substr(split + 1);
    const auto& folder = scratch_folder();
    if (!quorlin::platform::write_whole_file(folder / "m.mtl", mtl)) return 0;

    auto soup = read_obj(obj, folder / "fuzz.obj");
    if (!soup) return 0;
    if (soup->parts.empty()) __builtin_trap();
    auto model = build_from_soup("fuzz", folder / "fuzz.obj", "OBJ", std::move(soup->parts), 0.5);
    if (model) quorlin::fuzz::check_model(*model);
    return 0;
}
