// Stands in for the OCCT shape reader in the FreeCAD fuzz target: the BREP entries are read by
// OCCT in a worker process, so only our own part of the file is fuzzed here.
#include "occt/engine.hpp"
#include "occt/layer.hpp"

namespace quorlin::occt {

struct Shape::Impl {};
Shape::Shape() = default;
Shape::Shape(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Shape::Shape(const Shape& other) : impl_(other.impl_ ? std::make_unique<Impl>() : nullptr) {}
Shape::Shape(Shape&& other) noexcept = default;
Shape& Shape::operator=(const Shape& other) {
    impl_ = other.impl_ ? std::make_unique<Impl>() : nullptr;
    return *this;
}
Shape& Shape::operator=(Shape&& other) noexcept = default;
Shape::~Shape() = default;

// An entry starting with 'x' does not read; any other holds no solid.
Result<std::vector<OcctSolid>> read_brep_shapes(std::string_view bytes) {
    if (bytes.starts_with("x")) return make_error("not a BREP");
    return std::vector<OcctSolid>{};
}

model::LoadResult mesh_shapes(std::string, std::filesystem::path, std::vector<OcctSolid>,
                              ReaderAssembly, const char*, const model::LoadOptions&,
                              Clock::time_point, Leftovers*) {
    return make_error("no meshing in this build");
}

}  // namespace quorlin::occt
