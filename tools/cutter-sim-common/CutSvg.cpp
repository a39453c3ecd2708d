/*
 * Turns a list of cut commands into SVG text. Render scans every command's point for the bounding
 * box, then derives a margin and a stroke width from it. It feeds the commands in order through
 * BladeTrace, which tracks the blade's position and whether a path is open. BladeTrace builds
 * blade-down runs and blade-up moves in separate buffers. Finish closes the last path and returns
 * the cuts before the moves, so the dashed moves are drawn on top.
 */
#include "CutSvg.h"

#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>

namespace {

// The switch in BladeTrace::Add compares each command's type against these values.
enum CutType { CutLine = 0, CutCurve = 1, MoveTo = 2, LineStart = 3, LineEnd = 4, CurveStart = 5, CurveEnd = 6 };

struct Point {
    int64_t x;
    int64_t y;
    bool operator!=(const Point& other) const { return x != other.x || y != other.y; }
};

std::string Text(const Point& point)
{
    return std::to_string(point.x) + " " + std::to_string(point.y);
}

// Follows the blade through the commands and collects the solid paths and the dashed moves.
class BladeTrace {
public:
    void Add(const CutCommand& cut)
    {
        const Point point{cut.x, cut.y};
        switch (cut.type) {
        case MoveTo:
            EndPath();
            // The first MoveTo only sets the position; a move to where the blade already stands
            // draws nothing.
            if (m_position && *m_position != point)
                m_moves << "  <line x1=\"" << m_position->x << "\" y1=\"" << m_position->y << "\" x2=\"" << point.x
                        << "\" y2=\"" << point.y << "\" class=\"move\"/>\n";
            m_position = point;
            break;
        case LineStart:
            EndPath();
            m_position = point;
            BeginPath();
            break;
        case CurveStart:
            // The blade goes down where it stands; the point names the curve's first control point.
            EndPath();
            // The point is only a fallback start when no position is known yet; m_position is not
            // moved to it.
            BeginPath(point);
            break;
        case CutCurve:
            // Points collect in fours. For A, B, C, D the path gets " L A" (skipped if A is the
            // current point), then " C B C D", and the position becomes D.
            BeginPath(point);
            m_curve.push_back(point);
            if (m_curve.size() == 4) {
                LineTo(m_curve[0]);
                m_path << " C " << Text(m_curve[1]) << " " << Text(m_curve[2]) << " " << Text(m_curve[3]);
                m_position = m_curve[3];
                m_curve.clear();
            }
            break;
        case CutLine:
        case LineEnd:
        case CurveEnd:
            // With no known position, the path starts at this point itself, and LineTo then skips
            // the zero-length segment. A first CutLine at (5,5) yields just "M 5 5".
            BeginPath(point);
            LineTo(point);
            break;
        default:
            break;  // not a cut type the bridge sends (such as a spare cipher key)
        }
    }

    std::string Finish()
    {
        EndPath();
        return m_paths.str() + m_moves.str();
    }

private:
    // Does nothing while a path is open. The fallback is used only when no position exists; if
    // there is still none, no path opens and later LineTo calls only move the position.
    void BeginPath(std::optional<Point> fallback = std::nullopt)
    {
        if (m_drawing)
            return;
        if (!m_position)
            m_position = fallback;
        if (!m_position)
            return;
        m_path.str("");
        m_path << "M " << Text(*m_position);
        m_drawing = true;
    }
    void LineTo(const Point& point)
    {
        if (m_drawing && m_position && *m_position != point)
            m_path << " L " << Text(point);
        m_position = point;
    }
    void EndPath()
    {
        // A curve group with fewer than four points is dropped here, not drawn.
        m_curve.clear();
        if (m_drawing)
            m_paths << "  <path d=\"" << m_path.str() << "\" class=\"cut\"/>\n";
        m_drawing = false;
    }

    std::optional<Point> m_position;
    bool m_drawing = false;
    std::ostringstream m_path;
    std::ostringstream m_paths;
    std::ostringstream m_moves;
    std::vector<Point> m_curve;
};

}  // namespace

std::string CutSvg::Render(const std::vector<CutCommand>& cuts)
{
    // An empty job gets a default box from 0 to 100 on both axes.
    int64_t minX = 0, minY = 0, maxX = 100, maxY = 100;
    if (!cuts.empty()) {
        minX = maxX = cuts[0].x;
        minY = maxY = cuts[0].y;
        for (const auto& cut : cuts) {
            minX = std::min<int64_t>(minX, cut.x);
            maxX = std::max<int64_t>(maxX, cut.x);
            minY = std::min<int64_t>(minY, cut.y);
            maxY = std::max<int64_t>(maxY, cut.y);
        }
    }
    // Example: a box of 0..1000 by 0..600 gives margin (1000+600)/40 = 40, width 1080, height 680
    // and stroke (1080+680)/800 = 2.
    const int64_t margin = std::max<int64_t>(10, (maxX - minX + maxY - minY) / 40);
    const int64_t width = maxX - minX + 2 * margin;
    const int64_t height = maxY - minY + 2 * margin;
    const int64_t stroke = std::max<int64_t>(1, (width + height) / 800);

    BladeTrace trace;
    for (const auto& cut : cuts)
        trace.Add(cut);

    std::ostringstream svg;
    // The pixel height keeps the view box's aspect at 800 pixels wide: 800*680/1080 truncates to
    // 503.
    svg << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"" << minX - margin << " " << minY - margin << " "
        << width << " " << height << "\" width=\"800\" height=\"" << std::max<int64_t>(1, 800 * height / width)
        << "\">\n"
        << "  <style>.cut{fill:none;stroke:#000;stroke-width:" << stroke
        << "}.move{stroke:#999;stroke-width:" << stroke << ";stroke-dasharray:" << 4 * stroke << " " << 3 * stroke
        << "}</style>\n"
        << trace.Finish() << "</svg>\n";
    return svg.str();
}

bool CutSvg::WriteFile(const std::vector<CutCommand>& cuts, const std::string& path)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << Render(cuts);
    // False when the file could not be opened or the write failed.
    return static_cast<bool>(file);
}
