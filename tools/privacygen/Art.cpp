#include "Art.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace privacygen {

struct Point {
    double x, y;
};

struct Shape {
    enum class Kind : uint8_t { Rect, Disc, Ring, Polygon } kind;
    Ink ink;
    double x0, y0, x1, y1;      // Rect: corners. Disc and Ring: centre (x0, y0), radius x1, inner radius y1
    std::vector<Point> points;  // Polygon: convex, corners in order
    bool clipped;               // also limited to the disc (cx, cy, radius)
    double cx, cy, radius;
};

namespace {

using Kind = Shape::Kind;

// Pictogram shapes are given in a unit box [-1, 1] x [-1, 1] (y down) and scaled at draw time.
Shape Rect(Ink ink, double x0, double y0, double x1, double y1) {
    return Shape{Kind::Rect, ink, x0, y0, x1, y1, {}, false, 0, 0, 0};
}
Shape Disc(Ink ink, double cx, double cy, double r) { return Shape{Kind::Disc, ink, cx, cy, r, 0, {}, false, 0, 0, 0}; }
Shape Ring(Ink ink, double cx, double cy, double outer, double inner) {
    return Shape{Kind::Ring, ink, cx, cy, outer, inner, {}, false, 0, 0, 0};
}
Shape Polygon(Ink ink, std::vector<Point> points) {
    return Shape{Kind::Polygon, ink, 0, 0, 0, 0, std::move(points), false, 0, 0, 0};
}
// A straight stroke of the given width from p to q.
Shape Stroke(Ink ink, Point p, Point q, double width) {
    const double len = std::hypot(q.x - p.x, q.y - p.y);
    const double nx = -(q.y - p.y) / len * width / 2, ny = (q.x - p.x) / len * width / 2;
    return Polygon(ink, {{p.x + nx, p.y + ny}, {q.x + nx, q.y + ny}, {q.x - nx, q.y - ny}, {p.x - nx, p.y - ny}});
}
// A regular polygon of n corners on a circle of radius r, the first corner at `turn` radians.
Shape Regular(Ink ink, int n, double r, double turn) {
    std::vector<Point> points;
    for (int i = 0; i < n; ++i) {
        const double a = turn + 2 * std::numbers::pi * i / n;
        points.push_back({r * std::cos(a), r * std::sin(a)});
    }
    return Polygon(ink, std::move(points));
}
Shape Clip(Shape s, double cx, double cy, double r) {
    s.clipped = true;
    s.cx = cx;
    s.cy = cy;
    s.radius = r;
    return s;
}
// A slash across the pictogram, set off from what lies under it by a background margin.
void Slash(std::vector<Shape>& v, Point p, Point q) {
    v.push_back(Stroke(Ink::Background, p, q, 0.26));
    v.push_back(Stroke(Ink::Dark, p, q, 0.12));
}

// Family 0, privacy on: a video camera, slashed.
std::vector<Shape> CameraOff() {
    std::vector<Shape> v{Rect(Ink::Foreground, -0.85, -0.45, 0.35, 0.45),
                         Polygon(Ink::Foreground, {{0.4, -0.15}, {0.9, -0.45}, {0.9, 0.45}, {0.4, 0.15}}),
                         Disc(Ink::Dark, -0.25, 0, 0.28), Disc(Ink::Foreground, -0.25, 0, 0.1)};
    Slash(v, {-0.9, -0.9}, {0.9, 0.9});
    return v;
}
// Family 0, lens covered: a lens ring closed by shutter slats.
std::vector<Shape> ClosedShutter() {
    std::vector<Shape> v{Ring(Ink::Foreground, 0, 0, 0.95, 0.8), Disc(Ink::Dark, 0, 0, 0.8)};
    for (double top : {-0.55, -0.12, 0.31})
        v.push_back(Clip(Rect(Ink::Foreground, -1, top, 1, top + 0.24), 0, 0, 0.8));
    return v;
}
// A padlock.
std::vector<Shape> Padlock() {
    return {Ring(Ink::Foreground, 0, -0.3, 0.5, 0.3), Rect(Ink::Foreground, -0.65, -0.1, 0.65, 0.9),
            Disc(Ink::Dark, 0, 0.3, 0.14), Rect(Ink::Dark, -0.06, 0.3, 0.06, 0.65)};
}
// An eye, slashed: the lens shape where two large discs overlap.
std::vector<Shape> EyeOff() {
    std::vector<Shape> v{Clip(Disc(Ink::Foreground, 0, 0.75, 1.2), 0, -0.75, 1.2), Disc(Ink::Dark, 0, 0, 0.36),
                         Disc(Ink::Foreground, 0.12, -0.12, 0.09)};
    Slash(v, {-0.85, -0.75}, {0.85, 0.75});
    return v;
}
// A shield with a bar.
std::vector<Shape> Shield() {
    auto shield = [](Ink ink, double k) {
        return Polygon(ink, {{-0.7 * k, -0.85 * k}, {0.7 * k, -0.85 * k}, {0.7 * k, 0.1 * k}, {0, 0.9 * k},
                             {-0.7 * k, 0.1 * k}});
    };
    return {shield(Ink::Foreground, 1.0), shield(Ink::Dark, 0.72), Rect(Ink::Foreground, -0.08, -0.45, 0.08, 0.35)};
}
// A desk webcam, slashed the other way.
std::vector<Shape> WebcamOff() {
    std::vector<Shape> v{Disc(Ink::Foreground, 0, -0.25, 0.55), Disc(Ink::Dark, 0, -0.25, 0.25),
                         Rect(Ink::Foreground, -0.1, 0.25, 0.1, 0.6),
                         Polygon(Ink::Foreground, {{-0.3, 0.55}, {0.3, 0.55}, {0.55, 0.85}, {-0.55, 0.85}})};
    Slash(v, {0.85, -0.9}, {-0.85, 0.9});
    return v;
}
// A stop sign: octagon with a bar.
std::vector<Shape> Stop() {
    return {Regular(Ink::Foreground, 8, 0.92, std::numbers::pi / 8), Regular(Ink::Dark, 8, 0.76, std::numbers::pi / 8),
            Rect(Ink::Foreground, -0.5, -0.14, 0.5, 0.14)};
}
// A window with its blinds down.
std::vector<Shape> Blinds() {
    std::vector<Shape> v{Rect(Ink::Foreground, -0.8, -0.85, 0.8, 0.85), Rect(Ink::Dark, -0.65, -0.7, 0.65, 0.7)};
    for (double top : {-0.58, -0.28, 0.02, 0.32})
        v.push_back(Rect(Ink::Foreground, -0.65, top, 0.65, top + 0.16));
    return v;
}
// A lens cap: a diamond with a ring.
std::vector<Shape> LensCap() {
    return {Polygon(Ink::Foreground, {{0, -0.95}, {0.95, 0}, {0, 0.95}, {-0.95, 0}}), Ring(Ink::Dark, 0, 0, 0.5, 0.32),
            Disc(Ink::Dark, 0, 0, 0.14)};
}
// A crescent moon and two stars: the camera sleeps.
std::vector<Shape> Moon() {
    return {Disc(Ink::Foreground, -0.1, 0, 0.85), Disc(Ink::Background, 0.3, -0.25, 0.7),
            Disc(Ink::Foreground, 0.42, -0.38, 0.1), Disc(Ink::Foreground, 0.72, 0.12, 0.07)};
}

// One group of pictures: its background colour (full-range YCbCr) and pictogram. The backgrounds
// lie on a circle of radius 64 around the neutral point in the Cb/Cr plane, 36 degrees apart, so
// any two differ by at least 28 in Cb or Cr; family 0's two variants sit opposite each other.
struct GroupArt {
    uint32_t family;
    uint32_t variant;
    Ycc background;
    std::vector<Shape> (*pictogram)();
};

const GroupArt kGroups[] = {
    {0, 0, {140, 192, 128}, CameraOff},   // 0 degrees
    {0, 1, {140, 64, 128}, ClosedShutter}, // 180
    {1, 0, {140, 180, 166}, Padlock},     // 36
    {3, 0, {140, 76, 90}, EyeOff},        // 216
    {4, 0, {140, 148, 189}, Shield},      // 72
    {5, 0, {140, 108, 67}, WebcamOff},    // 252
    {6, 0, {140, 108, 189}, Stop},        // 108
    {7, 0, {140, 148, 67}, Blinds},       // 288
    {8, 0, {140, 76, 166}, LensCap},      // 144
    {9, 0, {140, 180, 90}, Moon},         // 324
};

constexpr Ycc kForeground{232, 128, 128};
constexpr Ycc kDark{32, 128, 128};

void PutPixels(uint8_t* row, uint32_t from, uint32_t to, Ycc c) {
    for (uint32_t x = from; x < to; ++x) {
        row[3 * x] = c.y;
        row[3 * x + 1] = c.cb;
        row[3 * x + 2] = c.cr;
    }
}

// The x extent of a disc at height yc, if any.
bool DiscSpan(double cx, double cy, double r, double yc, double& l, double& rr) {
    const double dy = yc - cy;
    if (std::fabs(dy) >= r) return false;
    const double h = std::sqrt(r * r - dy * dy);
    l = cx - h;
    rr = cx + h;
    return true;
}

}  // namespace

Picture::~Picture() = default;

Picture::Picture(const PrivacyImageKey& key) : m_width(key.width), m_height(key.height) {
    const GroupArt* art = nullptr;
    for (const GroupArt& g : kGroups)
        if (g.family == key.family && g.variant == key.variant) art = &g;
    if (art == nullptr || m_width < 16 || m_height < 16) return;

    m_bandX = m_width / 16;
    m_bandY = m_height / 16;
    m_background = art->background;
    m_band = Ycc{72, uint8_t(128 + (art->background.cb - 128) / 2), uint8_t(128 + (art->background.cr - 128) / 2)};
    m_foreground = kForeground;
    m_dark = kDark;

    // The pictogram's half size keeps it clear of the background sample at x = W/4.
    const double half = std::min(0.3 * m_height, 0.2 * m_width);
    const double ox = m_width / 2.0, oy = m_height / 2.0;
    for (Shape s : art->pictogram()) {
        auto map = [&](double& x, double& y) {
            x = ox + x * half;
            y = oy + y * half;
        };
        switch (s.kind) {
        case Kind::Rect:
            map(s.x0, s.y0);
            map(s.x1, s.y1);
            break;
        case Kind::Disc:
        case Kind::Ring:
            map(s.x0, s.y0);
            s.x1 *= half;
            s.y1 *= half;
            break;
        case Kind::Polygon:
            for (Point& p : s.points) map(p.x, p.y);
            break;
        }
        if (s.clipped) {
            map(s.cx, s.cy);
            s.radius *= half;
        }
        m_shapes.push_back(std::move(s));
    }

    m_bandRow.resize(size_t(m_width) * 3);
    PutPixels(m_bandRow.data(), 0, m_width, m_band);
    m_interiorRow = m_bandRow;
    PutPixels(m_interiorRow.data(), m_bandX, m_width - m_bandX, m_background);
    m_valid = true;
}

Ycc Picture::InkColour(Ink ink) const {
    switch (ink) {
    case Ink::Foreground: return m_foreground;
    case Ink::Dark: return m_dark;
    case Ink::Background: break;
    }
    return m_background;
}

// Paints the pixels whose centres lie in [left, right).
void Picture::FillSpan(uint8_t* row, double left, double right, Ycc colour) const {
    const double from = std::clamp(std::ceil(left - 0.5), 0.0, double(m_width));
    const double to = std::clamp(std::ceil(right - 0.5), 0.0, double(m_width));
    if (from < to) PutPixels(row, uint32_t(from), uint32_t(to), colour);
}

void Picture::PaintShape(const Shape& s, double yc, uint8_t* row) const {
    double spans[2][2];
    int count = 0;
    switch (s.kind) {
    case Kind::Rect:
        if (yc >= s.y0 && yc < s.y1) {
            spans[0][0] = s.x0;
            spans[0][1] = s.x1;
            count = 1;
        }
        break;
    case Kind::Disc:
        if (DiscSpan(s.x0, s.y0, s.x1, yc, spans[0][0], spans[0][1])) count = 1;
        break;
    case Kind::Ring: {
        double l, r, il, ir;
        if (!DiscSpan(s.x0, s.y0, s.x1, yc, l, r)) break;
        if (!DiscSpan(s.x0, s.y0, s.y1, yc, il, ir)) {
            spans[0][0] = l;
            spans[0][1] = r;
            count = 1;
        } else {
            spans[0][0] = l;
            spans[0][1] = il;
            spans[1][0] = ir;
            spans[1][1] = r;
            count = 2;
        }
        break;
    }
    case Kind::Polygon: {
        // A convex polygon meets a row in one interval: the outermost edge crossings.
        double l = 0, r = 0;
        int crossings = 0;
        for (size_t i = 0; i < s.points.size(); ++i) {
            const Point& a = s.points[i];
            const Point& b = s.points[(i + 1) % s.points.size()];
            if ((a.y <= yc && yc < b.y) || (b.y <= yc && yc < a.y)) {
                const double x = a.x + (yc - a.y) * (b.x - a.x) / (b.y - a.y);
                l = crossings ? std::min(l, x) : x;
                r = crossings ? std::max(r, x) : x;
                ++crossings;
            }
        }
        if (crossings >= 2) {
            spans[0][0] = l;
            spans[0][1] = r;
            count = 1;
        }
        break;
    }
    }
    double cl = 0, cr = 0;
    if (s.clipped && count > 0 && !DiscSpan(s.cx, s.cy, s.radius, yc, cl, cr)) count = 0;
    for (int i = 0; i < count; ++i) {
        double l = spans[i][0], r = spans[i][1];
        if (s.clipped) {
            l = std::max(l, cl);
            r = std::min(r, cr);
        }
        FillSpan(row, l, r, InkColour(s.ink));
    }
}

void Picture::RenderRow(uint32_t y, uint8_t* row) const {
    const bool inBand = y < m_bandY || y >= m_height - m_bandY;
    std::memcpy(row, inBand ? m_bandRow.data() : m_interiorRow.data(), m_bandRow.size());
    if (y < m_bandY) PutPixels(row, 0, m_bandX, m_foreground);  // the corner mark
    const double yc = y + 0.5;
    for (const Shape& s : m_shapes) PaintShape(s, yc, row);
}

std::vector<SamplePoint> Picture::SamplePoints() const {
    return {{m_width / 4, m_height / 2, m_background},
            {m_width / 2, m_bandY / 2, m_band},
            {m_bandX / 2, m_bandY / 2, m_foreground}};
}

}  // namespace privacygen
