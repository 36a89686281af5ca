/*
 * Renders a printf-like format with typed arguments. formatMessage makes a Renderer, whose
 * render() copies plain text and hands each '%' to renderConversion; that parses a Spec, takes the
 * next argument and lets renderArgument apply the privacy rule and pick the renderer for the
 * conversion's family. Arguments are used strictly in order, "*" widths and precisions included.
 * Type mismatches and absent arguments become visible markers in the output, and snprintf sees
 * only a format rebuilt here with a value of matching type.
 */
#include "common/log/Format.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <optional>

#include "common/core/Errno.h"

namespace common::log {

namespace {

// Formats never legitimately ask for more; a "*" argument beyond this is clamped.
constexpr int kMaxFieldWidth = 1 << 16;

// What an integer is shown as instead of its digits. A marker in braces sets it and only
// renderInteger reads it, so it changes nothing for "%s" or "%f".
enum class Decoration : std::uint8_t { None, UpperBool, LowerBool, Errno };

// One parsed conversion. `text` is a view into the format string, so a Spec must not outlive it. A
// width of 0 means no padding, while an absent precision differs from a precision of 0.
struct Spec {
    std::string_view text;  // the whole conversion, "%{public}-8s", for markers and unknowns
    std::string flags;
    int width = 0;
    std::optional<int> precision;
    int lengthBits = 0;  // 0: as wide as the argument
    char conversion = 0;
    bool markedPublic = false;
    bool markedPrivate = false;
    Decoration decoration = Decoration::None;
};

std::string_view trim(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

// Takes the text between the braces: "public, BOOL" sets markedPublic and then the decoration. If
// several decorations are given, the last one wins.
void applyMarkers(std::string_view markers, Spec& spec) {
    while (!markers.empty()) {
        std::size_t comma = markers.find(',');
        std::string_view marker = trim(markers.substr(0, comma));
        if (marker == "public") spec.markedPublic = true;
        else if (marker == "private" || marker == "sensitive") spec.markedPrivate = true;
        else if (marker == "BOOL") spec.decoration = Decoration::UpperBool;
        else if (marker == "bool") spec.decoration = Decoration::LowerBool;
        else if (marker == "errno") spec.decoration = Decoration::Errno;
        // Other markers (type hints such as "uuid_t" or "time_t") change nothing here.
        if (comma == std::string_view::npos) break;
        markers.remove_prefix(comma + 1);
    }
}

// strchr also finds the terminating zero, so these three tests answer true for '\0';
// renderConversion returns before calling them when there is no conversion character.
bool isIntegerConversion(char c) { return std::strchr("diouxXc", c) != nullptr; }
bool isRealConversion(char c) { return std::strchr("fFeEgGaA", c) != nullptr; }
bool isObjectConversion(char c) { return std::strchr("sS@P", c) != nullptr; }

std::string errnoText(int linuxErrno) {
    char buffer[128];
    // This form of strerror_r returns a pointer that may or may not be `buffer`, so the returned
    // pointer is what gets copied into the string.
    return strerror_r(linuxErrno, buffer, sizeof buffer);
}

// Runs snprintf with a conversion built from the spec's flags, "*" width and precision.
template <class T>
void appendPrintf(std::string& out, const Spec& spec, std::string_view lengthAndConversion, T value) {
    // Width is always passed through "*". For flags "-", width 8, precision 2 and "f" the format
    // is "%-*.*f", called with 8, 2 and the value. `T` must be the type that `lengthAndConversion`
    // names, since snprintf cannot check it.
    std::string format = "%" + spec.flags + "*";
    if (spec.precision) format += ".*";
    format += lengthAndConversion;
    char small[128];
    auto print = [&](char* buffer, std::size_t size) {
        return spec.precision ? std::snprintf(buffer, size, format.c_str(), spec.width, *spec.precision, value)
                              : std::snprintf(buffer, size, format.c_str(), spec.width, value);
    };
    int n = print(small, sizeof small);
    if (n < 0) return;
    // `n` leaves out the terminating zero, so 127 characters still fit in `small`, while 128 need
    // the second pass into a buffer of n + 1.
    if (static_cast<std::size_t>(n) < sizeof small) {
        out.append(small, n);
        return;
    }
    std::string big(n + 1, '\0');
    print(big.data(), big.size());
    out.append(big.data(), n);
}

// Pads with spaces and never cuts: "ab" with width 5 gets three spaces in front, or behind with
// the '-' flag. Width counts bytes, not characters, and the '0' flag has no effect here.
void appendPadded(std::string& out, const Spec& spec, std::string_view text) {
    const std::size_t width = static_cast<std::size_t>(spec.width);
    const bool left = spec.flags.find('-') != std::string::npos;
    if (!left && text.size() < width) out.append(width - text.size(), ' ');
    out += text;
    if (left && text.size() < width) out.append(width - text.size(), ' ');
}

// Serves one format: `used_` is never reset, and the arguments and options are referenced, not
// copied, so they must outlive it.
class Renderer {
public:
    Renderer(std::span<const Argument> arguments, const FormatOptions& options)
        : arguments_(arguments), options_(options) {}

    std::string render(std::string_view format) {
        std::string out;
        out.reserve(format.size() + 32);
        std::size_t i = 0;
        while (i < format.size()) {
            std::size_t percent = format.find('%', i);
            if (percent == std::string_view::npos) {
                out += format.substr(i);
                break;
            }
            out += format.substr(i, percent - i);
            i = renderConversion(format, percent, out);
        }
        return out;
    }

private:
    const Argument& next() {
        // Running out is not an error here: further calls return this Missing argument, which
        // renderArgument shows as a marker. Surplus arguments are ignored.
        static const Argument missing{};
        return used_ < arguments_.size() ? arguments_[used_++] : missing;
    }

    // Uses up an argument even when it is not an integer, so a wrong "*" argument does not shift
    // the ones after it.
    std::optional<std::int64_t> nextInteger() {
        const Argument& a = next();
        if (a.kind == Argument::Kind::Signed) return a.signedValue;
        if (a.kind == Argument::Kind::Unsigned) return static_cast<std::int64_t>(a.unsignedValue);
        return std::nullopt;
    }

    // Parses the conversion at `start` (a '%'), renders it and returns the index after it.
    std::size_t renderConversion(std::string_view format, std::size_t start, std::string& out) {
        Spec spec;
        std::size_t i = start + 1;
        // Reads past the end as '\0', so the parsing below needs no bounds checks. A zero byte
        // inside the format also looks like the end.
        auto at = [&](std::size_t k) { return k < format.size() ? format[k] : '\0'; };
        if (at(i) == '%') {
            out += '%';
            return i + 1;
        }
        if (at(i) == '{') {
            std::size_t close = format.find('}', i);
            // Without a closing brace, everything from the '%' on is copied as written and
            // rendering ends.
            if (close == std::string_view::npos) {
                out += format.substr(start);
                return format.size();
            }
            applyMarkers(format.substr(i + 1, close - i - 1), spec);
            i = close + 1;
        }
        while (at(i) && std::strchr("-+ #0'", at(i))) spec.flags += format[i++];
        if (at(i) == '*') {
            ++i;
            std::int64_t w = nextInteger().value_or(0);
            // As in printf, a negative "*" width means left alignment: -8 acts like "%-8d".
            if (w < 0) {
                spec.flags += '-';
                w = -w;
            }
            // Written digits are clamped after each one as well, so the largest intermediate is
            // 65536 * 10 + 9, which fits an int however long the number is.
            spec.width = static_cast<int>(std::min<std::int64_t>(w, kMaxFieldWidth));
        } else {
            while (at(i) >= '0' && at(i) <= '9') spec.width = std::min(spec.width * 10 + (format[i++] - '0'), kMaxFieldWidth);
        }
        if (at(i) == '.') {
            ++i;
            if (at(i) == '*') {
                ++i;
                // A negative or non-integer "*" precision leaves the precision unset, whereas a
                // bare "." with no digits sets it to 0.
                std::int64_t p = nextInteger().value_or(-1);
                if (p >= 0) spec.precision = static_cast<int>(std::min<std::int64_t>(p, kMaxFieldWidth));
            } else {
                int p = 0;
                while (at(i) >= '0' && at(i) <= '9') p = std::min(p * 10 + (format[i++] - '0'), kMaxFieldWidth);
                spec.precision = p;
            }
        }
        if (at(i) == 'h') {
            spec.lengthBits = at(i + 1) == 'h' ? 8 : 16;
            i += at(i + 1) == 'h' ? 2 : 1;
        } else if (at(i) == 'l') {
            spec.lengthBits = 64;
            i += at(i + 1) == 'l' ? 2 : 1;
        } else if (at(i) && std::strchr("qjztL", at(i))) {
            // 'L' belongs to floating-point conversions, where the value is a double anyway, so it
            // asks for no integer width.
            spec.lengthBits = at(i) == 'L' ? 0 : 64;
            ++i;
        }
        spec.conversion = at(i);
        // The format ended in mid-conversion, as in "50%" or "%-5": the fragment is shown as
        // written.
        if (!spec.conversion) {
            out += format.substr(start);
            return format.size();
        }
        ++i;
        spec.text = format.substr(start, i - start);

        // "%m" takes no argument: it shows the errno saved in the options, not the current one,
        // which may have changed since.
        if (spec.conversion == 'm') {
            appendPadded(out, spec, errnoText(options_.savedErrno));
        } else if (isIntegerConversion(spec.conversion) || spec.conversion == 'p' ||
                   isRealConversion(spec.conversion) || isObjectConversion(spec.conversion)) {
            renderArgument(spec, next(), out);
        } else {
            // No value argument is used up, so the next conversion still gets its own. "%n" ends
            // up here too and never reaches snprintf.
            out += spec.text;  // not a conversion this system knows: shown as written
        }
        return i;
    }

    void renderArgument(const Spec& spec, const Argument& a, std::string& out) {
        if (a.kind == Argument::Kind::Missing) {
            out += "<missing argument>";
            return;
        }
        // Numbers and pointers are public by default, while "%s", "%S", "%@" and "%P" are private
        // unless marked public or given static text. A private marker beats a public one, and it
        // also hides numbers.
        const bool isPrivate =
            spec.markedPrivate ||
            (!spec.markedPublic && isObjectConversion(spec.conversion) && !a.isStatic);
        // Comes before the type check, so a private argument of the wrong type shows "<private>"
        // and not the bad-argument marker.
        if (isPrivate && options_.privacy == Privacy::Redact) {
            out += "<private>";
            return;
        }
        bool rendered = false;
        if (isIntegerConversion(spec.conversion)) rendered = renderInteger(spec, a, out);
        else if (spec.conversion == 'p') rendered = renderPointer(spec, a, out);
        else if (isRealConversion(spec.conversion)) rendered = renderReal(spec, a, out);
        else rendered = renderObject(spec, a, out);
        if (!rendered) {
            out += "<bad argument for ";
            out += spec.text;
            out += '>';
        }
    }

    // Accepts integers and pointers; anything else returns false and gets the marker. Without a
    // length modifier the argument's own width counts, so a 64-bit value under "%d" is not cut.
    bool renderInteger(const Spec& spec, const Argument& a, std::string& out) {
        std::uint64_t raw = 0;
        int bits = 64;
        if (a.kind == Argument::Kind::Signed || a.kind == Argument::Kind::Unsigned) {
            raw = a.unsignedValue;
            bits = a.bits;
        } else if (a.kind == Argument::Kind::Pointer) {
            raw = reinterpret_cast<std::uintptr_t>(a.pointer);
        } else {
            return false;
        }
        // Narrowed and reinterpreted as printf does with the length modifier.
        if (spec.lengthBits) bits = spec.lengthBits;
        // A 32-bit -1 is held as 64 one bits; the mask makes it ffffffff for "%x". The two shifts
        // then copy the top kept bit upwards: 200 under "%hhd" is moved up 56 bits and back,
        // giving -56.
        if (bits < 64) raw &= (std::uint64_t(1) << bits) - 1;
        const std::int64_t asSigned =
            bits < 64 ? static_cast<std::int64_t>(raw << (64 - bits)) >> (64 - bits) : static_cast<std::int64_t>(raw);

        // A decoration replaces the digits whatever the integer conversion letter is. It tests the
        // narrowed value, so 256 under "%{BOOL}hhd" reads "NO".
        switch (spec.decoration) {
        case Decoration::UpperBool: appendPadded(out, spec, raw ? "YES" : "NO"); return true;
        case Decoration::LowerBool: appendPadded(out, spec, raw ? "true" : "false"); return true;
        case Decoration::Errno: {
            const int linuxErrno = static_cast<int>(asSigned);
            // The number shown is translated by deviceErrno, while the text is looked up with the
            // untranslated one, since strerror_r knows only the host's numbers.
            appendPadded(out, spec,
                         "[" + std::to_string(deviceErrno(linuxErrno)) + ": " + errnoText(linuxErrno) + "]");
            return true;
        }
        case Decoration::None: break;
        }
        if (spec.conversion == 'c') {
            const char c = static_cast<char>(raw & 0xff);
            // The length is given explicitly, so a zero byte is output as one character too.
            appendPadded(out, spec, std::string_view(&c, 1));
        } else if (spec.conversion == 'd' || spec.conversion == 'i') {
            appendPrintf(out, spec, "lld", static_cast<long long>(asSigned));
        } else {
            // The value is passed as unsigned long long, so "ll" is put in whatever length the
            // format had; narrowing was already done above.
            const char conversion[] = {'l', 'l', spec.conversion, '\0'};
            appendPrintf(out, spec, conversion, static_cast<unsigned long long>(raw));
        }
        return true;
    }

    bool renderPointer(const Spec& spec, const Argument& a, std::string& out) {
        std::uint64_t raw = 0;
        if (a.kind == Argument::Kind::Pointer) raw = reinterpret_cast<std::uintptr_t>(a.pointer);
        else if (a.kind == Argument::Kind::Signed || a.kind == Argument::Kind::Unsigned) raw = a.unsignedValue;
        else return false;
        // The longest result is "0x" with 16 digits and the ending zero, 19 bytes. A null pointer
        // gives "0x0".
        char buffer[24];
        std::snprintf(buffer, sizeof buffer, "0x%" PRIx64, raw);
        appendPadded(out, spec, buffer);
        return true;
    }

    // Integers are converted to double, so "%.1f" of 3 gives "3.0"; texts, objects and pointers
    // are refused.
    bool renderReal(const Spec& spec, const Argument& a, std::string& out) {
        double value = 0;
        if (a.kind == Argument::Kind::Real) value = a.real;
        else if (a.kind == Argument::Kind::Signed) value = static_cast<double>(a.signedValue);
        else if (a.kind == Argument::Kind::Unsigned) value = static_cast<double>(a.unsignedValue);
        else return false;
        appendPrintf(out, spec, std::string_view(&spec.conversion, 1), value);
        return true;
    }

    // Builds the whole text first, then cuts it to the precision and pads it to the width. A null
    // text or object becomes "(null)" and is cut and padded like other text.
    bool renderObject(const Spec& spec, const Argument& a, std::string& out) {
        std::string text;
        switch (a.kind) {
        case Argument::Kind::Text:
            if (a.text.data) text.assign(a.text.data, a.text.size);
            else text = "(null)";
            break;
        case Argument::Kind::Object:
            if (a.object.object) a.object.describe(a.object.object, text);
            else text = "(null)";
            break;
        case Argument::Kind::Pointer:
            // Only a null pointer has a text here; for another address there is no known type to
            // describe, so it gets the marker.
            if (a.pointer) return false;
            text = "(null)";
            break;
        case Argument::Kind::Signed:
        case Argument::Kind::Unsigned:
        case Argument::Kind::Real:
            // An object conversion of a number shows the number, as a boxed number would.
            if (spec.conversion != '@') return false;
            if (a.kind == Argument::Kind::Signed) text = std::to_string(a.signedValue);
            else if (a.kind == Argument::Kind::Unsigned) text = std::to_string(a.unsignedValue);
            else text = shortestReal(a.real);
            break;
        case Argument::Kind::Missing: return false;
        }
        // Precision counts bytes: "%.3s" of "hello" gives "hel". "%P" is exempt and shows its full
        // text.
        if (spec.precision && static_cast<std::size_t>(*spec.precision) < text.size() && spec.conversion != 'P')
            text.resize(*spec.precision);
        appendPadded(out, spec, text);
        return true;
    }

    // Tries more digits until the text reads back as the same double: 0.25 gives "0.2" with one
    // digit, which differs, then "0.25". Seventeen digits are enough for any finite double; NaN
    // never compares equal, so its loop runs to the end and leaves "nan".
    static std::string shortestReal(double value) {
        char buffer[40];
        for (int digits = 1; digits <= 17; ++digits) {
            std::snprintf(buffer, sizeof buffer, "%.*g", digits, value);
            if (std::strtod(buffer, nullptr) == value) break;
        }
        return buffer;
    }

    std::span<const Argument> arguments_;
    const FormatOptions& options_;
    std::size_t used_ = 0;
};

}  // namespace

std::string formatMessage(std::string_view format, std::span<const Argument> arguments,
                          const FormatOptions& options) {
    // A fresh Renderer for each call starts again at the first argument and shares no state with
    // other calls.
    return Renderer(arguments, options).render(format);
}

}  // namespace common::log
