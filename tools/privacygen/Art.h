// The privacy pictures' artwork: a flat background whose colour identifies the picture's group
// (family and variant), a border band of 1/16 of each side in a second colour, a corner mark at
// the top left (so the picture has no mirror or turn symmetry) and a centred pictogram of flat
// shapes, different for every group. Drawn straight in full-range YCbCr, one row at a time.
#pragma once
#include <cstdint>
#include <vector>

#include "resources/privacy/PrivacyCatalogue.h"

namespace privacygen {

struct Ycc {
    uint8_t y, cb, cr;
};

// A flat shape of a pictogram (Art.cpp), painted in one of the picture's inks.
struct Shape;
enum class Ink : uint8_t { Foreground, Dark, Background };

// Where a reader can tell a picture apart: one point per kind of area, in pixels.
struct SamplePoint {
    uint32_t x, y;
    Ycc colour;
};

class Picture {
public:
    // Fails (Valid() false) for a group that has no artwork.
    explicit Picture(const PrivacyImageKey& key);
    ~Picture();
    Picture(const Picture&) = delete;
    Picture& operator=(const Picture&) = delete;

    bool Valid() const { return m_valid; }
    uint32_t Width() const { return m_width; }
    uint32_t Height() const { return m_height; }

    // Writes row y (0 <= y < Height) as Width() interleaved Y, Cb, Cr triplets.
    void RenderRow(uint32_t y, uint8_t* row) const;

    // Background at (W/4, H/2), band in the middle of the top band, the corner mark.
    std::vector<SamplePoint> SamplePoints() const;

private:
    void FillSpan(uint8_t* row, double left, double right, Ycc colour) const;
    void PaintShape(const Shape& shape, double yc, uint8_t* row) const;
    Ycc InkColour(Ink ink) const;

    bool m_valid = false;
    uint32_t m_width = 0;
    uint32_t m_height = 0;
    uint32_t m_bandX = 0;  // left and right band width
    uint32_t m_bandY = 0;  // top and bottom band height
    Ycc m_background{}, m_band{}, m_foreground{}, m_dark{};
    std::vector<Shape> m_shapes;
    std::vector<uint8_t> m_bandRow;      // a row inside the top or bottom band
    std::vector<uint8_t> m_interiorRow;  // background with the left and right bands
};

}  // namespace privacygen
