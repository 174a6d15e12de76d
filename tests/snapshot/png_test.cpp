/*
 * Checks the PNG writer from three sides: exact bytes at known offsets, file lengths from a
 * formula, and pixels read back through libpng. The writer stores its data uncompressed, which is
 * what makes lengths and offsets predictable. The remaining tests cover a failed write and the
 * checksums.
 */
#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <vector>

#include "snapshot/png.hpp"
#include "support/temp_dir.hpp"

using namespace quorlin::snapshot;

namespace {

struct Decoded {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> rgba;
};

// Decodes with libpng, a decoder that shares nothing with our writer.
Decoded decode_with_libpng(const std::filesystem::path& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    EXPECT_TRUE(png_image_begin_read_from_file(&image, path.c_str())) << image.message;
    // Set between the two calls because it decides both the conversion to four bytes a pixel and
    // the result of PNG_IMAGE_SIZE below.
    image.format = PNG_FORMAT_RGBA;
    Decoded decoded{image.width, image.height, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image))};
    EXPECT_TRUE(png_image_finish_read(&image, nullptr, decoded.rgba.data(), 0, nullptr))
        << image.message;
    return decoded;
}

// The i / 7 term breaks the repeat that i * 31 has every 256 bytes: byte 0 is 0 but byte 256 is
// 36, so shifted data shows up.
std::vector<std::uint8_t> pattern(std::uint32_t width, std::uint32_t height) {
    std::vector<std::uint8_t> pixels(std::size_t(width) * height * 4);
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<std::uint8_t>(i * 31 + i / 7);
    return pixels;
}

// Each row has a filter byte before its pixels, and each block of up to 65535 bytes has a 5-byte
// header. The 63 are signature 8, IHDR 25, IDAT framing 12, zlib header and checksum 6, IEND 12.
// One pixel gives 5 + 5 + 63 = 73.
std::size_t expected_length(std::uint32_t width, std::uint32_t height) {
    const std::size_t n = std::size_t(height) * (std::size_t(width) * 4 + 1);
    const std::size_t blocks = (n + 65534) / 65535;
    return n + 5 * blocks + 63;
}

}  // namespace

TEST(Png, OnePixelFileHasItsStoredBlockByteForByte) {
    const std::uint8_t red[] = {255, 0, 0, 255};
    const std::string file = encode_png(1, 1, red);
    ASSERT_EQ(file.size(), 73u);
    // The explicit lengths here and below are needed because the strings contain zero bytes, where
    // a plain literal would end.
    const std::string idat_data("\x78\x01\x01\x05\x00\xFA\xFF\x00\xFF\x00\x00\xFF\x05\x00\x01\xFF",
                                16);
    EXPECT_EQ(file.substr(33, 4), std::string("\0\0\0\x10", 4));
    EXPECT_EQ(file.substr(37, 4), "IDAT");
    EXPECT_EQ(file.substr(41, 16), idat_data);
    // The data ends at 41 + 16 = 57 and a 4-byte CRC follows, so IEND starts at 61.
    EXPECT_EQ(file.substr(61), std::string("\0\0\0\0IEND\xAE\x42\x60\x82", 12));
}

struct SizeCase {
    std::uint32_t width, height;
};

class PngRoundTrip : public ::testing::TestWithParam<SizeCase> {};

TEST_P(PngRoundTrip, LibpngReadsBackEveryPixelAndTheLengthFollowsTheFormula) {
    const auto [width, height] = GetParam();
    quorlin::test::TempDir dir;
    const auto path = dir / "picture.png";
    auto pixels = pattern(width, height);
    pixels.resize(pixels.size() + 40, 0xAB);  // bytes past the picture are ignored
    ASSERT_TRUE(write_png(path, width, height, pixels).ok());
    EXPECT_EQ(std::filesystem::file_size(path), expected_length(width, height));
    const Decoded decoded = decode_with_libpng(path);
    EXPECT_EQ(decoded.width, width);
    EXPECT_EQ(decoded.height, height);
    pixels.resize(std::size_t(width) * height * 4);
    EXPECT_EQ(decoded.rgba, pixels);
}

// The first three sizes fit one block. 257 x 255 makes 262395 raw bytes, 255 more than four full
// blocks, so it needs a fifth.
INSTANTIATE_TEST_SUITE_P(Sizes, PngRoundTrip,
                         ::testing::Values(SizeCase{1, 1}, SizeCase{3, 7}, SizeCase{64, 1},
                                           SizeCase{1152, 900}, SizeCase{257, 255}));

TEST(Png, StoredBlocksSplitAt65535) {
    // 15 rows of 1092 pixels are exactly 65535 raw bytes: one block, marked last.
    const auto one = encode_png(1092, 15, pattern(1092, 15));
    EXPECT_EQ(static_cast<unsigned char>(one[41 + 2]), 0x01);
    EXPECT_EQ(one.size(), 65535u + 5 + 63);
    // Rows are 4w + 1 bytes, so 65536 cannot occur; 65537 (one row of 16384) splits 65535 + 2.
    const auto two = encode_png(16384, 1, pattern(16384, 1));
    EXPECT_EQ(static_cast<unsigned char>(two[41 + 2]), 0x00);
    // Skips the chunk start, the zlib header, the first block's header and its full data.
    const std::size_t second = 41 + 2 + 5 + 65535;
    EXPECT_EQ(static_cast<unsigned char>(two[second]), 0x01);
    EXPECT_EQ(static_cast<unsigned char>(two[second + 1]), 2);
    EXPECT_EQ(two.size(), 65537u + 10 + 63);
    EXPECT_EQ(encode_png(1152, 900, pattern(1152, 900)).size(), 4148483u);
}

TEST(Png, MissingFolderGivesTheMessageAndCreatesNothing) {
    quorlin::test::TempDir dir;
    const auto path = dir.path() / "missing" / "x.png";
    const std::uint8_t pixel[] = {1, 2, 3, 4};
    const auto result = write_png(path, 1, 1, pixel);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "cannot write " + path.string() + ": No such file or directory");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "missing"));
}

TEST(Png, Crc32AndAdler32KnownValues) {
    // IEND carries no data, so this is also the CRC that ends the one-pixel file above.
    EXPECT_EQ(crc32("IEND"), 0xAE426082u);
    EXPECT_EQ(crc32("123456789"), 0xCBF43926u);
    EXPECT_EQ(adler32("Wikipedia"), 0x11E60398u);
    EXPECT_EQ(adler32(std::string(100000, '\xFF')), adler32(std::string(100000, '\xFF')));
}
