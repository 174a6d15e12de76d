#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "formats/soup.hpp"
#include "model_invariants.hpp"

namespace {

using quorlin::formats::SoupPart;
using quorlin::formats::SoupTriangle;

// Reads the soup from the bytes: one byte picks the edge angle; then each record starts with a
// byte that opens a new part (0xFF), a new group with a colour (0xFE, three bytes), a triangle
// of raw floats (0x80..0xFD, 36 bytes, NaN and infinities included) or a triangle on a small
// grid (below 0x80, nine bytes), where shared, folded and non-manifold edges are common.
class SoupBytes {
public:
    SoupBytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    double edge_angle() { return take() / 255.0 * 3.2; }

    std::vector<SoupPart> parts() {
        std::vector<SoupPart> parts;
        while (left() > 0) {
            const std::uint8_t kind = take();
            if (parts.empty() || kind == 0xFF) parts.emplace_back();
            auto& groups = parts.back().groups;
            if (groups.empty() || kind == 0xFE) {
                groups.emplace_back();
                if (kind == 0xFE && left() >= 3) {
                    groups.back().colour =
                        quorlin::model::Colour{take() / 255.0, take() / 255.0, take() / 255.0};
                }
            }
            if (kind >= 0xFE) continue;
            if (kind >= 0x80) {
                if (left() < 36) break;
                groups.back().triangles.push_back(float_triangle());
            } else {
                if (left() < 9) break;
                groups.back().triangles.push_back(grid_triangle());
            }
        }
        return parts;
    }

private:
    std::size_t left() const { return size_ - at_; }
    std::uint8_t take() { return at_ < size_ ? data_[at_++] : 0; }

    SoupTriangle float_triangle() {
        SoupTriangle triangle{};
        for (auto& point : triangle) {
            for (auto& value : point) {
                std::uint32_t bits = 0;
                std::memcpy(&bits, data_ + at_, 4);
                at_ += 4;
                value = std::bit_cast<float>(bits);
            }
        }
        return triangle;
    }

    SoupTriangle grid_triangle() {
        SoupTriangle triangle{};
        for (auto& point : triangle) {
            for (auto& value : point) value = static_cast<double>(take() % 8) - 3.0;
        }
        return triangle;
    }

    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

}  // namespace

// The soup builder on any triangles: welding, orienting, smoothing and edges.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    SoupBytes bytes(data, size);
    const double angle = bytes.edge_angle();
    auto parts = bytes.parts();
    auto model =
        quorlin::formats::build_from_soup("fuzz", "fuzz.stl", "STL", std::move(parts), angle);
    if (model) quorlin::fuzz::check_model(*model);
    return 0;
}
