/*
 * Computes what an animation shows at a given progress. A valueAt call first bends progress
 * through applyTiming, then picks or blends values with interpolate, falling back on the model
 * value where the animation supplies none. The functions keep no state, so the same inputs give
 * the same result.
 */
#include "platform/ui/Animation.h"

#include <algorithm>
#include <cmath>

namespace platform::ui {

namespace {

double lerp(double a, double b, double t) { return a + (b - a) * t; }

// A cubic Bézier timing curve through (0,0), (x1,y1), (x2,y2), (1,1), solved for x by bisection.
double bezier(double x1, double y1, double x2, double y2, double x) {
    auto at = [](double p1, double p2, double s) {
        // The end points are 0 and 1, so the first Bézier term vanishes and the last is just s
        // cubed.
        const double u = 1 - s;
        return 3 * u * u * s * p1 + 3 * u * s * s * p2 + s * s * s;
    };
    // Bisection works because x rises steadily with s when x1 and x2 lie in 0..1. Forty halvings
    // narrow s to about 1e-12, and y is then read at that s. Ease-in-out at x = 0.5 gives s = 0.5
    // and y = 0.5.
    double lo = 0, hi = 1, s = x;
    for (int i = 0; i < 40; ++i) {
        s = (lo + hi) / 2;
        if (at(x1, x2, s) < x) lo = s;
        else hi = s;
    }
    return at(y1, y2, s);
}

}  // namespace

double applyTiming(TimingFunction timing, double t) {
    t = std::clamp(t, 0.0, 1.0);
    switch (timing) {
        case TimingFunction::Linear: return t;
        case TimingFunction::EaseIn: return bezier(0.42, 0, 1, 1, t);
        case TimingFunction::EaseOut: return bezier(0, 0, 0.58, 1, t);
        case TimingFunction::EaseInOut: return bezier(0.42, 0, 0.58, 1, t);
    }
    return t;
}

AnimatableValue interpolate(const AnimatableValue& a, const AnimatableValue& b, double t) {
    // Values of different kinds can't be blended, so the result is b even at t = 0.
    if (a.index() != b.index()) return b;
    if (auto* x = std::get_if<double>(&a)) return lerp(*x, std::get<double>(b), t);
    if (auto* p = std::get_if<Point>(&a)) {
        const Point& q = std::get<Point>(b);
        return Point{lerp(p->x, q.x, t), lerp(p->y, q.y, t)};
    }
    if (auto* r = std::get_if<Rect>(&a)) {
        const Rect& s = std::get<Rect>(b);
        return Rect{lerp(r->x(), s.x(), t), lerp(r->y(), s.y(), t), lerp(r->width(), s.width(), t),
                    lerp(r->height(), s.height(), t)};
    }
    if (auto* m = std::get_if<Transform3D>(&a)) {
        const Transform3D& n = std::get<Transform3D>(b);
        Transform3D out;
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) out.m[i][j] = lerp(m->m[i][j], n.m[i][j], t);
        return out;
    }
    // Color is the only kind left in the variant; a new kind needs its own branch above, or
    // std::get throws.
    const Color& c = std::get<Color>(a);
    const Color& d = std::get<Color>(b);
    return Color{lerp(c.red, d.red, t), lerp(c.green, d.green, t), lerp(c.blue, d.blue, t), lerp(c.alpha, d.alpha, t)};
}

AnimatableValue BasicAnimation::valueAt(double progress, const AnimatableValue& model) const {
    return interpolate(from.value_or(model), to.value_or(model), applyTiming(timing, progress));
}

AnimatableValue KeyframeAnimation::valueAt(double progress, const AnimatableValue& model) const {
    if (values.empty()) return model;
    const std::size_t n = values.size();
    const double t = applyTiming(timing, progress);
    if (calculationMode == CalculationMode::Discrete) {
        // n values, each held for an equal share (or until the next key time).
        if (keyTimes.size() == n) {
            // With key times 0, 0.2 and 0.9, t = 0.5 passes 0.2 but not 0.9 and gives values[1].
            // The first key time is never read.
            std::size_t i = 0;
            while (i + 1 < n && t >= keyTimes[i + 1]) ++i;
            return values[i];
        }
        // With 4 values, t = 0.5 gives index 2. At t = 1 the floor gives 4, which min brings back
        // to 3.
        const std::size_t i = std::min(n - 1, static_cast<std::size_t>(std::floor(t * static_cast<double>(n))));
        return values[i];
    }
    if (n == 1) return values[0];
    // With 3 values, t = 0.75 gives position 1.5, halfway between values[1] and values[2]. Capping
    // i at n - 2 keeps i + 1 in range: at t = 1 the fraction is 1 and the last value results.
    const double position = t * static_cast<double>(n - 1);
    const std::size_t i = std::min(n - 2, static_cast<std::size_t>(std::floor(position)));
    return interpolate(values[i], values[i + 1], position - static_cast<double>(i));
}

}  // namespace platform::ui
