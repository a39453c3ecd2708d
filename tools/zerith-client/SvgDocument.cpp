/*
 * Scans SVG text with a small hand-written XML reader and keeps each drawable shape as a path-data
 * string. Parse moves from one '<' to the next, skipping comments, CDATA, processing instructions
 * and declarations, and never reads the text between tags. A stack of open elements carries down
 * whether a transform or a hidden container is in force. Each element outside a hidden container
 * goes to TakeElement, which rewrites shapes as path data or records them in m_skipped. Parse
 * never clears m_pathData, m_skipped or m_ignoredTransforms, so a second Parse on the same object
 * adds to the results of the first.
 */
#include "SvgDocument.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Containers whose content is never drawn as it stands.
bool IsHiddenContainer(const std::string& name)
{
    // Everything inside these, including descendants, is marked hidden by Parse and never reaches
    // TakeElement.
    static const char* const kHidden[] = {"defs", "clipPath", "mask", "symbol", "pattern", "marker", "metadata", "style", "script"};
    for (const char* hidden : kHidden)
        if (name == hidden)
            return true;
    return false;
}

std::string LocalName(const std::string& name)
{
    // Only the first colon counts: "svg:path" gives "path", and a name without a prefix is
    // returned unchanged.
    const size_t colon = name.find(':');
    return colon == std::string::npos ? name : name.substr(colon + 1);
}

bool IsNameChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == ':' || c == '.';
}

// The five named entities and character references; anything else stays as written.
std::string DecodeEntities(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '&') {
            out += text[i];
            continue;
        }
        // A reference must end with ';' within 12 characters of the '&'; otherwise the '&' is
        // copied as a plain character and scanning resumes on the next one.
        const size_t end = text.find(';', i);
        if (end == std::string::npos || end - i > 12) {
            out += text[i];
            continue;
        }
        const std::string entity = text.substr(i + 1, end - i - 1);
        long code = -1;
        if (entity == "amp") code = '&';
        else if (entity == "lt") code = '<';
        else if (entity == "gt") code = '>';
        else if (entity == "quot") code = '"';
        else if (entity == "apos") code = '\'';
        else if (entity.size() > 1 && entity[0] == '#') {
            char* stop = nullptr;
            // "#x41" is read in base 16 and "#65" in base 10, both giving 65; an empty digit part
            // or any trailing character leaves stop short of the end and rejects the reference.
            code = entity[1] == 'x' ? std::strtol(entity.c_str() + 2, &stop, 16) : std::strtol(entity.c_str() + 1, &stop, 10);
            if (stop == nullptr || *stop != '\0')
                code = -1;
        }
        // Path data is ASCII; a reference to anything else cannot be part of it.
        if (code <= 0 || code > 127) {
            out += text[i];
            continue;
        }
        out += static_cast<char>(code);
        // Jumps to the ';' so the loop's increment resumes just after the reference.
        i = end;
    }
    return out;
}

// A length attribute: a plain number or one in px. Units and percentages are not resolved.
bool Length(const std::string& text, double& value)
{
    size_t begin = 0, end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin])))
        ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1])))
        --end;
    std::string number = text.substr(begin, end - begin);
    // Only a trailing "px" is stripped: "12px" reads as 12, while "3em" or "50%" leaves text that
    // strtod cannot consume entirely, so the function fails.
    if (number.size() > 2 && number.compare(number.size() - 2, 2, "px") == 0)
        number.resize(number.size() - 2);
    if (number.empty() || number.size() > 64)
        return false;
    char* stop = nullptr;
    value = std::strtod(number.c_str(), &stop);
    // The whole trimmed text must be consumed, and infinities and NaN are refused.
    return stop != nullptr && *stop == '\0' && std::isfinite(value);
}

std::string Num(double v)
{
    char buffer[64];
    // %.17g writes enough digits for the double to read back unchanged.
    std::snprintf(buffer, sizeof buffer, "%.17g", v);
    return buffer;
}

}  // namespace

bool SvgDocument::Parse(const std::string& text, std::string& error)
{
    if (text.size() > kMaxFileSize) {
        error = "file too large";
        return false;
    }
    // One entry per open element: whether a transform applies there, and whether it is hidden.
    struct Open {
        std::string name;
        bool transformed;
        bool hidden;
    };
    std::vector<Open> stack;
    size_t elements = 0;
    bool sawSvg = false;
    size_t pos = 0;
    // Reports the offset of the '<' that opened the failing construct, since pos is not advanced
    // until a construct is fully read.
    auto fail = [&](const std::string& what) {
        error = what + " at offset " + std::to_string(pos);
        return false;
    };
    while ((pos = text.find('<', pos)) != std::string::npos) {
        if (text.compare(pos, 4, "<!--") == 0) {
            const size_t end = text.find("-->", pos + 4);
            if (end == std::string::npos)
                return fail("unterminated comment");
            pos = end + 3;
            continue;
        }
        if (text.compare(pos, 9, "<![CDATA[") == 0) {
            const size_t end = text.find("]]>", pos + 9);
            if (end == std::string::npos)
                return fail("unterminated CDATA section");
            pos = end + 3;
            continue;
        }
        if (text.compare(pos, 2, "<?") == 0) {
            const size_t end = text.find("?>", pos + 2);
            if (end == std::string::npos)
                return fail("unterminated processing instruction");
            pos = end + 2;
            continue;
        }
        if (text.compare(pos, 2, "<!") == 0) {
            // A document type, with an internal subset in brackets if it has one; entities declared
            // there are not expanded.
            size_t p = pos + 2;
            int brackets = 0;
            // Counts brackets so that a '>' inside an internal subset such as <!DOCTYPE svg
            // [<!ENTITY a "b">]> does not end the declaration early.
            while (p < text.size() && !(text[p] == '>' && brackets == 0)) {
                if (text[p] == '[') ++brackets;
                else if (text[p] == ']' && brackets > 0) --brackets;
                ++p;
            }
            if (p >= text.size())
                return fail("unterminated declaration");
            pos = p + 1;
            continue;
        }
        if (text.compare(pos, 2, "</") == 0) {
            size_t p = pos + 2;
            const size_t nameStart = p;
            while (p < text.size() && IsNameChar(text[p]))
                ++p;
            // End tags are compared by local name, so </svg:g> closes <g>; anything between the
            // name and the next '>' is skipped unchecked.
            const std::string name = LocalName(text.substr(nameStart, p - nameStart));
            const size_t end = text.find('>', p);
            if (end == std::string::npos)
                return fail("unterminated end tag");
            // Every end tag must match the innermost open element, so overlapping elements fail
            // here.
            if (stack.empty() || stack.back().name != name)
                return fail("mismatched end tag </" + name + ">");
            stack.pop_back();
            pos = end + 1;
            continue;
        }
        size_t p = pos + 1;
        const size_t nameStart = p;
        while (p < text.size() && IsNameChar(text[p]))
            ++p;
        // A '<' not followed by a name character, such as "< g" or a stray "<" in text, is
        // rejected.
        if (p == nameStart)
            return fail("malformed tag");
        const std::string name = LocalName(text.substr(nameStart, p - nameStart));
        std::vector<Attribute> attributes;
        bool selfClosing = false;
        for (;;) {
            while (p < text.size() && std::isspace(static_cast<unsigned char>(text[p])))
                ++p;
            if (p >= text.size())
                return fail("unterminated tag");
            if (text[p] == '>') {
                ++p;
                break;
            }
            if (text.compare(p, 2, "/>") == 0) {
                selfClosing = true;
                p += 2;
                break;
            }
            const size_t attrStart = p;
            while (p < text.size() && IsNameChar(text[p]))
                ++p;
            if (p == attrStart)
                return fail("malformed attribute");
            // Attribute names lose their prefix too, so "xlink:href" is stored as "href".
            Attribute attribute{LocalName(text.substr(attrStart, p - attrStart)), {}};
            while (p < text.size() && std::isspace(static_cast<unsigned char>(text[p])))
                ++p;
            if (p >= text.size() || text[p] != '=')
                return fail("attribute without value");
            ++p;
            while (p < text.size() && std::isspace(static_cast<unsigned char>(text[p])))
                ++p;
            if (p >= text.size() || (text[p] != '"' && text[p] != '\''))
                return fail("unquoted attribute value");
            const char quote = text[p];
            // A value ends at the next copy of its own opening quote, so single quotes may appear
            // inside a double-quoted value and the reverse.
            const size_t end = text.find(quote, p + 1);
            if (end == std::string::npos)
                return fail("unterminated attribute value");
            attribute.value = DecodeEntities(text.substr(p + 1, end - p - 1));
            attributes.push_back(std::move(attribute));
            p = end + 1;
        }
        // Self-closing elements count as well, so the limit bounds all the elements read, not only
        // the nesting.
        if (++elements > kMaxElements)
            return fail("too many elements");
        if (name == "svg")
            sawSvg = true;
        bool ownTransform = false;
        for (const Attribute& a : attributes)
            if (a.name == "transform")
                ownTransform = true;
        // A transform on any ancestor marks every descendant, which TakeElement then counts in
        // m_ignoredTransforms.
        const bool inherited = !stack.empty() && stack.back().transformed;
        const bool hidden = (!stack.empty() && stack.back().hidden) || IsHiddenContainer(name);
        // A nested <svg> places its content by x, y and viewBox, which is not applied either.
        const bool transformed = inherited || ownTransform || (name == "svg" && !stack.empty());
        // Hidden elements are still parsed and pushed, so their end tags match, but they produce
        // no path data.
        if (!hidden)
            TakeElement(name, attributes, transformed);
        // Only elements that have content are pushed; a self-closing one is finished here and
        // never needs an end tag.
        if (!selfClosing) {
            if (static_cast<int>(stack.size()) >= kMaxDepth)
                return fail("elements nested too deeply");
            stack.push_back({name, transformed, hidden});
        }
        pos = p;
    }
    // The <svg> may appear anywhere, not only as the root, and text with no elements at all fails
    // here.
    if (!sawSvg) {
        error = "no <svg> element";
        return false;
    }
    // Reaching the end of the text with elements still open is an error; only the innermost is
    // named.
    if (!stack.empty()) {
        error = "unclosed element <" + stack.back().name + ">";
        return false;
    }
    return true;
}

void SvgDocument::TakeElement(const std::string& name, const std::vector<Attribute>& attributes, bool transformed)
{
    // Returns the first attribute with that name, or null when it is absent.
    auto find = [&](const char* key) -> const std::string* {
        for (const Attribute& a : attributes)
            if (a.name == key)
                return &a.value;
        return nullptr;
    };
    // An absent attribute yields the fallback and leaves ok alone; a present one that Length
    // cannot read sets ok to false, and ok is shared by every lookup of the element.
    auto length = [&](const char* key, double fallback, bool& ok) {
        const std::string* value = find(key);
        double v = fallback;
        if (value != nullptr && !Length(*value, v))
            ok = false;
        return v;
    };
    std::string data;
    bool ok = true;
    if (name == "path") {
        if (const std::string* d = find("d"))
            data = *d;
    } else if (name == "rect") {
        const double x = length("x", 0, ok), y = length("y", 0, ok);
        const double w = length("width", 0, ok), h = length("height", 0, ok);
        // The fallback -1 marks a radius as absent, so a missing rx can take ry's value and a
        // missing ry can take rx's.
        double rx = length("rx", -1, ok), ry = length("ry", -1, ok);
        if (ok && w > 0 && h > 0) {
            if (rx < 0) rx = ry;
            if (ry < 0) ry = rx;
            // Radii are kept between 0 and half the side: with width 10, height 4, rx 3 and no ry,
            // ry becomes 3 and is then clipped to 2, while rx stays 3.
            rx = std::min(std::max(rx, 0.0), w / 2);
            ry = std::min(std::max(ry, 0.0), h / 2);
            if (rx > 0 && ry > 0) {
                const std::string arc = "A" + Num(rx) + " " + Num(ry) + " 0 0 1 ";
                // Goes clockwise from the top edge with four quarter-ellipse arcs; the example
                // above gives M3 0H7A3 2 0 0 1 10 2V2A3 2 0 0 1 7 4H3A3 2 0 0 1 0 2V2A3 2 0 0 1 3
                // 0Z.
                data = "M" + Num(x + rx) + " " + Num(y) + "H" + Num(x + w - rx) + arc + Num(x + w) + " " + Num(y + ry) +
                       "V" + Num(y + h - ry) + arc + Num(x + w - rx) + " " + Num(y + h) + "H" + Num(x + rx) + arc +
                       Num(x) + " " + Num(y + h - ry) + "V" + Num(y + ry) + arc + Num(x + rx) + " " + Num(y) + "Z";
            } else {
                // A rectangle with a zero width or height is left with no data and therefore
                // dropped.
                data = "M" + Num(x) + " " + Num(y) + "H" + Num(x + w) + "V" + Num(y + h) + "H" + Num(x) + "Z";
            }
        }
    } else if (name == "line") {
        const double x1 = length("x1", 0, ok), y1 = length("y1", 0, ok);
        const double x2 = length("x2", 0, ok), y2 = length("y2", 0, ok);
        // A line has no size check, so one whose ends are the same point still yields path data.
        data = "M" + Num(x1) + " " + Num(y1) + "L" + Num(x2) + " " + Num(y2);
    } else if (name == "polyline" || name == "polygon") {
        if (const std::string* points = find("points")) {
            // The points text is used raw: in path syntax, coordinate pairs after a move are
            // lines, so "0,0 5,5 10,0" becomes a move followed by two lines.
            data = "M" + *points;
            if (name == "polygon")
                data += "Z";
        }
    } else if (name == "circle" || name == "ellipse") {
        const double cx = length("cx", 0, ok), cy = length("cy", 0, ok);
        double rx = 0, ry = 0;
        if (name == "circle") {
            rx = ry = length("r", 0, ok);
        } else {
            rx = length("rx", 0, ok);
            ry = length("ry", 0, ok);
        }
        if (ok && rx > 0 && ry > 0) {
            const std::string arc = "A" + Num(rx) + " " + Num(ry) + " 0 0 1 ";
            // Four quarter arcs run clockwise from the rightmost point around back to it; a zero
            // or negative radius leaves data empty and the shape is dropped.
            data = "M" + Num(cx + rx) + " " + Num(cy) + arc + Num(cx) + " " + Num(cy + ry) + arc + Num(cx - rx) + " " +
                   Num(cy) + arc + Num(cx) + " " + Num(cy - ry) + arc + Num(cx + rx) + " " + Num(cy) + "Z";
        }
    } else {
        // Other unknown elements, such as g or svg, return silently; only these four are reported
        // as skipped.
        static const char* const kNotRead[] = {"use", "text", "image", "foreignObject"};
        for (const char* skipped : kNotRead)
            if (name == skipped)
                m_skipped.push_back("<" + name + ">");
        return;
    }
    // A shape with any unreadable length is dropped as a whole rather than drawn with fallback
    // values.
    if (!ok) {
        m_skipped.push_back("<" + name + "> with a unit or percentage");
        return;
    }
    if (data.empty())
        return;
    // The element's data is kept and counted; its transform is not applied to the coordinates.
    if (transformed)
        ++m_ignoredTransforms;
    m_pathData.push_back(std::move(data));
}
