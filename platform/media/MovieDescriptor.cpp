/*
 * Reads a movie's property list into a descriptor and picks the still for a time. read checks the
 * required numbers first, then turns the stills into images in order, from PNG files beside the
 * movie or from flat colours; the first bad entry fails the whole read. stillAt uses the position
 * in that list as the second shown, so the order must be kept. MediaTime's text form is defined
 * here too.
 */
#include "platform/media/MovieDescriptor.h"

#include "platform/media/MediaTime.h"

#include <algorithm>
#include <cmath>

#include "common/plist/PropertyList.h"
#include "platform/ui/Image.h"

namespace platform::media {

std::string MediaTime::description() const {
    if (!isValid()) return "INVALID";
    return std::to_string(value) + "/" + std::to_string(timescale) + " = " + std::to_string(seconds());
}

namespace {

common::Unexpected malformed(const std::filesystem::path& path, const std::string& what) {
    return common::fail(common::PlatformError::Malformed, path.filename().string() + ": " + what);
}

std::shared_ptr<const ui::Image> flatStill(const ui::Size& size, double r, double g, double b) {
    // Stills are small: the renderer scales them to the layer.
    const std::size_t w = std::max<std::size_t>(1, static_cast<std::size_t>(std::min(size.width, 16.0)));
    // Sides are capped at 16 and never fall below 1: 312 by 390 becomes 16 by 16, and a side of
    // 0.5, which truncates to 0, becomes 1.
    const std::size_t h = std::max<std::size_t>(1, static_cast<std::size_t>(std::min(size.height, 16.0)));
    // Rounds to the nearest byte and clamps what lies outside 0..1: 0.5 gives 127.5, stored as
    // 128, and 1.2 gives 255.
    auto to8 = [](double v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v * 255), 0L, 255L)); };
    std::vector<std::uint8_t> rgba(w * h * 4);
    for (std::size_t i = 0; i < w * h; ++i) {
        rgba[i * 4] = to8(r);
        rgba[i * 4 + 1] = to8(g);
        rgba[i * 4 + 2] = to8(b);
        rgba[i * 4 + 3] = 255;
    }
    return ui::Image::fromRgba(w, h, rgba, 1);
}

}  // namespace

common::Result<MovieDescriptor> MovieDescriptor::read(const std::filesystem::path& path) {
    auto value = common::plist::readFile(path);
    if (!value) return malformed(path, "not a movie description: " + value.error().localizedDescription());
    const common::Dictionary* d = value->dictionary();
    if (!d) return malformed(path, "not a dictionary");
    // A missing key and a value that is not a number both come back empty, so the checks below
    // treat them alike.
    auto number = [&](const char* key) -> std::optional<double> {
        auto it = d->find(key);
        if (it == d->end()) return std::nullopt;
        return it->second.asDouble();
    };
    MovieDescriptor movie;
    auto duration = number("Duration");
    auto width = number("Width");
    auto height = number("Height");
    // Written as !(x > 0) so that NaN is refused as well. Durations later become timer delays and
    // must be finite.
    if (!duration || !(*duration > 0) || !std::isfinite(*duration)) return malformed(path, "no positive Duration");
    if (!width || !height || *width <= 0 || *height <= 0) return malformed(path, "no Width and Height");
    movie.duration = *duration;
    movie.frameRate = number("FrameRate").value_or(30);
    movie.size = {*width, *height};
    movie.failAt = number("FailAt");
    // Stills are optional: without a list the movie still reads, and stillAt returns null.
    if (auto stills = d->find("Stills"); stills != d->end() && stills->second.array()) {
        for (const common::Value& still : *stills->second.array()) {
            if (const std::string* name = still.string()) {
                // The name is joined to the movie's own folder below, so a slash could lead out of
                // it.
                if (name->find('/') != std::string::npos) return malformed(path, "a still's name is a path");
                auto image = ui::Image::fromPngFile(path.parent_path() / *name, 1, *name);
                if (!image) return malformed(path, "still " + *name + " is not a PNG");
                movie.stills.push_back(std::move(image));
            } else if (const common::Array* rgb = still.array(); rgb && rgb->size() == 3) {
                // A channel that is not a number counts as 0, but a list of any length other than
                // three is refused.
                movie.stills.push_back(flatStill(movie.size, (*rgb)[0].asDouble().value_or(0), (*rgb)[1].asDouble().value_or(0),
                                                 (*rgb)[2].asDouble().value_or(0)));
            } else {
                return malformed(path, "a still is neither a file name nor a colour");
            }
        }
    }
    return movie;
}

std::shared_ptr<const ui::Image> MovieDescriptor::stillAt(double seconds) const {
    if (stills.empty()) return nullptr;
    // Negative and non-finite times are brought to 0 first, because converting them to an unsigned
    // index would be undefined.
    const double s = std::isfinite(seconds) ? std::max(0.0, seconds) : 0.0;
    // Truncation picks the second: 1.9 shows still 1. With two stills, 5 also shows still 1, the
    // last.
    return stills[std::min(stills.size() - 1, static_cast<std::size_t>(s))];
}

}  // namespace platform::media
