/*
 * Gives media times as value over timescale, with arithmetic and comparison done on the seconds as
 * doubles. Times with different timescales can therefore be mixed, and sums and differences come
 * back in nanoseconds.
 */
#pragma once
// Times in media: a value over a timescale (1e9 means nanoseconds); a zero timescale is invalid.

#include <cmath>
#include <compare>
#include <cstdint>
#include <string>

namespace platform::media {

struct MediaTime {
    std::int64_t value = 0;
    // A default-constructed time is invalid; zero() is the valid start.
    std::int32_t timescale = 0;

    static MediaTime zero() { return {0, 1}; }
    static MediaTime invalid() { return {0, 0}; }
    static MediaTime make(std::int64_t value, std::int32_t timescale) { return {value, timescale}; }
    static MediaTime fromSeconds(double seconds, std::int32_t timescale = 1000000000) {
        return {static_cast<std::int64_t>(std::llround(seconds * timescale)), timescale};
    }
    bool isValid() const { return timescale > 0; }
    // NaN compares unequal to everything, so two invalid times are not equal and have no order,
    // which is why <=> is partial.
    double seconds() const { return isValid() ? static_cast<double>(value) / timescale : NAN; }
    friend MediaTime operator+(MediaTime a, MediaTime b) { return fromSeconds(a.seconds() + b.seconds()); }
    friend MediaTime operator-(MediaTime a, MediaTime b) { return fromSeconds(a.seconds() - b.seconds()); }
    // 1/2 equals 500000000/1000000000, since the seconds are compared and not the fields.
    friend bool operator==(MediaTime a, MediaTime b) { return a.seconds() == b.seconds(); }
    friend std::partial_ordering operator<=>(MediaTime a, MediaTime b) { return a.seconds() <=> b.seconds(); }
    std::string description() const;
};

struct MediaTimeRange {
    MediaTime start = MediaTime::zero();
    MediaTime duration = MediaTime::zero();
};

}  // namespace platform::media
