#pragma once
// What a view's draw() draws with: the renderer's surface in the view's own coordinates (points).

#include <optional>
#include <span>

#include "platform/ui/Color.h"
#include "platform/ui/Geometry.h"

namespace platform::ui {

class Image;
struct TextLayout;

class Canvas {
public:
    virtual ~Canvas() = default;
    virtual double scale() const = 0;
    virtual void fillRect(const Rect& rect, const Color& color) = 0;
    virtual void fillRoundedRect(const Rect& rect, double radius, const Color& color) = 0;
    // A template image (or any image given a tint) is drawn as a mask in the tint.
    virtual void drawImage(const Image& image, const Rect& rect, std::optional<Color> tint = std::nullopt,
                           bool mirrored = false) = 0;
    // Lines of laid-out text with their top-left at `origin`.
    virtual void drawText(const TextLayout& layout, Point origin) = 0;
    virtual void strokePolyline(std::span<const Point> points, const Color& color, double width, bool roundCaps) = 0;
};

}  // namespace platform::ui
