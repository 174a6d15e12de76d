#pragma once

#include <zip.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorlin::fuzz {

// The pieces of the input between NUL bytes, at most `count` of them (the last keeps the rest).
inline std::vector<std::string_view> split_at_nul(std::string_view bytes, std::size_t count) {
    std::vector<std::string_view> pieces;
    while (pieces.size() + 1 < count) {
        const std::size_t nul = bytes.find('\0');
        if (nul == std::string_view::npos) break;
        pieces.push_back(bytes.substr(0, nul));
        bytes.remove_prefix(nul + 1);
    }
    pieces.push_back(bytes);
    return pieces;
}

// A zip archive in memory holding the named entries, stored or deflated; empty on failure.
inline std::string build_zip(const std::vector<std::pair<std::string, std::string_view>>& entries,
                             bool deflate) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* target = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (!target) return {};
    zip_source_keep(target);
    zip_t* archive = zip_open_from_source(target, ZIP_TRUNCATE, &error);
    zip_error_fini(&error);
    if (!archive) {
        zip_source_free(target);
        zip_source_free(target);
        return {};
    }
    for (const auto& [name, bytes] : entries) {
        zip_source_t* source = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
        if (!source) continue;
        const zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_RAW);
        if (index < 0) {
            zip_source_free(source);
            continue;
        }
        zip_set_file_compression(archive, static_cast<zip_uint64_t>(index),
                                 deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
    }
    std::string out;
    if (zip_close(archive) != 0) {
        zip_discard(archive);
        zip_source_free(target);
        return {};
    }
    zip_stat_t stat;
    if (zip_source_open(target) == 0) {
        if (zip_source_stat(target, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE)) {
            out.resize(stat.size);
            if (zip_source_read(target, out.data(), stat.size) !=
                static_cast<zip_int64_t>(stat.size))
                out.clear();
        }
        zip_source_close(target);
    }
    zip_source_free(target);
    return out;
}

// An input that starts as a zip archive stands for itself; any other input is cut at NUL bytes
// into the named entries and packed here, so the entries are reached without the archive
// layer's checksums in the way. Empty when no archive could be built.
inline std::string archive_of(std::string_view bytes, const std::vector<std::string>& names) {
    if (bytes.starts_with("PK")) return std::string(bytes);
    const auto pieces = split_at_nul(bytes, names.size());
    std::vector<std::pair<std::string, std::string_view>> entries;
    for (std::size_t i = 0; i < pieces.size(); ++i) entries.emplace_back(names[i], pieces[i]);
    return build_zip(entries, bytes.size() % 2 == 1);
}

}  // namespace quorlin::fuzz
