// Media types: IsEqual flags, the major-type and compression queries, and the AM_MEDIA_TYPE
// representations with their round trips.
#include <gtest/gtest.h>
#include <mfapi.h>
#include <wrl/client.h>

#include <functional>

using Microsoft::WRL::ComPtr;

namespace {

// Checks how media types compare, what their major-type and compression queries answer, and how
// video types turn into an AM_MEDIA_TYPE and back. Most tests build a type with VideoType, convert
// it, compare the format block with literal numbers, then make a new type from the block and
// compare that too. Larger tests walk a table whose rows each change one thing. Memory follows the
// call that gave it: GetRepresentation is paired with FreeRepresentation, while a block from
// MFInitAMMediaTypeFromMFMediaType is freed with CoTaskMemFree. None of the tests calls MFStartup.
DEFINE_GUID(kOtherKey, 0x20000001, 0x1111, 0x2222, 0x33, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66);

// Sets just major type, subtype, frame size and frame rate. Stride, interlace mode and sample size
// are left out, so a test can tell what a conversion adds by itself.
ComPtr<IMFMediaType> VideoType(const GUID& subtype, UINT32 w, UINT32 h, UINT32 fpsNum = 30, UINT32 fpsDen = 1) {
    ComPtr<IMFMediaType> t;
    EXPECT_EQ(MFCreateMediaType(&t), S_OK);
    t->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    t->SetGUID(MF_MT_SUBTYPE, subtype);
    MFSetAttributeSize(t.Get(), MF_MT_FRAME_SIZE, w, h);
    MFSetAttributeRatio(t.Get(), MF_MT_FRAME_RATE, fpsNum, fpsDen);
    return t;
}

TEST(MFMediaType, IsEqualSetsEachFlagByItsOwnRule) {
    constexpr DWORD M = MF_MEDIATYPE_EQUAL_MAJOR_TYPES, F = MF_MEDIATYPE_EQUAL_FORMAT_TYPES,
                    D = MF_MEDIATYPE_EQUAL_FORMAT_DATA, U = MF_MEDIATYPE_EQUAL_FORMAT_USER_DATA;
    // The two blobs have the same length and differ in the last byte, so the comparison has to
    // look at the contents.
    const UINT8 user[] = {1, 2, 3};
    const UINT8 otherUser[] = {1, 2, 4};
    // The base is YUY2 640x480 at 30 fps with user data; each case changes the second type.
    struct Case {
        const char* name;
        std::function<void(IMFMediaType*)> change;
        // Expected bits, the same in both directions. The major type and subtype are items as
        // well, so changing either also clears D. User data is judged by U alone: changing or
        // removing it leaves D set. The frame-rate range does not count as a difference, and a
        // UINT32 30 does not match the frame rate, which is stored as a packed 64-bit ratio.
        DWORD flags;
    } cases[] = {
        {"identical", [](IMFMediaType*) {}, M | F | D | U},
        {"major type", [](IMFMediaType* t) { t->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Image); }, F | U},
        {"subtype", [](IMFMediaType* t) { t->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_NV12); }, M | U},
        {"frame size", [](IMFMediaType* t) { MFSetAttributeSize(t, MF_MT_FRAME_SIZE, 1280, 720); }, M | F | U},
        {"user data", [&](IMFMediaType* t) { t->SetBlob(MF_MT_USER_DATA, otherUser, 3); }, M | F | D},
        {"no user data", [](IMFMediaType* t) { t->DeleteItem(MF_MT_USER_DATA); }, M | F | D},
        {"frame-rate range only",
         [](IMFMediaType* t) { MFSetAttributeRatio(t, MF_MT_FRAME_RATE_RANGE_MAX, 60, 1); }, M | F | D | U},
        {"extra item (subset)", [](IMFMediaType* t) { t->SetUINT32(MF_MT_INTERLACE_MODE, 2); }, M | F | D | U},
        {"extra item and one missing",
         [](IMFMediaType* t) {
             // Now each type has an item the other lacks, so neither is a subset of the other and
             // D is cleared. With the extra item alone, as in the row above, D stays set.
             t->SetUINT32(MF_MT_INTERLACE_MODE, 2);
             t->DeleteItem(MF_MT_FRAME_RATE);
         },
         M | F | U},
        {"same number, other type", [](IMFMediaType* t) { t->SetUINT32(MF_MT_FRAME_RATE, 30); }, M | F | U},
    };
    for (const auto& c : cases) {
        auto a = VideoType(MFVideoFormat_YUY2, 640, 480);
        a->SetBlob(MF_MT_USER_DATA, user, 3);
        ComPtr<IMFMediaType> b;
        ASSERT_EQ(MFCreateMediaType(&b), S_OK);
        // The second type starts as a full copy, so the row's change is the one difference between
        // them.
        ASSERT_EQ(a->CopyAllItems(b.Get()), S_OK);
        c.change(b.Get());
        // Compared both ways round, because the subset rule must not depend on which type is
        // asked.
        for (auto [x, y] : {std::pair{a.Get(), b.Get()}, std::pair{b.Get(), a.Get()}}) {
            // Filled with stray bits, so a call that does not write the flags, or only adds to
            // them, is noticed.
            DWORD flags = 0xFFFF;
            const HRESULT hr = x->IsEqual(y, &flags);
            EXPECT_EQ(flags, c.flags) << c.name;
            // S_OK needs all four bits. Anything less is S_FALSE, which is also a success code, so
            // a SUCCEEDED check cannot tell equal from different.
            EXPECT_EQ(hr, c.flags == (M | F | D | U) ? S_OK : S_FALSE) << c.name;
        }
    }
    auto a = VideoType(MFVideoFormat_YUY2, 640, 480);
    DWORD flags = 0;
    EXPECT_EQ(a->IsEqual(nullptr, &flags), E_INVALIDARG);

    // A type without a major type is not compared, even where every other item matches.
    ComPtr<IMFMediaType> noMajor;
    ASSERT_EQ(MFCreateMediaType(&noMajor), S_OK);
    ASSERT_EQ(a->CopyAllItems(noMajor.Get()), S_OK);
    ASSERT_EQ(noMajor->DeleteItem(MF_MT_MAJOR_TYPE), S_OK);
    for (auto [x, y] : {std::pair{a.Get(), noMajor.Get()}, std::pair{noMajor.Get(), a.Get()}}) {
        flags = 0xFFFF;
        EXPECT_EQ(x->IsEqual(y, &flags), E_INVALIDARG);
        // The failed comparison also clears the flags, so the preset 0xFFFF must not survive.
        EXPECT_EQ(flags, 0u);
    }
}

TEST(MFMediaType, MajorTypeAndCompression) {
    ComPtr<IMFMediaType> t;
    ASSERT_EQ(MFCreateMediaType(&t), S_OK);
    GUID major{};
    EXPECT_EQ(t->GetMajorType(&major), MF_E_ATTRIBUTENOTFOUND);
    BOOL compressed = FALSE;
    ASSERT_EQ(t->IsCompressedFormat(&compressed), S_OK);
    EXPECT_TRUE(compressed);  // not known to be independent samples
    t->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    // The compression answer follows this item: absent means compressed, TRUE means not
    // compressed.
    t->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, TRUE);
    ASSERT_EQ(t->GetMajorType(&major), S_OK);
    EXPECT_EQ(major, MFMediaType_Video);
    ASSERT_EQ(t->IsCompressedFormat(&compressed), S_OK);
    EXPECT_FALSE(compressed);

    ComPtr<IMFAttributes> asAttributes;
    EXPECT_EQ(t.As(&asAttributes), S_OK);
}

// The format block of a representation, checked for its size first.
template <class T>
const T& Block(const AM_MEDIA_TYPE* am) {
    // A short block is reported but does not stop the test. The returned reference points into the
    // block itself, so it must not be used once the block is freed.
    EXPECT_GE(am->cbFormat, sizeof(T));
    return *reinterpret_cast<const T*>(am->pbFormat);
}

TEST(MFMediaType, VideoInfoRepresentationRoundTrips) {
    auto t = VideoType(MFVideoFormat_YUY2, 640, 480);
    void* repr = nullptr;
    ASSERT_EQ(t->GetRepresentation(AM_MEDIA_TYPE_REPRESENTATION, &repr), S_OK);
    auto* am = static_cast<AM_MEDIA_TYPE*>(repr);
    EXPECT_EQ(am->majortype, MFMediaType_Video);
    EXPECT_EQ(am->subtype, MFVideoFormat_YUY2);
    ASSERT_EQ(am->formattype, FORMAT_VideoInfo);  // the default block
    const auto& vih = Block<VIDEOINFOHEADER>(am);
    // Frame time in 100 ns units: 10,000,000 / 30 = 333,333.3, stored as 333333.
    EXPECT_EQ(vih.AvgTimePerFrame, 333333);
    EXPECT_EQ(vih.bmiHeader.biWidth, 640);
    EXPECT_EQ(vih.bmiHeader.biHeight, 480);
    EXPECT_EQ(vih.bmiHeader.biBitCount, 16);
    // For a FourCC format the code is the first field of the subtype GUID.
    EXPECT_EQ(vih.bmiHeader.biCompression, MFVideoFormat_YUY2.Data1);
    // YUY2 takes 2 bytes per pixel, so 640 x 480 x 2 = 614400, and the sample size is the same
    // number.
    EXPECT_EQ(vih.bmiHeader.biSizeImage, 640u * 480 * 2);
    EXPECT_EQ(am->lSampleSize, 640u * 480 * 2);

    ComPtr<IMFMediaType> back;
    ASSERT_EQ(MFCreateMediaTypeFromRepresentation(AM_MEDIA_TYPE_REPRESENTATION, am, &back), S_OK);
    DWORD flags = 0;
    // The new type also has a stride, an interlace mode and a format type that the original lacks.
    // IsEqual still gives S_OK because extra items on one side are allowed, and 333333 has to turn
    // back into 30/1 for this to hold.
    EXPECT_EQ(t->IsEqual(back.Get(), &flags), S_OK) << flags;  // the original's items all came back
    // Derived from the width: 640 pixels x 2 bytes = 1280, positive because YUV is top-down.
    EXPECT_EQ(MFGetAttributeUINT32(back.Get(), MF_MT_DEFAULT_STRIDE, 0), 1280u);
    EXPECT_EQ(MFGetAttributeUINT32(back.Get(), MF_MT_INTERLACE_MODE, 0), UINT32(MFVideoInterlace_Progressive));
    GUID format{};
    ASSERT_EQ(back->GetGUID(MF_MT_AM_FORMAT_TYPE, &format), S_OK);
    EXPECT_EQ(format, FORMAT_VideoInfo);
    // Releases the representation, so am and vih must not be used after this.
    EXPECT_EQ(t->FreeRepresentation(AM_MEDIA_TYPE_REPRESENTATION, repr), S_OK);
}

TEST(MFMediaType, ChangedSubtypeGetsItsOwnImageAndSampleSize) {
    // A compressed camera format turned into YUY2 through its representation.
    auto mjpg = VideoType(MFVideoFormat_MJPG, 1280, 720);
    // A size that is right for the MJPG samples and must not reach the YUY2 type.
    mjpg->SetUINT32(MF_MT_SAMPLE_SIZE, 123456);
    AM_MEDIA_TYPE* am = nullptr;
    ASSERT_EQ(mjpg->GetRepresentation(AM_MEDIA_TYPE_REPRESENTATION, reinterpret_cast<void**>(&am)), S_OK);
    EXPECT_EQ(am->bTemporalCompression, TRUE);
    // Only the subtype changes; the format block is still the one written for MJPG. The sizes
    // checked below therefore have to be worked out from the new subtype and the frame size.
    am->subtype = MFVideoFormat_YUY2;
    ComPtr<IMFMediaType> yuy2;
    ASSERT_EQ(MFCreateMediaType(&yuy2), S_OK);
    // An item already on the target, used to show that initialising clears the old contents first.
    yuy2->SetUINT32(kOtherKey, 1);  // replaced, not merged
    ASSERT_EQ(MFInitMediaTypeFromAMMediaType(yuy2.Get(), am), S_OK);
    // Freed before the checks, so the new type has to hold its own copy of everything it reports.
    mjpg->FreeRepresentation(AM_MEDIA_TYPE_REPRESENTATION, am);

    EXPECT_EQ(yuy2->GetItem(kOtherKey, nullptr), MF_E_ATTRIBUTENOTFOUND);
    GUID subtype{};
    ASSERT_EQ(yuy2->GetGUID(MF_MT_SUBTYPE, &subtype), S_OK);
    EXPECT_EQ(subtype, MFVideoFormat_YUY2);
    // 1280 x 720 x 2 = 1843200 replaces the 123456 of the compressed type.
    EXPECT_EQ(MFGetAttributeUINT32(yuy2.Get(), MF_MT_SAMPLE_SIZE, 0), 1280u * 720 * 2);
    EXPECT_EQ(MFGetAttributeUINT32(yuy2.Get(), MF_MT_DEFAULT_STRIDE, 0), 2560u);
    EXPECT_EQ(MFGetAttributeUINT32(yuy2.Get(), MF_MT_ALL_SAMPLES_INDEPENDENT, 0), 1u);
    UINT32 w = 0, h = 0;
    ASSERT_EQ(MFGetAttributeSize(yuy2.Get(), MF_MT_FRAME_SIZE, &w, &h), S_OK);
    EXPECT_EQ(w, 1280u);
    EXPECT_EQ(h, 720u);
}

TEST(MFMediaType, VideoInfo2AndMFVideoFormatCarryTheirExtraFields) {
    auto t = VideoType(MFVideoFormat_NV12, 1920, 1080, 30000, 1001);
    t->SetUINT32(MF_MT_INTERLACE_MODE, MFVideoInterlace_FieldInterleavedUpperFirst);
    MFSetAttributeRatio(t.Get(), MF_MT_PIXEL_ASPECT_RATIO, 1, 1);
    t->SetUINT32(MF_MT_VIDEO_NOMINAL_RANGE, MFNominalRange_16_235);

    AM_MEDIA_TYPE* am = nullptr;
    ASSERT_EQ(t->GetRepresentation(FORMAT_VideoInfo2, reinterpret_cast<void**>(&am)), S_OK);
    ASSERT_EQ(am->formattype, FORMAT_VideoInfo2);
    const auto& vih2 = Block<VIDEOINFOHEADER2>(am);
    // 10,000,000 x 1001 / 30000 = 333,666.7, rounded to the nearest unit, gives 333667.
    EXPECT_EQ(vih2.AvgTimePerFrame, 333667);
    EXPECT_EQ(vih2.dwInterlaceFlags, DWORD(AMINTERLACE_IsInterlaced | AMINTERLACE_Field1First));
    // The picture ratio is the frame size times the pixel ratio: 1920 x 1 to 1080 x 1, reduced by
    // 120 to 16:9.
    EXPECT_EQ(vih2.dwPictAspectRatioX, 16u);
    EXPECT_EQ(vih2.dwPictAspectRatioY, 9u);
    // NV12 has a full luma plane and half as much chroma: 1920 x 1080 x 3 / 2 = 3110400.
    EXPECT_EQ(vih2.bmiHeader.biSizeImage, 1920u * 1080 * 3 / 2);
    ComPtr<IMFMediaType> back;
    // The representation GUID is the general one though the block is a VIDEOINFOHEADER2, so the
    // reader has to go by the formattype inside the structure.
    ASSERT_EQ(MFCreateMediaTypeFromRepresentation(AM_MEDIA_TYPE_REPRESENTATION, am, &back), S_OK);
    t->FreeRepresentation(FORMAT_VideoInfo2, am);
    UINT32 num = 0, den = 0;
    ASSERT_EQ(MFGetAttributeRatio(back.Get(), MF_MT_FRAME_RATE, &num, &den), S_OK);
    // The block holds only the rounded 333667, which must be recognised as 30000/1001 and not
    // returned as a ratio of its own.
    EXPECT_EQ(num, 30000u);
    EXPECT_EQ(den, 1001u);
    EXPECT_EQ(MFGetAttributeUINT32(back.Get(), MF_MT_INTERLACE_MODE, 0),
              UINT32(MFVideoInterlace_FieldInterleavedUpperFirst));
    // The way back divides the frame size out again: 16:9 on a 1920x1080 frame gives square
    // pixels, 1:1.
    ASSERT_EQ(MFGetAttributeRatio(back.Get(), MF_MT_PIXEL_ASPECT_RATIO, &num, &den), S_OK);
    EXPECT_EQ(num, 1u);
    EXPECT_EQ(den, 1u);

    // The pointer is reused for a second representation; the first one was freed above.
    ASSERT_EQ(t->GetRepresentation(FORMAT_MFVideoFormat, reinterpret_cast<void**>(&am)), S_OK);
    const auto& f = Block<MFVIDEOFORMAT>(am);
    EXPECT_EQ(f.videoInfo.dwWidth, 1920u);
    // This block has its own field for the nominal range, so the range is among the items the
    // final IsEqual expects back.
    EXPECT_EQ(f.videoInfo.NominalRange, MFNominalRange_16_235);
    EXPECT_EQ(f.guidFormat, MFVideoFormat_NV12);
    ASSERT_EQ(MFCreateMediaTypeFromRepresentation(AM_MEDIA_TYPE_REPRESENTATION, am, &back), S_OK);
    t->FreeRepresentation(FORMAT_MFVideoFormat, am);
    DWORD flags = 0;
    EXPECT_EQ(t->IsEqual(back.Get(), &flags), S_OK) << flags;
}

TEST(MFMediaType, BadRepresentationsAreRefused) {
    auto t = VideoType(MFVideoFormat_YUY2, 640, 480);
    void* repr = nullptr;
    // The key is an attribute name and no known format type, so there is no block to build for it.
    EXPECT_EQ(t->GetRepresentation(kOtherKey, &repr), MF_E_UNSUPPORTED_REPRESENTATION);
    ComPtr<IMFMediaType> audio;
    ASSERT_EQ(MFCreateMediaType(&audio), S_OK);
    audio->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio);
    // The same request works for the video type above, so it is the audio major type that is
    // refused.
    EXPECT_EQ(audio->GetRepresentation(AM_MEDIA_TYPE_REPRESENTATION, &repr), MF_E_UNSUPPORTED_REPRESENTATION);

    // A format block shorter than its format type needs is not read.
    ASSERT_EQ(t->GetRepresentation(AM_MEDIA_TYPE_REPRESENTATION, &repr), S_OK);
    auto* am = static_cast<AM_MEDIA_TYPE*>(repr);
    // Kept so the true length can be restored: the next check must fail for its own reason and not
    // for the short block.
    const ULONG real = am->cbFormat;
    am->cbFormat = sizeof(VIDEOINFOHEADER) - 1;
    ComPtr<IMFMediaType> back;
    EXPECT_EQ(MFCreateMediaTypeFromRepresentation(AM_MEDIA_TYPE_REPRESENTATION, am, &back), MF_E_INVALIDMEDIATYPE);
    am->cbFormat = real;
    auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(am->pbFormat);
    // A negative width has no meaning, unlike a negative height, which marks a top-down image.
    vih->bmiHeader.biWidth = -1;
    EXPECT_EQ(MFCreateMediaTypeFromRepresentation(AM_MEDIA_TYPE_REPRESENTATION, am, &back), MF_E_INVALIDMEDIATYPE);
    t->FreeRepresentation(AM_MEDIA_TYPE_REPRESENTATION, repr);
}

TEST(MFMediaType, FrameRateAndDurationConvertBothWays) {
    struct Case {
        UINT32 num, den;
        // Duration is 10,000,000 x den / num rounded to nearest: 60/1 gives 166,666.7, so 166667,
        // while 30/1 gives 333,333.3, so 333333.
        UINT64 duration;
    } cases[] = {{30, 1, 333333}, {30000, 1001, 333667}, {60, 1, 166667}, {15, 1, 666667}, {5, 1, 2000000},
                 {25, 1, 400000}};
    for (const auto& c : cases) {
        UINT64 d = 0;
        ASSERT_EQ(MFFrameRateToAverageTimePerFrame(c.num, c.den, &d), S_OK);
        EXPECT_EQ(d, c.duration) << c.num << "/" << c.den;
        UINT32 num = 0, den = 0;
        ASSERT_EQ(MFAverageTimePerFrameToFrameRate(c.duration, &num, &den), S_OK);
        // Cross-multiplied, so the ratios are compared and not the exact pair: 60/2 would match
        // 30/1. The 64-bit casts keep the products from overflowing.
        EXPECT_EQ(UINT64(num) * c.den, UINT64(c.num) * den) << c.duration;
    }
}

}  // namespace

namespace {

// The stride a VIDEOINFOHEADER gives a media type: a DIB's sign comes from biHeight (positive is
// bottom-up), never twice from the stride helper too; YUV is top-down whatever the sign.
TEST(MFMediaType, DefaultStrideSignFollowsTheBitmapHeight) {
    struct Case {
        const GUID* subtype;
        LONG width, biHeight;
        // Bytes per row with the expected sign. RGB rows are rounded up to 4 bytes: 3 pixels of
        // RGB24 are 9 bytes, so 12, and a positive height makes it -12. NV12 gives the luma row
        // unrounded, 650 for a width of 650.
        INT32 stride;
    };
    const Case cases[] = {
        {&MFVideoFormat_RGB32, 640, 480, -2560},  {&MFVideoFormat_RGB32, 640, -480, 2560},
        {&MFVideoFormat_RGB24, 3, 5, -12},        {&MFVideoFormat_RGB24, 3, -5, 12},
        {&MFVideoFormat_ARGB32, 3, 1, -12},       {&MFVideoFormat_YUY2, 640, 480, 1280},
        {&MFVideoFormat_YUY2, 640, -480, 1280},   {&MFVideoFormat_NV12, 650, 850, 650},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.subtype->Data1 << " " << c.width << "x" << c.biHeight);
        // Rectangles, frame time, bit count and image size stay zero, so the stride has to come
        // from the subtype, the width and the sign of the height.
        VIDEOINFOHEADER vih{};
        vih.bmiHeader.biSize = sizeof(vih.bmiHeader);
        vih.bmiHeader.biWidth = c.width;
        vih.bmiHeader.biHeight = c.biHeight;
        AM_MEDIA_TYPE am{};
        am.majortype = MFMediaType_Video;
        am.subtype = *c.subtype;
        am.formattype = FORMAT_VideoInfo;
        am.cbFormat = sizeof(vih);
        // Points at a local variable, so the block must not be freed here, unlike the blocks the
        // platform allocates.
        am.pbFormat = reinterpret_cast<BYTE*>(&vih);
        ComPtr<IMFMediaType> t;
        ASSERT_EQ(MFCreateMediaType(&t), S_OK);
        ASSERT_EQ(MFInitMediaTypeFromAMMediaType(t.Get(), &am), S_OK);
        // The item is stored as a UINT32, so a negative stride needs the cast back: -2560 is held
        // as 0xFFFFF600.
        EXPECT_EQ(INT32(MFGetAttributeUINT32(t.Get(), MF_MT_DEFAULT_STRIDE, 0)), c.stride);
    }
}

}  // namespace

namespace {

// What MFInitAMMediaTypeFromMFMediaType writes for each kind of camera type, and what comes back.
TEST(MFMediaType, AMMediaTypeRoundTripsAsThePlatform) {
    // A named local because the last table row keeps its address.
    const GUID kH264 = MFVideoFormatFromFourCC(MAKEFOURCC('H', '2', '6', '4'));
    struct Case {
        const char* name;
        const GUID* subtype;
        UINT32 width, height;
        INT32 stride;  // MF_MT_DEFAULT_STRIDE set on the type (0: none)
        // The RGB formats change to the DirectShow subtype on the way out; YUY2, NV12 and H264
        // keep theirs.
        GUID amSubtype;
        BOOL fixed, temporal;
        // Padding is expressed as a wider bitmap: a stride of 2816 at 4 bytes per pixel gives a
        // biWidth of 704. For RGB a positive stride means top-down, written as a height of -480;
        // YUV heights stay positive.
        LONG biWidth, biHeight;
        // Counts the padding too: 2816 x 480 = 1351680 for RGB32 and 704 x 850 x 3 / 2 = 897600
        // for NV12. H264 has no fixed image size, so it is 0.
        DWORD biSizeImage;
        // Set only where the bitmap is wider than the picture, to keep the visible size. Packed
        // rows, such as NV12 at 1280, leave the rectangles empty.
        LONG rectRight, rectBottom;  // rcSource and rcTarget (0: empty)
        // An RGB type with no stride comes back bottom-up, for example -2560 for 640 pixels of
        // RGB32. H264 gets no stride, and 0 is then the default passed to the read.
        INT32 strideBack;            // MF_MT_DEFAULT_STRIDE after the way back
    };
    const Case cases[] = {
        {"RGB32, stride unset", &MFVideoFormat_RGB32, 640, 480, 0, MEDIASUBTYPE_RGB32, TRUE, FALSE, 640, 480, 1228800,
         0, 0, -2560},
        {"RGB24 odd", &MFVideoFormat_RGB24, 3, 5, 0, MEDIASUBTYPE_RGB24, TRUE, FALSE, 3, 5, 60, 0, 0, -12},
        {"ARGB32", &MFVideoFormat_ARGB32, 4, 2, 0, MEDIASUBTYPE_ARGB32, TRUE, FALSE, 4, 2, 32, 0, 0, -16},
        {"RGB32 top-down, padded", &MFVideoFormat_RGB32, 640, 480, 2816, MEDIASUBTYPE_RGB32, TRUE, FALSE, 704, -480,
         1351680, 640, 480, 2816},
        {"RGB32 bottom-up, padded", &MFVideoFormat_RGB32, 640, 480, -2816, MEDIASUBTYPE_RGB32, TRUE, FALSE, 704, 480,
         1351680, 640, 480, -2816},
        {"YUY2 padded", &MFVideoFormat_YUY2, 640, 480, 1536, MFVideoFormat_YUY2, TRUE, FALSE, 768, 480, 737280, 640,
         480, 1536},
        {"NV12 padded", &MFVideoFormat_NV12, 650, 850, 704, MFVideoFormat_NV12, TRUE, FALSE, 704, 850, 897600, 650, 850,
         704},
        {"NV12 packed", &MFVideoFormat_NV12, 1280, 720, 1280, MFVideoFormat_NV12, TRUE, FALSE, 1280, 720, 1382400, 0, 0,
         1280},
        {"H264", &kH264, 1920, 1080, 0, kH264, FALSE, TRUE, 1920, 1080, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto t = VideoType(*c.subtype, c.width, c.height);
        // Zero leaves the item off the type, which is a different case from a stored stride of 0.
        if (c.stride) {
            ASSERT_EQ(t->SetUINT32(MF_MT_DEFAULT_STRIDE, UINT32(c.stride)), S_OK);
        }
        AM_MEDIA_TYPE am{};
        // GUID_NULL leaves the choice of block to the call, and for these types it picks
        // FORMAT_VideoInfo.
        ASSERT_EQ(MFInitAMMediaTypeFromMFMediaType(t.Get(), GUID_NULL, &am), S_OK);
        EXPECT_EQ(am.subtype, c.amSubtype);
        EXPECT_EQ(am.bFixedSizeSamples, c.fixed);
        EXPECT_EQ(am.bTemporalCompression, c.temporal);
        ASSERT_EQ(am.formattype, FORMAT_VideoInfo);
        ASSERT_EQ(am.cbFormat, sizeof(VIDEOINFOHEADER));
        const auto& vih = Block<VIDEOINFOHEADER>(&am);
        EXPECT_EQ(vih.bmiHeader.biWidth, c.biWidth);
        EXPECT_EQ(vih.bmiHeader.biHeight, c.biHeight);
        EXPECT_EQ(vih.bmiHeader.biSizeImage, c.biSizeImage);
        EXPECT_EQ(am.lSampleSize, c.biSizeImage);
        const RECT frame{0, 0, c.rectRight, c.rectBottom};
        for (const RECT& r : {vih.rcSource, vih.rcTarget}) {
            EXPECT_EQ(r.left, frame.left);
            EXPECT_EQ(r.top, frame.top);
            EXPECT_EQ(r.right, frame.right);
            EXPECT_EQ(r.bottom, frame.bottom);
        }

        ComPtr<IMFMediaType> back;
        ASSERT_EQ(MFCreateMediaType(&back), S_OK);
        ASSERT_EQ(MFInitMediaTypeFromAMMediaType(back.Get(), &am), S_OK);
        // The structure is a local, so only its block is freed, and only after the way back has
        // read it. The vih reference is dead from here.
        CoTaskMemFree(am.pbFormat);
        GUID subtype{};
        ASSERT_EQ(back->GetGUID(MF_MT_SUBTYPE, &subtype), S_OK);
        EXPECT_EQ(subtype, *c.subtype);  // the DirectShow RGB name comes back as the MF one
        UINT32 w = 0, h = 0;
        ASSERT_EQ(MFGetAttributeSize(back.Get(), MF_MT_FRAME_SIZE, &w, &h), S_OK);
        // For a padded row this is the visible width: the NV12 case gives 650 again, though its
        // biWidth is 704.
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);
        EXPECT_EQ(INT32(MFGetAttributeUINT32(back.Get(), MF_MT_DEFAULT_STRIDE, 0)), c.strideBack);
        // The rectangles serve to restore the frame size and do not come back as a display
        // aperture.
        EXPECT_EQ(back->GetItem(MF_MT_MINIMUM_DISPLAY_APERTURE, nullptr), MF_E_ATTRIBUTENOTFOUND);
    }
}

TEST(MFMediaType, AMMediaTypeCarriesUserDataAndRefusesWhatItCannotHold) {
    const UINT8 user[] = {7, 8, 9};
    for (const GUID* format : {&FORMAT_VideoInfo, &FORMAT_VideoInfo2}) {
        auto t = VideoType(MFVideoFormat_YUY2, 640, 480);
        ASSERT_EQ(t->SetBlob(MF_MT_USER_DATA, user, 3), S_OK);
        AM_MEDIA_TYPE am{};
        ASSERT_EQ(MFInitAMMediaTypeFromMFMediaType(t.Get(), *format, &am), S_OK);
        // The user data starts right after the header, so its offset depends on which block was
        // asked for.
        const ULONG block = *format == FORMAT_VideoInfo ? sizeof(VIDEOINFOHEADER) : sizeof(VIDEOINFOHEADER2);
        // cbFormat covers the header and the 3 user bytes; the way back relies on this surplus to
        // find the data and its length.
        ASSERT_EQ(am.cbFormat, block + 3);
        EXPECT_EQ(memcmp(am.pbFormat + block, user, 3), 0);  // appended after the block
        ComPtr<IMFMediaType> back;
        ASSERT_EQ(MFCreateMediaType(&back), S_OK);
        ASSERT_EQ(MFInitMediaTypeFromAMMediaType(back.Get(), &am), S_OK);
        CoTaskMemFree(am.pbFormat);
        UINT8 got[3] = {};
        UINT32 size = 0;
        ASSERT_EQ(back->GetBlob(MF_MT_USER_DATA, got, 3, &size), S_OK);
        EXPECT_EQ(size, 3u);
        EXPECT_EQ(memcmp(got, user, 3), 0);
    }

    ComPtr<IMFMediaType> noSubtype;
    ASSERT_EQ(MFCreateMediaType(&noSubtype), S_OK);
    ASSERT_EQ(noSubtype->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video), S_OK);
    AM_MEDIA_TYPE am{};
    // A major type alone is not enough: with no subtype the conversion fails with the attribute
    // store's own error.
    EXPECT_EQ(MFInitAMMediaTypeFromMFMediaType(noSubtype.Get(), GUID_NULL, &am), MF_E_ATTRIBUTENOTFOUND);
    auto video = VideoType(MFVideoFormat_NV12, 640, 480);
    // An audio block cannot describe a video type. Both ways of asking refuse it with the same
    // code.
    EXPECT_EQ(MFInitAMMediaTypeFromMFMediaType(video.Get(), FORMAT_WaveFormatEx, &am), MF_E_UNSUPPORTED_REPRESENTATION);
    void* repr = nullptr;
    EXPECT_EQ(video->GetRepresentation(FORMAT_WaveFormatEx, &repr), MF_E_UNSUPPORTED_REPRESENTATION);
    // The refused call hands out no memory, so there is nothing to free.
    EXPECT_EQ(repr, nullptr);
}

}  // namespace
