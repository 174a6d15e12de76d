#include "kernel/exact_orientation.hpp"

#include <array>
#include <cmath>
#include <cstddef>

namespace quorlin::kernel::mesher {

namespace {

// Bound on the relative error of the floating-point determinant (3 + 16 eps) eps, eps = 2^-53.
constexpr double FILTER_BOUND = 3.3306690738754716e-16;

// A list of doubles whose exact sum is the value, each larger in magnitude than the sum of those
// before it and not overlapping them.
class Expansion {
public:
    void add(double value) {
        double carry = value;
        for (std::size_t i = 0; i < size_; ++i) {
            const double sum = carry + parts_[i];
            const double virtual_part = sum - carry;
            const double error = (carry - (sum - virtual_part)) + (parts_[i] - virtual_part);
            parts_[i] = error;
            carry = sum;
        }
        parts_[size_++] = carry;
    }

    // a * b added exactly: the rounded product and its rounding error.
    void add_product(double a, double b) {
        const double product = a * b;
        add(std::fma(a, b, -product));
        add(product);
    }

    int sign() const {
        for (std::size_t i = size_; i-- > 0;) {
            if (parts_[i] > 0.0) return 1;
            if (parts_[i] < 0.0) return -1;
        }
        return 0;
    }

private:
    std::array<double, 12> parts_{};
    std::size_t size_ = 0;
};

}  // namespace

int exact_orientation(const model::Vec2& a, const model::Vec2& b, const model::Vec2& c) {
    const double left = (b[0] - a[0]) * (c[1] - a[1]);
    const double right = (b[1] - a[1]) * (c[0] - a[0]);
    const double det = left - right;
    const double bound = FILTER_BOUND * (std::abs(left) + std::abs(right));
    if (det > bound) return 1;
    if (det < -bound) return -1;
    // (b - a) x (c - a) = bx cy - bx ay - ax cy - by cx + by ax + ay cx, each product exact.
    Expansion sum;
    sum.add_product(b[0], c[1]);
    sum.add_product(-b[0], a[1]);
    sum.add_product(-a[0], c[1]);
    sum.add_product(-b[1], c[0]);
    sum.add_product(b[1], a[0]);
    sum.add_product(a[1], c[0]);
    return sum.sign();
}

}  // namespace quorlin::kernel::mesher
