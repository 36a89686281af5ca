/*
 * Stores styled text as one UTF-8 string plus byte-range runs, and turns it into positioned
 * glyphs. Edits rebuild the run list and finish in normalise, so the runs stay in ascending order
 * and cover the text without gaps. Layout first resolves the font, color and paragraph style of
 * each code point, then collects paragraphs and breaks them into lines, then shortens, measures
 * and places the lines from top to bottom. Until glyphs are copied out, lines hold pointers into
 * the resolved characters, so that array must not change or move.
 */
#include "platform/ui/Text.h"

#include <algorithm>
#include <cmath>
#include <deque>

#include "common/plist/Unicode.h"
#include "platform/ui/TextMetrics.h"

namespace platform::ui {

// An unset field means "keep", so merging can replace an attribute but cannot clear one.
TextAttributes TextAttributes::mergedWith(const TextAttributes& over) const {
    TextAttributes merged = *this;
    if (over.font) merged.font = over.font;
    if (over.foreground) merged.foreground = over.foreground;
    if (over.background) merged.background = over.background;
    if (over.paragraph) merged.paragraph = over.paragraph;
    if (over.language) merged.language = over.language;
    return merged;
}

AttributedString::AttributedString(std::string text, TextAttributes attributes) : text_(std::move(text)) {
    // Empty text gets no run, so its attributes are dropped.
    if (!text_.empty()) runs_.push_back({0, text_.size(), std::move(attributes)});
}

void AttributedString::append(std::string_view text, const TextAttributes& attributes) {
    if (text.empty()) return;
    const std::size_t begin = text_.size();
    text_ += text;
    runs_.push_back({begin, text_.size(), attributes});
    normalise();
}

void AttributedString::append(const AttributedString& other) {
    // Read before the text grows: the other string's runs count from its own start. Appending 3
    // bytes to 5 turns its run 0 to 3 into 5 to 8.
    const std::size_t shift = text_.size();
    text_ += other.text_;
    for (Run run : other.runs_) {
        run.begin += shift;
        run.end += shift;
        runs_.push_back(std::move(run));
    }
    normalise();
}

void AttributedString::setAttributes(std::size_t begin, std::size_t end, const TextAttributes& attributes) {
    // The end is clipped to the text; an empty or reversed range, or one starting past the end,
    // changes nothing.
    end = std::min(end, text_.size());
    if (begin >= end) return;
    std::vector<Run> out;
    for (const Run& run : runs_) {
        if (run.end <= begin || run.begin >= end) {
            out.push_back(run);
            continue;
        }
        // A run crossing an edge keeps its outer part, and a run around the whole range keeps two.
        // Setting 6 to 10 inside a run of 0 to 16 leaves 0 to 6 and 10 to 16.
        if (run.begin < begin) out.push_back({run.begin, begin, run.attributes});
        if (run.end > end) out.push_back({end, run.end, run.attributes});
    }
    out.push_back({begin, end, attributes});
    // The new run was added last, but normalise and styled both need ascending runs.
    std::sort(out.begin(), out.end(), [](const Run& a, const Run& b) { return a.begin < b.begin; });
    runs_ = std::move(out);
    normalise();
}

void AttributedString::addAttributes(std::size_t begin, std::size_t end, const TextAttributes& attributes) {
    end = std::min(end, text_.size());
    if (begin >= end) return;
    // Pieces are collected first because setAttributes replaces runs_, which would break a loop
    // still reading it. Each piece merges with its own run, so differences in fields the new
    // attributes leave unset survive.
    std::vector<Run> pieces;
    for (const Run& run : runs_) {
        const std::size_t b = std::max(run.begin, begin), e = std::min(run.end, end);
        if (b < e) pieces.push_back({b, e, run.attributes.mergedWith(attributes)});
    }
    for (const Run& piece : pieces) setAttributes(piece.begin, piece.end, piece.attributes);
}

TextAttributes AttributedString::attributesAt(std::size_t byte) const {
    for (const Run& run : runs_)
        if (byte >= run.begin && byte < run.end) return run.attributes;
    // An offset at or past the end yields attributes with nothing set.
    return {};
}

// Joins touching runs with equal attributes. Equality depends on this: it compares runs pairwise,
// so the same styling reached by different edits must end in the same list.
void AttributedString::normalise() {
    std::vector<Run> out;
    for (const Run& run : runs_) {
        if (run.begin >= run.end) continue;
        if (!out.empty() && out.back().end == run.begin && out.back().attributes == run.attributes)
            out.back().end = run.end;
        else
            out.push_back(run);
    }
    runs_ = std::move(out);
}

bool operator==(const AttributedString& a, const AttributedString& b) {
    if (a.text_ != b.text_ || a.runs_.size() != b.runs_.size()) return false;
    for (std::size_t i = 0; i < a.runs_.size(); ++i)
        if (a.runs_[i].begin != b.runs_[i].begin || a.runs_[i].end != b.runs_[i].end ||
            !(a.runs_[i].attributes == b.runs_[i].attributes))
            return false;
    return true;
}

std::u32string codePoints(std::string_view s) {
    std::u32string out;
    for (std::size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        // The lead byte's high bits give the sequence length; 0 marks a stray continuation byte or
        // an impossible lead. A sequence cut off by the end is replaced byte by byte, so E4 BD
        // alone gives two U+FFFD.
        int length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (length == 0 || i + length > s.size()) {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        // The mask strips the length bits from the lead byte. For E4 BD A0 it leaves 4, then six
        // bits from each further byte give 0x13D and 0x4F60.
        char32_t cp = length == 1 ? c : c & (0x7F >> length);
        bool valid = true;
        for (int k = 1; k < length; ++k) {
            const unsigned char cc = static_cast<unsigned char>(s[i + k]);
            if ((cc >> 6) != 2) valid = false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        out.push_back(valid ? cp : 0xFFFD);
        // After a bad continuation only the lead byte is skipped, so the rest is decoded afresh:
        // E4 41 42 gives U+FFFD, A, B.
        i += valid ? length : 1;
    }
    return out;
}

// Wraps and paragraph ends both appear as a newline, spaces dropped at a wrap are absent and a
// truncation mark is included, so this shows the lines as laid out rather than the source text.
std::string TextLayout::text() const {
    std::string out;
    for (const LaidOutLine& line : lines) {
        if (!out.empty()) out += '\n';
        for (const LaidOutGlyph& g : line.glyphs) common::plist::appendUtf8(out, g.character);
    }
    return out;
}

namespace {

struct StyledCharacter {
    char32_t c;
    Font font;
    Color color;
    ParagraphStyle paragraph;
};

// Font and color fall back to the options separately, but a paragraph attribute replaces the
// options' alignment and break mode together, even where it holds only defaults.
std::vector<StyledCharacter> styled(const AttributedString& text, const TextLayoutOptions& options) {
    ParagraphStyle base;
    base.alignment = options.alignment;
    base.lineBreakMode = options.lineBreakMode;
    std::vector<StyledCharacter> out;
    const std::string& s = text.string();
    // Moves only forward, which works because runs ascend and the byte offset grows.
    std::size_t runIndex = 0;
    const auto& runs = text.runs();
    for (std::size_t i = 0; i < s.size();) {
        while (runIndex < runs.size() && runs[runIndex].end <= i) ++runIndex;
        const TextAttributes* a = runIndex < runs.size() && runs[runIndex].begin <= i ? &runs[runIndex].attributes : nullptr;
        const unsigned char c = static_cast<unsigned char>(s[i]);
        const std::size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
        const std::u32string cps = codePoints(std::string_view(s).substr(i, length));
        for (char32_t cp : cps)
            out.push_back({cp, a && a->font ? *a->font : options.font, a && a->foreground ? *a->foreground : options.color,
                           a && a->paragraph ? *a->paragraph : base});
        i += length;
    }
    return out;
}

struct LineBuilder {
    std::vector<const StyledCharacter*> chars;
    double width(std::size_t upTo) const {
        double w = 0;
        for (std::size_t i = 0; i < upTo; ++i) w += metrics::advance(chars[i]->c, chars[i]->font);
        return w;
    }
};

bool isSpace(char32_t c) { return c == ' ' || c == '\t' || c == 0x3000; }
// Text in the 2E80 to 9FFF range can break after any character. U+00A0 does not count as a space
// here, so it offers no break.
bool breaksAfter(char32_t c) { return isSpace(c) || (c >= 0x2E80 && c <= 0x9FFF) || c == '-'; }

double visibleWidth(const std::vector<const StyledCharacter*>& chars) {
    std::size_t end = chars.size();
    while (end > 0 && isSpace(chars[end - 1]->c)) --end;
    double w = 0;
    for (std::size_t i = 0; i < end; ++i) w += metrics::advance(chars[i]->c, chars[i]->font);
    return w;
}

}  // namespace

TextLayout layoutText(const AttributedString& text, const TextLayoutOptions& options) {
    TextLayout layout;
    const std::vector<StyledCharacter> all = styled(text, options);
    const double maxWidth = options.width > 0 ? options.width : std::numeric_limits<double>::infinity();

    // Split into paragraphs, then greedy lines.
    std::vector<std::vector<const StyledCharacter*>> lines;
    std::vector<std::size_t> paragraphEnds;  // index of the last line of each paragraph
    std::vector<const StyledCharacter*> paragraph;
    auto flushParagraph = [&] {
        // The first character decides for its whole paragraph; a blank paragraph has none and uses
        // the options.
        const LineBreakMode mode = paragraph.empty() ? options.lineBreakMode : paragraph.front()->paragraph.lineBreakMode;
        // Truncating and clipping modes wrap by words too, unless the text has one line only.
        const bool wraps = mode == LineBreakMode::WordWrap || mode == LineBreakMode::CharWrap || options.maximumLines != 1;
        std::vector<const StyledCharacter*> line;
        double lineWidth = 0;
        std::size_t lastBreak = 0;  // chars in `line` up to and including the last break opportunity
        for (const StyledCharacter* c : paragraph) {
            const double a = metrics::advance(c->c, c->font);
            // Spaces may hang past the edge, the tolerance absorbs rounding in the sum, and a
            // non-empty line is required so that an over-wide character still gets placed. At
            // width 40 with letters of 5.6 and spaces of 3.2, "aaaa aa" is 36.8 wide and the next
            // letter would make 42.4, so "aa" moves down.
            if (wraps && !isSpace(c->c) && lineWidth + a > maxWidth + 1e-9 && !line.empty()) {
                std::vector<const StyledCharacter*> rest;
                // Without a break opportunity, or in CharWrap, the line is cut right before the
                // current character and nothing is carried over.
                if (mode != LineBreakMode::CharWrap && lastBreak > 0) {
                    rest.assign(line.begin() + static_cast<std::ptrdiff_t>(lastBreak), line.end());
                    line.resize(lastBreak);
                }
                // The spaces a line breaks at belong to no line.
                while (!line.empty() && isSpace(line.back()->c)) line.pop_back();
                lines.push_back(line);
                line = rest;
                lineWidth = 0;
                for (auto* r : line) lineWidth += metrics::advance(r->c, r->font);
                // The carried part began after the last opportunity, so it contains none.
                lastBreak = 0;
            }
            line.push_back(c);
            lineWidth += a;
            if (breaksAfter(c->c)) lastBreak = line.size();
        }
        // Runs for an empty paragraph too, which gives a blank line its place in the layout.
        lines.push_back(line);
        paragraphEnds.push_back(lines.size() - 1);
        paragraph.clear();
    };
    for (const StyledCharacter& c : all) {
        if (c.c == '\n' || c.c == 0x2028 || c.c == 0x2029) {
            flushParagraph();
            continue;
        }
        paragraph.push_back(&c);
    }
    // A final newline adds an empty last line, while empty text ends up with no lines at all.
    if (!paragraph.empty() || all.empty() || all.back().c == '\n') flushParagraph();
    if (all.empty()) {
        lines.clear();
        paragraphEnds.clear();
    }

    if (options.maximumLines && lines.size() > options.maximumLines) {
        lines.resize(options.maximumLines);
        layout.truncated = true;
    }

    static const StyledCharacter kEllipsisTemplate{0x2026, Font::system(17), Color::black(), {}};
    std::deque<StyledCharacter> ellipses;  // truncation marks; a deque keeps their addresses

    double y = 0;
    for (std::size_t li = 0; li < lines.size(); ++li) {
        auto& chars = lines[li];
        // Points into `all`, so its font and style stay usable even if truncation removes every
        // character from the line.
        const StyledCharacter* first = chars.empty() ? nullptr : chars.front();
        const ParagraphStyle style = first ? first->paragraph : ParagraphStyle{options.alignment, options.lineBreakMode};
        const bool lastLine = li + 1 == lines.size();
        const bool truncating = style.lineBreakMode == LineBreakMode::TruncateTail ||
                                style.lineBreakMode == LineBreakMode::TruncateMiddle ||
                                style.lineBreakMode == LineBreakMode::TruncateHead;
        // Only the last line gets a mark, when it is too wide or when lines after it were dropped.
        if (truncating && lastLine && (visibleWidth(chars) > maxWidth + 1e-9 || layout.truncated) && !chars.empty()) {
            StyledCharacter mark = kEllipsisTemplate;
            // Copied before characters are removed, so the mark matches the line's original last
            // character.
            mark.font = chars.back()->font;
            mark.color = chars.back()->color;
            ellipses.push_back(mark);
            const double markWidth = metrics::advance(mark.c, mark.font);
            while (!chars.empty() && visibleWidth(chars) + markWidth > maxWidth + 1e-9) chars.pop_back();
            while (!chars.empty() && isSpace(chars.back()->c)) chars.pop_back();
            chars.push_back(&ellipses.back());
            layout.truncated = true;
        }

        LaidOutLine line;
        double ascent = 0, descent = 0;
        const Font& fallback = first ? first->font : options.font;
        // Starting from the first character's font, or the options' font, gives an empty line a
        // height.
        ascent = fallback.ascender();
        descent = -fallback.descender();
        for (const StyledCharacter* c : chars) {
            ascent = std::max(ascent, c->font.ascender());
            descent = std::max(descent, -c->font.descender());
        }
        const double natural = ascent + descent;
        line.height = style.lineHeightMultiple > 0 ? natural * style.lineHeightMultiple : natural;
        line.top = y;
        // The descent stays whole, so a line height multiple adds or removes space above the
        // baseline. Ascent 9.3 and descent 2.4 at 0.8 give height 9.36 and baseline 6.96.
        line.baseline = y + line.height - descent;
        line.width = visibleWidth(chars);
        double offset = 0;
        if (std::isfinite(maxWidth)) {
            // A visible width of 22.4 within 40 starts at 8.8 when centered and at 17.6 when
            // right-aligned.
            if (style.alignment == TextAlignment::Center) offset = (maxWidth - line.width) / 2;
            if (style.alignment == TextAlignment::Right) offset = maxWidth - line.width;
        }
        double x = offset;
        for (const StyledCharacter* c : chars) {
            const double a = metrics::advance(c->c, c->font);
            line.glyphs.push_back({c->c, x, a, c->font, c->color});
            x += a;
        }
        y += line.height;
        const bool endsParagraph = std::find(paragraphEnds.begin(), paragraphEnds.end(), li) != paragraphEnds.end();
        // Spacing goes between paragraphs, not after wrapped lines or below the final line.
        if (endsParagraph && !lastLine) y += style.paragraphSpacing;
        layout.size.width = std::max(layout.size.width, line.width);
        layout.lines.push_back(std::move(line));
    }
    layout.size.height = y;
    return layout;
}

}  // namespace platform::ui
