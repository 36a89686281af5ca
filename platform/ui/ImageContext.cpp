/*
 * Draws into an off-screen pixel surface through a cairo context and hands the result out as an
 * immutable Image. The constructor fixes the pixel size and scales the context, so later calls
 * pass coordinates in points. Colours and the interpolation choice wait in State until something
 * is drawn, while line width, cap and transform go straight into the cairo context and stay there.
 * image() copies the pixels, so drawing can go on without changing images already handed out.
 */
#include "platform/ui/ImageContext.h"

#include <cmath>

#include "platform/ui/Image.h"
#include "platform/ui/ImageSurface.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/Screen.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"

namespace platform::ui {

// The destructor body runs before the members go, so the context is released ahead of the surface
// it draws on.
struct ImageContext::State {
    std::shared_ptr<ImageSurface> surface;
    cairo_t* cr = nullptr;
    Color fill = Color::black();
    Color stroke = Color::black();
    bool smooth = true;
    ~State() {
        if (cr) cairo_destroy(cr);
    }
};

ImageContext::ImageContext(Size size, bool opaque, double scale)
    : state_(std::make_unique<State>()), size_(size), scale_(scale > 0 ? scale : Screen::main().scale()) {
    // Rounds to whole pixels and keeps at least one: 10.3 points at scale 2 is 20.6, so 21 pixels,
    // and an empty size still gives a 1 by 1 surface.
    const auto pw = static_cast<std::size_t>(std::max(1L, std::lround(size.width * scale_)));
    const auto ph = static_cast<std::size_t>(std::max(1L, std::lround(size.height * scale_)));
    state_->surface = ImageSurface::create(pw, ph);
    state_->cr = cairo_create(state_->surface->get());
    // A new ARGB32 surface is fully transparent, so only the opaque case has to paint.
    if (opaque) {
        cairo_set_source_rgb(state_->cr, 0, 0, 0);
        cairo_paint(state_->cr);
    }
    // At scale 2 a rectangle 10 points wide now covers 20 pixels; concatTransform() adds to this
    // matrix.
    cairo_scale(state_->cr, scale_, scale_);
}

ImageContext::~ImageContext() = default;

void ImageContext::setFillColor(const Color& color) { state_->fill = color; }

void ImageContext::fillRect(const Rect& rect) {
    const Color& c = state_->fill;
    cairo_set_source_rgba(state_->cr, c.red, c.green, c.blue, c.alpha);
    cairo_rectangle(state_->cr, rect.x(), rect.y(), rect.width(), rect.height());
    cairo_fill(state_->cr);
}

void ImageContext::fillRoundedRect(const Rect& rect, double radius) {
    cairo_t* cr = state_->cr;
    const Color& c = state_->fill;
    cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha);
    roundedRectPath(cr, rect, radius);
    cairo_fill(cr);
}

void ImageContext::setStrokeColor(const Color& color) { state_->stroke = color; }
void ImageContext::setLineWidth(double width) { cairo_set_line_width(state_->cr, width); }

void ImageContext::setLineCap(LineCap cap) {
    cairo_set_line_cap(state_->cr, cap == LineCap::Round ? CAIRO_LINE_CAP_ROUND
                                   : cap == LineCap::Square ? CAIRO_LINE_CAP_SQUARE
                                                            : CAIRO_LINE_CAP_BUTT);
}

void ImageContext::strokePolyline(std::span<const Point> points) {
    // A single point has no segment, so it draws nothing, even with round caps.
    if (points.size() < 2) return;
    const Color& c = state_->stroke;
    cairo_set_source_rgba(state_->cr, c.red, c.green, c.blue, c.alpha);
    cairo_move_to(state_->cr, points[0].x, points[0].y);
    for (std::size_t i = 1; i < points.size(); ++i) cairo_line_to(state_->cr, points[i].x, points[i].y);
    cairo_stroke(state_->cr);
}

void ImageContext::setInterpolation(bool smooth) { state_->smooth = smooth; }

// The new matrix acts on coordinates before the transforms already in place, and it holds for
// later drawing because no method here takes it back.
void ImageContext::concatTransform(const AffineTransform& t) {
    cairo_matrix_t m;
    cairo_matrix_init(&m, t.a, t.b, t.c, t.d, t.tx, t.ty);
    cairo_transform(state_->cr, &m);
}

void ImageContext::drawImage(const Image& image, const Rect& rect) {
    if (!image.surface() || image.pixelWidth() == 0 || image.pixelHeight() == 0) return;
    cairo_t* cr = state_->cr;
    cairo_save(cr);
    cairo_translate(cr, rect.x(), rect.y());
    // Maps the image's pixels onto `rect`: 40 pixels into 20 points is a factor of 0.5. The
    // image's own scale plays no part.
    cairo_scale(cr, rect.width() / static_cast<double>(image.pixelWidth()), rect.height() / static_cast<double>(image.pixelHeight()));
    cairo_set_source_surface(cr, image.surface()->get(), 0, 0);
    // The filter belongs to the source pattern made on the line above, so it must be set again for
    // each image.
    cairo_pattern_set_filter(cairo_get_source(cr), state_->smooth ? CAIRO_FILTER_GOOD : CAIRO_FILTER_NEAREST);
    cairo_paint(cr);
    cairo_restore(cr);
}

void ImageContext::drawView(View& view, const Rect& rect) {
    // Layout has to be current before rendering; a view in a window gets it through the window, a
    // detached one by itself.
    if (Window* window = view.window()) window->layoutIfNeeded();
    else view.layoutIfNeeded();
    RenderState state{{}, scale_};
    renderViewInto(state_->cr, view, rect, state);
}

std::shared_ptr<const Image> ImageContext::image() const {
    cairo_surface_flush(state_->surface->get());
    auto copy = ImageSurface::create(state_->surface->width(), state_->surface->height());
    cairo_t* cr = cairo_create(copy->get());
    cairo_set_source_surface(cr, state_->surface->get(), 0, 0);
    // SOURCE replaces the target pixels, alpha included, instead of blending over them.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(copy->get());
    return std::make_shared<Image>(std::move(copy), scale_);
}

}  // namespace platform::ui
