/*
 * Builds a PNG file in memory from RGBA rows and hands the bytes to the platform layer to write.
 * The pixels are wrapped three times: raw_image_data puts a filter byte before each row,
 * zlib_stored frames the result as an uncompressed zlib stream, and write_png_chunk adds the
 * chunk's length, type and CRC. write_png checks the pixel count first, because encode_png reads
 * the rows without checking.
 */
#include "snapshot/png.hpp"

#include <array>
#include <fmt/core.h>

#include "platform/files.hpp"

namespace quorlin::snapshot {

namespace {

constexpr std::size_t STORED_BLOCK_MAX = 65535;

// Runs each byte value through eight shifts of the reflected CRC-32 polynomial at compile time, so
// that crc32_update needs one lookup per byte.
constexpr std::array<std::uint32_t, 256> make_crc_table() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1u) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}

constexpr auto CRC_TABLE = make_crc_table();

// Works on the raw register: crc32 supplies the starting value of all ones and inverts the result.
std::uint32_t crc32_update(std::uint32_t crc, std::string_view bytes) {
    for (unsigned char byte : bytes) crc = CRC_TABLE[(crc ^ byte) & 0xFFu] ^ (crc >> 8);
    return crc;
}

void push_u32_be(std::string& out, std::uint32_t value) {
    out += static_cast<char>(value >> 24);
    out += static_cast<char>(value >> 16);
    out += static_cast<char>(value >> 8);
    out += static_cast<char>(value);
}

void push_u16_le(std::string& out, std::uint16_t value) {
    out += static_cast<char>(value & 0xFFu);
    out += static_cast<char>(value >> 8);
}

// Each row starts with filter type 0, which leaves its bytes as they are. A 200 by 100 picture
// gives 100 * (800 + 1) = 80100 bytes.
std::string raw_image_data(std::uint32_t width, std::uint32_t height,
                           std::span<const std::uint8_t> pixels) {
    const std::size_t row_bytes = static_cast<std::size_t>(width) * 4;
    std::string raw;
    raw.reserve(static_cast<std::size_t>(height) * (row_bytes + 1));
    for (std::uint32_t row = 0; row < height; ++row) {
        raw += '\0';
        const auto* start = reinterpret_cast<const char*>(pixels.data()) + row * row_bytes;
        raw.append(start, row_bytes);
    }
    return raw;
}

// A stored block's length field has 16 bits, so 80100 bytes become blocks of 65535 and 14565.
// Empty input still gets one block of length 0, since a deflate stream must end with a block
// marked final.
std::string zlib_stored(std::string_view raw) {
    const std::size_t blocks = raw.empty() ? 1 : (raw.size() + STORED_BLOCK_MAX - 1) / STORED_BLOCK_MAX;
    std::string stream;
    stream.reserve(2 + raw.size() + 5 * blocks + 4);
    stream += '\x78';
    stream += '\x01';
    std::size_t offset = 0;
    for (std::size_t k = 0; k < blocks; ++k) {
        const std::size_t length = std::min(raw.size() - offset, STORED_BLOCK_MAX);
        const bool last = (k + 1) * STORED_BLOCK_MAX >= raw.size();
        stream += last ? '\x01' : '\x00';
        push_u16_le(stream, static_cast<std::uint16_t>(length));
        // Deflate wants the length's complement after it: 5 is followed by 0xFFFA.
        push_u16_le(stream, static_cast<std::uint16_t>(~length & 0xFFFFu));
        stream.append(raw.substr(offset, length));
        offset += length;
    }
    // The checksum is of the unframed bytes and big-endian, unlike the block lengths.
    push_u32_be(stream, adler32(raw));
    return stream;
}

}  // namespace

std::uint32_t crc32(std::string_view bytes) { return ~crc32_update(0xFFFFFFFFu, bytes); }

std::uint32_t adler32(std::string_view bytes) {
    constexpr std::uint32_t MOD = 65521;
    std::uint32_t a = 1, b = 0;
    // 5552 bytes is the longest run before b can overflow 32 bits.
    while (!bytes.empty()) {
        const std::size_t run = std::min<std::size_t>(bytes.size(), 5552);
        for (std::size_t i = 0; i < run; ++i) {
            a += static_cast<unsigned char>(bytes[i]);
            b += a;
        }
        a %= MOD;
        b %= MOD;
        bytes.remove_prefix(run);
    }
    return (b << 16) | a;
}

// The CRC covers the type and the data but not the length. `data` must not view `buffer` itself,
// whose storage may move as it grows.
void write_png_chunk(std::string& buffer, const char (&type)[5], std::string_view data) {
    push_u32_be(buffer, static_cast<std::uint32_t>(data.size()));
    const std::size_t type_at = buffer.size();
    buffer.append(type, 4);
    buffer.append(data);
    push_u32_be(buffer, crc32(std::string_view(buffer).substr(type_at)));
}

std::string encode_png(std::uint32_t width, std::uint32_t height,
                       std::span<const std::uint8_t> pixels) {
    static constexpr char SIGNATURE[] = "\x89PNG\r\n\x1a\n";
    std::string file(SIGNATURE, 8);

    std::string header;
    push_u32_be(header, width);
    push_u32_be(header, height);
    header += '\x08';  // bit depth
    header += '\x06';  // RGBA
    // Compression, filter and interlace methods, all 0, complete the 13 header bytes.
    header.append(3, '\0');
    write_png_chunk(file, "IHDR", header);

    const std::string stream = zlib_stored(raw_image_data(width, height, pixels));
    // Two chunks follow, each with 12 bytes around its data: 4 of length, 4 of type and 4 of CRC.
    file.reserve(file.size() + stream.size() + 24);
    write_png_chunk(file, "IDAT", stream);
    write_png_chunk(file, "IEND", {});
    return file;
}

Result<void> write_png(const std::filesystem::path& path, std::uint32_t width,
                       std::uint32_t height, std::span<const std::uint8_t> pixels) {
    const std::size_t needed = static_cast<std::size_t>(width) * height * 4;
    if (pixels.size() < needed) {
        return make_error(fmt::format("cannot write {}: the picture holds {} bytes, not {}",
                                      path.string(), pixels.size(), needed));
    }
    auto written = platform::write_whole_file(path, encode_png(width, height, pixels));
    if (!written) return make_error(fmt::format("cannot write {}: {}", path.string(), written.error()));
    return {};
}

}  // namespace quorlin::snapshot
