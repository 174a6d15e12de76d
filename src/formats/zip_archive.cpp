/*
 * Reads entries out of a zip archive held in memory, using libzip, with a bound on how far each
 * entry may inflate. An opened archive keeps the bytes and the libzip handle together, and lookups
 * go through that handle by exact name. Reading a whole entry is built on the stream: its size is
 * checked first, then chunks are pulled until the stream answers 0. Failures travel back as error
 * results carrying the entry's name or libzip's own text.
 */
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

// Copies the message before releasing the error, since the text may belong to it; the error must
// not be used afterwards.
std::string error_text(zip_error_t& error) {
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
}

// The uncompressed size the archive's directory gives for the entry, when it gives one.
std::optional<std::uint64_t> declared_size(zip_t* archive, zip_uint64_t index) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    // libzip marks which fields it filled in, so the size counts only when its bit is set.
    if (zip_stat_index(archive, index, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE))
        return std::nullopt;
    return stat.size;
}

// The index of the entry named exactly `name`, or the reader's error.
Result<zip_uint64_t> entry_index(const ZipArchive& archive, const std::string& name) {
    // The C lookup stops at the first NUL, so "a\0b" would otherwise find an entry named "a".
    if (name.find('\0') != std::string::npos)
        return make_error(fmt::format("{}: No such file", lossy_utf8(name)));
    const zip_int64_t index = zip_name_locate(archive.handle(), name.c_str(), ZIP_FL_ENC_RAW);
    if (index < 0) return make_error(fmt::format("{}: {}", name, zip_strerror(archive.handle())));
    return static_cast<zip_uint64_t>(index);
}

}  // namespace

void ZipArchive::Discard::operator()(zip* archive) const {
    // Frees the handle without writing anything back, which also works where a close could fail
    // and leave it allocated.
    zip_discard(archive);
}

ZipArchive::ZipArchive(std::unique_ptr<const std::string> bytes,
                       std::unique_ptr<zip, Discard> archive)
    : bytes_(std::move(bytes)), archive_(std::move(archive)) {}

Result<ZipArchive> ZipArchive::open(std::string bytes) {
    // The string lives on the heap so that its data keeps one address when the ZipArchive is
    // moved; libzip goes on reading from it.
    auto owned = std::make_unique<const std::string>(std::move(bytes));
    zip_error_t error;
    zip_error_init(&error);
    // The 0 leaves ownership of the buffer with `owned`; libzip does not free it.
    zip_source_t* source = zip_source_buffer_create(owned->data(), owned->size(), 0, &error);
    if (!source) return make_error(error_text(error));
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (!archive) {
        // A successful open takes over the source; after a failed one it is still ours to free.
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
    const auto index = entry_index(archive, key);
    if (!index) return make_error(index.error());
    // An entry that declares more than the cap is refused before any of it is inflated.
    const auto declared = declared_size(archive.handle(), *index);
    if (declared && *declared > cap)
        return make_error(fmt::format("{}: the entry inflates past {} bytes", key, cap));
    auto stream = ZipEntryStream::open(archive, key, cap);
    if (!stream) return make_error(stream.error());
    std::string bytes;
    std::array<char, CHUNK> chunk;
    for (;;) {
        const auto n = stream->read(chunk);
        if (!n) return make_error(n.error());
        // Bytes are returned only once the stream reports its end, so an error in the last read,
        // such as a bad checksum, discards everything gathered.
        if (*n == 0) return bytes;
        bytes.append(chunk.data(), *n);
    }
}

void ZipEntryStream::Close::operator()(zip_file* file) const {
    zip_fclose(file);
}

Result<ZipEntryStream> ZipEntryStream::open(const ZipArchive& archive, std::string_view name,
                                            std::uint64_t cap) {
    std::string key(name);
    const auto index = entry_index(archive, key);
    if (!index) return make_error(index.error());
    std::unique_ptr<zip_file, Close> file(zip_fopen_index(archive.handle(), *index, 0));
    if (!file) return make_error(fmt::format("{}: {}", key, zip_strerror(archive.handle())));
    // The declared size is outside data: nothing is reserved from it, and an entry that
    // inflates past it stops there.
    const auto declared = declared_size(archive.handle(), *index);
    // With 100 bytes declared and a cap of 1000 the limit is 100; with 5000 declared it is 1000,
    // and reading fails only when it passes that.
    const std::uint64_t limit = declared ? std::min(*declared, cap) : cap;
    return ZipEntryStream(std::move(key), std::move(file), cap, limit);
}

Result<std::size_t> ZipEntryStream::read(std::span<char> buffer) {
    const zip_int64_t n = zip_fread(file_.get(), buffer.data(), buffer.size());
    if (n < 0) return make_error(fmt::format("{}: {}", name_, zip_file_strerror(file_.get())));
    const auto count = static_cast<std::uint64_t>(n);
    // The test comes after the read, so on failure the buffer already holds bytes that must be
    // ignored. With a limit of 100 and 90 read, 10 more pass and 11 fail.
    if (read_ + count > limit_) {
        // Equal values mean the cap was what bound the entry, or that it declares exactly the cap;
        // otherwise the declared size did.
        if (limit_ == cap_)
            return make_error(fmt::format("{}: the entry inflates past {} bytes", name_, cap_));
        return make_error(
            fmt::format("{}: the entry inflates past the {} bytes it declares", name_, limit_));
    }
    read_ += count;
    return static_cast<std::size_t>(count);
}

Result<std::string> zip_entry_text(const ZipArchive& archive, std::string_view name) {
    auto bytes = zip_entry_bytes(archive, name);
    if (!bytes) return bytes;
    if (is_valid_utf8(*bytes)) return bytes;
    return lossy_utf8(*bytes);
}

}  // namespace quorlin::formats
