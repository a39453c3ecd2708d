#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

// Converts SVG path data into the absolute M, L, H, V, C, Z commands the bridge reads. Relative
// commands become absolute, quadratic curves and arcs become cubic curves, smooth curves get their
// reflected control point. Every subpath becomes a job of its own: the bridge cuts from point to
// point within one job and lifts the blade only before the job's first point.
class SvgPathConverter {
public:
    struct Command {
        char letter = 'M';           // M L H V C Z
        std::array<double, 6> v{};   // machine units, count by letter: M/L 2, H/V 1, C 6, Z 0
    };
    using Subpath = std::vector<Command>;

    // The bridge refuses jobs above this many segments (a curve counts four).
    static constexpr size_t kMaxSegmentsPerJob = 1048576;
    static constexpr double kMaxCoordinate = 1.0e9;
    static constexpr size_t kMaxPathData = 16u * 1024u * 1024u;
    static constexpr size_t kMaxTotalCommands = 4u * 1024u * 1024u;

    explicit SvgPathConverter(double scale = 1.0) : m_scale(scale) {}

    // Adds the subpaths of one path-data text. On malformed data nothing of this text is kept and
    // error names the fault and its offset.
    bool Convert(const std::string& pathData, std::string& error);

    const std::vector<Subpath>& Subpaths() const { return m_subpaths; }
    // The bridge's text of one subpath, e.g. "M 0 0 L 10 0 Z".
    static std::string Format(const Subpath& subpath);
    static size_t SegmentCount(const Subpath& subpath);
    // Bounds of every point written (control points included); false when nothing was written.
    bool Bounds(double& minX, double& minY, double& maxX, double& maxY) const;

private:
    double m_scale;
    std::vector<Subpath> m_subpaths;
    size_t m_totalCommands = 0;
};
