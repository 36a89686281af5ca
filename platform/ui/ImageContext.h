#pragma once
// An image being drawn (the platform's image context): fills, rounded rectangles, strokes,
// images and whole view trees, then the result as an Image.

#include <memory>
#include <span>

#include "platform/ui/Color.h"
#include "platform/ui/Geometry.h"

namespace platform::ui {

class Image;
class View;

class ImageContext {
public:
    enum class LineCap { Butt, Round, Square };

    // `size` in points at `scale` (0: the screen's); an opaque context starts black, else clear.
    ImageContext(Size size, bool opaque, double scale = 0);
    ~ImageContext();
    ImageContext(const ImageContext&) = delete;
    ImageContext& operator=(const ImageContext&) = delete;

    Size size() const { return size_; }
    double scale() const { return scale_; }

    void setFillColor(const Color& color);
    void fillRect(const Rect& rect);
    void fillRoundedRect(const Rect& rect, double radius);
    void setStrokeColor(const Color& color);
    void setLineWidth(double width);
    void setLineCap(LineCap cap);
    void strokePolyline(std::span<const Point> points);
    // Nearest-pixel image scaling (for sharp barcode modules).
    void setInterpolation(bool smooth);
    void concatTransform(const AffineTransform& transform);
    void drawImage(const Image& image, const Rect& rect);
    // The view's tree drawn into `rect` (the platform's drawViewHierarchyInRect).
    void drawView(View& view, const Rect& rect);

    std::shared_ptr<const Image> image() const;

private:
    struct State;
    std::unique_ptr<State> state_;
    Size size_;
    double scale_;
};

}  // namespace platform::ui
