// The privacy image catalogue: which pictures exist, exact-size lookup, each family's fallback,
// and the embedded files themselves (frame header, restart interval, segment order, pixels).
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "processors/PrivacyImages.h"

namespace {

// The picture groups: family and variant.
struct Group {
    UINT32 family;
    UINT32 variant;
};
constexpr Group kGroups[] = {{0, 0}, {0, 1}, {1, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}, {7, 0}, {8, 0}, {9, 0}};

// Which sizes each group has, column by column in kGroups order ('x' present). The last rows
// are sizes no family has.
struct SizeRow {
    UINT32 width, height;
    const char* groups;
};
constexpr SizeRow kSizes[] = {
    {320, 180, "xxxxxx...x"},  {320, 240, "xxxxxxxx.x"},  {352, 288, "xxxxxx...x"},  {424, 240, "xxxxxx...x"},
    {640, 360, "xxxxxxxxxx"},  {640, 480, "xxxxxxxxxx"},  {640, 640, ".......x.."},  {800, 480, "xx......x."},
    {800, 640, "........x."},  {848, 480, "xxxxxx.xxx"},  {864, 486, "...x......"},  {960, 540, "xxxxxx.xxx"},
    {1024, 768, "...x.....x"}, {1280, 720, "xxxxxxxxxx"}, {1600, 1200, "xx.x.....x"}, {1920, 1080, "xxxxxxxxxx"},
    {2048, 1536, "xx.x.....x"}, {2400, 1800, "xx........"}, {2560, 1440, "xx......xx"}, {2592, 1944, "xx.x.....x"},
    {2880, 1620, "xx......x."}, {2880, 1800, "xx........"}, {3680, 2760, "xx........"}, {3840, 2160, "xx......x."},
    {3840, 2400, "xx........"},
    {1920, 1200, ".........."}, {4096, 2160, ".........."}, {640, 400, ".........."}, {1024, 576, ".........."},
    {480, 640, ".........."},   {0, 0, ".........."},
};

// Restart interval in MCUs: 40, except family 3, whose interval follows its size.
UINT32 ExpectedInterval(UINT32 family, UINT32 width, UINT32 height) {
    if (family != 3) return 40;
    static const std::map<std::pair<UINT32, UINT32>, UINT32> kFamily3 = {
        {{320, 180}, 20}, {{320, 240}, 20}, {{352, 288}, 22}, {{424, 240}, 27}, {{640, 360}, 40},
        {{640, 480}, 40}, {{864, 486}, 40}, {{848, 480}, 53}, {{960, 540}, 60}};
    const auto it = kFamily3.find({width, height});
    return it != kFamily3.end() ? it->second : 80;  // 1024x768 and every larger size
}

TEST(PrivacyCatalogueTest, EachGroupHoldsItsCountOfPictures) {
    const struct {
        Group group;
        int count;
    } kCounts[] = {{{0, 0}, 21}, {{0, 1}, 21}, {{1, 0}, 10}, {{3, 0}, 15}, {{4, 0}, 10},
                   {{5, 0}, 10}, {{6, 0}, 5},  {{7, 0}, 8},  {{8, 0}, 11}, {{9, 0}, 15}};
    std::map<std::pair<UINT32, UINT32>, int> seen;
    for (const PrivacyImageEntry& e : g_privacyImages) ++seen[{e.family, e.variant}];
    int total = 0;
    for (const auto& c : kCounts) {
        EXPECT_EQ(seen[std::make_pair(c.group.family, c.group.variant)], c.count)
            << "family " << c.group.family << " variant " << c.group.variant;
        total += c.count;
    }
    EXPECT_EQ(total, 126);
    EXPECT_EQ(seen.size(), std::size(kCounts)) << "a picture outside the ten groups";
    EXPECT_EQ(std::size(g_privacyImages), 126u);
}

TEST(PrivacyCatalogueTest, LookupFindsExactlyTheListedSizes) {
    for (const SizeRow& row : kSizes) {
        for (size_t g = 0; g < std::size(kGroups); ++g) {
            const Group& group = kGroups[g];
            const BYTE* jpeg = reinterpret_cast<const BYTE*>(&row);  // must be overwritten
            UINT32 size = 12345;
            const BOOL found = SelectPrivacyJpeg(group.family, group.variant, row.width, row.height, &jpeg, &size);
            SCOPED_TRACE(testing::Message() << "family " << group.family << " variant " << group.variant << " "
                                            << row.width << "x" << row.height);
            ASSERT_EQ(found, row.groups[g] == 'x' ? TRUE : FALSE);
            if (!found) {
                EXPECT_EQ(jpeg, nullptr);
                EXPECT_EQ(size, 0u);
                continue;
            }
            const PrivacyImageEntry* e = FindPrivacyImage(group.family, group.variant, row.width, row.height);
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(jpeg, e->jpeg);
            EXPECT_EQ(size, e->size);
            EXPECT_EQ(e->family, group.family);
            EXPECT_EQ(e->variant, group.variant);
            EXPECT_EQ(e->restartInterval, ExpectedInterval(group.family, row.width, row.height));
        }
    }
}

TEST(PrivacyCatalogueTest, LookupEdgeCases) {
    const BYTE* a = nullptr;
    const BYTE* b = nullptr;
    UINT32 na = 0, nb = 0;

    // Family 0's variants are two pictures; families with one picture ignore the variant.
    ASSERT_TRUE(SelectPrivacyJpeg(0, 1, 1920, 1080, &a, &na));
    ASSERT_TRUE(SelectPrivacyJpeg(0, 0, 1920, 1080, &b, &nb));
    EXPECT_NE(a, b);
    ASSERT_TRUE(SelectPrivacyJpeg(1, 0, 1280, 720, &a, &na));
    ASSERT_TRUE(SelectPrivacyJpeg(1, 1, 1280, 720, &b, &nb));
    EXPECT_EQ(a, b);
    ASSERT_TRUE(SelectPrivacyJpeg(5, 0, 1280, 720, &b, &nb));
    EXPECT_NE(a, b);

    // No such family or variant.
    for (const Group bad : {Group{0, 2}, Group{2, 0}, Group{10, 0}, Group{0xFFFFFFFF, 0}}) {
        EXPECT_FALSE(SelectPrivacyJpeg(bad.family, bad.variant, 640, 480, &a, &na));
        EXPECT_EQ(a, nullptr);
        EXPECT_EQ(na, 0u);
    }

    // A missing out pointer is refused; the other one is still cleared.
    na = 7;
    EXPECT_FALSE(SelectPrivacyJpeg(1, 0, 1280, 720, nullptr, &na));
    EXPECT_EQ(na, 0u);
    a = reinterpret_cast<const BYTE*>(&na);
    EXPECT_FALSE(SelectPrivacyJpeg(1, 0, 1280, 720, &a, nullptr));
    EXPECT_EQ(a, nullptr);

    // Every entry is found by its own key.
    for (const PrivacyImageEntry& e : g_privacyImages)
        EXPECT_EQ(FindPrivacyImage(e.family, e.variant, e.width, e.height), &e);
}

TEST(PrivacyCatalogueTest, EachFamilyHasItsFallbackPicture) {
    const struct {
        UINT32 family, width, height;
    } kFallbacks[] = {{0, 640, 480},   {1, 1280, 720},  {3, 640, 480}, {4, 640, 480},  {5, 1280, 720},
                      {6, 1920, 1080}, {7, 1920, 1080}, {8, 640, 480}, {9, 1920, 1080}};
    for (const auto& f : kFallbacks) {
        UINT32 w = 0, h = 0;
        ASSERT_TRUE(GetPrivacyFallbackSize(f.family, &w, &h)) << "family " << f.family;
        EXPECT_EQ(w, f.width);
        EXPECT_EQ(h, f.height);
        for (UINT32 variant : {0u, 1u})
            EXPECT_NE(FindPrivacyImage(f.family, variant, w, h), nullptr) << "family " << f.family;
    }
    for (UINT32 family : {2u, 10u}) {
        UINT32 w = 1, h = 1;
        EXPECT_FALSE(GetPrivacyFallbackSize(family, &w, &h));
        EXPECT_EQ(w, 0u);
        EXPECT_EQ(h, 0u);
    }
    EXPECT_FALSE(GetPrivacyFallbackSize(0, nullptr, nullptr));
}

// What a bounded walk over a JPEG file finds.
struct JpegLayout {
    std::vector<BYTE> markers;  // SOI, then every segment marker up to and including SOS
    UINT32 width = 0, height = 0;
    bool baseline422 = false;  // 8-bit, components 0 (2x1, Q0), 1 and 2 (1x1, Q1), scan tables 0/0, 1/1
    int dhtTables = 0;
    UINT32 restartInterval = 0;
    UINT32 restarts = 0;  // RSTn markers in the scan, in sequence
    bool eoiLast = false;
};

// Walks the segments and the scan; false at the first byte that does not fit.
bool WalkJpeg(const BYTE* d, size_t n, JpegLayout* out) {
    if (n < 4 || d[0] != 0xFF || d[1] != 0xD8) return false;
    out->markers.push_back(0xD8);
    size_t pos = 2;
    for (;;) {
        if (pos + 4 > n || d[pos] != 0xFF) return false;
        const BYTE m = d[pos + 1];
        const size_t length = size_t(d[pos + 2]) << 8 | d[pos + 3];
        if (length < 2 || pos + 2 + length > n) return false;
        const BYTE* b = d + pos + 4;
        const size_t body = length - 2;
        out->markers.push_back(m);
        if (m == 0xC0) {
            const BYTE comps[9] = {0, 0x21, 0, 1, 0x11, 1, 2, 0x11, 1};
            if (body != 15) return false;
            out->height = UINT32(b[1]) << 8 | b[2];
            out->width = UINT32(b[3]) << 8 | b[4];
            out->baseline422 = b[0] == 8 && b[5] == 3 && std::memcmp(b + 6, comps, 9) == 0;
        } else if (m == 0xC4) {
            for (size_t at = 0; at < body;) {
                if (at + 17 > body) return false;
                size_t codes = 0;
                for (int i = 1; i <= 16; ++i) codes += b[at + i];
                at += 17 + codes;
                if (at > body) return false;
                ++out->dhtTables;
            }
        } else if (m == 0xDD) {
            if (body != 2) return false;
            out->restartInterval = UINT32(b[0]) << 8 | b[1];
        } else if (m == 0xDA) {
            const BYTE scan[10] = {3, 0, 0x00, 1, 0x11, 2, 0x11, 0, 63, 0};
            out->baseline422 = out->baseline422 && body == 10 && std::memcmp(b, scan, 10) == 0;
            pos += 2 + length;
            break;
        }
        pos += 2 + length;
    }
    for (; pos + 1 < n; ++pos) {
        if (d[pos] != 0xFF || d[pos + 1] == 0x00) continue;
        if (d[pos + 1] == 0xD0 + out->restarts % 8) {
            ++out->restarts;
        } else {
            out->eoiLast = d[pos + 1] == 0xD9 && pos + 2 == n;
            return out->eoiLast;
        }
    }
    return false;
}

TEST(PrivacyCatalogueTest, EveryFileMatchesItsEntry) {
    const std::vector<BYTE> kOrder = {0xD8, 0xE0, 0xDB, 0xDB, 0xC4, 0xC0, 0xDD, 0xDA};
    for (const PrivacyImageEntry& e : g_privacyImages) {
        SCOPED_TRACE(testing::Message() << "family " << e.family << " variant " << e.variant << " " << e.width << "x"
                                        << e.height);
        JpegLayout layout;
        ASSERT_NE(e.jpeg, nullptr);
        ASSERT_TRUE(WalkJpeg(e.jpeg, e.size, &layout));
        EXPECT_EQ(layout.markers, kOrder);
        EXPECT_EQ(layout.width, e.width);
        EXPECT_EQ(layout.height, e.height);
        EXPECT_TRUE(layout.baseline422);
        EXPECT_EQ(layout.dhtTables, 4);
        EXPECT_EQ(layout.restartInterval, e.restartInterval);
        const UINT32 mcus = ((e.width + 15) / 16) * ((e.height + 7) / 8);
        EXPECT_EQ(layout.restarts, (mcus - 1) / e.restartInterval);
        EXPECT_TRUE(layout.eoiLast);
    }
}

// Decoded YUV planes of a picture (TurboJPEG's layout: Y, then U, then V, rows unpadded), at
// full size or scaled by 1/8 (DC only: fast and exact on flat areas).
struct Planes {
    int width = 0, height = 0;
    int lumaStride = 0, chromaStride = 0;  // an odd width still has whole 2x1 luma pairs
    std::vector<BYTE> data;
    BYTE Y(int x, int y) const { return data[size_t(y) * lumaStride + x]; }
    BYTE U(int x, int y) const { return data[size_t(lumaStride) * height + size_t(y) * chromaStride + x / 2]; }
    BYTE V(int x, int y) const {
        return data[size_t(lumaStride) * height + size_t(chromaStride) * height + size_t(y) * chromaStride + x / 2];
    }
};

bool Decode(const PrivacyImageEntry& e, int denominator, Planes* out) {
    std::unique_ptr<void, int (*)(tjhandle)> tj(tjInitDecompress(), tjDestroy);
    int w = 0, h = 0, subsampling = -1, colourspace = -1;
    if (!tj || tjDecompressHeader3(tj.get(), e.jpeg, e.size, &w, &h, &subsampling, &colourspace) != 0) return false;
    if (subsampling != TJSAMP_422 || w != int(e.width) || h != int(e.height)) return false;
    out->width = (w + denominator - 1) / denominator;
    out->height = (h + denominator - 1) / denominator;
    out->lumaStride = tjPlaneWidth(0, out->width, TJSAMP_422);
    out->chromaStride = tjPlaneWidth(1, out->width, TJSAMP_422);
    out->data.resize(tjBufSizeYUV2(out->width, 1, out->height, TJSAMP_422));
    return tjDecompressToYUV2(tj.get(), e.jpeg, e.size, out->data.data(), out->width, 1, out->height, 0) == 0;
}

struct Colour {
    int y, u, v;
};
Colour At(const Planes& p, int x, int y) { return {p.Y(x, y), p.U(x, y), p.V(x, y)}; }
int Distance(Colour a, Colour b) { return std::max({std::abs(a.y - b.y), std::abs(a.u - b.u), std::abs(a.v - b.v)}); }

TEST(PrivacyCatalogueTest, GroupsAreToldApartByTheirPixels) {
    // The background at (W/4, H/2) names the group: far apart between groups, alike across a
    // group's sizes.
    std::vector<Colour> backgrounds;
    for (const Group& g : kGroups) {
        const PrivacyImageEntry* e = FindPrivacyImage(g.family, g.variant, 640, 480);
        ASSERT_NE(e, nullptr);
        Planes p;
        ASSERT_TRUE(Decode(*e, 1, &p));
        const Colour background = At(p, 160, 240);
        const Colour band = At(p, 320, 15);
        const Colour topLeft = At(p, 10, 10), topRight = At(p, 629, 10);
        // A border band that a centre crop cuts away and a stretch keeps, and a corner mark so
        // that no mirror or turn of the picture looks like the picture.
        EXPECT_GE(Distance(band, background), 40) << "family " << g.family;
        EXPECT_GE(Distance(topLeft, topRight), 40) << "family " << g.family;
        EXPECT_LE(Distance(topRight, band), 6) << "family " << g.family;
        backgrounds.push_back(background);
    }
    for (size_t i = 0; i < backgrounds.size(); ++i)
        for (size_t j = i + 1; j < backgrounds.size(); ++j)
            EXPECT_GE(Distance(backgrounds[i], backgrounds[j]), 24) << "groups " << i << " and " << j;

    for (const PrivacyImageEntry& e : g_privacyImages) {
        size_t g = 0;
        while (kGroups[g].family != e.family || kGroups[g].variant != e.variant) ++g;
        Planes p;
        ASSERT_TRUE(Decode(e, 8, &p)) << e.family << " " << e.width << "x" << e.height;
        EXPECT_LE(Distance(At(p, p.width / 4, p.height / 2), backgrounds[g]), 6)
            << "family " << e.family << " variant " << e.variant << " " << e.width << "x" << e.height;
    }
}

}  // namespace
