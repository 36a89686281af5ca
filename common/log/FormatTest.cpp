/*
 * Checks formatMessage by packing real arguments with withArguments and comparing the rendered
 * text with the expected text. Each test hands expectAll a table of cases, and the text of a case
 * is rendered while the table is being built. Cases go through redacted or revealed, which differ
 * only in the privacy they pass to render. The saved errno is fixed at EACCES, so %m has one
 * predictable answer.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <memory>
#include <optional>

#include "common/core/Error.h"
#include "common/log/Format.h"
#include "common/value/Value.h"

namespace common::log {
namespace {

// The result is read right after withArguments returns, so this relies on the callback having run
// by then. Out is an owned string and does not depend on the packed span.
template <class... Args>
std::string render(Privacy privacy, const char* format, Args&&... args) {
    std::string out;
    withArguments(
        [&](std::span<const Argument> packed) { out = formatMessage(format, packed, FormatOptions{privacy, EACCES}); },
        std::forward<Args>(args)...);
    return out;
}
// Redact is also the default of FormatOptions, so a case that shows a value here proves that the
// value counted as public.
template <class... Args>
std::string redacted(const char* format, Args&&... args) {
    return render(Privacy::Redact, format, std::forward<Args>(args)...);
}
template <class... Args>
std::string revealed(const char* format, Args&&... args) {
    return render(Privacy::Reveal, format, std::forward<Args>(args)...);
}

// Has nothing but a description() method, which is all that %@ asks of a type it does not know.
struct Described {
    std::string description() const { return "<Described 7>"; }
};
// The value 2 differs from the 1 that true renders in the same case, so a mix-up of the two would
// show.
enum class Color : std::uint8_t { Red = 2 };

struct Case {
    const char* what;
    std::string got;
    std::string expected;
};

// Uses EXPECT rather than ASSERT, so one failing row does not hide the rows after it; the label
// tells which row failed.
void expectAll(std::initializer_list<Case> cases) {
    for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
}

// Narrowing follows printf: %hhx of 0x1ff keeps the low eight bits, 0xff, and %hhd reads 0xff as
// the signed value -1. For %hd, 70000 - 65536 leaves 4464. Without a modifier nothing is cut, so 1
// << 40 prints in full.
TEST(LogFormatTest, Integers) {
    // A star takes its width from the arguments ahead of the value. A width of -4 means the "-"
    // flag with width 4, so 42 is padded on the right.
    expectAll({
        {"plain", redacted("%d and %i", 42, -7), "42 and -7"},
        {"width and flags", redacted("[%5d|%-5d|%05d|%+d]", 42, 42, 42, 5), "[   42|42   |00042|+5]"},
        {"star width", redacted("[%*d|%-*d]", 4, 42, 4, 42), "[  42|42  ]"},
        {"negative star width left-aligns", redacted("[%*d]", -4, 42), "[42  ]"},
        {"unsigned view of a negative int", redacted("%u", -1), "4294967295"},
        {"hex", redacted("%x %X %#x %08x", 255, 255, 255, 255), "ff FF 0xff 000000ff"},
        {"octal", redacted("%o", 8), "10"},
        {"hh narrows", redacted("%hhx %hhd", 0x1ff, 0xff), "ff -1"},
        {"h narrows", redacted("%hd", 70000), "4464"},
        {"64-bit", redacted("%lld %llu", LLONG_MIN, ULLONG_MAX), "-9223372036854775808 18446744073709551615"},
        {"the argument's width wins without a modifier", redacted("%d", std::int64_t(1) << 40), "1099511627776"},
        {"size_t and long", redacted("%zu %ld %lu", std::size_t(7), -3L, 3UL), "7 -3 3"},
        {"char", redacted("[%c|%3c]", 'A', 'b'), "[A|  b]"},
        {"bool and enum", redacted("%d %d", true, Color::Red), "1 2"},
        {"BOOL markers", redacted("%{BOOL}d %{BOOL}d %{bool}d %{public, bool}u", true, 0, false, 1), "YES NO false true"},
        {"errno marker shows the device number", redacted("%{errno}d / %{errno}d", ENOENT, ETIMEDOUT),
         "[2: No such file or directory] / [60: Connection timed out]"},
        {"pointer", redacted("%p %p", reinterpret_cast<void*>(0x1234), nullptr), "0x1234 0x0"},
        {"scalars are public, unless marked", redacted("%d %{private}d %{public}d", 1, 2, 3), "1 <private> 3"},
    });
}

// Without a precision %f prints six decimals. In %9.2f the text "3.14" is four characters, so five
// spaces go before it. %g keeps 0.0001 in fixed form, since exponent -4 is the smallest it writes
// that way, and turns to an exponent for 1e-10.
TEST(LogFormatTest, Reals) {
    expectAll({
        {"f", redacted("%f", 1.5), "1.500000"},
        {"precision and width", redacted("[%.2f|%9.2f|%-7.1f]", 3.14159, 3.14159, 2.0), "[3.14|     3.14|2.0    ]"},
        {"e and g", redacted("%e %g %G", 1.5, 0.0001, 1e-10), "1.500000e+00 0.0001 1E-10"},
        {"an integer given to %f", redacted("%.1f", 2), "2.0"},
        {"float", redacted("%.3f", 0.25f), "0.250"},
        {"private real", redacted("%{private}f", 2.5), "<private>"},
    });
}

TEST(LogFormatTest, TextAndObjectsArePrivateUnlessPublicOrLiteral) {
    const std::string dynamic = "abc";
    // An array of non-const char, while a literal is an array of const char. Its contents can
    // change at run time, so it must not pass as program text.
    char buffer[8] = "buf";
    // Expected texts for this value and the error come from their own description(), so these
    // cases do not fix how either is worded.
    const Value dictionary(Dictionary{{"k", 1}});
    const Error error(PlatformError::NotFound, "no such thing");
    const Described described;
    // With %@ even the plain number 7 is private, though %d would show it: the conversion counts,
    // not just the type. In "%{public}.*s" the star consumes 3 first, which cuts "abcdef" to
    // "abc". The last row shows that Reveal overrides even an explicit private marker.
    expectAll({
        {"dynamic string", redacted("%s", dynamic), "<private>"},
        {"marked public", redacted("%{public}s", dynamic), "abc"},
        {"a literal of the program", redacted("%s", "literal"), "literal"},
        {"a mutable buffer is dynamic", redacted("%s", buffer), "<private>"},
        {"a literal marked private", redacted("%{private}s", "literal"), "<private>"},
        {"object", redacted("%@", dictionary), "<private>"},
        {"object marked public", redacted("%{public}@", dictionary), dictionary.description()},
        {"a string value shows its bare text", redacted("%{public}@", Value("text")), "text"},
        {"error", redacted("%{public}@", error), error.description()},
        {"describable", redacted("%{public}@", Described{}), "<Described 7>"},
        {"pointers to objects log the object",
         redacted("%{public}@ %{public}@ %{public}@ %{public}@", &described, std::make_shared<Value>("shared"),
                  std::unique_ptr<Error>(), static_cast<const Described*>(nullptr)),
         "<Described 7> shared (null) (null)"},
        {"number as an object", redacted("%{public}@ %{public}@ %@", 42, 0.1, 7), "42 0.1 <private>"},
        {"string view and precision", redacted("[%{public}.*s|%{public}.2s]", 3, std::string_view("abcdef"), "xyz"),
         "[abc|xy]"},
        {"string width", redacted("[%{public}-6s|%{public}6s]", "ab", "cd"), "[ab    |    cd]"},
        {"null C string", redacted("%{public}s", static_cast<const char*>(nullptr)), "(null)"},
        {"empty optional", redacted("%{public}@", std::optional<std::string>()), "(null)"},
        {"filled optional", redacted("%{public}@", std::optional<std::string>("x")), "x"},
        {"uuid", redacted("%{public, uuid_t}.16P", Uuid::parse("0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9").value()),
         "0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9"},
        {"revealed", revealed("%s %{private}d %@", dynamic, 5, dictionary), "abc 5 " + dictionary.description()},
    });
}

// A mistake in a format or its arguments shows up in the text at the place where it occurs, and
// the message is still produced. A type mismatch repeats the whole conversion, markers included.
// The unknown %k is copied as it stands and leaves the 1 for the %d after it.
TEST(LogFormatTest, MalformedFormatsAndArgumentsRenderMarkers) {
    // The last row compares the length, 65536, instead of the text, to keep a failure readable.
    expectAll({
        {"percent", redacted("100%% done"), "100% done"},
        {"missing argument", redacted("%d and %d", 1), "1 and <missing argument>"},
        {"string for an integer", revealed("%d", "x"), "<bad argument for %d>"},
        {"integer for a string", revealed("%s", 5), "<bad argument for %s>"},
        {"real for an integer", revealed("%{public}x", 1.5), "<bad argument for %{public}x>"},
        {"extra arguments are ignored", redacted("%d", 1, 2), "1"},
        {"unknown conversion consumes nothing", redacted("%k %d", 1), "%k 1"},
        {"trailing percent", redacted("50%"), "50%"},
        {"unterminated marker", redacted("%{public s", "x"), "%{public s"},
        {"%m describes the saved errno", redacted("open: %m"), "open: Permission denied"},
        {"huge star width is clamped", std::to_string(redacted("%*d", INT_MAX, 1).size()), "65536"},
    });
}

}  // namespace
}  // namespace common::log
