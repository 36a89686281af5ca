// Reads XML property lists with libxml2's SAX2 interface, building the value as elements
// close, without an intermediate document tree. The parser never fetches anything from the
// network and no entity can be declared or referenced beyond XML's five predefined ones, so
// a document can neither reach outside itself nor expand.

#include <libxml/parser.h>
#include <libxml/SAX2.h>
#include <libxml/parserInternals.h>

#include <charconv>
#include <cstring>
#include <limits>
#include <vector>

#include "common/core/Time.h"
#include "common/plist/Base64.h"
#include "common/plist/PlistErrors.h"
#include "common/plist/PropertyList.h"

namespace common::plist {

namespace {

// Plist, Dict and Array open a frame on the reader's stack, Unknown is refused on sight, and the
// others are leaves whose text is collected until their end tag.
enum class Element { Plist, Dict, Array, Key, String, Integer, Real, Date, Data, True, False, Unknown };

// The match is exact and case-sensitive: "string" is found, "String" gives Unknown.
Element elementNamed(const char* name) {
    static constexpr std::pair<std::string_view, Element> kNames[] = {
        {"key", Element::Key},         {"string", Element::String}, {"integer", Element::Integer},
        {"dict", Element::Dict},       {"array", Element::Array},   {"real", Element::Real},
        {"true", Element::True},       {"false", Element::False},   {"date", Element::Date},
        {"data", Element::Data},       {"plist", Element::Plist},
    };
    for (const auto& [n, e] : kNames)
        if (n == name) return e;
    return Element::Unknown;
}

bool isXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The result is a view into the caller's characters and lives no longer than they do; text that is
// all white space gives an empty view.
std::string_view trimmed(std::string_view s) {
    while (!s.empty() && isXmlSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && isXmlSpace(s.back())) s.remove_suffix(1);
    return s;
}

bool isBlank(std::string_view s) { return trimmed(s).empty(); }

// Decimal or 0x-prefixed hexadecimal, with an optional sign; anything from INT64_MIN to
// UINT64_MAX. Values above INT64_MAX come back unsigned.
std::optional<Value> parseInteger(std::string_view text) {
    std::string_view s = trimmed(text);
    bool negative = false;
    // from_chars takes no sign for an unsigned type, so one is removed here. Only one: "--5"
    // leaves "-5", which fails below.
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    int base = 10;
    // from_chars does not know the 0x prefix either. A bare "0x" stays decimal, stops at the x and
    // is refused by the end check.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
    }
    std::uint64_t magnitude = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude, base);
    // The end check refuses trailing characters, as in "12x"; ec covers magnitudes beyond
    // UINT64_MAX.
    if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    constexpr auto kMaxSigned = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (negative) {
        // INT64_MIN has the magnitude 9223372036854775808, one more than INT64_MAX, so the
        // negative side reaches one further.
        if (magnitude > kMaxSigned + 1) return std::nullopt;
        // The negation is done unsigned because the magnitude of INT64_MIN has no int64
        // counterpart to negate.
        return Value::int64(static_cast<std::int64_t>(0 - magnitude));
    }
    return magnitude > kMaxSigned ? Value::uint64(magnitude) : Value::int64(static_cast<std::int64_t>(magnitude));
}

// Decimal or exponent notation, "nan", "inf" and "infinity" with an optional sign.
std::optional<double> parseReal(std::string_view text) {
    std::string_view s = trimmed(text);
    // from_chars accepts a leading minus but no plus. "+1.5" becomes "1.5"; "+-1" keeps its plus
    // and fails instead of being read as -1.
    if (s.size() > 1 && s.front() == '+' && s[1] != '-') s.remove_prefix(1);
    double d = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
    if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return d;
}

// Holds the state that the libxml2 callbacks share. Open containers sit on stack_, an open key or
// value element in leaf_ with its characters in text_. End tags hand finished values to attach,
// until the end of the plist element moves the result to root_. An object serves one read, because
// nothing resets root_ or error_.
class XmlReader {
public:
    Result<Value> read(std::span<const std::uint8_t> bytes) {
        // A function-local static is initialized once, even when several threads make their first
        // read together.
        static const bool initialized = (xmlInitParser(), true);
        (void)initialized;
        // Checked before the cast below, since libxml2 takes the length as an int.
        if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
            return fail(malformed("XML property list: larger than 2 GB"));
        xmlParserCtxtPtr ctxt =
            xmlCreateMemoryParserCtxt(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()));
        if (!ctxt) return fail(malformed("XML property list: cannot start the parser"));
        // Drops the default handlers, which would build libxml2's tree. A null handler is skipped,
        // so only those set below run.
        std::memset(ctxt->sax, 0, sizeof(*ctxt->sax));
        // The memset cleared this mark too, and libxml2 needs it to call the namespace-aware
        // element handlers.
        ctxt->sax->initialized = XML_SAX2_MAGIC;
        ctxt->sax->startElementNs = &XmlReader::startElement;
        ctxt->sax->endElementNs = &XmlReader::endElement;
        ctxt->sax->characters = &XmlReader::characters;
        ctxt->sax->cdataBlock = &XmlReader::characters;
        ctxt->sax->entityDecl = &XmlReader::entityDeclaration;
        ctxt->sax->reference = &XmlReader::entityReference;
        ctxt->sax->serror = &XmlReader::ignoreError;  // read back from the context below
        // The callbacks are static, so self finds the object through this pointer; it must be set
        // before parsing starts.
        ctxt->_private = this;
        // HUGE lifts libxml2's own nesting and text limits: kMaxDepth and the input size bound both.
        xmlCtxtUseOptions(ctxt, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_HUGE);
        xmlParseDocument(ctxt);
        // The context owns its last error, so finish must copy the message before the context is
        // freed.
        Result<Value> result = finish(ctxt);
        xmlFreeParserCtxt(ctxt);
        return result;
    }

private:
    // One open container. In a dictionary, key holds the name waiting for its value.
    struct Frame {
        explicit Frame(Element e, Value v = {}) : element(e), value(std::move(v)) {}

        Element element;
        Value value;
        std::string key;
        // Separate from key because an empty key is accepted and must still count as present.
        bool hasKey = false;
        bool hasValue = false;  // of the <plist> frame
    };

    // ctx is the parser context itself, which libxml2 passes as user data by default.
    static XmlReader& self(void* ctx) {
        return *static_cast<XmlReader*>(static_cast<xmlParserCtxtPtr>(ctx)->_private);
    }

    Result<Value> finish(xmlParserCtxtPtr ctxt) {
        // The reader's own error comes first: fault stops the parser midway, so the context's
        // state says less about the cause.
        if (error_) return fail(std::move(*error_));
        if (!ctxt->wellFormed) {
            const xmlError* e = xmlCtxtGetLastError(ctxt);
            std::string message = e && e->message ? std::string(trimmed(e->message)) : "not well-formed";
            return fail(malformed("XML property list, line " + std::to_string(e ? e->line : 0) + ": " + message));
        }
        if (!root_) return fail(malformed("XML property list: no <plist> element"));
        return std::move(*root_);
    }

    // Keeps only the first error. Stopping the parser does not unwind the current callback, so
    // callers return right after, and the other callbacks check error_ before touching any state.
    void fault(void* ctx, std::string what) {
        if (error_) return;
        error_ = malformed("XML property list, line " + std::to_string(xmlSAX2GetLineNumber(ctx)) + ": " + what);
        xmlStopParser(static_cast<xmlParserCtxtPtr>(ctx));
    }

    static void startElement(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar*, int,
                             const xmlChar**, int, int, const xmlChar**) {
        XmlReader& r = self(ctx);
        if (r.error_) return;
        const char* name = reinterpret_cast<const char*>(localname);
        // A prefixed name such as x:string is refused even though its local name is known. A
        // default namespace has no prefix and is ignored.
        const Element element = prefix ? Element::Unknown : elementNamed(name);
        if (element == Element::Unknown) return r.fault(ctx, "unknown element <" + std::string(name) + ">");
        if (r.leaf_) return r.fault(ctx, "<" + std::string(name) + "> inside a value element");
        if (r.stack_.empty()) {
            if (element != Element::Plist || r.root_)
                return r.fault(ctx, "<" + std::string(name) + "> where <plist> was expected");
            r.stack_.emplace_back(Element::Plist);
            return;
        }
        Frame& top = r.stack_.back();
        // One comparison catches both mistakes in a dictionary: a key while another key waits
        // (true == true), and a value with no key before it (false == false).
        if (top.element == Element::Dict && top.hasKey == (element == Element::Key))
            return r.fault(ctx, top.hasKey ? "<key> \"" + top.key + "\" has no value"
                                           : "<" + std::string(name) + "> where a <key> was expected");
        if (element == Element::Key && top.element != Element::Dict) return r.fault(ctx, "<key> outside a <dict>");
        if (top.element == Element::Plist && top.hasValue) return r.fault(ctx, "<plist> holds more than one value");
        switch (element) {
        case Element::Plist: return r.fault(ctx, "<plist> inside <plist>");
        case Element::Dict:
        case Element::Array:
            // The <plist> frame does not count as a level.
            if (static_cast<int>(r.stack_.size()) > kMaxDepth)
                return r.fault(ctx, "nested deeper than " + std::to_string(kMaxDepth));
            r.stack_.emplace_back(element, element == Element::Dict ? Value(Dictionary{}) : Value(Array{}));
            return;
        default:
            r.leaf_ = element;
            // Needed because only keys and strings move text_ away; after an integer its digits
            // are still there.
            r.text_.clear();
        }
    }

    static void endElement(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
        XmlReader& r = self(ctx);
        if (r.error_) return;
        if (r.leaf_) {
            Element leaf = *r.leaf_;
            // Reset before the conversion, so that the next start tag is not taken for a child of
            // this element.
            r.leaf_.reset();
            if (leaf == Element::Key) {
                // Keys are kept as written, white space included.
                r.stack_.back().key = std::move(r.text_);
                r.stack_.back().hasKey = true;
                return;
            }
            std::optional<Value> value = r.leafValue(ctx, leaf);
            // No value means leafValue has already recorded the error.
            if (value) r.attach(std::move(*value));
            return;
        }
        // The frame must leave the stack first, because attach stores into the top frame, which is
        // now the parent.
        Frame frame = std::move(r.stack_.back());
        r.stack_.pop_back();
        if (frame.element == Element::Dict && frame.hasKey)
            return r.fault(ctx, "<key> \"" + frame.key + "\" has no value");
        if (frame.element == Element::Plist) {
            if (!frame.hasValue) return r.fault(ctx, "<plist> holds no value");
            r.root_ = std::move(frame.value);
            return;
        }
        r.attach(std::move(frame.value));
    }

    // Converts the complete text of a leaf, or calls fault and returns nothing. Keys never get
    // here.
    std::optional<Value> leafValue(void* ctx, Element leaf) {
        switch (leaf) {
        case Element::String: return Value(std::move(text_));
        case Element::Integer:
            if (auto v = parseInteger(text_)) return v;
            fault(ctx, "<integer> holds \"" + text_ + "\", not a 64-bit integer");
            return std::nullopt;
        case Element::Real:
            if (auto d = parseReal(text_)) return Value(*d);
            fault(ctx, "<real> holds \"" + text_ + "\", not a number");
            return std::nullopt;
        case Element::Date:
            if (auto d = parseIso8601(trimmed(text_))) return Value(*d);
            fault(ctx, "<date> holds \"" + text_ + "\", not an ISO 8601 date");
            return std::nullopt;
        case Element::Data:
            if (auto b = base64Decode(text_)) return Value(std::move(*b));
            fault(ctx, "<data> is not base64");
            return std::nullopt;
        case Element::True:
        case Element::False:
            if (isBlank(text_)) return Value(leaf == Element::True);
            fault(ctx, "<true/> and <false/> hold no text");
            return std::nullopt;
        default: return std::nullopt;
        }
    }

    // Needs a non-empty stack, which holds because the plist frame is pushed first and popped
    // last.
    void attach(Value value) {
        Frame& top = stack_.back();
        switch (top.element) {
        case Element::Plist:
            top.value = std::move(value);
            top.hasValue = true;
            return;
        case Element::Array: top.value.array()->push_back(std::move(value)); return;
        default:
            // A repeated key: the later value wins.
            top.value.dictionary()->insert_or_assign(std::move(top.key), std::move(value));
            top.key.clear();
            top.hasKey = false;
        }
    }

    // libxml2 may deliver one text in several pieces, for instance around a character reference,
    // so pieces are appended. Between elements only white space, such as indentation, is accepted.
    static void characters(void* ctx, const xmlChar* chars, int length) {
        XmlReader& r = self(ctx);
        if (r.error_) return;
        std::string_view text(reinterpret_cast<const char*>(chars), static_cast<std::size_t>(length));
        if (r.leaf_) r.text_.append(text);
        else if (!isBlank(text)) r.fault(ctx, "text \"" + std::string(trimmed(text)) + "\" outside a value element");
    }

    // Runs at the declaration, before any content could refer to the entity. A DOCTYPE that
    // declares nothing passes.
    static void entityDeclaration(void* ctx, const xmlChar* name, int, const xmlChar*, const xmlChar*, xmlChar*) {
        self(ctx).fault(ctx, "entity declarations are not accepted (\"" +
                                 std::string(reinterpret_cast<const char*>(name)) + "\")");
    }

    // With an external DTD named, an undeclared entity is not a well-formedness error; without
    // this handler the reference would silently vanish from the text.
    static void entityReference(void* ctx, const xmlChar* name) {
        self(ctx).fault(ctx, "undefined entity &" + std::string(reinterpret_cast<const char*>(name)) + ";");
    }

    static void ignoreError(void*, xmlErrorPtr) {}

    std::vector<Frame> stack_;
    std::optional<Element> leaf_;
    std::string text_;
    std::optional<Value> root_;
    std::optional<Error> error_;
};

}  // namespace

Result<Value> readXml(std::span<const std::uint8_t> bytes) { return XmlReader().read(bytes); }

}  // namespace common::plist
