/*
 * Walks two version strings in step, comparing digit runs by value and other characters one by
 * one, until they differ or one runs out.
 */
#include "plugins/migrator/KaldoMigrator/VersionCompare.h"

#include <cctype>

namespace {

bool isDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// Compares the digit runs at the front of `a` and `b` by value and consumes them.
int compareNumbers(std::string_view& a, std::string_view& b) {
    auto take = [](std::string_view& s) {
        std::size_t n = 0;
        while (n < s.size() && isDigit(s[n])) ++n;
        std::string_view digits = s.substr(0, n);
        s.remove_prefix(n);
        while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
        return digits;
    };
    const std::string_view x = take(a), y = take(b);
    // With leading zeros gone the longer run is the larger number, so "10" beats "9" without a
    // conversion that could overflow.
    if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
    return x.compare(y);
}

}  // namespace

int compareVersions(std::string_view a, std::string_view b) {
    while (!a.empty() && !b.empty()) {
        if (isDigit(a.front()) && isDigit(b.front())) {
            if (int c = compareNumbers(a, b)) return c;
            continue;
        }
        if (a.front() != b.front()) return a.front() < b.front() ? -1 : 1;
        a.remove_prefix(1);
        b.remove_prefix(1);
    }
    if (a.empty() && b.empty()) return 0;
    // The string that runs out first is older: "10.0" comes before "10.0.1".
    return a.empty() ? -1 : 1;
}
