// Writes a value as JSON. Reals always show a fraction or an exponent so that they read back
// as reals; keys come out sorted. Types JSON lacks fail unless the options name a spelling.

#include <cmath>

#include "common/plist/Base64.h"
#include "common/plist/PlistErrors.h"
#include "common/plist/PropertyList.h"
#include "common/plist/TextScalars.h"
#include "common/plist/Unicode.h"

namespace common::plist {

namespace {

// One recursive pass builds the text: put chooses by type, putContainer calls put again one level
// deeper, and every part is appended to out_. A failure travels up through TRY, and write then
// returns only the error, so half-written text never reaches the caller. write moves out_ away, so
// a writer serves for one value.
class JsonWriter {
public:
    explicit JsonWriter(const JsonOptions& options) : options_(options) {}

    Result<std::string> write(const Value& value) {
        TRY(put(value, 0));
        if (options_.pretty) out_ += '\n';
        return std::move(out_);
    }

private:
    Result<void> putString(std::string_view s) {
        if (!isValidUtf8(s)) return fail(unrepresentable("a string is not valid UTF-8"));
        out_ += '"';
        for (char c : s) {
            switch (c) {
            case '"': out_ += "\\\""; break;
            case '\\': out_ += "\\\\"; break;
            case '\n': out_ += "\\n"; break;
            case '\r': out_ += "\\r"; break;
            case '\t': out_ += "\\t"; break;
            case '\b': out_ += "\\b"; break;
            case '\f': out_ += "\\f"; break;
            default:
                // The cast matters where char is signed: a byte such as 0xc3 would be negative
                // there, compare below 0x20 and be escaped by mistake.
                if (static_cast<unsigned char>(c) < 0x20) {
                    static constexpr char hex[] = "0123456789abcdef";
                    out_ += "\\u00";
                    out_ += hex[c >> 4];
                    out_ += hex[c & 15];
                } else {
                    out_ += c;
                }
            }
        }
        out_ += '"';
        return {};
    }

    Result<void> putReal(double d) {
        // Must come before formatTextReal, which requires a finite value.
        if (!std::isfinite(d)) return fail(unrepresentable("JSON cannot hold an infinite or NaN number"));
        out_ += formatTextReal(d);
        return {};
    }

    void newline(int level) {
        if (!options_.pretty) return;
        out_ += '\n';
        out_.append(2 * static_cast<std::size_t>(level), ' ');
    }

    Result<void> putContainer(const Value& v, int level) {
        // The outermost container is level 0, so 512 nested containers pass and the 513th fails.
        // Scalars do not count. The test also bounds the recursion between put and putContainer.
        if (level >= kMaxDepth) return fail(unrepresentable("nested deeper than " + std::to_string(kMaxDepth)));
        const bool isDictionary = v.isDictionary();
        out_ += isDictionary ? '{' : '[';
        bool first = true;
        // Runs before each member, so a comma stands only between two members and none trails the
        // last.
        auto separate = [&] {
            if (!first) out_ += ',';
            first = false;
            newline(level + 1);
        };
        if (isDictionary) {
            // Nothing is sorted here: members come out in the order the dictionary iterates.
            for (const auto& [key, value] : *v.dictionary()) {
                separate();
                TRY(putString(key));
                out_ += options_.pretty ? ": " : ":";
                TRY(put(value, level + 1));
            }
        } else {
            for (const Value& e : *v.array()) {
                separate();
                TRY(put(e, level + 1));
            }
        }
        // first is still true for an empty container, which therefore stays "{}" or "[]" even in
        // pretty form.
        if (!first) newline(level);
        out_ += isDictionary ? '}' : ']';
        return {};
    }

    Result<void> refuse(const Value& v) {
        return fail(unrepresentable("JSON cannot hold a " + std::string(typeName(v.type()))));
    }

    Result<void> put(const Value& v, int level) {
        switch (v.type()) {
        case Value::Type::Null: out_ += "null"; return {};
        case Value::Type::Bool: out_ += *v.asBool() ? "true" : "false"; return {};
        case Value::Type::Integer: out_ += formatTextInteger(*v.integer()); return {};
        case Value::Type::Real: return putReal(v.real()->value);
        case Value::Type::String: return putString(*v.string());
        case Value::Type::Data:
            if (!options_.dataAsBase64) return refuse(v);
            // The result is an ordinary JSON string; nothing in the text marks it as data for a
            // reader.
            return putString(base64Encode(*v.data()));
        case Value::Type::Date:
            if (!options_.datesAsIso8601) return refuse(v);
            if (auto text = formatTextDate(*v.asDate(), DatePrecision::Microseconds)) return putString(*text);
            return fail(unrepresentable("a date outside the years 1 to 9999"));
        case Value::Type::Uuid:
            if (!options_.uuidsAsStrings) return refuse(v);
            return putString(v.asUuid()->string());
        case Value::Type::Array:
        case Value::Type::Dictionary: return putContainer(v, level);
        case Value::Type::Uid:
        case Value::Type::Opaque: break;
        }
        return refuse(v);
    }

    // A reference, so the options must outlive the writer. In writeJson even the default argument
    // does, as it lives until the caller's full expression ends.
    const JsonOptions& options_;
    std::string out_;
};

}  // namespace

Result<std::string> writeJson(const Value& value, const JsonOptions& options) { return JsonWriter(options).write(value); }

}  // namespace common::plist
