#pragma once
// The tables both contact encodings share with the phone: calendar numbers (1 to 16, 0 for a
// calendar outside the table) and the canned strings of the fast encoding (codes 1 to 103).

#include <cstdint>
#include <optional>
#include <string_view>

namespace contactferryd::wire {

inline constexpr std::int64_t kCalendarCount = 16;

// The calendar identifier of a number 1 to 16; none for 0 and any other number.
std::optional<std::string_view> calendarIdentifier(std::int64_t number);
// The number of a calendar identifier; 0 for none or one outside the table.
std::uint8_t calendarNumber(const std::optional<std::string>& identifier);

inline constexpr std::uint8_t kCannedEndMarker = 0xFE;  // "<<EOB>>"
inline constexpr std::uint8_t kCannedLiteral = 0xFF;    // a string follows
inline constexpr std::uint8_t kCannedLast = 103;

// The text of a code 1 to 103; none for any other code.
std::optional<std::string_view> cannedString(std::uint8_t code);
// The code of a text; none when the table does not hold it exactly.
std::optional<std::uint8_t> cannedCode(std::string_view text);

}  // namespace contactferryd::wire
