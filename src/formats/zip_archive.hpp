#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "model/result.hpp"

struct zip;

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

// The entry named exactly `name`, inflated and checksum-verified, or the reader's error.
Result<std::string> zip_entry_bytes(const ZipArchive& archive, std::string_view name);

// The same with another cap on the inflated size.
Result<std::string> zip_entry_bytes(const ZipArchive& archive, std::string_view name,
                                    std::uint64_t cap);

// The same as text, invalid UTF-8 sequences replaced.
Result<std::string> zip_entry_text(const ZipArchive& archive, std::string_view name);

}  // namespace quorlin::formats
