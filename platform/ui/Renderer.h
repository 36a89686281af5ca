#pragma once
// The Cairo side of rendering (internal to the toolkit): a layer tree drawn into a cairo context.

#include <cairo.h>

#include "platform/ui/Render.h"

namespace platform::ui {

struct RenderState {
    RenderOptions options;
    double scale = 2;
    bool stopped = false;
};

// Adds a rectangle with corners of `radius` (limited to half the sides; none at 0) to the path.
void roundedRectPath(cairo_t* cr, const Rect& rect, double radius);
// Draws `layer` (at its position in the current coordinates) and its sublayers.
void renderLayerTree(cairo_t* cr, const Layer& layer, RenderState& state);
// Draws the view's layer so that its bounds fill `rect` of the current coordinates.
void renderViewInto(cairo_t* cr, View& view, const Rect& rect, RenderState& state);

}  // namespace platform::ui
