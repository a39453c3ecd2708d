#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Reads the drawable outlines of an SVG file as path-data texts: <path d>, and <rect>, <line>,
// <polyline>, <polygon>, <circle>, <ellipse> rewritten as path data. Transforms are not applied;
// the reader counts them so that the caller can say so. Only a small, bounded subset of XML is
// read: elements, attributes, comments, CDATA, processing instructions and a document type.
class SvgDocument {
public:
    static constexpr size_t kMaxFileSize = 16u * 1024u * 1024u;
    static constexpr int kMaxDepth = 256;
    static constexpr size_t kMaxElements = 1u << 20;

    // False with a reason when the text is not a readable SVG document.
    bool Parse(const std::string& text, std::string& error);

    const std::vector<std::string>& PathData() const { return m_pathData; }
    // Elements whose own transform or whose group's transform was ignored.
    size_t IgnoredTransforms() const { return m_ignoredTransforms; }
    // Drawable-looking elements left out (use, text, image, shapes with units or percentages ...).
    const std::vector<std::string>& Skipped() const { return m_skipped; }

private:
    struct Attribute {
        std::string name, value;
    };
    void TakeElement(const std::string& name, const std::vector<Attribute>& attributes, bool transformed);

    std::vector<std::string> m_pathData;
    std::vector<std::string> m_skipped;
    size_t m_ignoredTransforms = 0;
};
