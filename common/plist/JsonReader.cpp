// Reads JSON (RFC 8259) into a value. Integers without fraction or exponent stay integers
// (up to UINT64_MAX, down to INT64_MIN; beyond that they are refused rather than rounded);
// other numbers become reals; null becomes a null value.

#include <charconv>
#include <cmath>
#include <limits>

#include "common/plist/PlistErrors.h"
#include "common/plist/PropertyList.h"
#include "common/plist/Unicode.h"

namespace common::plist {

namespace {

// Recursive-descent parser whose only moving state is pos_, a cursor shared by all methods. Each
// parse method starts at the cursor and, when it succeeds, leaves it just past what it read, so
// the callers can carry on from there without passing positions around. Nothing rewinds the
// cursor, which makes a reader good for one read().
class JsonReader {
public:
    explicit JsonReader(std::string_view text) : text_(text) {}

    Result<Value> read() {
        // A UTF-8 byte order mark is skipped only here, at the very start. Offsets in messages
        // still count its three bytes.
        if (text_.starts_with("\xef\xbb\xbf")) pos_ = 3;
        TRY_ASSIGN(Value value, parseValue(0));
        // Whitespace may follow the value, but nothing else: "{} x" stops with the cursor on the x
        // and is refused.
        skipSpace();
        if (pos_ != text_.size()) return fail(fault("text after the value"));
        return value;
    }

private:
    // The offset is a zero-based byte position taken from pos_ at the moment of the call, so
    // moving the cursor before failing changes the place reported.
    Error fault(std::string what) const {
        return malformed("JSON, offset " + std::to_string(pos_) + ": " + what);
    }

    void skipSpace() {
        while (pos_ < text_.size()) {
            char c = text_[pos_];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
            ++pos_;
        }
    }

    // Near the end substr returns a shorter piece, which compares unequal, so no bounds check is
    // needed. On a mismatch the cursor stays put. What follows the word is not looked at: in
    // "truex" the x is left for the caller to refuse.
    bool consume(std::string_view word) {
        if (text_.substr(pos_, word.size()) != word) return false;
        pos_ += word.size();
        return true;
    }

    // depth counts the containers already open around this value: 0 at the top, one more for each
    // array or object entered. The first byte alone decides which parser runs.
    Result<Value> parseValue(int depth) {
        skipSpace();
        if (pos_ == text_.size()) return fail(fault("a value was expected, the text ended"));
        switch (text_[pos_]) {
        case '{': return parseObject(depth);
        case '[': return parseArray(depth);
        case '"': return Value(TRY(parseString()));
        // A failed match breaks out to the shared error below with the cursor unmoved, so "nul" is
        // reported at its n.
        case 't':
            if (consume("true")) return Value(true);
            break;
        case 'f':
            if (consume("false")) return Value(false);
            break;
        case 'n':
            if (consume("null")) return Value();
            break;
        default:
            if (text_[pos_] == '-' || (text_[pos_] >= '0' && text_[pos_] <= '9')) return parseNumber();
        }
        return fail(fault("unexpected character '" + std::string(1, text_[pos_]) + "'"));
    }

    // Steps over the opening bracket that parseValue saw. Because depth starts at 0, exactly
    // kMaxDepth nested containers are accepted and one more is refused, which bounds the recursion
    // and so the stack that hostile or broken input can use.
    Result<void> enter(int depth) {
        if (depth >= kMaxDepth) return fail(fault("nested deeper than " + std::to_string(kMaxDepth)));
        ++pos_;
        skipSpace();
        return {};
    }

    // After an element: true when another follows, false at the closing bracket.
    Result<bool> next(char close) {
        skipSpace();
        if (pos_ < text_.size() && text_[pos_] == ',') {
            ++pos_;
            return true;
        }
        if (pos_ < text_.size() && text_[pos_] == close) {
            ++pos_;
            return false;
        }
        return fail(fault(std::string("',' or '") + close + "' expected"));
    }

    // The closing bracket is accepted early only straight after the opening one. After a comma the
    // loop demands a value, so "[1,]" fails in parseValue on the bracket.
    Result<Value> parseArray(int depth) {
        TRY(enter(depth));
        Array array;
        if (pos_ < text_.size() && text_[pos_] == ']') {
            ++pos_;
            return Value(std::move(array));
        }
        do {
            array.push_back(TRY(parseValue(depth + 1)));
        } while (TRY(next(']')));
        return Value(std::move(array));
    }

    Result<Value> parseObject(int depth) {
        TRY(enter(depth));
        Dictionary dictionary;
        if (pos_ < text_.size() && text_[pos_] == '}') {
            ++pos_;
            return Value(std::move(dictionary));
        }
        do {
            skipSpace();
            // parseString skips its first byte unchecked, so the quote must be confirmed here.
            if (pos_ == text_.size() || text_[pos_] != '"') return fail(fault("a string key was expected"));
            std::string key = TRY(parseString());
            skipSpace();
            if (pos_ == text_.size() || text_[pos_] != ':') return fail(fault("':' expected"));
            ++pos_;
            Value value = TRY(parseValue(depth + 1));
            // A repeated key: the later value wins.
            dictionary.insert_or_assign(std::move(key), std::move(value));
        } while (TRY(next('}')));
        return Value(std::move(dictionary));
    }

    // Reads one UTF-16 code unit, which may be half of a surrogate pair; parseEscape sorts that
    // out.
    Result<char32_t> parseHex4() {
        if (text_.size() - pos_ < 4) return fail(fault("\\u needs four hexadecimal digits"));
        unsigned v = 0;
        auto [end, ec] = std::from_chars(text_.data() + pos_, text_.data() + pos_ + 4, v, 16);
        // from_chars also succeeds on fewer digits, stopping at the first byte that is not one.
        // Comparing end with the full width is what refuses input such as "12g4".
        if (ec != std::errc() || end != text_.data() + pos_ + 4) return fail(fault("\\u needs four hexadecimal digits"));
        pos_ += 4;
        return static_cast<char32_t>(v);
    }

    // Called with the cursor just past the backslash; appends the decoded character to out.
    Result<void> parseEscape(std::string& out) {
        if (pos_ == text_.size()) return fail(fault("the text ended in a string"));
        char c = text_[pos_++];
        switch (c) {
        case '"': out += '"'; return {};
        case '\\': out += '\\'; return {};
        case '/': out += '/'; return {};
        case 'b': out += '\b'; return {};
        case 'f': out += '\f'; return {};
        case 'n': out += '\n'; return {};
        case 'r': out += '\r'; return {};
        case 't': out += '\t'; return {};
        case 'u': break;
        default: return fail(fault(std::string("unknown escape \\") + c));
        }
        char32_t cp = TRY(parseHex4());
        if (cp >= 0xdc00 && cp <= 0xdfff) return fail(fault("lone low surrogate"));
        if (cp >= 0xd800 && cp <= 0xdbff) {
            if (!consume("\\u")) return fail(fault("high surrogate without its low half"));
            char32_t low = TRY(parseHex4());
            if (low < 0xdc00 || low > 0xdfff) return fail(fault("high surrogate without its low half"));
            cp = 0x10000 + ((cp - 0xd800) << 10) + (low - 0xdc00);
        }
        appendUtf8(out, cp);
        return {};
    }

    Result<std::string> parseString() {
        ++pos_;  // the opening quote
        std::string out;
        const std::size_t start = pos_;
        while (true) {
            // Copy plain runs at once.
            std::size_t run = pos_;
            // Without the cast, a signed char would make bytes from 0x80 up negative, and
            // non-ASCII text would be taken for control characters.
            while (run < text_.size() && text_[run] != '"' && text_[run] != '\\' &&
                   static_cast<unsigned char>(text_[run]) >= 0x20)
                ++run;
            out.append(text_.substr(pos_, run - pos_));
            pos_ = run;
            if (pos_ == text_.size()) return fail(fault("the text ended in a string"));
            char c = text_[pos_++];
            if (c == '"') break;
            if (c == '\\') TRY(parseEscape(out));
            else return fail(fault("control character in a string"));
        }
        // The check runs on the source bytes, closing quote included, not on out. Escapes are
        // plain ASCII there, and parseEscape lets no lone surrogate through.
        if (!isValidUtf8(text_.substr(start, pos_ - start))) return fail(fault("string is not valid UTF-8"));
        return out;
    }

    // The grammar is checked by hand first, since from_chars alone would accept forms JSON
    // forbids, such as "01". Only then is the matched text converted.
    Result<Value> parseNumber() {
        const std::size_t start = pos_;
        auto digits = [&] {
            std::size_t from = pos_;
            while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
            return pos_ - from;
        };
        const bool negative = consume("-");
        const std::size_t intStart = pos_;
        std::size_t intDigits = digits();
        // A single 0 is fine, but a zero followed by more digits is not.
        if (intDigits == 0 || (intDigits > 1 && text_[intStart] == '0'))
            return fail(fault("malformed number"));
        bool isInteger = true;
        if (consume(".")) {
            isInteger = false;
            if (digits() == 0) return fail(fault("malformed number"));
        }
        if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
            isInteger = false;
            ++pos_;
            if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
            if (digits() == 0) return fail(fault("malformed number"));
        }
        const char* first = text_.data() + start;
        const char* last = text_.data() + pos_;
        if (isInteger) {
            std::uint64_t magnitude = 0;
            // The digits are read without their sign, so one unsigned conversion covers both the
            // negative range and values up to UINT64_MAX.
            auto [end, ec] = std::from_chars(text_.data() + intStart, last, magnitude);
            constexpr auto kMaxSigned = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
            // The negative side reaches one further: 9223372036854775808 is allowed after a minus
            // and becomes INT64_MIN.
            if (ec != std::errc() || (negative && magnitude > kMaxSigned + 1))
                return fail(fault("integer " + std::string(first, last) + " does not fit in 64 bits"));
            // Subtracting in unsigned arithmetic wraps instead of overflowing, which matters for
            // INT64_MIN, whose magnitude has no positive int64 counterpart.
            if (negative) return Value::int64(static_cast<std::int64_t>(0 - magnitude));
            return magnitude > kMaxSigned ? Value::uint64(magnitude) : Value::int64(static_cast<std::int64_t>(magnitude));
        }
        double d = 0;
        auto [end, ec] = std::from_chars(first, last, d);
        if (ec != std::errc() || !std::isfinite(d))
            return fail(fault("number " + std::string(first, last) + " is out of range"));
        return Value(d);
    }

    std::string_view text_;
    // Byte index into text_, never beyond text_.size(); parseHex4's subtraction and consume's
    // substr rely on that.
    std::size_t pos_ = 0;
};

}  // namespace

Result<Value> readJson(std::string_view text) { return JsonReader(text).read(); }

}  // namespace common::plist
