/*
 * Computes rectangle overlap and union, builds and combines the 2D and 4 x 4 transforms, and
 * formats geometry as text. Both transforms treat points as row vectors, so in a concat the left
 * operand acts first. fromAffine() and affine() carry the six shared numbers between the two
 * forms. Equality is exact, with no tolerance for rounding.
 */
#include "platform/ui/Geometry.h"

#include <algorithm>
#include <cstdio>

namespace platform::ui {

// Rectangles that merely share an edge do not intersect, because their overlap has no area.
bool Rect::intersects(const Rect& o) const {
    return !intersection(o).isEmpty();
}

// Works on min and max edges, so a negative width or height still covers its area. {0,0,10,10} and
// {5,5,10,10} give {5,5,5,5}; without overlap the result is the zero rectangle.
Rect Rect::intersection(const Rect& o) const {
    const double x0 = std::max(minX(), o.minX()), y0 = std::max(minY(), o.minY());
    const double x1 = std::min(maxX(), o.maxX()), y1 = std::min(maxY(), o.maxY());
    if (x1 <= x0 || y1 <= y0) return {};
    return {x0, y0, x1 - x0, y1 - y0};
}

Rect Rect::unionWith(const Rect& o) const {
    // An empty rectangle adds nothing, not even its origin, so a union can be accumulated from a
    // default Rect. Negative sizes count as empty here, unlike in intersection().
    if (isEmpty()) return o;
    if (o.isEmpty()) return *this;
    const double x0 = std::min(minX(), o.minX()), y0 = std::min(minY(), o.minY());
    return {x0, y0, std::max(maxX(), o.maxX()) - x0, std::max(maxY(), o.maxY()) - y0};
}

// A quarter turn takes (1, 0) to (0, 1).
AffineTransform AffineTransform::rotation(double radians) {
    const double c = std::cos(radians), s = std::sin(radians);
    return {c, s, -s, c, 0, 0};
}

// Order matters: scale by 2 then translate by 10 takes x = 1 to 12, while the reverse order takes
// it to 22.
AffineTransform AffineTransform::concat(const AffineTransform& o) const {
    return {a * o.a + b * o.c,          a * o.b + b * o.d,          c * o.a + d * o.c,
            c * o.b + d * o.d,          tx * o.a + ty * o.c + o.tx, tx * o.b + ty * o.d + o.ty};
}

AffineTransform AffineTransform::inverted() const {
    const double det = a * d - b * c;
    // A transform that flattens the plane, such as a scale by 0, has no inverse and comes back
    // unchanged; callers get no other sign of it.
    if (det == 0) return *this;
    return {d / det, -b / det, -c / det, a / det, (c * ty - d * tx) / det, (b * tx - a * ty) / det};
}

Transform3D Transform3D::translation(double x, double y, double z) {
    Transform3D t;
    t.m[3][0] = x;
    t.m[3][1] = y;
    t.m[3][2] = z;
    return t;
}

Transform3D Transform3D::scale(double sx, double sy, double sz) {
    Transform3D t;
    t.m[0][0] = sx;
    t.m[1][1] = sy;
    t.m[2][2] = sz;
    return t;
}

Transform3D Transform3D::rotation(double radians, double x, double y, double z) {
    const double length = std::sqrt(x * x + y * y + z * z);
    // An axis without length gives the identity, which also avoids dividing by zero below. Other
    // axes are normalized, so (0, 0, 2) turns like (0, 0, 1).
    if (length == 0) return {};
    x /= length;
    y /= length;
    z /= length;
    const double c = std::cos(radians), s = std::sin(radians), t = 1 - c;
    Transform3D r;
    r.m[0][0] = t * x * x + c;
    r.m[0][1] = t * x * y + s * z;
    r.m[0][2] = t * x * z - s * y;
    r.m[1][0] = t * x * y - s * z;
    r.m[1][1] = t * y * y + c;
    r.m[1][2] = t * y * z + s * x;
    r.m[2][0] = t * x * z + s * y;
    r.m[2][1] = t * y * z - s * x;
    r.m[2][2] = t * z * z + c;
    return r;
}

Transform3D Transform3D::fromAffine(const AffineTransform& a) {
    Transform3D t;
    t.m[0][0] = a.a;
    t.m[0][1] = a.b;
    t.m[1][0] = a.c;
    t.m[1][1] = a.d;
    t.m[3][0] = a.tx;
    t.m[3][1] = a.ty;
    return t;
}

bool Transform3D::isIdentity() const { return *this == Transform3D{}; }

// True when affine() loses nothing: z must pass through untouched, so even a translation along z
// fails the test.
bool Transform3D::isAffine() const {
    return m[0][2] == 0 && m[0][3] == 0 && m[1][2] == 0 && m[1][3] == 0 && m[2][0] == 0 && m[2][1] == 0 &&
           m[2][2] == 1 && m[2][3] == 0 && m[3][2] == 0 && m[3][3] == 1;
}

AffineTransform Transform3D::affine() const { return {m[0][0], m[0][1], m[1][0], m[1][1], m[3][0], m[3][1]}; }

// Sums go into a separate matrix, so `o` may be this same transform.
Transform3D Transform3D::concat(const Transform3D& o) const {
    Transform3D r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            double sum = 0;
            for (int k = 0; k < 4; ++k) sum += m[i][k] * o.m[k][j];
            r.m[i][j] = sum;
        }
    return r;
}

// The point lies at z = 0, so row 2 plays no part. A w other than 1 divides the result: with
// m[3][3] = 2, (4, 6) becomes (2, 3). At w = 0 the undivided point is returned.
Point Transform3D::apply(Point p) const {
    const double x = p.x * m[0][0] + p.y * m[1][0] + m[3][0];
    const double y = p.x * m[0][1] + p.y * m[1][1] + m[3][1];
    const double w = p.x * m[0][3] + p.y * m[1][3] + m[3][3];
    return w != 0 && w != 1 ? Point{x / w, y / w} : Point{x, y};
}

// Compares each element exactly, so a rotation by a full turn can fail isIdentity() through
// rounding in sin.
bool operator==(const Transform3D& a, const Transform3D& b) {
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            if (a.m[i][j] != b.m[i][j]) return false;
    return true;
}

namespace {
std::string number(double v) {
    char buffer[32];
    // Negative zero compares equal to 0 and is replaced, so it prints as "0" rather than "-0". %g
    // keeps six significant digits.
    std::snprintf(buffer, sizeof buffer, "%g", v == 0 ? 0.0 : v);
    return buffer;
}
}  // namespace

std::string describe(Point p) { return "{" + number(p.x) + ", " + number(p.y) + "}"; }
std::string describe(Size s) { return "{" + number(s.width) + ", " + number(s.height) + "}"; }
std::string describe(const Rect& r) { return "{" + describe(r.origin) + ", " + describe(r.size) + "}"; }

}  // namespace platform::ui
