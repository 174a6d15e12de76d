/*
 * Builds a zip archive on disk from in-memory name and content pairs, for tests that need a real
 * archive to open.
 */
#pragma once

#include <zip.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace quorlin::test {

using ZipEntries = std::vector<std::pair<std::string, std::string>>;

// Writes a deflated zip archive holding the entries in order; false when libzip refuses.
inline bool write_zip(const std::filesystem::path& path, const ZipEntries& entries,
                      bool stored = false) {
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive) return false;
    for (const auto& [name, bytes] : entries) {
        // The final 0 leaves the bytes owned by `entries`; libzip reads them in zip_close, so they
        // must stay alive until then.
        zip_source_t* source = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
        const zip_int64_t index =
            source ? zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8) : -1;
        if (index < 0) {
            // A failed zip_file_add leaves the source with the caller.
            zip_source_free(source);
            zip_discard(archive);
            return false;
        }
        if (stored) zip_set_file_compression(archive, index, ZIP_CM_STORE, 0);
    }
    return zip_close(archive) == 0;
}

}  // namespace quorlin::test
