#include "formats/zip_archive.hpp"

#include <fmt/core.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <optional>

#include "model/text.hpp"

namespace quorlin::formats {

namespace {

constexpr std::size_t CHUNK = 1 << 16;

std::string error_text(zip_error_t& error) {
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
}

struct FileClose {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};

// The uncompressed size the archive's directory gives for the entry, when it gives one.
std::optional<std::uint64_t> declared_size(zip_t* archive, zip_uint64_t index) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive, index, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE))
        return std::nullopt;
    return stat.size;
}

}  // namespace

void ZipArchive::Discard::operator()(zip* archive) const {
    zip_discard(archive);
}

ZipArchive::ZipArchive(std::unique_ptr<const std::string> bytes,
                       std::unique_ptr<zip, Discard> archive)
    : bytes_(std::move(bytes)), archive_(std::move(archive)) {}

Result<ZipArchive> ZipArchive::open(std::string bytes) {
    auto owned = std::make_unique<const std::string>(std::move(bytes));
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(owned->data(), owned->size(), 0, &error);
    if (!source) return make_error(error_text(error));
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (!archive) {
        zip_source_free(source);
        return make_error(error_text(error));
    }
    zip_error_fini(&error);
    return ZipArchive(std::move(owned), std::unique_ptr<zip, Discard>(archive));
}

Result<std::string> zip_entry_bytes(const ZipArchive& archive, std::string_view name) {
    return zip_entry_bytes(archive, name, ZIP_ENTRY_CAP);
}

Result<std::string> zip_entry_bytes(const ZipArchive& archive, std::string_view name,
                                    std::uint64_t cap) {
    const std::string key(name);
    if (key.find('\0') != std::string::npos)
        return make_error(fmt::format("{}: No such file", lossy_utf8(key)));
    const zip_int64_t index = zip_name_locate(archive.handle(), key.c_str(), ZIP_FL_ENC_RAW);
    if (index < 0) return make_error(fmt::format("{}: {}", key, zip_strerror(archive.handle())));
    // An entry that declares more than the cap is refused before any of it is inflated.
    const auto declared = declared_size(archive.handle(), static_cast<zip_uint64_t>(index));
    if (declared && *declared > cap)
        return make_error(fmt::format("{}: the entry inflates past {} bytes", key, cap));
    std::unique_ptr<zip_file_t, FileClose> file(
        zip_fopen_index(archive.handle(), static_cast<zip_uint64_t>(index), 0));
    if (!file) return make_error(fmt::format("{}: {}", key, zip_strerror(archive.handle())));

    // The declared size is outside data: nothing is reserved from it, and an entry that
    // inflates past it stops there.
    const std::uint64_t limit = declared ? std::min(*declared, cap) : cap;
    std::string bytes;
    std::array<char, CHUNK> chunk;
    for (;;) {
        const zip_int64_t n = zip_fread(file.get(), chunk.data(), chunk.size());
        if (n < 0) return make_error(fmt::format("{}: {}", key, zip_file_strerror(file.get())));
        if (n == 0) break;
        if (bytes.size() + static_cast<std::uint64_t>(n) > limit) {
            if (limit == cap)
                return make_error(fmt::format("{}: the entry inflates past {} bytes", key, cap));
            return make_error(
                fmt::format("{}: the entry inflates past the {} bytes it declares", key, limit));
        }
        bytes.append(chunk.data(), static_cast<std::size_t>(n));
    }
    return bytes;
}

Result<std::string> zip_entry_text(const ZipArchive& archive, std::string_view name) {
    auto bytes = zip_entry_bytes(archive, name);
    if (!bytes) return bytes;
    if (is_valid_utf8(*bytes)) return bytes;
    return lossy_utf8(*bytes);
}

}  // namespace quorlin::formats
