#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "kernel/surface.hpp"
#include "model/result.hpp"

// Carrying a face's boundary loops (closed 3D polylines) into its surface's (u, v) plane.
namespace quorlin::tessellate {

using model::Vec2;
using model::Vec3;

// Every kernel search here stops after this many Newton steps.
inline constexpr int SEARCH_ITERATIONS = 30;
// Samples per side of the sample grid.
inline constexpr int GRID_SIDE = 48;

struct Sample {
    Vec2 uv;
    Vec3 point;
};

// Surface samples over the whole parameter range, to start searches from: GRID_SIDE^2 of them,
// u outer, v inner. Only surfaces whose four range ends are bounded have one.
struct SampleGrid {
    double u_start = 0.0, u_end = 0.0, v_start = 0.0, v_end = 0.0;
    std::vector<Sample> samples;

    static std::optional<SampleGrid> build(const kernel::Surface& surface);
};

// A boundary point in the parameter plane, with the 3D point it came from.
struct ProjectedEntry {
    Vec2 uv;
    Vec3 point;
};

// At least three entries in boundary order.
using ProjectedLoop = std::vector<ProjectedEntry>;

// Loops oriented so that outer boundaries run counter-clockwise and holes clockwise.
struct ProjectedBoundary {
    std::vector<ProjectedLoop> loops;
    kernel::UvBox box;
    double area = 0.0;  // total signed area
};

enum class ProjectionFailure : std::uint8_t { NoLoop, NoArea };

// Parameters for p, without any distance check.
std::optional<Vec2> project_point(const kernel::Surface& surface,
                                  const std::optional<SampleGrid>& grid, const Vec3& p);

// The loop in the parameter plane, walked so that periodic parameters run on continuously
// across seams; points that do not project within `wtol` are filled from their neighbours or
// left out; repeats are removed. Nothing when fewer than three entries remain.
std::optional<ProjectedLoop> project_loop(const kernel::Surface& surface,
                                          const std::optional<SampleGrid>& grid, double wtol,
                                          std::span<const Vec3> loop);

// Moves every loop by whole periods of the surface so that its (u, v) box centre lies nearest
// that of the loop with the largest box, so holes sit inside the boundary around them.
void align_periods(const kernel::Surface& surface, std::vector<ProjectedLoop>& loops);

// Two loops that each go once round a period of the surface (two circles round a cylinder, with
// no seam between them) bound the band between them, which no loop of theirs encloses in the
// parameter plane: they are joined into one loop, cut open along a parameter line across the
// band whose points lie within `tolerance` of the surface between them. Other loops are left.
void close_bands(const kernel::Surface& surface, double tolerance,
                 std::vector<ProjectedLoop>& loops);

// Every loop projected, bands closed across their period, aligned across periods, nested and
// oriented; NoLoop when none projects, NoArea when they enclose no usable area.
Result<ProjectedBoundary, ProjectionFailure> project_boundary(
    const kernel::Surface& surface, const std::optional<SampleGrid>& grid, double wtol,
    double tolerance, std::span<const std::vector<Vec3>> loops);

// The signed area of a closed polygon of (u, v) points, positive counter-clockwise.
double signed_area(const ProjectedLoop& loop);

// Whether p lies inside the closed polygon by the crossing rule.
bool crossing_inside(const ProjectedLoop& loop, const Vec2& p);

}  // namespace quorlin::tessellate
