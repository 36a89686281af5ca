#pragma once
// Geometry in points: points, sizes, rectangles, edge insets, and the two transforms (a view's
// affine transform, a layer's 4 x 4 transform). Plain values.

#include <cmath>
#include <string>

namespace platform::ui {

struct Point {
    double x = 0, y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
    double width = 0, height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

struct Rect {
    Point origin;
    Size size;

    Rect() = default;
    constexpr Rect(double x, double y, double w, double h) : origin{x, y}, size{w, h} {}
    constexpr Rect(Point o, Size s) : origin(o), size(s) {}

    double x() const { return origin.x; }
    double y() const { return origin.y; }
    double width() const { return size.width; }
    double height() const { return size.height; }
    double minX() const { return std::fmin(origin.x, origin.x + size.width); }
    double minY() const { return std::fmin(origin.y, origin.y + size.height); }
    double maxX() const { return std::fmax(origin.x, origin.x + size.width); }
    double maxY() const { return std::fmax(origin.y, origin.y + size.height); }
    double midX() const { return origin.x + size.width / 2; }
    double midY() const { return origin.y + size.height / 2; }
    Point center() const { return {midX(), midY()}; }
    // No area: a zero or negative width or height.
    bool isEmpty() const { return size.width <= 0 || size.height <= 0; }
    bool contains(Point p) const { return p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY(); }
    bool intersects(const Rect& o) const;
    Rect intersection(const Rect& o) const;
    Rect unionWith(const Rect& o) const;
    Rect offsetBy(double dx, double dy) const { return {origin.x + dx, origin.y + dy, size.width, size.height}; }
    Rect insetBy(double dx, double dy) const {
        return {origin.x + dx, origin.y + dy, size.width - 2 * dx, size.height - 2 * dy};
    }
    friend bool operator==(const Rect&, const Rect&) = default;
};

struct EdgeInsets {
    double top = 0, left = 0, bottom = 0, right = 0;
    friend bool operator==(const EdgeInsets&, const EdgeInsets&) = default;
};

inline Rect insetRect(const Rect& r, const EdgeInsets& i) {
    return {r.origin.x + i.left, r.origin.y + i.top, r.size.width - i.left - i.right, r.size.height - i.top - i.bottom};
}

// x' = a x + c y + tx, y' = b x + d y + ty.
struct AffineTransform {
    double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;

    static AffineTransform identity() { return {}; }
    static AffineTransform translation(double x, double y) { return {1, 0, 0, 1, x, y}; }
    static AffineTransform scale(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }
    static AffineTransform rotation(double radians);
    bool isIdentity() const { return *this == AffineTransform{}; }
    // This transform, then `o`.
    AffineTransform concat(const AffineTransform& o) const;
    AffineTransform inverted() const;
    Point apply(Point p) const { return {a * p.x + c * p.y + tx, b * p.x + d * p.y + ty}; }
    friend bool operator==(const AffineTransform&, const AffineTransform&) = default;
};

// Row-vector convention: a point [x y z 1] times m; translation in m[3][0..2].
struct Transform3D {
    double m[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};

    static Transform3D identity() { return {}; }
    static Transform3D translation(double x, double y, double z = 0);
    static Transform3D scale(double sx, double sy, double sz = 1);
    static Transform3D rotation(double radians, double x, double y, double z);
    static Transform3D fromAffine(const AffineTransform& t);
    bool isIdentity() const;
    bool isAffine() const;
    AffineTransform affine() const;
    // This transform, then `o` (the platform's concat(a, b)).
    Transform3D concat(const Transform3D& o) const;
    // The platform's translate/scale/rotate of an existing transform: the new step first.
    Transform3D translated(double x, double y, double z = 0) const { return translation(x, y, z).concat(*this); }
    Transform3D scaled(double sx, double sy, double sz = 1) const { return scale(sx, sy, sz).concat(*this); }
    Transform3D rotated(double radians, double x, double y, double z) const {
        return rotation(radians, x, y, z).concat(*this);
    }
    Point apply(Point p) const;
    friend bool operator==(const Transform3D& a, const Transform3D& b);
};

// The platform's text forms: "{x, y}", "{w, h}", "{{x, y}, {w, h}}".
std::string describe(Point p);
std::string describe(Size s);
std::string describe(const Rect& r);

// Rounds up / to the nearest device pixel at `scale`.
inline double ceilToPixel(double v, double scale) { return std::ceil(v * scale - 1e-9) / scale; }
inline double roundToPixel(double v, double scale) { return std::round(v * scale) / scale; }

}  // namespace platform::ui
