// The platform's software MJPEG decoder: byte for byte what TurboJPEG and libyuv make of the same
// frame (YUY2, NV12, I420), webcam frames without Huffman tables, size changes, the properties it
// carries over, and damaged frames refused cleanly.
#include <combaseapi.h>
#include <gtest/gtest.h>
#include <libyuv.h>
#include <turbojpeg.h>

#include <cstring>
#include <random>
#include <utility>

#include "support/Corpus.h"
#include "jpeg_test_util.h"
#include "transform_test_util.h"

namespace {

using Microsoft::WRL::ComPtr;
using tftest::EncodeGradient;
using tftest::JpegSample;
using tftest::VideoType;

// Compares the software decoder's output with a reference made by calling TurboJPEG and libyuv
// directly on the same bytes. ReadHeader supplies the size and sampling from which Reference lays
// out its planes and packs them; Configured and Decode take the frame through the transform, and
// the two byte vectors must be equal. The remaining tests cover the contract around the decode:
// type negotiation, the single frame held between ProcessInput and ProcessOutput, a size change in
// the stream and damaged input. The transform is synchronous, so a result is read straight after
// the input with no events to wait for.
struct Header {
    int w = 0, h = 0, subsamp = -1;
};
Header ReadHeader(const std::vector<uint8_t>& jpeg) {
    Header hd;
    tjhandle tj = tjInitDecompress();
    int cs = 0;
    // On failure the whole struct is reset, so a caller sees 0x0 and sampling -1 and not fields
    // that were partly filled in.
    if (tjDecompressHeader3(tj, jpeg.data(), jpeg.size(), &hd.w, &hd.h, &hd.subsamp, &cs) != 0) hd = {};
    tjDestroy(tj);
    return hd;
}

// The reference: TurboJPEG's planar decode and libyuv's layout, packed (contiguous) output. An odd
// size gives the even frame: the planes are those of the even size, and where the library's own
// padding does not reach, the last decoded row and column are repeated.
std::vector<uint8_t> Reference(const std::vector<uint8_t>& jpeg, const GUID& subtype) {
    const Header hd = ReadHeader(jpeg);
    // Rounds up to even: 227x149 becomes 228x150, while 640x480 stays as it is.
    const int w = (hd.w + 1) & ~1, h = (hd.h + 1) & ~1;
    tjhandle tj = tjInitDecompress();
    std::vector<std::vector<uint8_t>> planes(3);
    uint8_t* p[3];
    int strides[3];
    for (int c = 0; c < 3; ++c) {
        // The planes are sized for the even frame, so there is room for the repeated row and
        // column. At 228x150 in 4:2:0 they are 228x150 for luma and 114x75 for each chroma plane.
        strides[c] = tjPlaneWidth(c, w, hd.subsamp);
        planes[c].resize(size_t(strides[c]) * tjPlaneHeight(c, h, hd.subsamp));
        p[c] = planes[c].data();
    }
    // Decodes at the true size but with the strides of the even frame. The result is not checked,
    // because TurboJPEG also reports a mere warning, such as for a truncated frame, as a failure
    // although it has filled the planes.
    tjDecompressToYUVPlanes(tj, jpeg.data(), jpeg.size(), p, hd.w, strides, hd.h, 0);
    tjDestroy(tj);
    for (int c = 0; c < 3; ++c) {
        // dw and dh are what the library filled, pw and ph what the even frame needs. For 227x149
        // in 4:2:0 both are 228x150 in luma and nothing is repeated; in 4:2:2 the library stops at
        // 149 rows, so row 149 becomes a copy of row 148.
        const int dw = tjPlaneWidth(c, hd.w, hd.subsamp), dh = tjPlaneHeight(c, hd.h, hd.subsamp);
        const int pw = strides[c], ph = tjPlaneHeight(c, h, hd.subsamp);
        for (int y = 0; y < ph; ++y) {
            uint8_t* row = p[c] + size_t(y) * pw;
            // The copied row lies above this one, so its columns have already been extended by an
            // earlier pass of the loop.
            if (y >= dh) std::memcpy(row, p[c] + size_t(dh - 1) * pw, size_t(pw));
            for (int x = dw; x < pw; ++x) row[x] = row[dw - 1];
        }
    }
    // Chroma at half width and half height: 114 * 75 = 8550 bytes a plane for a 228x150 frame.
    std::vector<uint8_t> u420(size_t(w / 2) * (h / 2)), v420(u420.size());
    const uint8_t *u = p[1], *v = p[2];
    int su = strides[1];
    // 4:2:2 has a chroma row for each picture row, while NV12 and I420 have one for two. The
    // chroma is therefore reduced first; the null luma target leaves the luma where it is. YUY2
    // keeps the full chroma and skips this step.
    if (hd.subsamp == TJSAMP_422 && subtype != MFVideoFormat_YUY2) {
        libyuv::I422ToI420(p[0], strides[0], p[1], strides[1], p[2], strides[2], nullptr, 0, u420.data(), w / 2,
                           v420.data(), w / 2, w, h);
        u = u420.data();
        v = v420.data();
        su = w / 2;
    }
    std::vector<uint8_t> out;
    if (subtype == MFVideoFormat_YUY2) {
        out.resize(size_t(w) * h * 2);
        // The chroma rows are stepped differently: 4:2:2 moves on with each line, 4:2:0 uses one
        // chroma row for two lines. The wrong call would misplace the colour or read past the
        // plane.
        if (hd.subsamp == TJSAMP_422)
            libyuv::I422ToYUY2(p[0], strides[0], u, su, v, su, out.data(), w * 2, w, h);
        else
            libyuv::I420ToYUY2(p[0], strides[0], u, su, v, su, out.data(), w * 2, w, h);
    } else if (subtype == MFVideoFormat_NV12) {
        // Twelve bits a pixel: 640x480 gives 460800 bytes, with the interleaved chroma starting at
        // offset 307200.
        out.resize(size_t(w) * h * 3 / 2);
        libyuv::I420ToNV12(p[0], strides[0], u, su, v, su, out.data(), w, out.data() + size_t(w) * h, w, w, h);
    } else {
        out.resize(size_t(w) * h * 3 / 2);
        // U follows the luma directly and V follows U after (w / 2) * (h / 2) bytes, all with no
        // padding.
        uint8_t* ou = out.data() + size_t(w) * h;
        libyuv::I420Copy(p[0], strides[0], u, su, v, su, out.data(), w, ou, w / 2, ou + size_t(w / 2) * (h / 2), w / 2,
                         w, h);
    }
    return out;
}

ComPtr<IMFTransform> NewDecoder() {
    ComPtr<IMFTransform> t;
    // An EXPECT, since ASSERT cannot be used in a function that returns a value. After a failure
    // the pointer returned is null.
    EXPECT_EQ(CoCreateInstance(CLSID_MjpegDecoderMFT, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&t)), S_OK);
    return t;
}

// A decoder with MJPG in and the subtype out, both of the given size.
ComPtr<IMFTransform> Configured(UINT32 w, UINT32 h, const GUID& out) {
    auto t = NewDecoder();
    EXPECT_EQ(t->SetInputType(0, VideoType(MFVideoFormat_MJPG, w, h).Get(), 0), S_OK);
    // The output side takes the even size, so 227x149 in means 228x150 out.
    EXPECT_EQ(t->SetOutputType(0, VideoType(out, (w + 1) & ~1u, (h + 1) & ~1u).Get(), 0), S_OK);
    return t;
}

// The decoded frame in contiguous form, or empty when it was dropped.
std::vector<uint8_t> Decode(IMFTransform* t, IMFSample* in, const GUID& subtype, UINT32 w, UINT32 h,
                            HRESULT* outputResult = nullptr) {
    EXPECT_EQ(t->ProcessInput(0, in, 0), S_OK);
    auto out = tftest::FrameSample(subtype, w, h);
    ComPtr<IMFMediaBuffer> b;
    out->GetBufferByIndex(0, &b);
    // Cleared so that the length read back below is the one the decoder set, not one left from
    // making the sample.
    b->SetCurrentLength(0);
    MFT_OUTPUT_DATA_BUFFER db{0, out.Get(), 0, nullptr};
    DWORD status = 0;
    const HRESULT hr = t->ProcessOutput(0, 1, &db, &status);
    // Stored before the early return, so a caller can tell why the frame came back empty.
    if (outputResult) *outputResult = hr;
    if (FAILED(hr)) return {};
    DWORD length = 0;
    b->GetCurrentLength(&length);
    // Sized by the reported length, so a wrong length makes the vectors unequal even when the
    // picture bytes agree.
    std::vector<uint8_t> bytes(length);
    ComPtr<IMF2DBuffer> b2;
    b.As(&b2);
    b2->ContiguousCopyTo(bytes.data(), length);
    return bytes;
}

TEST(MjpegDecoder, MatchesTheLibrariesOnEncodedFrames) {
    for (int subsamp : {TJSAMP_420, TJSAMP_422}) {
        const auto jpeg = EncodeGradient(640, 480, subsamp);
        for (const GUID* out : {&MFVideoFormat_YUY2, &MFVideoFormat_NV12, &MFVideoFormat_I420}) {
            // A new decoder for each pair of sampling and format, so no result depends on the
            // frame before it.
            auto t = Configured(640, 480, *out);
            const auto got = Decode(t.Get(), JpegSample(jpeg).Get(), *out, 640, 480);
            EXPECT_TRUE(got == Reference(jpeg, *out)) << subsamp << " " << out->Data1;
        }
    }
}

TEST(MjpegDecoder, MatchesTheLibrariesOnCameraFrames) {
    QS_REQUIRE_CORPUS();
    // Webcam frames without Huffman tables and with restart intervals, 4:2:2 and 4:2:0, a truncated
    // 4K frame (decoded with a warning) and one with stray bytes in its scan.
    for (const char* name : {"jpeg-decoder/mjpeg.jpg", "zune-image/mjpeg_huffman.jpg",
                             "jpeg-decoder/multiple-0xff-before-eoi.jpg", "zune-image/medium_horiz_samp_2500x1786.jpg",
                             "zune-image/incomplete_image.jpg", "jpeg-decoder/extraneous-bytes-after-sos.jpg"}) {
        const auto jpeg = qstest::ReadCorpusFile(name);
        ASSERT_FALSE(jpeg.empty()) << name;
        const Header hd = ReadHeader(jpeg);
        // Decode is given the header's size unchanged, which is only right for even frames. Odd
        // ones have their own tests below.
        ASSERT_TRUE(hd.w % 2 == 0 && hd.h % 2 == 0) << name;
        for (const GUID* out : {&MFVideoFormat_YUY2, &MFVideoFormat_NV12}) {
            auto t = Configured(UINT32(hd.w), UINT32(hd.h), *out);
            const auto got = Decode(t.Get(), JpegSample(jpeg).Get(), *out, UINT32(hd.w), UINT32(hd.h));
            const auto ref = Reference(jpeg, *out);
            // Checked before the bytes, so a frame that was dropped or has the wrong size reads
            // differently from one with wrong pixels.
            ASSERT_EQ(got.size(), ref.size()) << name;
            EXPECT_TRUE(got == ref) << name << " " << out->Data1;
        }
    }
}

TEST(MjpegDecoder, OddSizesDecodeToTheEvenFrame) {
    QS_REQUIRE_CORPUS();
    const auto jpeg = qstest::ReadCorpusFile("libjpeg-turbo/testorig.jpg");  // 227x149, 4:2:0
    ASSERT_FALSE(jpeg.empty());
    auto t = NewDecoder();
    ASSERT_EQ(t->SetInputType(0, VideoType(MFVideoFormat_MJPG, 227, 149).Get(), 0), S_OK);
    ComPtr<IMFMediaType> offered;
    ASSERT_EQ(t->GetOutputAvailableType(0, 1, &offered), S_OK);  // NV12
    UINT32 w = 0, h = 0;
    MFGetAttributeSize(offered.Get(), MF_MT_FRAME_SIZE, &w, &h);
    // The decoder offers the rounded size by itself; a client that takes the offered type never
    // has to do the rounding.
    EXPECT_EQ(w, 228u);
    EXPECT_EQ(h, 150u);
    ASSERT_EQ(t->SetOutputType(0, offered.Get(), 0), S_OK);
    const auto got = Decode(t.Get(), JpegSample(jpeg).Get(), MFVideoFormat_NV12, 228, 150);
    ASSERT_EQ(got.size(), 228u * 150 * 3 / 2);
    // The picture's own rows are the library's luma.
    tjhandle tj = tjInitDecompress();
    // Sized with the library's own functions, which already round 4:2:0 up: 228 * 150 bytes for
    // the luma of a 227x149 picture.
    std::vector<uint8_t> luma(size_t(tjPlaneWidth(0, 227, TJSAMP_420)) * tjPlaneHeight(0, 149, TJSAMP_420));
    std::vector<uint8_t> u(size_t(tjPlaneWidth(1, 227, TJSAMP_420)) * tjPlaneHeight(1, 149, TJSAMP_420)), v(u.size());
    uint8_t* planes[3] = {luma.data(), u.data(), v.data()};
    // With null strides the library places the rows one plane width apart, which is why lumaWidth
    // is the step used below.
    ASSERT_EQ(tjDecompressToYUVPlanes(tj, jpeg.data(), jpeg.size(), planes, 227, nullptr, 149, 0), 0);
    tjDestroy(tj);
    const int lumaWidth = tjPlaneWidth(0, 227, TJSAMP_420);
    // Rows are 228 bytes apart on both sides, but only 227 bytes of 149 rows are compared, which
    // leaves the padding out.
    for (int y = 0; y < 149; ++y)
        ASSERT_EQ(0, std::memcmp(&got[size_t(y) * 228], &luma[size_t(y) * lumaWidth], 227)) << y;
}

// Odd sizes on the YUY2 road, at both samplings: the library's padding of the last block where
// the sampling has it, the last row repeated where it has not.
TEST(MjpegDecoder, OddSizesMatchTheLibrariesInYuy2) {
    for (int subsamp : {TJSAMP_420, TJSAMP_422})
        for (auto [w, h] : {std::pair{227, 149}, {226, 149}, {227, 150}, {18, 9}}) {
            const auto jpeg = EncodeGradient(w, h, subsamp);
            const UINT32 W = UINT32(w + 1) & ~1u, H = UINT32(h + 1) & ~1u;
            auto t = NewDecoder();
            ASSERT_EQ(t->SetInputType(0, VideoType(MFVideoFormat_MJPG, UINT32(w), UINT32(h)).Get(), 0), S_OK);
            ASSERT_EQ(t->SetOutputType(0, VideoType(MFVideoFormat_YUY2, W, H).Get(), 0), S_OK);
            const auto got = Decode(t.Get(), JpegSample(jpeg).Get(), MFVideoFormat_YUY2, W, H);
            ASSERT_EQ(got.size(), size_t(W) * H * 2) << subsamp << " " << w << "x" << h;
            EXPECT_TRUE(got == Reference(jpeg, MFVideoFormat_YUY2)) << subsamp << " " << w << "x" << h;
        }
}

TEST(MjpegDecoder, OffersOutputTypesOnlyAfterTheInputType) {
    auto t = NewDecoder();
    ComPtr<IMFMediaType> type;
    // With no input type there is no size to offer, so the list cannot be given yet.
    EXPECT_EQ(t->GetOutputAvailableType(0, 0, &type), MF_E_TRANSFORM_TYPE_NOT_SET);
    auto in = VideoType(MFVideoFormat_MJPG, 1920, 1080);
    // The frame rate is put on the input only, to see it come back on each offered output type.
    MFSetAttributeRatio(in.Get(), MF_MT_FRAME_RATE, 30, 1);
    EXPECT_EQ(t->SetInputType(0, VideoType(MFVideoFormat_YUY2, 1920, 1080).Get(), 0), MF_E_INVALIDMEDIATYPE);
    // The format is the accepted one, so this refusal is about the width of 9000.
    EXPECT_EQ(t->SetInputType(0, VideoType(MFVideoFormat_MJPG, 9000, 1080).Get(), 0), MF_E_INVALIDMEDIATYPE);
    ASSERT_EQ(t->SetInputType(0, in.Get(), 0), S_OK);
    // The order matters to other tests, which take index 0 for YUY2 and index 1 for NV12.
    const GUID expected[] = {MFVideoFormat_YUY2, MFVideoFormat_NV12, MFVideoFormat_I420, MFVideoFormat_IYUV};
    for (DWORD i = 0; i < 4; ++i) {
        ASSERT_EQ(t->GetOutputAvailableType(0, i, &type), S_OK);
        GUID subtype{};
        type->GetGUID(MF_MT_SUBTYPE, &subtype);
        EXPECT_EQ(subtype, expected[i]);
        UINT32 n = 0, d = 0;
        EXPECT_EQ(MFGetAttributeRatio(type.Get(), MF_MT_FRAME_RATE, &n, &d), S_OK);
        EXPECT_EQ(n, 30u);
    }
    EXPECT_EQ(t->GetOutputAvailableType(0, 4, &type), MF_E_NO_MORE_TYPES);
    // Here the format is fine and the size is wrong; on the next line it is the other way round.
    EXPECT_EQ(t->SetOutputType(0, VideoType(MFVideoFormat_YUY2, 1280, 720).Get(), 0), MF_E_INVALIDMEDIATYPE);
    EXPECT_EQ(t->SetOutputType(0, VideoType(MFVideoFormat_RGB32, 1920, 1080).Get(), 0), MF_E_INVALIDMEDIATYPE);
    MFT_OUTPUT_STREAM_INFO info{};
    ASSERT_EQ(t->SetOutputType(0, VideoType(MFVideoFormat_YUY2, 1920, 1080).Get(), 0), S_OK);
    ASSERT_EQ(t->GetOutputStreamInfo(0, &info), S_OK);
    // 1920 * 1080 * 2 = 4147200 bytes, the packed size of one YUY2 frame.
    EXPECT_EQ(info.cbSize, 1920u * 1080 * 2);
    EXPECT_EQ(info.dwFlags & (MFT_OUTPUT_STREAM_PROVIDES_SAMPLES | MFT_OUTPUT_STREAM_CAN_PROVIDE_SAMPLES), 0u);
    DWORD in0 = 0, out0 = 0;
    // By the transform contract E_NOTIMPL is a valid answer: the streams are fixed and numbered
    // from 0.
    EXPECT_EQ(t->GetStreamIDs(1, &in0, 1, &out0), E_NOTIMPL);
    // The software decoder takes no device manager, not even a null one, unlike the hardware
    // decoder.
    EXPECT_EQ(t->ProcessMessage(MFT_MESSAGE_SET_D3D_MANAGER, 0), E_NOTIMPL);
}

TEST(MjpegDecoder, CarriesTheSampleOverAndHoldsOneFrame) {
    const auto jpeg = EncodeGradient(320, 240, TJSAMP_422);
    auto t = Configured(320, 240, MFVideoFormat_YUY2);
    auto in = JpegSample(jpeg);
    // An arbitrary key the decoder cannot know, so finding it on the output shows that attributes
    // are copied in general and not from a fixed list.
    const GUID key{0xABCD0001, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    in->SetUINT32(key, 77);
    in->SetSampleTime(5000);
    in->SetSampleDuration(333333);
    ASSERT_EQ(t->ProcessInput(0, in.Get(), 0), S_OK);
    // The place for one frame is taken until ProcessOutput or a flush empties it.
    EXPECT_EQ(t->ProcessInput(0, in.Get(), 0), MF_E_NOTACCEPTING);
    auto out = tftest::FrameSample(MFVideoFormat_YUY2, 320, 240);
    const GUID own{0xABCD0002, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    out->SetUINT32(own, 1);
    MFT_OUTPUT_DATA_BUFFER db{0, out.Get(), 0, nullptr};
    DWORD status = 0;
    ASSERT_EQ(t->ProcessOutput(0, 1, &db, &status), S_OK);
    UINT32 v = 0;
    EXPECT_EQ(out->GetUINT32(key, &v), S_OK);
    EXPECT_EQ(v, 77u);
    EXPECT_EQ(out->GetUINT32(own, &v), S_OK);  // what the output had stays
    LONGLONG time = 0, duration = 0;
    out->GetSampleTime(&time);
    out->GetSampleDuration(&duration);
    EXPECT_EQ(time, 5000);
    EXPECT_EQ(duration, 333333);
    // Taking the output emptied the decoder, so the same buffer struct now gets no second frame.
    EXPECT_EQ(t->ProcessOutput(0, 1, &db, &status), MF_E_TRANSFORM_NEED_MORE_INPUT);
    // A flush drops the frame held.
    ASSERT_EQ(t->ProcessInput(0, in.Get(), 0), S_OK);
    ASSERT_EQ(t->ProcessMessage(MFT_MESSAGE_COMMAND_FLUSH, 0), S_OK);
    EXPECT_EQ(t->ProcessOutput(0, 1, &db, &status), MF_E_TRANSFORM_NEED_MORE_INPUT);
}

TEST(MjpegDecoder, ASizeChangeRenegotiatesAndDecodesTheFrame) {
    auto t = Configured(640, 480, MFVideoFormat_NV12);
    const auto big = EncodeGradient(1280, 720, TJSAMP_420);
    // The frame is accepted although it is larger than the type that was set. The mismatch is
    // reported by ProcessOutput.
    ASSERT_EQ(t->ProcessInput(0, JpegSample(big).Get(), 0), S_OK);
    auto out = tftest::FrameSample(MFVideoFormat_NV12, 640, 480);
    MFT_OUTPUT_DATA_BUFFER db{0, out.Get(), 0, nullptr};
    DWORD status = 0;
    EXPECT_EQ(t->ProcessOutput(0, 1, &db, &status), MF_E_TRANSFORM_STREAM_CHANGE);
    EXPECT_EQ(db.dwStatus, DWORD(MFT_OUTPUT_DATA_BUFFER_FORMAT_CHANGE));
    ComPtr<IMFMediaType> current;
    // The old output type is dropped with the change, so the client has to choose again before it
    // can get a frame.
    EXPECT_EQ(t->GetOutputCurrentType(0, &current), MF_E_TRANSFORM_TYPE_NOT_SET);
    ComPtr<IMFMediaType> fresh;
    ASSERT_EQ(t->GetOutputAvailableType(0, 1, &fresh), S_OK);
    UINT32 w = 0, h = 0;
    MFGetAttributeSize(fresh.Get(), MF_MT_FRAME_SIZE, &w, &h);
    EXPECT_EQ(w, 1280u);
    EXPECT_EQ(h, 720u);
    // The offered type already carries the new size, so it can be set as it is.
    ASSERT_EQ(t->SetOutputType(0, fresh.Get(), 0), S_OK);
    auto bigOut = tftest::FrameSample(MFVideoFormat_NV12, 1280, 720);
    MFT_OUTPUT_DATA_BUFFER bigDb{0, bigOut.Get(), 0, nullptr};
    // There is no second ProcessInput between the stream change and this call: the decoder kept
    // the frame through the renegotiation.
    ASSERT_EQ(t->ProcessOutput(0, 1, &bigDb, &status), S_OK);
    // The frame is the one held, not lost in the change.
    ComPtr<IMFMediaBuffer> b;
    bigOut->GetBufferByIndex(0, &b);
    DWORD length = 0;
    b->GetCurrentLength(&length);
    std::vector<uint8_t> bytes(length);
    ComPtr<IMF2DBuffer> b2;
    b.As(&b2);
    b2->ContiguousCopyTo(bytes.data(), length);
    EXPECT_TRUE(bytes == Reference(big, MFVideoFormat_NV12));
}

TEST(MjpegDecoder, ReadsNothingPastTheValidLength) {
    const auto jpeg = EncodeGradient(320, 240, TJSAMP_420);
    // The same prefix, once alone in its buffer and once followed by the rest of the frame beyond
    // the valid length: the decoder must make the same of both.
    const size_t half = jpeg.size() / 2;
    const std::vector<uint8_t> prefix(jpeg.begin(), jpeg.begin() + long(half));
    // Two decoders, so that the first decode cannot influence the second.
    auto exact = Configured(320, 240, MFVideoFormat_YUY2);
    auto longer = Configured(320, 240, MFVideoFormat_YUY2);
    HRESULT hrExact = S_OK, hrLonger = S_OK;
    const auto a = Decode(exact.Get(), JpegSample(prefix).Get(), MFVideoFormat_YUY2, 320, 240, &hrExact);
    const auto b = Decode(longer.Get(), JpegSample(jpeg, half).Get(), MFVideoFormat_YUY2, 320, 240, &hrLonger);
    // Either outcome will do, a partly decoded picture or a drop, as long as both decoders agree.
    EXPECT_EQ(hrExact, hrLonger);
    EXPECT_TRUE(a == b);
    // Had the decoder read on into the second half, it would have produced the complete picture.
    EXPECT_FALSE(b == Reference(jpeg, MFVideoFormat_YUY2));
}

// Every corpus JPEG whole, cut short and with flipped bytes: each call answers S_OK, a drop
// (MF_E_TRANSFORM_NEED_MORE_INPUT) or a size change, and the sanitizers see no bad access.
TEST(MjpegDecoder, DamagedFramesAreRefusedCleanly) {
    std::vector<std::vector<uint8_t>> frames = {{}, {0xFF, 0xD8}, {0xFF, 0xD8, 0xFF, 0xC0, 0x00}};
    const auto made = EncodeGradient(160, 120, TJSAMP_422);
    frames.push_back(made);
    // The corpus is optional here. Without it the test still runs on the short byte strings and
    // the frame it encodes itself.
    bool corpus = std::filesystem::exists(qstest::CorpusDir() / "MANIFEST.md");
    if (corpus)
        for (const char* folder : {"jpeg-decoder", "libjpeg-turbo", "zune-image"})
            for (const auto& name : qstest::CorpusFolder(folder)) {
                auto bytes = qstest::ReadCorpusFile(name);
                // Files of 2000000 bytes or more are left out. Each frame kept is decoded whole
                // and, from 8 bytes up, in four damaged forms, with a good frame after each.
                if (bytes.size() < 2'000'000) frames.push_back(std::move(bytes));
            }
    // The fixed seed gives the same flips in each run, so a failure can be repeated.
    std::mt19937 rng(15);
    // One decoder serves all the frames, so state left behind by a bad one would show up in the
    // next.
    auto t = Configured(160, 120, MFVideoFormat_YUY2);
    int decoded = 0, dropped = 0;
    // The final answer for one frame.
    auto feed = [&](const std::vector<uint8_t>& f) -> HRESULT {
        EXPECT_EQ(t->ProcessInput(0, JpegSample(f).Get(), 0), S_OK);
        // The first round may end in a size change and the second must then give the final answer.
        // Two changes for one frame count as a failure.
        for (int round = 0; round < 2; ++round) {
            ComPtr<IMFMediaType> current;
            UINT32 w = 0, h = 0;
            // With no current output type w stays 0, and a 2x2 sample stands in so that the call
            // still has a buffer.
            if (SUCCEEDED(t->GetOutputCurrentType(0, &current)))
                MFGetAttributeSize(current.Get(), MF_MT_FRAME_SIZE, &w, &h);
            auto out =
                w ? tftest::FrameSample(MFVideoFormat_YUY2, w, h) : tftest::FrameSample(MFVideoFormat_YUY2, 2, 2);
            MFT_OUTPUT_DATA_BUFFER db{0, out.Get(), 0, nullptr};
            DWORD status = 0;
            const HRESULT hr = t->ProcessOutput(0, 1, &db, &status);
            if (hr == MF_E_TRANSFORM_STREAM_CHANGE) {
                ComPtr<IMFMediaType> fresh;
                EXPECT_EQ(t->GetOutputAvailableType(0, 0, &fresh), S_OK);
                // Index 0 is YUY2, which matches the samples made above for the next round.
                EXPECT_EQ(t->SetOutputType(0, fresh.Get(), 0), S_OK);
                // Goes round without a new ProcessInput, because the frame is still held in the
                // decoder.
                continue;
            }
            if (hr == S_OK)
                ++decoded;
            else if (hr == MF_E_TRANSFORM_NEED_MORE_INPUT)
                ++dropped;
            else
                ADD_FAILURE() << std::hex << hr;
            return hr;
        }
        ADD_FAILURE() << "no frame after a size change";
        return E_FAIL;
    };
    // After each damaged frame a good one decodes again: a failure leaves nothing behind.
    auto damaged = [&](const std::vector<uint8_t>& f) {
        feed(f);
        // The good frame is 160x120. If the damaged one moved the decoder to another size, this
        // feed has to go through a size change back.
        EXPECT_EQ(feed(made), S_OK) << "after a frame of " << f.size() << " bytes";
    };
    for (const auto& f : frames) {
        damaged(f);
        // The arithmetic below needs this: with 2 bytes the modulus would be zero, and with fewer
        // the subtraction would wrap round.
        if (f.size() < 8) continue;
        // A frame of 1000 bytes is cut to 100, 500 and 998.
        for (size_t cut : {f.size() / 10, f.size() / 2, f.size() - 2})
            damaged(std::vector<uint8_t>(f.begin(), f.begin() + long(cut)));
        auto flipped = f;
        // The first two bytes are left alone. The value XORed in is 1 to 255 and never 0, so each
        // flip does change its byte.
        for (int i = 0; i < 8; ++i) flipped[2 + rng() % (flipped.size() - 2)] ^= uint8_t(1 + rng() % 255);
        damaged(flipped);
    }
    // Both outcomes must have occurred; a decoder that dropped everything or accepted everything
    // would otherwise get through the loop unnoticed.
    EXPECT_GT(decoded, 0);
    EXPECT_GT(dropped, 0);
}

TEST(MjpegDecoder, IsFoundAsTheSoftwareDecoder) {
    const MFT_REGISTER_TYPE_INFO in{MFMediaType_Video, MFVideoFormat_MJPG};
    IMFActivate** list = nullptr;
    UINT32 n = 0;
    // No output type is given, so the list is filtered by the input format alone.
    ASSERT_EQ(MFTEnumEx(MFT_CATEGORY_VIDEO_DECODER, 0x51, &in, nullptr, &list, &n), S_OK);
    // Fatal, because list[0] is used next.
    ASSERT_GE(n, 1u);
    ComPtr<IMFTransform> t;
    EXPECT_EQ(list[0]->ActivateObject(IID_PPV_ARGS(&t)), S_OK);
    ComPtr<IMFAttributes> attributes;
    ASSERT_EQ(t->GetAttributes(&attributes), S_OK);
    // The asynchronous attribute is what tells the two decoders apart here: the hardware one
    // reports 1.
    EXPECT_EQ(MFGetAttributeUINT32(attributes.Get(), MF_TRANSFORM_ASYNC, 0), 0u);
    for (UINT32 i = 0; i < n; ++i) list[i]->Release();
    CoTaskMemFree(list);
}

}  // namespace
