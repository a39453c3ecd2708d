/*
 * Turns SVG path-data text into subpaths of absolute, scaled commands for the bridge. Convert runs
 * one PathDataParser over a text; the parser reads commands and numbers, tracks the current point,
 * the subpath start and the last control points, and rewrites smooth cubics, quadratics and arcs
 * as C, so that only M, L, H, V, C and Z are stored. Subpaths reach m_subpaths only when the whole
 * text parsed, and a command budget shared across Convert calls caps m_totalCommands. Format
 * writes a subpath as bridge text, SegmentCount weighs it as Emit does, and Bounds measures
 * everything collected.
 */
#include "SvgPathConverter.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr double kPi = 3.14159265358979323846;
// Longest number text accepted, counting sign, point and exponent.
constexpr size_t kMaxNumberText = 64;

struct Point {
    double x = 0, y = 0;
};

// Commas and whitespace are interchangeable between numbers, and any run of them counts as one
// separator.
bool IsSeparator(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == ','; }
bool IsCommandLetter(char c) { return c != '\0' && std::strchr("MmZzLlHhVvCcSsQqTtAa", c) != nullptr; }

// Walks one path-data text and turns it into absolute commands in SVG units.
class PathDataParser {
public:
    // commandBudget is how many more commands may be emitted across all the converter's paths, so
    // one text cannot exceed the total left.
    PathDataParser(const std::string& text, double scale, size_t commandBudget)
        : m_text(text), m_scale(scale), m_budget(commandBudget)
    {
    }

    bool Run(std::vector<SvgPathConverter::Subpath>& out, std::string& error);

private:
    bool Fail(const std::string& what)
    {
        m_error = what + " at offset " + std::to_string(m_pos);
        return false;
    }
    void SkipSeparators()
    {
        while (m_pos < m_text.size() && IsSeparator(m_text[m_pos]))
            ++m_pos;
    }
    // Only tells whether a number could start here; Number still validates it, and leading
    // separators are consumed either way.
    bool AtNumber()
    {
        SkipSeparators();
        if (m_pos >= m_text.size())
            return false;
        const char c = m_text[m_pos];
        return std::isdigit(static_cast<unsigned char>(c)) || c == '-' || c == '+' || c == '.';
    }
    bool Number(double& value);
    bool Flag(bool& value);
    bool Coordinates(double* values, int count);

    bool Emit(char letter, std::initializer_list<double> values);
    void EndSubpath();
    bool EnsureSubpath();
    bool MoveTo(Point p);
    bool LineTo(Point p) { return Emit('L', {p.x, p.y}) && Advance(p); }
    bool CubicTo(Point c1, Point c2, Point p)
    {
        m_lastCubic = c2;
        return Emit('C', {c1.x, c1.y, c2.x, c2.y, p.x, p.y}) && Advance(p);
    }
    bool Advance(Point p)
    {
        m_current = p;
        return true;
    }
    bool ArcTo(double rx, double ry, double angle, bool large, bool sweep, Point to);
    bool Step(char command);

    const std::string& m_text;
    const double m_scale;
    size_t m_budget;
    size_t m_pos = 0;
    std::string m_error;

    Point m_current, m_start, m_lastCubic, m_lastQuad;
    char m_previous = 0;  // the previous command, upper case, for the smooth curves
    bool m_open = false;  // a subpath is being written
    bool m_closed = false;  // the last command was Z: drawing goes on from the subpath start
    SvgPathConverter::Subpath m_subpath;
    size_t m_segments = 0;  // of m_subpath
    std::vector<SvgPathConverter::Subpath> m_done;
};

// Reads the longest valid number here and leaves the rest: "1.5.5" reads 1.5 and leaves ".5" as
// the next number, "-3-4" reads -3 then -4, and "2e" reads 2, leaving the 'e' to fail later as an
// unexpected character.
bool PathDataParser::Number(double& value)
{
    SkipSeparators();
    const size_t begin = m_pos;
    size_t p = m_pos;
    auto digits = [&]() {
        const size_t from = p;
        while (p < m_text.size() && std::isdigit(static_cast<unsigned char>(m_text[p])))
            ++p;
        return p - from;
    };
    if (p < m_text.size() && (m_text[p] == '-' || m_text[p] == '+'))
        ++p;
    size_t count = digits();
    if (p < m_text.size() && m_text[p] == '.') {
        ++p;
        count += digits();
    }
    if (count == 0)
        return Fail("number expected");
    // The exponent is taken only when a digit follows its optional sign, so a bare 'e' is never
    // swallowed.
    if (p < m_text.size() && (m_text[p] == 'e' || m_text[p] == 'E')) {
        size_t q = p + 1;
        if (q < m_text.size() && (m_text[q] == '-' || m_text[q] == '+'))
            ++q;
        if (q < m_text.size() && std::isdigit(static_cast<unsigned char>(m_text[q]))) {
            p = q;
            digits();
        }
    }
    if (p - begin > kMaxNumberText)
        return Fail("number too long");
    const std::string token = m_text.substr(begin, p - begin);
    value = std::strtod(token.c_str(), nullptr);
    // Rejected before emitting, with the scale applied, so the offset reported is that of the
    // offending number.
    if (!std::isfinite(value) || std::fabs(value) * std::fabs(m_scale) > SvgPathConverter::kMaxCoordinate)
        return Fail("number out of range");
    m_pos = p;
    return true;
}

bool PathDataParser::Flag(bool& value)
{
    SkipSeparators();
    if (m_pos >= m_text.size() || (m_text[m_pos] != '0' && m_text[m_pos] != '1'))
        return Fail("arc flag 0 or 1 expected");
    value = m_text[m_pos++] == '1';
    return true;
}

bool PathDataParser::Coordinates(double* values, int count)
{
    for (int i = 0; i < count; ++i)
        if (!Number(values[i]))
            return false;
    return true;
}

// Each command takes one unit of the budget; coordinates are multiplied by m_scale here, so
// nothing stored is in SVG units.
bool PathDataParser::Emit(char letter, std::initializer_list<double> values)
{
    if (m_budget == 0)
        return Fail("too many commands");
    --m_budget;
    SvgPathConverter::Command command;
    command.letter = letter;
    size_t i = 0;
    for (double v : values) {
        const double scaled = v * m_scale;
        if (!std::isfinite(scaled) || std::fabs(scaled) > SvgPathConverter::kMaxCoordinate)
            return Fail("coordinate out of range");
        command.v[i++] = scaled;
    }
    m_subpath.push_back(command);
    // A cubic counts as four segments and every other command as one, matching SegmentCount; the
    // per-subpath limit resets when EndSubpath starts a new one.
    m_segments += letter == 'C' ? 4 : 1;
    if (m_segments > SvgPathConverter::kMaxSegmentsPerJob)
        return Fail("subpath too long for one job");
    return true;
}

void PathDataParser::EndSubpath()
{
    // A subpath of a lone move would only poke the blade in; it is left out.
    if (m_subpath.size() > 1)
        m_done.push_back(std::move(m_subpath));
    m_subpath.clear();
    m_segments = 0;
    m_open = false;
}

// A new move first ends the previous subpath, so consecutive moves leave only the last as the
// start of drawing.
bool PathDataParser::MoveTo(Point p)
{
    EndSubpath();
    m_open = true;
    m_closed = false;
    m_start = p;
    return Emit('M', {p.x, p.y}) && Advance(p);
}

// After a Z, a drawing command starts a fresh subpath at the old start point, as SVG does; before
// any move, it fails.
bool PathDataParser::EnsureSubpath()
{
    if (!m_open && !m_closed)
        return Fail("path data must start with a move");
    if (m_closed)
        return MoveTo(m_start);
    return true;
}

// Converts an endpoint arc to centre form and draws it as cubics; current point and target are
// both in SVG units, before scaling.
bool PathDataParser::ArcTo(double rx, double ry, double angle, bool large, bool sweep, Point to)
{
    const Point from = m_current;
    // An arc ending where it starts draws nothing and leaves the current point unchanged.
    if (from.x == to.x && from.y == to.y)
        return true;
    rx = std::fabs(rx);
    ry = std::fabs(ry);
    if (rx == 0 || ry == 0)
        return LineTo(to);
    const double phi = std::fmod(angle, 360.0) * kPi / 180.0;
    const double cosPhi = std::cos(phi), sinPhi = std::sin(phi);
    const double dx = (from.x - to.x) / 2, dy = (from.y - to.y) / 2;
    const double x1 = cosPhi * dx + sinPhi * dy;
    const double y1 = -sinPhi * dx + cosPhi * dy;
    // A lambda over 1 means the radii are too small to reach the endpoint; both grow by the square
    // root, so lambda 4 doubles them and the centre lands midway between the ends.
    const double lambda = (x1 * x1) / (rx * rx) + (y1 * y1) / (ry * ry);
    if (lambda > 1) {
        rx *= std::sqrt(lambda);
        ry *= std::sqrt(lambda);
    }
    const double numerator = rx * rx * ry * ry - rx * rx * y1 * y1 - ry * ry * x1 * x1;
    const double denominator = rx * rx * y1 * y1 + ry * ry * x1 * x1;
    double coefficient = denominator > 0 ? std::sqrt(std::max(0.0, numerator / denominator)) : 0;
    // Of the two candidate centres, equal flags pick the one on the negative side.
    if (large == sweep)
        coefficient = -coefficient;
    const double cxp = coefficient * rx * y1 / ry;
    const double cyp = -coefficient * ry * x1 / rx;
    const double cx = cosPhi * cxp - sinPhi * cyp + (from.x + to.x) / 2;
    const double cy = sinPhi * cxp + cosPhi * cyp + (from.y + to.y) / 2;
    auto angleOf = [](double ux, double uy, double vx, double vy) {
        return std::atan2(ux * vy - uy * vx, ux * vx + uy * vy);
    };
    const double theta = angleOf(1, 0, (x1 - cxp) / rx, (y1 - cyp) / ry);
    double delta = angleOf((x1 - cxp) / rx, (y1 - cyp) / ry, (-x1 - cxp) / rx, (-y1 - cyp) / ry);
    if (!sweep && delta > 0)
        delta -= 2 * kPi;
    else if (sweep && delta < 0)
        delta += 2 * kPi;
    // Quarter turns at most, where a cubic follows the ellipse closely.
    const int pieces = std::max(1, std::min(4, static_cast<int>(std::ceil(std::fabs(delta) / (kPi / 2) - 1e-9))));
    const double step = delta / pieces;
    // Handle length along the tangent: for a quarter turn k is about 0.5523, which makes each
    // cubic stay close to the ellipse.
    const double k = 4.0 / 3.0 * std::tan(step / 4);
    auto pointAt = [&](double t) {
        const double ex = rx * std::cos(t), ey = ry * std::sin(t);
        return Point{cx + cosPhi * ex - sinPhi * ey, cy + sinPhi * ex + cosPhi * ey};
    };
    auto slopeAt = [&](double t) {
        const double ex = -rx * std::sin(t), ey = ry * std::cos(t);
        return Point{cosPhi * ex - sinPhi * ey, sinPhi * ex + cosPhi * ey};
    };
    for (int i = 0; i < pieces; ++i) {
        const double t1 = theta + i * step, t2 = t1 + step;
        // The first and last pieces use the exact end points rather than computed ones, so
        // rounding cannot open a gap at the joins.
        const Point p1 = i == 0 ? from : pointAt(t1);
        const Point p2 = i == pieces - 1 ? to : pointAt(t2);
        const Point d1 = slopeAt(t1), d2 = slopeAt(t2);
        if (!CubicTo({p1.x + k * d1.x, p1.y + k * d1.y}, {p2.x - k * d2.x, p2.y - k * d2.y}, p2))
            return false;
    }
    return true;
}

bool PathDataParser::Step(char command)
{
    // Lower-case letters are relative to the current point when the command starts; upper case
    // uses the origin as base.
    const bool relative = std::islower(static_cast<unsigned char>(command)) != 0;
    const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(command)));
    const Point base = relative ? m_current : Point{};
    double v[7];
    auto at = [&](double x, double y) { return Point{base.x + x, base.y + y}; };
    if (upper != 'M' && upper != 'Z' && !EnsureSubpath())
        return false;
    switch (upper) {
    case 'M':
        return Coordinates(v, 2) && MoveTo(at(v[0], v[1]));
    case 'L':
        return Coordinates(v, 2) && LineTo(at(v[0], v[1]));
    case 'H':
        if (!Number(v[0]))
            return false;
        // H and V change only one coordinate of the current point and leave the other as it was.
        m_current.x = base.x + v[0];
        return Emit('H', {m_current.x});
    case 'V':
        if (!Number(v[0]))
            return false;
        m_current.y = (relative ? base.y : 0) + v[0];
        return Emit('V', {m_current.y});
    case 'C':
        return Coordinates(v, 6) && CubicTo(at(v[0], v[1]), at(v[2], v[3]), at(v[4], v[5]));
    case 'S': {
        if (!Coordinates(v, 4))
            return false;
        Point c1 = m_current;
        // After a C or S the first control point mirrors the previous second one about the current
        // point; otherwise it sits on the current point.
        if (m_previous == 'C' || m_previous == 'S')
            c1 = {2 * m_current.x - m_lastCubic.x, 2 * m_current.y - m_lastCubic.y};
        return CubicTo(c1, at(v[0], v[1]), at(v[2], v[3]));
    }
    case 'Q':
    case 'T': {
        Point q = m_current;
        if (upper == 'Q') {
            if (!Coordinates(v, 4))
                return false;
            q = at(v[0], v[1]);
            // Moves the end point into v[0] and v[1], so Q and T share the code below.
            v[0] = v[2];
            v[1] = v[3];
        } else {
            if (!Coordinates(v, 2))
                return false;
            if (m_previous == 'Q' || m_previous == 'T')
                q = {2 * m_current.x - m_lastQuad.x, 2 * m_current.y - m_lastQuad.y};
        }
        const Point p0 = m_current, p = at(v[0], v[1]);
        m_lastQuad = q;
        // Raises the quadratic to a cubic with controls two thirds of the way to q: from (0,0) via
        // q (3,3) to (6,0), the controls are (2,2) and (4,2).
        return CubicTo({p0.x + 2.0 / 3.0 * (q.x - p0.x), p0.y + 2.0 / 3.0 * (q.y - p0.y)},
                       {p.x + 2.0 / 3.0 * (q.x - p.x), p.y + 2.0 / 3.0 * (q.y - p.y)}, p);
    }
    case 'A': {
        bool large = false, sweep = false;
        if (!Coordinates(v, 3) || !Flag(large) || !Flag(sweep) || !Coordinates(v + 3, 2))
            return false;
        return ArcTo(v[0], v[1], v[2], large, sweep, at(v[3], v[4]));
    }
    // A second Z after a close only returns the current point to the start; the Z itself is
    // emitted once.
    case 'Z':
        if (!m_open && !m_closed)
            return Fail("path data must start with a move");
        if (m_open && !m_closed) {
            if (!Emit('Z', {}))
                return false;
            EndSubpath();
        }
        m_closed = true;
        m_current = m_start;
        return true;
    }
    return Fail("unknown command");
}

bool PathDataParser::Run(std::vector<SvgPathConverter::Subpath>& out, std::string& error)
{
    // command outlives each step, so numbers that follow without a letter repeat the last command.
    char command = 0;
    for (;;) {
        SkipSeparators();
        if (m_pos >= m_text.size())
            break;
        const char c = m_text[m_pos];
        if (IsCommandLetter(c)) {
            command = c;
            ++m_pos;
        } else if (command == 0 || !AtNumber()) {
            Fail(command == 0 ? "path data must start with a command" : "unexpected character");
            error = m_error;
            return false;
        } else if (command == 'Z' || command == 'z') {
            Fail("numbers after a close");
            error = m_error;
            return false;
        }
        if (!Step(command)) {
            error = m_error;
            return false;
        }
        // Saved for the smooth S and T commands, which check what the step before them drew.
        m_previous = static_cast<char>(std::toupper(static_cast<unsigned char>(command)));
        // Coordinates repeated after a move are lines.
        if (command == 'M')
            command = 'L';
        else if (command == 'm')
            command = 'l';
    }
    // Ends the last subpath and hands subpaths out only after the whole text succeeded, so a
    // failed text adds nothing.
    EndSubpath();
    for (auto& subpath : m_done)
        out.push_back(std::move(subpath));
    return true;
}

// Writes three decimals without useless zeros: 12.500 becomes "12.5", 1.000 becomes "1" and
// -0.0004 becomes "0". Trimming zeros is safe because %.3f always writes a point, so zeros before
// it are never reached.
void AppendNumber(std::string& text, double value)
{
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%.3f", value);
    std::string number = buffer;
    // The bridge reads digits and one point, so trailing zeros and the point go when they carry nothing.
    while (!number.empty() && number.back() == '0')
        number.pop_back();
    if (!number.empty() && number.back() == '.')
        number.pop_back();
    if (number == "-0" || number.empty())
        number = "0";
    text += ' ';
    text += number;
}

}  // namespace

bool SvgPathConverter::Convert(const std::string& pathData, std::string& error)
{
    if (pathData.size() > kMaxPathData) {
        error = "path data too long";
        return false;
    }
    if (m_totalCommands >= kMaxTotalCommands) {
        error = "too many commands";
        return false;
    }
    // Only the remaining budget is handed over, and m_totalCommands grows below only after a
    // successful run.
    PathDataParser parser(pathData, m_scale, kMaxTotalCommands - m_totalCommands);
    std::vector<Subpath> added;
    if (!parser.Run(added, error))
        return false;
    for (auto& subpath : added) {
        m_totalCommands += subpath.size();
        m_subpaths.push_back(std::move(subpath));
    }
    return true;
}

size_t SvgPathConverter::SegmentCount(const Subpath& subpath)
{
    size_t count = 0;
    for (const Command& c : subpath)
        count += c.letter == 'C' ? 4 : 1;
    return count;
}

std::string SvgPathConverter::Format(const Subpath& subpath)
{
    std::string text;
    for (const Command& c : subpath) {
        if (!text.empty())
            text += ' ';
        text += c.letter;
        // Number of values each letter carries: six for C, two for M and L, one for H and V, none
        // for Z.
        const int count = c.letter == 'C' ? 6 : (c.letter == 'M' || c.letter == 'L') ? 2 : (c.letter == 'Z') ? 0 : 1;
        for (int i = 0; i < count; ++i)
            AppendNumber(text, c.v[i]);
    }
    return text;
}

// Bounds of all end points and cubic control points, in scaled units; control points can lie
// outside the curve, so the box may be larger than the drawing. False when nothing was collected.
bool SvgPathConverter::Bounds(double& minX, double& minY, double& maxX, double& maxY) const
{
    bool any = false;
    double x = 0, y = 0;
    auto take = [&](double px, double py) {
        if (!any) {
            minX = maxX = px;
            minY = maxY = py;
            any = true;
        }
        minX = std::min(minX, px);
        maxX = std::max(maxX, px);
        minY = std::min(minY, py);
        maxY = std::max(maxY, py);
    };
    for (const Subpath& subpath : m_subpaths) {
        for (const Command& c : subpath) {
            switch (c.letter) {
            // H and V move one coordinate; the other is carried over from the previous command.
            case 'H': x = c.v[0]; break;
            case 'V': y = c.v[0]; break;
            case 'C': take(c.v[0], c.v[1]); take(c.v[2], c.v[3]); x = c.v[4]; y = c.v[5]; break;
            // Z adds no point, since its end is the subpath start, already taken from the M.
            case 'Z': continue;
            default: x = c.v[0]; y = c.v[1]; break;
            }
            take(x, y);
        }
    }
    return any;
}
