/*
 * Tests that SvgDocument pulls outline data out of SVG markup and that FirmwareImage sizes up
 * firmware images. The Outlines helper parses a document, runs each collected path string through
 * one SvgPathConverter and returns the joined job text, or the first error prefixed with "error:
 * ". The firmware tests are table-driven checks of record layout and piece counts.
 */
#include "FirmwareImage.h"
#include "SvgDocument.h"
#include "SvgJobsText.h"
#include "SvgPathConverter.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Every outline of the document, converted, joined by " | ".
std::string Outlines(const std::string& svg, SvgDocument* out = nullptr)
{
    SvgDocument local;
    // A caller-supplied document lets the test inspect PathData after conversion; otherwise a
    // local one is used and discarded.
    SvgDocument& document = out ? *out : local;
    std::string error;
    if (!document.Parse(svg, error))
        return "error: " + error;
    SvgPathConverter converter;
    // One converter takes every path string in document order, so all outlines land in one joined
    // text, and the first bad string replaces the whole result.
    for (const std::string& data : document.PathData())
        if (!converter.Convert(data, error))
            return "error: " + error;
    return JoinedJobsText(converter);
}

TEST(SvgDocument, ReadsPathsAndSimpleShapes)
{
    const std::string svg = R"X(<?xml version="1.0"?>
<!DOCTYPE svg PUBLIC "-//W3C//DTD SVG 1.1//EN" "x" [ <!ENTITY e "x"> ]>
<!-- a <path d="M9 9 L9 9"/> in a comment -->
<svg xmlns="http://www.w3.org/2000/svg" width="100" height="100">
  <path d='m1 1 l2 0'/>
  <rect x="10" y="10" width="5" height="3"/>
  <line x1="0" y1="0" x2="4px" y2="4"/>
  <polyline points="0,0 1,1 2,0"/>
  <polygon points="5 5 6 6 7 5"/>
  <svg:path d="M0 0&#x20;L&amp;"/>
  <defs><path d="M50 50 L60 60"/></defs>
  <style><![CDATA[ path { d: "M7 7" } ]]></style>
</svg>)X";
    SvgDocument document;
    // Entities are decoded before the path data is read, so the last outline ends in a bare '&'.
    EXPECT_EQ(Outlines(svg, &document), "error: number expected at offset 6");
    // Six strings are read: path, rect, line, polyline, polygon and svg:path. The path inside the
    // comment, the one inside defs and the style text add none.
    ASSERT_EQ(document.PathData().size(), 6u);
    // In "M0 0 L&" the '&' sits at index 6, which is the offset the expected error names.
    EXPECT_EQ(document.PathData()[5], "M0 0 L&");
    const std::string good = R"X(<svg>
  <path d='m1 1 l2 0'/>
  <rect x="10" y="10" width="5" height="3"/>
  <line x1="0" y1="0" x2="4px" y2="4"/>
  <polyline points="0,0 1,1 2,0"/>
  <polygon points="5 5 6 6 7 5"/>
</svg>)X";
    // The rect moves to its corner (10,10), then goes H to 10 + 5 and V to 10 + 3. The "4px" on
    // the line is read as 4, and only the polygon ends with Z.
    EXPECT_EQ(Outlines(good),
              "M 1 1 L 3 1 | M 10 10 H 15 V 13 H 10 Z | M 0 0 L 4 4 | M 0 0 L 1 1 L 2 0 | M 5 5 L 6 6 L 7 5 Z");
}

TEST(SvgDocument, RoundShapesBecomeArcs)
{
    // The circle starts at (cx + r, cy) = (15, 10). The rounded rect is found by its start at rx =
    // 2 and its top edge ending at 10 − 2 = 8.
    const std::string text = Outlines(R"X(<svg><circle cx="10" cy="10" r="5"/><rect width="10" height="10" rx="2"/></svg>)X");
    // A circle is four quarter curves and a close; a rounded rectangle four sides and four corners.
    EXPECT_EQ(text.substr(0, text.find(" |")),
              "M 15 10 C 15 12.761 12.761 15 10 15 C 7.239 15 5 12.761 5 10 C 5 7.239 7.239 5 10 5 C 12.761 5 15 7.239 15 10 Z");
    EXPECT_NE(text.find("| M 2 0 H 8 C"), std::string::npos) << text;
}

TEST(SvgDocument, CountsIgnoredTransformsAndSkippedElements)
{
    SvgDocument document;
    const std::string svg = R"X(<svg>
  <g transform="scale(2)"><g><path d="M0 0 L1 1"/></g></g>
  <path transform="rotate(9)" d="M0 0 L1 1"/>
  <path d="M0 0 L1 1"/>
  <use href="#a"/><text>hi</text>
  <rect width="50%" height="10"/>
</svg>)X";
    std::string error;
    ASSERT_TRUE(document.Parse(svg, error)) << error;
    EXPECT_EQ(document.PathData().size(), 3u);
    // Paths inside a transformed group are still read. The group's scale and the path's rotate are
    // each counted, not applied.
    EXPECT_EQ(document.IgnoredTransforms(), 2u);
    ASSERT_EQ(document.Skipped().size(), 3u);
    EXPECT_EQ(document.Skipped()[2], "<rect> with a unit or percentage");
}

TEST(SvgDocument, RefusesMalformedDocuments)
{
    const struct {
        std::string text;
        const char* error;
    } cases[] = {
        {"<svg><path d=\"M0 0\"></svg>", "mismatched end tag"},
        {"<svg><path d=M0/></svg>", "unquoted attribute value"},
        {"<svg><path d=\"M0 0/></svg>", "unterminated attribute value"},
        {"<svg><!-- x </svg>", "unterminated comment"},
        {"<svg><g>", "unclosed element"},
        {"<html></html>", "no <svg> element"},
        {"<svg><path d></svg>", "attribute without value"},
        {"<svg>< path/></svg>", "malformed tag"},
        {"<svg><path d=\"M0 0\"", "unterminated tag"},
        {std::string("<svg>") + [] {
             std::string deep;
             for (int i = 0; i < SvgDocument::kMaxDepth + 1; ++i)
                 deep += "<g>";
             return deep;
         }(),
         "elements nested too deeply"},
    };
    for (const auto& c : cases) {
        SvgDocument document;
        std::string error;
        EXPECT_FALSE(document.Parse(c.text, error)) << c.text;
        // rfind at position 0 checks only that the error begins with the expected text, which
        // leaves room for a trailing offset or detail.
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    }
    SvgDocument document;
    std::string error;
    EXPECT_FALSE(document.Parse(std::string(SvgDocument::kMaxFileSize + 1, ' '), error));
}

TEST(FirmwareImage, RecordsMustEndAtTheImageEnd)
{
    const struct {
        std::vector<uint8_t> image;
        bool ok;
        size_t records;
    } cases[] = {
        {{'B', 0x00, 0x01, 0x09}, true, 1},
        {{'C', 0x00, 0x00, 0x00, 0x02, 0xAA, 0xBB}, true, 2},
        {{'B'}, false, 0},
        {{'B', 0x00}, false, 0},
        {{'B', 0x00, 0x02, 0x09}, false, 0},
        {{'B', 0x00, 0x01, 0x09, 0x00}, false, 1},
    };
    for (const auto& c : cases) {
        size_t records = 0;
        std::string error;
        EXPECT_EQ(FirmwareImage::Check(c.image, records, error), c.ok) << error;
        if (c.ok) {
            // The record count is compared only when the check passes, so the counts in failing
            // rows are never checked.
            EXPECT_EQ(records, c.records);
        }
    }
}

TEST(FirmwareImage, SecondGenerationImagesAreWholePieces)
{
    const struct {
        size_t length;
        bool ok;
        size_t pieces;
    } cases[] = {
        {16, true, 1}, {1600, true, 100}, {0, false, 0}, {17, false, 0}, {15, false, 0},
        {FirmwareImage::kMaxSize + 16, false, 0},
    };
    for (const auto& c : cases) {
        size_t pieces = 0;
        std::string error;
        // A length must be a nonzero multiple of 16, no larger than kMaxSize, and gives one piece
        // per 16 bytes: 1600 gives 100. The count is expected to stay 0 on failure.
        EXPECT_EQ(FirmwareImage::CheckPieces(std::vector<uint8_t>(c.length, 0x5A), pieces, error), c.ok) << c.length;
        EXPECT_EQ(pieces, c.pieces) << c.length;
    }
}

}  // namespace
