#include "common/core/Time.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace common {

namespace {
std::atomic<double> gOffset{0};

std::uint64_t clockNanos(clockid_t id) {
    timespec ts{};
    clock_gettime(id, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * kNanosPerSecond + static_cast<std::uint64_t>(ts.tv_nsec);
}

// Days from 1970-01-01 to a civil date (proleptic Gregorian), after H. Hinnant.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void civilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}
}  // namespace

double nowUnix() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9 + gOffset.load();
}

Date now() { return dateFromUnix(nowUnix()); }
void setWallClockOffsetForDevice(double seconds) { gOffset.store(seconds); }
double wallClockOffset() { return gOffset.load(); }
std::uint64_t uptimeNanos() { return clockNanos(CLOCK_MONOTONIC); }
std::uint64_t continuousNanos() { return clockNanos(CLOCK_BOOTTIME); }

std::string formatIso8601(Date date) {
    double unix = unixFromDate(date);
    // Dates come from outside input too; beyond about 300,000 years the calendar arithmetic
    // below would overflow.
    constexpr double kLimit = 1e13;
    if (!std::isfinite(unix) || unix > kLimit || unix < -kLimit) {
        char buf[48];
        std::snprintf(buf, sizeof buf, "<date out of range: %g>", date.seconds);
        return buf;
    }
    double whole = std::floor(unix);
    double frac = unix - whole;
    auto secs = static_cast<std::int64_t>(whole);
    std::int64_t days = secs >= 0 ? secs / 86400 : -((-secs + 86399) / 86400);
    std::int64_t rem = secs - days * 86400;
    std::int64_t y;
    unsigned m, d;
    civilFromDays(days, y, m, d);
    char buf[64];
    int n = std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02lld:%02lld:%02lld", static_cast<long long>(y), m, d,
                          static_cast<long long>(rem / 3600), static_cast<long long>(rem / 60 % 60),
                          static_cast<long long>(rem % 60));
    std::string out(buf, static_cast<std::size_t>(n));
    if (frac > 0) {
        char f[32];
        std::snprintf(f, sizeof f, "%.6f", frac);
        std::string fs(f + 1);  // ".xxxxxx"
        while (fs.size() > 2 && fs.back() == '0') fs.pop_back();
        if (fs != ".0" && fs != ".000000") out += fs;
    }
    out += 'Z';
    return out;
}

std::optional<Date> parseIso8601(std::string_view t) {
    auto digits = [&](std::size_t pos, std::size_t n, int& out) {
        if (pos + n > t.size()) return false;
        out = 0;
        for (std::size_t i = 0; i < n; ++i) {
            char c = t[pos + i];
            if (c < '0' || c > '9') return false;
            out = out * 10 + (c - '0');
        }
        return true;
    };
    int y, mo, d, h, mi, s;
    if (!digits(0, 4, y) || t.size() < 19 || t[4] != '-' || !digits(5, 2, mo) || t[7] != '-' || !digits(8, 2, d) ||
        (t[10] != 'T' && t[10] != ' ') || !digits(11, 2, h) || t[13] != ':' || !digits(14, 2, mi) || t[16] != ':' ||
        !digits(17, 2, s))
        return std::nullopt;
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60) return std::nullopt;
    std::size_t pos = 19;
    double frac = 0;
    if (pos < t.size() && t[pos] == '.') {
        double scale = 0.1;
        ++pos;
        std::size_t start = pos;
        while (pos < t.size() && t[pos] >= '0' && t[pos] <= '9') {
            frac += (t[pos] - '0') * scale;
            scale /= 10;
            ++pos;
        }
        if (pos == start) return std::nullopt;
    }
    int offset = 0;
    if (pos < t.size() && t[pos] == 'Z') {
        ++pos;
    } else if (pos < t.size() && (t[pos] == '+' || t[pos] == '-')) {
        int oh, om;
        if (!digits(pos + 1, 2, oh) || pos + 3 >= t.size() || t[pos + 3] != ':' || !digits(pos + 4, 2, om))
            return std::nullopt;
        offset = (oh * 3600 + om * 60) * (t[pos] == '-' ? -1 : 1);
        pos += 6;
    } else {
        return std::nullopt;
    }
    if (pos != t.size()) return std::nullopt;
    double unix = static_cast<double>(daysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d))) * 86400 +
                  h * 3600 + mi * 60 + s - offset + frac;
    return dateFromUnix(unix);
}

}  // namespace common
