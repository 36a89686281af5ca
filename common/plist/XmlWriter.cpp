// Writes XML property lists in the conventional layout: tab indentation, sorted keys, base64
// data in lines that stay within 76 columns (tabs counted as eight), dates in whole seconds.

#include <cmath>

#include "common/plist/Base64.h"
#include "common/plist/PlistErrors.h"
#include "common/plist/PropertyList.h"
#include "common/plist/TextScalars.h"
#include "common/plist/Unicode.h"

namespace common::plist {

namespace {

// Leaves the plist element open for kFooter to close; the value between them starts without
// indentation.
constexpr std::string_view kHeader =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Tamsor//DTD PLIST 1.0//EN\" \"http://www.tamsor.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n";
constexpr std::string_view kFooter = "</plist>\n";

// Appends the document to out_ while put and putContainer call each other down the value. An
// object serves one write, because out_ is never cleared.
class XmlWriter {
public:
    Result<Bytes> write(const Value& value) {
        out_.append(kHeader);
        // A failure at any depth ends the write here, so the text already in out_ is never
        // returned as a document.
        TRY(put(value, 0));
        out_.append(kFooter);
        return Bytes(out_.begin(), out_.end());
    }

private:
    void indent(int level) { out_.append(static_cast<std::size_t>(level), '\t'); }

    // Writes the text as it stands, so the caller must escape whatever may hold markup; keys and
    // strings go through escaped first.
    void element(int level, std::string_view name, std::string_view text) {
        indent(level);
        out_ += '<';
        out_ += name;
        out_ += '>';
        out_ += text;
        out_ += "</";
        out_ += name;
        out_ += ">\n";
    }

    // XML 1.0 can carry no control character but tab, line feed and carriage return (which
    // goes as a character reference: parsers turn a literal one into a line feed), nor the
    // non-characters U+FFFE and U+FFFF.
    Result<std::string> escaped(std::string_view s) {
        // Comes first because the loop looks at single bytes and relies on complete sequences.
        if (!isValidUtf8(s)) return fail(unrepresentable("a string is not valid UTF-8"));
        std::string out;
        out.reserve(s.size());
        for (std::size_t i = 0; i < s.size(); ++i) {
            const char c = s[i];
            switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '\r': out += "&#13;"; break;
            case '\t':
            case '\n': out += c; break;
            default:
                // The cast matters where char is signed: the bytes of a character such as ☺ would
                // be negative and pass for control characters.
                if (static_cast<unsigned char>(c) < 0x20)
                    return fail(unrepresentable("an XML property list cannot hold control character " +
                                                std::to_string(static_cast<int>(c))));
                // U+FFFE is EF BF BE and U+FFFF is EF BF BF. Others with the same first two bytes,
                // such as U+FFFD (EF BF BD), are kept.
                if (c == '\xef' && s.substr(i, 2) == "\xef\xbf" && i + 2 < s.size() &&
                    (s[i + 2] == '\xbe' || s[i + 2] == '\xbf'))
                    return fail(unrepresentable("an XML property list cannot hold U+FFFE or U+FFFF"));
                out += c;
            }
        }
        return out;
    }

    void putReal(int level, double d) {
        if (std::isnan(d)) return element(level, "real", "nan");
        // The reader takes these spellings back; it strips the plus before converting.
        if (std::isinf(d)) return element(level, "real", d > 0 ? "+infinity" : "-infinity");
        element(level, "real", formatTextReal(d));
    }

    Result<void> putDate(int level, Date date) {
        std::optional<std::string> text = formatTextDate(date, DatePrecision::WholeSeconds);
        // A date that is not a number has no text either and ends up here too.
        if (!text) return fail(unrepresentable("a date outside the years 1 to 9999"));
        element(level, "date", *text);
        return {};
    }

    void putData(int level, const Bytes& data) {
        indent(level);
        out_ += "<data>\n";
        // At level 4 this leaves 76 - 32 = 44 columns. The minimum of 16 takes over from level 8;
        // without it the width would turn negative at level 10.
        const int columns = std::max(16, 76 - 8 * level);
        // Four base64 characters carry three bytes, so 44 columns take 33 bytes. Whole groups keep
        // padding out of every line but the last.
        const std::size_t bytesPerLine = static_cast<std::size_t>(columns / 4 * 3);
        // Empty data writes no line between the tags.
        for (std::size_t i = 0; i < data.size(); i += bytesPerLine) {
            indent(level);
            out_ += base64Encode(std::span(data).subspan(i, std::min(bytesPerLine, data.size() - i)));
            out_ += '\n';
        }
        indent(level);
        out_ += "</data>\n";
    }

    Result<void> putContainer(const Value& v, int level) {
        const bool isDictionary = v.isDictionary();
        const std::string_view name = isDictionary ? "dict" : "array";
        // Levels count from 0, so kMaxDepth nested containers pass and one more fails, the same
        // limit as in the reader. Empty containers count too.
        if (level >= kMaxDepth) return fail(unrepresentable("nested deeper than " + std::to_string(kMaxDepth)));
        indent(level);
        if (v.size() == 0) {
            out_ += '<';
            out_ += name;
            out_ += "/>\n";
            return {};
        }
        out_ += '<';
        out_ += name;
        out_ += ">\n";
        if (isDictionary) {
            // Nothing is sorted here: the keys come out in the dictionary's own order.
            for (const auto& [key, value] : *v.dictionary()) {
                element(level + 1, "key", TRY(escaped(key)));
                TRY(put(value, level + 1));
            }
        } else {
            for (const Value& e : *v.array()) TRY(put(e, level + 1));
        }
        indent(level);
        out_ += "</";
        out_ += name;
        out_ += ">\n";
        return {};
    }

    // level is both the indentation and the number of containers around the value.
    Result<void> put(const Value& v, int level) {
        switch (v.type()) {
        case Value::Type::Bool:
            indent(level);
            out_ += *v.asBool() ? "<true/>\n" : "<false/>\n";
            return {};
        case Value::Type::Integer: element(level, "integer", formatTextInteger(*v.integer())); return {};
        case Value::Type::Real: putReal(level, v.real()->value); return {};
        case Value::Type::Date: return putDate(level, *v.asDate());
        case Value::Type::Data: putData(level, *v.data()); return {};
        case Value::Type::String: element(level, "string", TRY(escaped(*v.string()))); return {};
        case Value::Type::Array:
        case Value::Type::Dictionary: return putContainer(v, level);
        // These types have no element in the format and fall through to the error below.
        case Value::Type::Null:
        case Value::Type::Uuid:
        case Value::Type::Uid:
        case Value::Type::Opaque: break;
        }
        return fail(unrepresentable("an XML property list cannot hold a " + std::string(typeName(v.type()))));
    }

    std::string out_;
};

}  // namespace

Result<Bytes> writeXml(const Value& value) { return XmlWriter().write(value); }

}  // namespace common::plist
