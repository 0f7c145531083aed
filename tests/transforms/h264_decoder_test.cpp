// The platform's software H.264 decoder: picture for picture what libavcodec called directly makes
// of real streams, again after a drain and after a flush, low-latency mode, size changes, and
// damaged access units refused cleanly.
#include <combaseapi.h>
#include <gtest/gtest.h>
#include <libyuv.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <random>

#include "support/Corpus.h"
#include "transform_test_util.h"

namespace {

using Microsoft::WRL::ComPtr;
using tftest::VideoType;
using Bytes = std::vector<uint8_t>;

// The access units of an Annex-B stream, as libavcodec's parser splits it.
std::vector<Bytes> AccessUnits(const Bytes& stream) {
    std::vector<Bytes> units;
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecParserContext* parser = av_parser_init(AV_CODEC_ID_H264);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    // The parser may take in bytes without finishing a unit, since it knows a unit is complete
    // only once the next one begins, so each round advances by what was consumed.
    size_t offset = 0;
    for (;;) {
        uint8_t* out = nullptr;
        int outSize = 0;
        const int remaining = int(stream.size() - offset);
        // At the end of the stream a null pointer with size zero makes the parser give up the unit
        // it still holds; without that extra round the last unit would be lost.
        const int used = av_parser_parse2(parser, ctx, &out, &outSize, remaining ? stream.data() + offset : nullptr,
                                          remaining, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
        offset += size_t(used);
        // The bytes at out belong to the parser or to the input, so they are copied before the
        // next call.
        if (outSize) units.emplace_back(out, out + outSize);
        // Tested after the append, so the unit released by the final empty call is still
        // collected.
        if (remaining == 0) break;
    }
    av_parser_close(parser);
    avcodec_free_context(&ctx);
    return units;
}

// Pictures as packed I420.
struct Picture {
    int w = 0, h = 0;
    // Y, U and V follow each other with no row padding: at 176x144 that is 25344 + 6336 + 6336 =
    // 38016 bytes.
    Bytes i420;
};
// Takes the frame as 8-bit 4:2:0. Dropping the padding that linesize may include lets two pictures
// be compared byte for byte.
Picture Pack(const AVFrame* f) {
    Picture p{f->width, f->height, Bytes(size_t(f->width) * f->height * 3 / 2)};
    uint8_t* u = p.i420.data() + size_t(p.w) * p.h;
    uint8_t* v = u + size_t(p.w / 2) * (p.h / 2);
    libyuv::I420Copy(f->data[0], f->linesize[0], f->data[1], f->linesize[1], f->data[2], f->linesize[2], p.i420.data(),
                     p.w, u, p.w / 2, v, p.w / 2, p.w, p.h);
    return p;
}

// libavcodec called directly on the access units.
std::vector<Picture> Reference(const std::vector<Bytes>& units) {
    std::vector<Picture> pictures;
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    // With one thread there is no frame threading and none of the picture delay it brings.
    ctx->thread_count = 1;
    avcodec_open2(ctx, codec, nullptr);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    // One packet can release no picture or several, so this reads until the codec reports that it
    // needs input or, after the null packet, that the stream has ended.
    auto drainFrames = [&] {
        while (avcodec_receive_frame(ctx, frame) == 0) {
            pictures.push_back(Pack(frame));
            av_frame_unref(frame);
        }
    };
    for (const auto& u : units) {
        // av_new_packet adds the zeroed padding that libavcodec's bitstream readers may read past
        // the end; the unit's own vector has none, hence the copy.
        av_new_packet(pkt, int(u.size()));
        std::memcpy(pkt->data, u.data(), u.size());
        avcodec_send_packet(ctx, pkt);
        av_packet_unref(pkt);
        drainFrames();
    }
    // A null packet starts the codec's drain, which brings out pictures still held for reordering.
    avcodec_send_packet(ctx, nullptr);
    drainFrames();
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    return pictures;
}

ComPtr<IMFSample> UnitSample(const Bytes& unit, LONGLONG time) {
    ComPtr<IMFMediaBuffer> b;
    MFCreateMemoryBuffer(DWORD(unit.size()), &b);
    BYTE* p = nullptr;
    b->Lock(&p, nullptr, nullptr);
    // An empty vector may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!unit.empty()) std::memcpy(p, unit.data(), unit.size());
    b->Unlock();
    // A new memory buffer has a current length of zero, so without this the unit would look empty
    // to the transform.
    b->SetCurrentLength(DWORD(unit.size()));
    ComPtr<IMFSample> s;
    MFCreateSample(&s);
    s->AddBuffer(b.Get());
    s->SetSampleTime(time);
    return s;
}

// Drives the transform: every unit in, every picture out (I420), renegotiating on size changes.
class Driver {
public:
    explicit Driver(UINT32 w, UINT32 h, bool lowLatency = false) {
        // EXPECT is used because the ASSERT macros return from the function, which does not
        // compile in a constructor.
        EXPECT_EQ(CoCreateInstance(CLSID_H264DecoderMFT, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&t)), S_OK);
        if (lowLatency) {
            ComPtr<IMFAttributes> a;
            t->GetAttributes(&a);
            a->SetUINT32(MF_LOW_LATENCY, 1);
        }
        // The input type goes first: the transform offers no output types until it is set, as
        // TypesAndEnumeration checks.
        EXPECT_EQ(t->SetInputType(0, VideoType(MFVideoFormat_H264, w, h).Get(), 0), S_OK);
        EXPECT_EQ(t->SetOutputType(0, VideoType(MFVideoFormat_I420, w, h).Get(), 0), S_OK);
        // These follow the size of the negotiated output type, because Collect allocates its
        // samples from them.
        m_w = w;
        m_h = h;
    }
    // Collects what is ready; answers how many pictures came.
    int Collect() {
        int n = 0;
        for (;;) {
            // A new sample each round, so one allocated for the old size is not used again after a
            // size change.
            auto out = tftest::FrameSample(MFVideoFormat_I420, m_w, m_h);
            MFT_OUTPUT_DATA_BUFFER b{0, out.Get(), 0, nullptr};
            DWORD status = 0;
            const HRESULT hr = t->ProcessOutput(0, 1, &b, &status);
            // A stream change delivers no picture. The new type is taken on and the loop asks
            // again, so the picture that caused the change is still collected.
            if (hr == MF_E_TRANSFORM_STREAM_CHANGE) {
                ++changes;
                ComPtr<IMFMediaType> fresh;
                EXPECT_EQ(t->GetOutputAvailableType(0, 2, &fresh), S_OK);  // IYUV, the I420 layout
                // The size has to be updated before the next round, which allocates its sample and
                // the packed picture from it.
                MFGetAttributeSize(fresh.Get(), MF_MT_FRAME_SIZE, &m_w, &m_h);
                EXPECT_EQ(t->SetOutputType(0, fresh.Get(), 0), S_OK);
                continue;
            }
            // The normal way out: everything ready has been taken.
            if (hr == MF_E_TRANSFORM_NEED_MORE_INPUT) return n;
            EXPECT_EQ(hr, S_OK);
            // EXPECT only records the failure; without this return a lasting error would loop
            // forever.
            if (hr != S_OK) return n;
            ComPtr<IMFMediaBuffer> buffer;
            out->GetBufferByIndex(0, &buffer);
            ComPtr<IMF2DBuffer> b2;
            buffer.As(&b2);
            Picture p{int(m_w), int(m_h), Bytes(size_t(m_w) * m_h * 3 / 2)};
            // Copies without the buffer's pitch, giving the same layout as Pack, so the two can be
            // compared directly.
            b2->ContiguousCopyTo(p.i420.data(), DWORD(p.i420.size()));
            // Stays at -1 if the sample has no time, a value that Feed does not hand out.
            LONGLONG time = -1;
            out->GetSampleTime(&time);
            times.push_back(time);
            pictures.push_back(std::move(p));
            ++n;
        }
    }
    // Sample times are the unit's index times 10 and start again from 0 on each call. The default
    // count feeds the whole list.
    void Feed(const std::vector<Bytes>& units, size_t count = SIZE_MAX) {
        for (size_t i = 0; i < units.size() && i < count; ++i) {
            auto s = UnitSample(units[i], LONGLONG(i) * 10);
            HRESULT hr = t->ProcessInput(0, s.Get(), 0);
            // A transform that is full takes no input until its output is read, so the pictures
            // are collected and the same sample is offered once more.
            if (hr == MF_E_NOTACCEPTING) {
                Collect();
                hr = t->ProcessInput(0, s.Get(), 0);
            }
            EXPECT_EQ(hr, S_OK);
            Collect();
        }
    }
    // Collect runs until the transform asks for input, so after the drain message it picks up the
    // pictures held back for reordering.
    void Drain() {
        ASSERT_EQ(t->ProcessMessage(MFT_MESSAGE_COMMAND_DRAIN, 0), S_OK);
        Collect();
    }

    ComPtr<IMFTransform> t;
    std::vector<Picture> pictures;
    // Grows together with pictures, but tests that clear pictures leave this alone, so the indexes
    // match only on a driver whose pictures were not cleared.
    std::vector<LONGLONG> times;
    int changes = 0;

private:
    UINT32 m_w = 0, m_h = 0;
};

// The size check comes first because the loop indexes b by a's length. Width and height are
// compared too, since 176x144 and 144x176 have equal byte counts.
bool Same(const std::vector<Picture>& a, const std::vector<Picture>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].w != b[i].w || a[i].h != b[i].h || a[i].i420 != b[i].i420) return false;
    return true;
}

struct Clip {
    std::vector<Bytes> units;
    std::vector<Picture> reference;
};
// Both decoders get the same split units, so a difference in pictures cannot come from how the
// stream was cut.
Clip LoadClip(const std::string& name) {
    Clip c;
    c.units = AccessUnits(qstest::ReadCorpusFile(name));
    c.reference = Reference(c.units);
    return c;
}

TEST(H264Decoder, DecodesPictureForPictureAsTheCodec) {
    QS_REQUIRE_CORPUS();
    for (const char* name :
         {"openh264/BA_MW_D.264", "openh264/CI_MW_D.264", "openh264/SVA_BA1_B.264", "openh264/MR2_TANDBERG_E.264",
          "openh264/BA1_FT_C.264", "openh264/test_qcif_cabac.264", "openh264/SarVui.264",
          "openh264/Zhling_1280x720.264", "openh264/VID_1920x1080_cabac_temporal_direct.264"}) {
        const Clip clip = LoadClip(name);
        ASSERT_FALSE(clip.reference.empty()) << name;
        // Negotiating the stream's real size up front is what lets the test expect no stream
        // change at the end.
        Driver d(UINT32(clip.reference[0].w), UINT32(clip.reference[0].h));
        d.Feed(clip.units);
        d.Drain();
        // Checked apart from Same, so a failure shows whether the number of pictures or their
        // content differs.
        EXPECT_EQ(d.pictures.size(), clip.reference.size()) << name;
        EXPECT_TRUE(Same(d.pictures, clip.reference)) << name;
        EXPECT_EQ(d.changes, 0) << name;
    }
}

TEST(H264Decoder, DecodesExactlyAgainAfterADrainAndAfterAFlush) {
    QS_REQUIRE_CORPUS();
    const Clip clip = LoadClip("openh264/VID_1920x1080_cabac_temporal_direct.264");  // B-pictures held back
    ASSERT_FALSE(clip.reference.empty());
    Driver d(UINT32(clip.reference[0].w), UINT32(clip.reference[0].h));
    d.Feed(clip.units);
    d.Drain();
    // Cleared only after the drain; pictures still held back would otherwise be counted in the
    // second pass.
    d.pictures.clear();
    d.Feed(clip.units);  // the same stream after the drain
    d.Drain();
    EXPECT_TRUE(Same(d.pictures, clip.reference));
    // Half a stream, a flush, then the whole stream.
    d.Feed(clip.units, clip.units.size() / 2);
    // Unlike a drain, a flush must discard what the decoder holds. A picture left over from the
    // first half would show up as an extra one in the comparison below.
    ASSERT_EQ(d.t->ProcessMessage(MFT_MESSAGE_COMMAND_FLUSH, 0), S_OK);
    d.pictures.clear();
    d.Feed(clip.units);
    d.Drain();
    EXPECT_TRUE(Same(d.pictures, clip.reference));
}

// Low-latency mode on a camera's stream (no reordering): each picture leaves with its own access
// unit, and the pictures are the codec's. (A stream that signals reordering keeps its delay: the
// codec's low-delay flag does not override what the stream's parameters ask for.)
TEST(H264Decoder, LowLatencyGivesEachPictureWithItsUnit) {
    QS_REQUIRE_CORPUS();
    for (const char* name : {"openh264/BA_MW_D.264", "openh264/MR1_BT_A.h264", "openh264/Zhling_1280x720.264"}) {
        const Clip clip = LoadClip(name);
        ASSERT_FALSE(clip.reference.empty()) << name;
        Driver d(UINT32(clip.reference[0].w), UINT32(clip.reference[0].h), true);
        for (size_t i = 0; i < clip.units.size(); ++i) {
            // A list of one unit makes Feed collect right after it, so the count below shows
            // whether this unit gave up its own picture.
            d.Feed(std::vector<Bytes>(clip.units.begin() + long(i), clip.units.begin() + long(i) + 1));
            ASSERT_EQ(d.pictures.size(), i + 1) << name;
        }
        // Every picture is already out, so one more from the drain would make the sizes differ and
        // fail Same.
        d.Drain();
        EXPECT_TRUE(Same(d.pictures, clip.reference)) << name;
    }
}

TEST(H264Decoder, PicturesCarryTheirSamplesTimes) {
    QS_REQUIRE_CORPUS();
    const Clip clip = LoadClip("openh264/BA_MW_D.264");
    ASSERT_FALSE(clip.reference.empty());
    Driver d(UINT32(clip.reference[0].w), UINT32(clip.reference[0].h));
    d.Feed(clip.units);
    d.Drain();
    ASSERT_EQ(d.times.size(), clip.units.size());  // no B-pictures: one picture per unit, in order
    for (size_t i = 0; i < d.times.size(); ++i) EXPECT_EQ(d.times[i], LONGLONG(i) * 10);
}

TEST(H264Decoder, ASizeChangeRenegotiates) {
    QS_REQUIRE_CORPUS();
    const Clip clip = LoadClip("openh264/BA_MW_D.264");  // 176x144
    ASSERT_FALSE(clip.reference.empty());
    // Deliberately not the stream's size, so the decoder has to report a change before the first
    // picture.
    Driver d(352, 288);
    d.Feed(clip.units);
    d.Drain();
    EXPECT_EQ(d.changes, 1);
    EXPECT_TRUE(Same(d.pictures, clip.reference));
    ComPtr<IMFMediaType> in;
    // The driver does not set the input type again, so the new size here shows that the decoder
    // updated it itself.
    ASSERT_EQ(d.t->GetInputCurrentType(0, &in), S_OK);
    UINT32 w = 0, h = 0;
    MFGetAttributeSize(in.Get(), MF_MT_FRAME_SIZE, &w, &h);
    EXPECT_EQ(w, 176u);
    EXPECT_EQ(h, 144u);
}

TEST(H264Decoder, TypesAndEnumeration) {
    ComPtr<IMFTransform> t;
    ASSERT_EQ(CoCreateInstance(CLSID_H264DecoderMFT, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&t)), S_OK);
    ComPtr<IMFMediaType> type;
    EXPECT_EQ(t->GetOutputAvailableType(0, 0, &type), MF_E_TRANSFORM_TYPE_NOT_SET);
    // Refused types must not stop a valid one from being set afterwards.
    EXPECT_EQ(t->SetInputType(0, VideoType(MFVideoFormat_MJPG, 640, 480).Get(), 0), MF_E_INVALIDMEDIATYPE);
    EXPECT_EQ(t->SetInputType(0, VideoType(MFVideoFormat_H264, 16384, 480).Get(), 0), MF_E_INVALIDMEDIATYPE);
    ASSERT_EQ(t->SetInputType(0, VideoType(MFVideoFormat_H264, 640, 480).Get(), 0), S_OK);
    // The order counts as well as the set: the driver picks its new type by index 2 after a size
    // change.
    const GUID expected[] = {MFVideoFormat_NV12, MFVideoFormat_YV12, MFVideoFormat_IYUV, MFVideoFormat_I420,
                             MFVideoFormat_YUY2};
    for (DWORD i = 0; i < 5; ++i) {
        ASSERT_EQ(t->GetOutputAvailableType(0, i, &type), S_OK);
        GUID subtype{};
        type->GetGUID(MF_MT_SUBTYPE, &subtype);
        EXPECT_EQ(subtype, expected[i]);
    }
    EXPECT_EQ(t->GetOutputAvailableType(0, 5, &type), MF_E_NO_MORE_TYPES);

    const MFT_REGISTER_TYPE_INFO in{MFMediaType_Video, MFVideoFormat_H264};
    IMFActivate** list = nullptr;
    UINT32 n = 0;
    ASSERT_EQ(MFTEnumEx(MFT_CATEGORY_VIDEO_DECODER, 0x51, &in, nullptr, &list, &n), S_OK);
    ASSERT_EQ(n, 1u);
    GUID clsid{};
    list[0]->GetGUID(MFT_TRANSFORM_CLSID_Attribute, &clsid);
    EXPECT_EQ(clsid, CLSID_H264DecoderMFT);
    // The caller owns both the activation objects and the array. The count was asserted to be 1,
    // so one Release is enough.
    list[0]->Release();
    CoTaskMemFree(list);
}

// Cut and flipped access units: every call answers as the protocol allows, and the sanitizers see
// no bad access; a clean stream afterwards decodes exactly.
TEST(H264Decoder, DamagedUnitsAreRefusedCleanly) {
    QS_REQUIRE_CORPUS();
    const Clip clip = LoadClip("openh264/BA_MW_D.264");
    ASSERT_FALSE(clip.reference.empty());
    std::vector<Bytes> damaged;
    // A fixed seed gives the same damage on every run, so a failure can be repeated.
    std::mt19937 rng(264);
    for (const auto& u : clip.units) {
        damaged.emplace_back(u.begin(), u.begin() + long(u.size() / 2));
        Bytes flipped = u;
        // Spares the first four bytes: for a unit of 10 bytes the index is 4 plus 0 to 5. The size
        // test keeps the modulus above zero. A random byte of zero leaves its target unchanged.
        for (int i = 0; i < 6 && flipped.size() > 5; ++i) flipped[4 + rng() % (flipped.size() - 4)] ^= uint8_t(rng());
        damaged.push_back(std::move(flipped));
    }
    // Two edge cases: a unit with no bytes at all, and a start code with nothing after it.
    damaged.push_back({});
    damaged.push_back({0, 0, 0, 1});
    Driver d(UINT32(clip.reference[0].w), UINT32(clip.reference[0].h));
    // Feed and Collect accept only S_OK, a request for input, a full transform or a stream change,
    // so damage may cost pictures but must not surface as another error.
    d.Feed(damaged);
    d.Drain();
    // Drops whatever the damaged units left behind, so the clean stream starts afresh on the same
    // transform.
    ASSERT_EQ(d.t->ProcessMessage(MFT_MESSAGE_COMMAND_FLUSH, 0), S_OK);
    d.pictures.clear();
    d.Feed(clip.units);
    d.Drain();
    EXPECT_TRUE(Same(d.pictures, clip.reference));
}

}  // namespace
