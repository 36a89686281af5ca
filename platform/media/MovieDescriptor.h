#pragma once
// A movie as this platform keeps one: a ".mov" file that is a property list describing the film
// (there is no video decoding): its duration in seconds, frame rate, size in pixels, and one still
// per second, each the name of a PNG file beside the movie or a flat colour [r, g, b] in 0..1.
// "FailAt" (seconds, optional) makes playback fail when it reaches that time, for tests.
//
//   {"Duration": 4.0, "FrameRate": 30, "Width": 312, "Height": 390,
//    "Stills": ["loop-0.png", [0.5, 0.5, 0.5], ...]}

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/core/Result.h"
#include "platform/ui/Color.h"
#include "platform/ui/Geometry.h"

namespace platform::ui {
class Image;
}

namespace platform::media {

struct MovieDescriptor {
    double duration = 0;
    double frameRate = 30;
    ui::Size size;
    std::vector<std::shared_ptr<const ui::Image>> stills;  // one per second
    std::optional<double> failAt;

    // Fails (PlatformError::Malformed, saying what) for a file that is not such a list.
    static common::Result<MovieDescriptor> read(const std::filesystem::path& hostPath);
    // The still shown at `seconds` (the last one past the end); null when there are none.
    std::shared_ptr<const ui::Image> stillAt(double seconds) const;
};

}  // namespace platform::media
