#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "model/result.hpp"

struct zip;
struct zip_file;

namespace quorlin::formats {

// An entry inflating past this is refused: a small archive can declare or hold far more.
inline constexpr std::uint64_t ZIP_ENTRY_CAP = std::uint64_t{2} << 30;

// A read-only zip archive over bytes held in memory. Entry names are only looked up, never
// turned into paths.
class ZipArchive {
public:
    // The archive reader's error text when the bytes are not a readable archive.
    static Result<ZipArchive> open(std::string bytes);

    ZipArchive(ZipArchive&&) noexcept = default;
    ZipArchive& operator=(ZipArchive&&) noexcept = default;

    zip* handle() const { return archive_.get(); }

private:
    struct Discard {
        void operator()(zip* archive) const;
    };
    ZipArchive(std::unique_ptr<const std::string> bytes, std::unique_ptr<zip, Discard> archive);

    // Declared first so it outlives the archive that reads from it.
    std::unique_ptr<const std::string> bytes_;
    std::unique_ptr<zip, Discard> archive_;
};

// One entry read piece by piece, inflated as it goes, its checksum verified at its end: a reader
// that stops early pays only for what it read. It fails past `cap` bytes and past the size the
// archive declares for the entry. The archive must outlive it.
class ZipEntryStream {
public:
    // The entry named exactly `name`, or the reader's error.
    static Result<ZipEntryStream> open(const ZipArchive& archive, std::string_view name,
                                       std::uint64_t cap = ZIP_ENTRY_CAP);

    // Up to `buffer.size()` more bytes of the entry, 0 at its end, or the reader's error.
    Result<std::size_t> read(std::span<char> buffer);

private:
    struct Close {
        void operator()(zip_file* file) const;
    };
    ZipEntryStream(std::string name, std::unique_ptr<zip_file, Close> file, std::uint64_t cap,
                   std::uint64_t limit)
        : name_(std::move(name)), file_(std::move(file)), cap_(cap), limit_(limit) {}

    std::string name_;
    std::unique_ptr<zip_file, Close> file_;
    std::uint64_t cap_ = 0;
    std::uint64_t limit_ = 0;  // the cap, or the declared size when that is smaller
    std::uint64_t read_ = 0;
};

// The entry named exactly `name`, inflated and checksum-verified, or the reader's error.
Result<std::string> zip_entry_bytes(const ZipArchive& archive, std::string_view name);

// The same with another cap on the inflated size.
Result<std::string> zip_entry_bytes(const ZipArchive& archive, std::string_view name,
                                    std::uint64_t cap);

// The same as text, invalid UTF-8 sequences replaced.
Result<std::string> zip_entry_text(const ZipArchive& archive, std::string_view name);

}  // namespace quorlin::formats
