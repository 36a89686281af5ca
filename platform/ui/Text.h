#pragma once
// Attributed text and its layout. Layout is greedy: lines fill word by word (a word longer than
// the line breaks between characters), explicit line breaks end paragraphs, and every advance
// comes from the fixed metric table, so the same text measures the same everywhere.

#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/Color.h"
#include "platform/ui/Font.h"
#include "platform/ui/Geometry.h"

namespace platform::ui {

enum class TextAlignment { Left = 0, Center = 1, Right = 2, Justified = 3, Natural = 4 };
enum class LineBreakMode { WordWrap = 0, CharWrap = 1, Clip = 2, TruncateHead = 3, TruncateTail = 4, TruncateMiddle = 5 };

struct ParagraphStyle {
    TextAlignment alignment = TextAlignment::Natural;
    LineBreakMode lineBreakMode = LineBreakMode::WordWrap;
    double lineHeightMultiple = 0;  // 0: the font's line height
    double paragraphSpacing = 0;
    double hyphenationFactor = 0;  // kept; there is no hyphenation dictionary
    friend bool operator==(const ParagraphStyle&, const ParagraphStyle&) = default;
};

struct TextAttributes {
    std::optional<Font> font = std::nullopt;
    std::optional<Color> foreground = std::nullopt;
    std::optional<Color> background = std::nullopt;
    std::optional<ParagraphStyle> paragraph = std::nullopt;
    std::optional<std::string> language = std::nullopt;
    // Fields set in `over` replace these.
    TextAttributes mergedWith(const TextAttributes& over) const;
    friend bool operator==(const TextAttributes&, const TextAttributes&) = default;
};

class AttributedString {
public:
    struct Run {
        std::size_t begin = 0, end = 0;  // byte offsets into the UTF-8 text
        TextAttributes attributes;
    };

    AttributedString() = default;
    explicit AttributedString(std::string text, TextAttributes attributes = {});

    const std::string& string() const { return text_; }
    bool empty() const { return text_.empty(); }
    const std::vector<Run>& runs() const { return runs_; }
    void append(std::string_view text, const TextAttributes& attributes);
    void append(const AttributedString& other);
    // Replaces the attributes of the bytes [begin, end).
    void setAttributes(std::size_t begin, std::size_t end, const TextAttributes& attributes);
    // Merges `attributes` into the bytes [begin, end).
    void addAttributes(std::size_t begin, std::size_t end, const TextAttributes& attributes);
    TextAttributes attributesAt(std::size_t byte) const;
    friend bool operator==(const AttributedString&, const AttributedString&);

private:
    void normalise();
    std::string text_;
    std::vector<Run> runs_;
};

struct TextLayoutOptions {
    double width = std::numeric_limits<double>::infinity();  // lines wrap at this width
    std::size_t maximumLines = 0;                             // 0: any number
    Font font = Font::system(17);                             // for text without a font
    Color color = Color::black();
    TextAlignment alignment = TextAlignment::Natural;
    LineBreakMode lineBreakMode = LineBreakMode::WordWrap;
};

struct LaidOutGlyph {
    char32_t character = 0;
    double x = 0;  // from the line's left edge, alignment applied
    double advance = 0;
    Font font = Font::system(17);
    Color color;
};

struct LaidOutLine {
    double top = 0;
    double height = 0;
    double baseline = 0;  // from the layout's top
    double width = 0;     // trailing spaces excluded
    std::vector<LaidOutGlyph> glyphs;
};

struct TextLayout {
    std::vector<LaidOutLine> lines;
    Size size;  // the widest line and the lines' total height
    bool truncated = false;
    double firstBaseline() const { return lines.empty() ? 0 : lines.front().baseline; }
    double lastBaseline() const { return lines.empty() ? 0 : lines.back().baseline; }
    std::string text() const;
};

TextLayout layoutText(const AttributedString& text, const TextLayoutOptions& options);

// UTF-8 to code points; invalid bytes become U+FFFD.
std::u32string codePoints(std::string_view utf8);

}  // namespace platform::ui
