/*
 * Draws a view's layer tree into an image with cairo, and captures what a pixel-buffer layer adds
 * to the picture beneath it. renderView() lays out, makes a surface in device pixels and hands
 * over to renderViewInto(), which places the view's own layer at the origin and starts the
 * recursive renderLayerTree(). One RenderState goes through the whole recursion, so a stop at one
 * layer ends the drawing of all later ones. Views draw their text and shapes through CairoCanvas,
 * while half-float frames bypass cairo's drawing and are added to the target's pixels directly.
 * The capture reuses renderView() with such a stop to get the picture beneath.
 */
#include "platform/ui/Renderer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/fs/StateFile.h"
#include "common/plist/Unicode.h"
#include "platform/pixelbuffer/HalfFloat.h"
#include "platform/pixelbuffer/PixelBuffer.h"
#include "platform/ui/Canvas.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageSurface.h"
#include "platform/ui/Layer.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Text.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"

namespace platform::ui {

void roundedRectPath(cairo_t* cr, const Rect& r, double radius) {
    // The radius is held to half the shorter side, so opposite corners cannot overlap: a 100 by 20
    // rectangle with radius 30 gets radius 10, a pill.
    radius = std::min({radius, r.width() / 2, r.height() / 2});
    if (radius <= 0) {
        cairo_rectangle(cr, r.x(), r.y(), r.width(), r.height());
        return;
    }
    // Without a new sub-path the first arc would be joined by a line to whatever point was
    // current. The arcs run top right, bottom right, bottom left, top left, and cairo adds the
    // straight edges between them.
    cairo_new_sub_path(cr);
    cairo_arc(cr, r.maxX() - radius, r.minY() + radius, radius, -M_PI / 2, 0);
    cairo_arc(cr, r.maxX() - radius, r.maxY() - radius, radius, 0, M_PI / 2);
    cairo_arc(cr, r.minX() + radius, r.maxY() - radius, radius, M_PI / 2, M_PI);
    cairo_arc(cr, r.minX() + radius, r.minY() + radius, radius, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

namespace {

cairo_font_face_t* fontFace(bool bold) {
    // DejaVu Sans, found through fontconfig and drawn with FreeType.
    static cairo_font_face_t* regular = cairo_toy_font_face_create("DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    // Both faces are made once and kept for the life of the process; callers borrow them and must
    // not destroy them.
    static cairo_font_face_t* boldFace = cairo_toy_font_face_create("DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    return bold ? boldFace : regular;
}

void drawSurfaceImage(cairo_t* cr, const Image& image, const Rect& rect, std::optional<Color> tint, bool mirrored) {
    // The pixel sizes are divisors below, so an image without pixels has to leave here.
    if (!image.surface() || rect.isEmpty() || image.pixelWidth() == 0 || image.pixelHeight() == 0) return;
    cairo_save(cr);
    cairo_translate(cr, rect.x(), rect.y());
    if (mirrored) {
        // Moves to the right edge before flipping, so the mirrored image lands in the same
        // rectangle instead of to the left of it.
        cairo_translate(cr, rect.width(), 0);
        cairo_scale(cr, -1, 1);
    }
    // From here one unit is one image pixel: an image 20 pixels wide in a rectangle 10 wide is
    // scaled by 0.5.
    cairo_scale(cr, rect.width() / static_cast<double>(image.pixelWidth()), rect.height() / static_cast<double>(image.pixelHeight()));
    if (tint) {
        cairo_set_source_rgba(cr, tint->red, tint->green, tint->blue, tint->alpha);
        // With a tint only the image's alpha counts: the tint colour is painted through it and the
        // image's own colours are ignored.
        cairo_mask_surface(cr, image.surface()->get(), 0, 0);
    } else {
        cairo_set_source_surface(cr, image.surface()->get(), 0, 0);
        // Edge pixels keep their colour when scaled (no fading into transparent outside).
        cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
        // The padded pattern has no outer edge, so the fill must be limited to the image's own
        // rectangle.
        cairo_rectangle(cr, 0, 0, static_cast<double>(image.pixelWidth()), static_cast<double>(image.pixelHeight()));
        cairo_fill(cr);
    }
    cairo_restore(cr);
}

class CairoCanvas final : public Canvas {
public:
    CairoCanvas(cairo_t* cr, double scale) : cr_(cr), scale_(scale) {}
    double scale() const override { return scale_; }
    void fillRect(const Rect& rect, const Color& color) override {
        cairo_set_source_rgba(cr_, color.red, color.green, color.blue, color.alpha);
        cairo_rectangle(cr_, rect.x(), rect.y(), rect.width(), rect.height());
        cairo_fill(cr_);
    }
    void fillRoundedRect(const Rect& rect, double radius, const Color& color) override {
        cairo_set_source_rgba(cr_, color.red, color.green, color.blue, color.alpha);
        roundedRectPath(cr_, rect, radius);
        cairo_fill(cr_);
    }
    void drawImage(const Image& image, const Rect& rect, std::optional<Color> tint, bool mirrored) override {
        drawSurfaceImage(cr_, image, rect, tint, mirrored);
    }
    void drawText(const TextLayout& layout, Point origin) override {
        for (const LaidOutLine& line : layout.lines)
            for (const LaidOutGlyph& glyph : line.glyphs) {
                if (glyph.character == ' ' || glyph.advance <= 0) continue;
                std::string utf8;
                common::plist::appendUtf8(utf8, glyph.character);
                cairo_set_font_face(cr_, fontFace(glyph.font.isBold()));
                cairo_set_font_size(cr_, glyph.font.pointSize());
                cairo_text_extents_t extents;
                cairo_text_extents(cr_, utf8.c_str(), &extents);
                // The scale differs for each glyph, so it is undone after each one; otherwise it
                // would build up along the line. A glyph with advance 6 whose font advance is 8 is
                // narrowed to 0.75, its height unchanged.
                cairo_save(cr_);
                cairo_translate(cr_, origin.x + glyph.x, origin.y + line.baseline);
                // The glyph is fitted into the box the metric table gave it.
                if (extents.x_advance > 0) cairo_scale(cr_, glyph.advance / extents.x_advance, 1);
                cairo_set_source_rgba(cr_, glyph.color.red, glyph.color.green, glyph.color.blue, glyph.color.alpha);
                cairo_move_to(cr_, 0, 0);
                cairo_show_text(cr_, utf8.c_str());
                cairo_restore(cr_);
            }
    }
    void strokePolyline(std::span<const Point> points, const Color& color, double width, bool roundCaps) override {
        // A single point makes no line, and the check also keeps points[0] valid for an empty
        // span.
        if (points.size() < 2) return;
        cairo_set_source_rgba(cr_, color.red, color.green, color.blue, color.alpha);
        cairo_set_line_width(cr_, width);
        cairo_set_line_cap(cr_, roundCaps ? CAIRO_LINE_CAP_ROUND : CAIRO_LINE_CAP_BUTT);
        cairo_set_line_join(cr_, roundCaps ? CAIRO_LINE_JOIN_ROUND : CAIRO_LINE_JOIN_MITER);
        cairo_move_to(cr_, points[0].x, points[0].y);
        for (std::size_t i = 1; i < points.size(); ++i) cairo_line_to(cr_, points[i].x, points[i].y);
        cairo_stroke(cr_);
    }

private:
    cairo_t* cr_;
    double scale_;
};

// Adds a half-float frame (RGB, alpha 0: the normal blend adds it) into the current target over
// `rect` of the current coordinates, scaled by `factor`.
void compositeSurface(cairo_t* cr, const pixelbuffer::Surface& surface, const Rect& rect, double factor, double opacity) {
    auto mapping = surface.mapReadOnly();
    if (!mapping || surface.width() == 0 || surface.height() == 0) return;
    // The group target is the surface being drawn to right now, which is a temporary one while a
    // translucent or blended ancestor is open.
    cairo_surface_t* target = cairo_get_group_target(cr);
    if (cairo_surface_get_type(target) != CAIRO_SURFACE_TYPE_IMAGE) return;
    double ox = 0, oy = 0;
    // A group's surface may cover just part of the page, so its offset has to be added to device
    // coordinates to get pixel indices.
    cairo_surface_get_device_offset(target, &ox, &oy);
    // Two opposite corners are enough for a transform that scales, moves or flips; the min and max
    // further down put flipped corners back in order.
    double x0 = rect.minX(), y0 = rect.minY(), x1 = rect.maxX(), y1 = rect.maxY();
    cairo_user_to_device(cr, &x0, &y0);
    cairo_user_to_device(cr, &x1, &y1);
    double cx0, cy0, cx1, cy1;
    // Writing pixels directly skips cairo's clipping, so the extents of the clip are applied by
    // hand through the pixel ranges below.
    cairo_clip_extents(cr, &cx0, &cy0, &cx1, &cy1);
    cairo_user_to_device(cr, &cx0, &cy0);
    cairo_user_to_device(cr, &cx1, &cy1);
    // Cairo needs a flush before its pixels are touched from outside and a mark_dirty afterwards,
    // or drawing of either side may be lost.
    cairo_surface_flush(target);
    unsigned char* data = cairo_image_surface_get_data(target);
    const int stride = cairo_image_surface_get_stride(target);
    const int width = cairo_image_surface_get_width(target), height = cairo_image_surface_get_height(target);
    const double left = std::min(x0, x1), right = std::max(x0, x1), top = std::min(y0, y1), bottom = std::max(y0, y1);
    // Edges round to the nearest pixel, 10.4 to 10 and 10.5 to 11, with the end exclusive, so two
    // rectangles sharing an edge do not both add to one column. An empty range simply skips the
    // loops.
    const int px0 = std::max({0, static_cast<int>(std::floor(left + ox + 0.5)), static_cast<int>(std::floor(std::min(cx0, cx1) + ox + 0.5))});
    const int px1 = std::min({width, static_cast<int>(std::floor(right + ox + 0.5)), static_cast<int>(std::floor(std::max(cx0, cx1) + ox + 0.5))});
    const int py0 = std::max({0, static_cast<int>(std::floor(top + oy + 0.5)), static_cast<int>(std::floor(std::min(cy0, cy1) + oy + 0.5))});
    const int py1 = std::min({height, static_cast<int>(std::floor(bottom + oy + 0.5)), static_cast<int>(std::floor(std::max(cy0, cy1) + oy + 0.5))});
    // Source pixels per target pixel: a frame 300 wide over 150 pixels gives 2. The lower bound of
    // 1 keeps a collapsed rectangle from dividing by zero.
    const double sx = static_cast<double>(surface.width()) / std::max(1.0, right - left);
    const double sy = static_cast<double>(surface.height()) / std::max(1.0, bottom - top);
    const std::uint8_t* frame = mapping->data();
    for (int py = py0; py < py1; ++py) {
        // Samples the nearest source row at the target pixel's centre: with a scale of 2, the
        // first row reads source row 1. The min keeps rounding at the far edge inside the frame.
        const std::size_t fy = std::min(surface.height() - 1, static_cast<std::size_t>((py + 0.5 - oy - top) * sy));
        const auto* row = reinterpret_cast<const std::uint16_t*>(frame + fy * surface.bytesPerRow());
        auto* out = reinterpret_cast<std::uint32_t*>(data + py * stride);
        for (int px = px0; px < px1; ++px) {
            const std::size_t fx = std::min(surface.width() - 1, static_cast<std::size_t>((px + 0.5 - ox - left) * sx));
            const std::uint16_t* p = row + fx * 4;
            std::uint32_t v = out[px];
            const unsigned a = v >> 24;
            unsigned channels[3] = {(v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF};
            for (int c = 0; c < 3; ++c) {
                const double add = pixelbuffer::floatFromHalf(p[c]) * factor * opacity * 255.0;
                // Colours are premultiplied, so none may exceed the pixel's alpha. Over an opaque
                // pixel, 100 plus a half-float 0.01 becomes 102.55, stored as 103; amplified 32
                // times it becomes 182. Where alpha is 0 nothing shows, and negative sums stop at
                // 0.
                channels[c] = static_cast<unsigned>(std::clamp(std::lround(channels[c] + add), 0L, static_cast<long>(a)));
            }
            out[px] = (a << 24) | (channels[0] << 16) | (channels[1] << 8) | channels[2];
        }
    }
    cairo_surface_mark_dirty(target);
}

cairo_operator_t operatorFor(CompositingFilter filter) {
    switch (filter) {
        case CompositingFilter::Multiply: return CAIRO_OPERATOR_MULTIPLY;
        case CompositingFilter::Overlay: return CAIRO_OPERATOR_OVERLAY;
        default: return CAIRO_OPERATOR_OVER;
    }
}

}  // namespace

// Draws one layer and then its sublayers, back to front: background, drawn image, contents, the
// view's own drawing, sublayers. The saved cairo state is restored at the end, so siblings start
// from the same coordinates.
void renderLayerTree(cairo_t* cr, const Layer& layer, RenderState& state) {
    if (state.stopped) return;
    if (&layer == state.options.stopBefore) {
        // The flag outlives this call, so later siblings of the layer and of its ancestors return
        // at once, while groups already open are still closed and painted.
        state.stopped = true;
        return;
    }
    const Layer::Presentation p = const_cast<Layer&>(layer).presentation();
    // Comes after the stop check, so a hidden layer can still serve as the stopping point. Leaving
    // here skips the sublayers too.
    if (layer.isHidden() || p.opacity <= 0.0) return;
    const double w = p.bounds.width(), h = p.bounds.height();
    cairo_save(cr);
    cairo_translate(cr, p.position.x, p.position.y);
    if (!p.transform.isIdentity()) {
        const AffineTransform a = p.transform.affine();
        cairo_matrix_t m;
        cairo_matrix_init(&m, a.a, a.b, a.c, a.d, a.tx, a.ty);
        cairo_transform(cr, &m);
    }
    // The position says where the anchor point lands, and the transform turns around it; this step
    // then moves to the top left corner. A 40 by 20 layer at (50, 50) with anchor (0.5, 0.5)
    // starts at (30, 40).
    cairo_translate(cr, -p.anchorPoint.x * w, -p.anchorPoint.y * h);
    const bool filtered = layer.compositingFilter() == CompositingFilter::Multiply ||
                          layer.compositingFilter() == CompositingFilter::Overlay;
    // A translucent or blended layer draws into a group first; a pixel-buffer layer composites
    // straight into what lies beneath (its frames have zero alpha).
    const bool showsSurface = std::holds_alternative<std::shared_ptr<const pixelbuffer::Surface>>(layer.contents());
    // Painting a group once keeps overlapping children from showing through one another. A surface
    // layer stays out of this because compositeSurface() needs the real pixels beneath; it gets
    // the opacity as a factor instead.
    const bool grouped = (p.opacity < 1.0 || filtered) && !showsSurface;
    if (grouped) cairo_push_group(cr);
    // Set after the group is pushed, so the clip belongs to the group's state and ends when the
    // group is popped.
    if (layer.masksToBounds()) {
        roundedRectPath(cr, {0, 0, w, h}, layer.cornerRadius());
        cairo_clip(cr);
    }
    if (p.backgroundColor && p.backgroundColor->alpha > 0) {
        cairo_set_source_rgba(cr, p.backgroundColor->red, p.backgroundColor->green, p.backgroundColor->blue,
                              p.backgroundColor->alpha);
        // The corner radius shapes the background even when the layer does not clip its contents.
        roundedRectPath(cr, {0, 0, w, h}, layer.cornerRadius());
        cairo_fill(cr);
    }
    if (auto still = layer.drawnImage()) drawSurfaceImage(cr, *still, layer.drawnImageRect(), std::nullopt, false);
    if (const auto* image = std::get_if<std::shared_ptr<const Image>>(&layer.contents()); image && *image)
        drawSurfaceImage(cr, **image, {0, 0, w, h}, std::nullopt, false);
    if (const auto* surface = std::get_if<std::shared_ptr<const pixelbuffer::Surface>>(&layer.contents()); surface && *surface) {
        const auto mode = state.options.pixelBuffers;
        if (mode != PixelBufferRendering::Off)
            compositeSurface(cr, **surface, {0, 0, w, h}, mode == PixelBufferRendering::Amplified ? state.options.amplification : 1.0,
                             grouped ? 1.0 : p.opacity);
    }
    // The background and contents stay fixed to the layer's box; what follows is in bounds
    // coordinates and scrolls. With a bounds origin of y 100, a sublayer at y 120 appears at 20.
    cairo_translate(cr, -p.bounds.x(), -p.bounds.y());
    if (View* view = layer.delegateView()) {
        CairoCanvas canvas(cr, state.scale);
        view->draw(canvas);
    }
    // Runs over a copy of the list, which keeps the sublayers alive and the iteration valid should
    // a view's draw change the list.
    for (const auto& sublayer : std::vector<std::shared_ptr<Layer>>(layer.sublayers())) renderLayerTree(cr, *sublayer, state);
    if (grouped) {
        cairo_pop_group_to_source(cr);
        cairo_reset_clip(cr);
        cairo_set_operator(cr, operatorFor(layer.compositingFilter()));
        cairo_paint_with_alpha(cr, p.opacity);
        cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    }
    cairo_restore(cr);
}

void renderViewInto(cairo_t* cr, View& view, const Rect& rect, RenderState& state) {
    const Rect b = view.bounds();
    cairo_save(cr);
    cairo_translate(cr, rect.x(), rect.y());
    // An empty view has nothing to stretch, and its zero size must not become a divisor.
    if (b.width() > 0 && b.height() > 0) cairo_scale(cr, rect.width() / b.width(), rect.height() / b.height());
    // The view's own layer at the origin: undo its position and anchor.
    const Layer& layer = *view.layer();
    // renderLayerTree() will apply the layer's position again, so its top left corner is
    // subtracted first. For position (160, 90), a centred anchor and a size of 200 by 120, this
    // moves by (-60, -30).
    cairo_translate(cr, -(layer.position().x - layer.anchorPoint().x * b.width()),
                    -(layer.position().y - layer.anchorPoint().y * b.height()));
    renderLayerTree(cr, layer, state);
    cairo_restore(cr);
}

std::shared_ptr<const Image> renderView(View& view, const RenderOptions& options) {
    // Layout starts at the window when there is one, since the view's own size may depend on the
    // views above it.
    if (Window* window = view.window()) window->layoutIfNeeded();
    else view.layoutIfNeeded();
    RenderState state{options, options.scale > 0 ? options.scale : Screen::main().scale()};
    const Rect b = view.bounds();
    const auto pw = static_cast<std::size_t>(std::lround(b.width() * state.scale));
    const auto ph = static_cast<std::size_t>(std::lround(b.height() * state.scale));
    // A view of 320 by 240 points at scale 2 gets 640 by 480 pixels. An empty one still gets a
    // single pixel, so there is always a surface to return.
    auto surface = ImageSurface::create(std::max<std::size_t>(pw, 1), std::max<std::size_t>(ph, 1));
    cairo_t* cr = cairo_create(surface->get());
    // Lets everything below draw in points while the surface is in device pixels.
    cairo_scale(cr, state.scale, state.scale);
    renderViewInto(cr, view, {0, 0, b.width(), b.height()}, state);
    cairo_destroy(cr);
    cairo_surface_flush(surface->get());
    return std::make_shared<Image>(std::move(surface), state.scale);
}

common::Result<common::Bytes> renderViewPng(View& view, const RenderOptions& options) {
    return pngRepresentation(*renderView(view, options));
}

common::Result<void> renderViewToPngFile(View& view, const std::string& hostPath, const RenderOptions& options) {
    TRY_ASSIGN(auto png, renderViewPng(view, options));
    return common::fs::writeFileAtomically(hostPath, png, 0644);
}

namespace {
// Searches depth first, a layer before its sublayers, which matches the drawing order. A hidden
// layer rules out its whole subtree.
Layer* findSurfaceLayer(Layer& layer) {
    if (layer.isHidden()) return nullptr;
    if (const auto* s = std::get_if<std::shared_ptr<const pixelbuffer::Surface>>(&layer.contents()); s && *s) return &layer;
    for (const auto& sub : layer.sublayers())
        if (Layer* found = findSurfaceLayer(*sub)) return found;
    return nullptr;
}
}  // namespace

Layer* findPixelBufferLayer(View& view) {
    // Layout may place or hide layers, so it has to run before the search.
    if (Window* window = view.window()) window->layoutIfNeeded();
    return findSurfaceLayer(*view.layer());
}

common::Result<PixelBufferCapture> capturePixelBufferLayer(View& window, const Layer& layer) {
    const auto* held = std::get_if<std::shared_ptr<const pixelbuffer::Surface>>(&layer.contents());
    if (!held || !*held) return common::fail(common::PlatformError::NotFound, "the layer shows no pixel buffer");
    const pixelbuffer::Surface& surface = **held;
    PixelBufferCapture capture;
    capture.surface = surface.identifier();
    capture.width = surface.width();
    capture.height = surface.height();
    capture.bytesPerRow = surface.bytesPerRow();
    TRY_ASSIGN(auto mapping, surface.mapReadOnly());
    // The bytes are copied, so the capture stays valid after the mapping ends, and the sums below
    // use this same copy of the frame.
    capture.frame.assign(mapping.data(), mapping.data() + mapping.size());

    RenderOptions beneathOptions;
    // Rendering stops just before this layer, so the picture holds what was drawn earlier and none
    // of the frame itself.
    beneathOptions.stopBefore = &layer;
    auto beneath = renderView(window, beneathOptions);
    const double scale = beneath->scale();
    // The layer's rectangle in the window (untransformed layers, as pixel-buffer layers are).
    Point origin = layer.frame().origin;
    // Climbs to the window's own layer, adding each frame origin and taking off each scroll
    // offset. A layer at (10, 20) inside one at (0, 100) scrolled down by 30 ends at (10, 90),
    // which is pixel (20, 180) at scale 2.
    for (const Layer* l = layer.superlayer(); l && l->delegateView() != &window; l = l->superlayer()) {
        origin.x += l->frame().x() - l->bounds().x();
        origin.y += l->frame().y() - l->bounds().y();
    }
    const auto x0 = static_cast<long>(std::lround(origin.x * scale)), y0 = static_cast<long>(std::lround(origin.y * scale));
    const std::vector<std::uint8_t> beneathRgba = beneath->rgba();
    const long bw = static_cast<long>(beneath->pixelWidth()), bh = static_cast<long>(beneath->pixelHeight());
    const std::size_t n = capture.width * capture.height;
    capture.beneath = {capture.width, capture.height, std::vector<float>(n * 4, 0.0f)};
    capture.composite = {capture.width, capture.height, std::vector<float>(n * 4, 0.0f)};
    capture.composite8.assign(n * 4, 0);
    for (std::size_t y = 0; y < capture.height; ++y) {
        // Rows are found by bytesPerRow because they may be padded; the output arrays are packed
        // without gaps.
        const auto* row = reinterpret_cast<const std::uint16_t*>(capture.frame.data() + y * capture.bytesPerRow);
        for (std::size_t x = 0; x < capture.width; ++x) {
            // One frame pixel is matched to one window pixel, with no scaling between them.
            const long wx = x0 + static_cast<long>(x), wy = y0 + static_cast<long>(y);
            const std::size_t i = y * capture.width + x;
            for (int c = 0; c < 4; ++c) {
                float under = 0;
                // Frame pixels outside the window's picture keep 0 beneath them, so the composite
                // there is the frame alone.
                if (wx >= 0 && wy >= 0 && wx < bw && wy < bh) under = beneathRgba[(static_cast<std::size_t>(wy) * bw + wx) * 4 + c] / 255.0f;
                const float added = c < 3 ? pixelbuffer::floatFromHalf(row[x * 4 + c]) : 0.0f;
                capture.beneath.rgba[i * 4 + c] = under;
                // The float composite is not limited and may pass 1, so it shows where the 8-bit
                // copy saturates: 0.98 plus 0.05 is kept as 1.03 here and stored as 255 below. The
                // frame adds nothing to alpha.
                const float value = c < 3 ? under + added : std::max(under, 0.0f);
                capture.composite.rgba[i * 4 + c] = value;
                capture.composite8[i * 4 + c] = static_cast<std::uint8_t>(std::clamp(std::lround(value * 255.0f), 0L, 255L));
            }
        }
    }
    return capture;
}

}  // namespace platform::ui
