// Buffer reshaping: padded frames become packed samples that keep every attribute, time and
// duration; the padding check's boundary; the decoder road's textures; a buffer too small for the
// output frame re-created through the allocator or a larger memory buffer.
#include <gtest/gtest.h>
#include <d3d11.h>
#include <mfapi.h>
#include <plat/d3d.h>
#include <plat/mf_test.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "common/SystemInfo.h"
#include "outpin/road_test_support.h"

using namespace roadtest;

namespace {

// An attribute the tests set on every frame, beside the timing record.
constexpr GUID kMarker = {0x3C4D9A2B, 0x1E5F, 0x4A7C, {0x8B, 0x9D, 0x0E, 0x1F, 0x2A, 0x3B, 0x4C, 0x5D}};
constexpr LONGLONG kTime = 123456, kDuration = 333333;

BYTE PixelByte(UINT32 x, UINT32 y) { return BYTE(x * 7 + y * 13); }

// A frame of `rows` rows of `rowBytes` bytes at `pitch`, in a 2-D buffer of the format, with the
// test's attributes, time and duration.
ComPtr<IMFSample> PaddedFrame(const GUID& subtype, UINT32 width, UINT32 height, DWORD pitch, UINT32 rowBytes,
                              UINT32 rows) {
    ComPtr<IMFMediaBuffer> buffer;
    EXPECT_EQ(plat::Create2DMediaBufferWithPitch(width, height, subtype.Data1, FALSE, pitch, &buffer), S_OK);
    ComPtr<IMF2DBuffer> buffer2d;
    EXPECT_EQ(buffer.As(&buffer2d), S_OK);
    BYTE* scan0 = nullptr;
    LONG actual = 0;
    EXPECT_EQ(buffer2d->Lock2D(&scan0, &actual), S_OK);
    EXPECT_EQ(actual, LONG(pitch));
    for (UINT32 y = 0; y < rows; ++y) {
        for (UINT32 x = 0; x < rowBytes; ++x) scan0[y * pitch + x] = PixelByte(x, y);
        std::memset(scan0 + y * pitch + rowBytes, 0xEE, pitch - rowBytes);  // the padding
    }
    buffer2d->Unlock2D();
    DWORD contiguous = 0;
    buffer2d->GetContiguousLength(&contiguous);
    buffer->SetCurrentLength(contiguous);
    ComPtr<IMFSample> sample = Frame(1, 0);
    EXPECT_EQ(sample->AddBuffer(buffer.Get()), S_OK);
    EXPECT_EQ(sample->SetUINT32(kMarker, 77), S_OK);
    EXPECT_EQ(sample->SetSampleTime(kTime), S_OK);
    EXPECT_EQ(sample->SetSampleDuration(kDuration), S_OK);
    return sample;
}

// The sample holds one memory buffer of exactly rows x rowBytes packed bytes of the pattern, and
// the test's attributes, time and duration.
void ExpectPackedWithAttributes(IMFSample* sample, UINT32 rowBytes, UINT32 rows) {
    DWORD count = 0;
    ASSERT_EQ(sample->GetBufferCount(&count), S_OK);
    ASSERT_EQ(count, 1u);
    ComPtr<IMFMediaBuffer> buffer;
    ASSERT_EQ(sample->GetBufferByIndex(0, &buffer), S_OK);
    BYTE* p = nullptr;
    DWORD max = 0, length = 0;
    ASSERT_EQ(buffer->Lock(&p, &max, &length), S_OK);
    EXPECT_EQ(length, rowBytes * rows);
    for (UINT32 y = 0; y < rows; ++y)
        for (UINT32 x = 0; x < rowBytes; ++x) ASSERT_EQ(p[y * rowBytes + x], PixelByte(x, y)) << x << "," << y;
    buffer->Unlock();
    EXPECT_EQ(MFGetAttributeUINT32(sample, kMarker, 0), 77u);
    EXPECT_EQ(FrameNumber(sample), 1u) << "the timing record travels";
    LONGLONG t = 0;
    EXPECT_EQ(sample->GetSampleTime(&t), S_OK);
    EXPECT_EQ(t, kTime);
    EXPECT_EQ(sample->GetSampleDuration(&t), S_OK);
    EXPECT_EQ(t, kDuration);
}

class PitchRemovalTest : public OwnedPinTest {
protected:
    ComPtr<COutPin> NewPin() { return Adopt(new COutPin(0, NewOwner(), nullptr)); }
    // The sample the merge step queued for one frame of (in -> out), with the queue's reference.
    ComPtr<IMFSample> MergeOne(COutPin* pin, IMFSample* frame, IMFMediaType* in, IMFMediaType* out) {
        Run(pin, in, out);
        EXPECT_EQ(pin->AddSample(frame, m_inPin.Get()), S_OK);
        CAutoLock lock(pin->GetLock());
        ComPtr<IMFSample> queued;
        EXPECT_EQ(pin->GetPinQueue()->Remove(&queued), S_OK);
        return queued;
    }
};

TEST_F(PitchRemovalTest, APaddedFrameIsRecreatedPackedWithItsAttributes) {
    ScopedProcessorCount processors(2);
    struct Case {
        const char* name;
        GUID subtype;
        UINT32 width, height;
        DWORD pitch;
        UINT32 rowBytes, rows;
    } cases[] = {
        {"YUY2 640x480 at pitch 1536", MFVideoFormat_YUY2, 640, 480, 1536, 1280, 480},
        {"NV12 640x480 at pitch 768", MFVideoFormat_NV12, 640, 480, 768, 640, 720},
        {"L8 640x480 at pitch 768", MFVideoFormat_L8, 640, 480, 768, 640, 480},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ComPtr<COutPin> pin = NewPin();
        ComPtr<IMFMediaType> type = VideoType(c.subtype, c.width, c.height);
        ComPtr<IMFSample> frame = PaddedFrame(c.subtype, c.width, c.height, c.pitch, c.rowBytes, c.rows);
        EXPECT_TRUE(pin->CheckSamplePitchExists(frame.Get(), c.width, c.height, SubtypeToFormatCode(c.subtype)));
        ComPtr<IMFSample> queued = MergeOne(pin.Get(), frame.Get(), type.Get(), type.Get());
        ASSERT_TRUE(queued);
        EXPECT_NE(queued.Get(), frame.Get());
        ExpectPackedWithAttributes(queued.Get(), c.rowBytes, c.rows);
    }
}

TEST_F(PitchRemovalTest, PaddingIsJudgedByTheInputFormat) {
    // A padded NV12 frame under a YUY2 output: the NV12 frame's 460800 bytes are what the
    // buffer holds, so its 552960 bytes at pitch 768 are padding (YUY2's 614400 would hide it).
    ComPtr<COutPin> pin = NewPin();
    ComPtr<IMFSample> frame = PaddedFrame(MFVideoFormat_NV12, 640, 480, 768, 640, 720);
    EXPECT_TRUE(pin->CheckSamplePitchExists(frame.Get(), 640, 480, FORMAT_CODE_NV12));
    EXPECT_FALSE(pin->CheckSamplePitchExists(frame.Get(), 640, 480, FORMAT_CODE_YUY2));
    IMFSample* working = frame.Get();
    working->AddRef();
    ASSERT_EQ(pin->RecreateSampleByMediaBuffer(working, 640, 480, FORMAT_CODE_NV12), S_OK);
    ExpectPackedWithAttributes(working, 640, 720);
    working->Release();
}

TEST_F(PitchRemovalTest, ARecreationThatCannotCopyLeavesTheSample) {
    // 1000 bytes do not fit the 512-byte packed frame of 16x16 YUY2: the copy fails, the sample
    // stays with its data.
    ComPtr<COutPin> pin = NewPin();
    ComPtr<IMFSample> frame = Frame(1, 1000);
    IMFSample* working = frame.Get();
    working->AddRef();
    EXPECT_TRUE(FAILED(pin->RecreateSampleByMediaBuffer(working, 16, 16, FORMAT_CODE_YUY2)));
    EXPECT_EQ(working, frame.Get());
    DWORD length = 0;
    EXPECT_EQ(working->GetTotalLength(&length), S_OK);
    EXPECT_EQ(length, 1000u);
    working->Release();
}

// A buffer whose 2-D face reports a chosen length through Lock2DSize, for the check's boundary.
class LengthBuffer final : public IMFMediaBuffer, public IMF2DBuffer2 {
public:
    explicit LengthBuffer(DWORD length) : m_length(length), m_bytes(64) {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IUnknown || riid == IID_IMFMediaBuffer) {
            *ppv = static_cast<IMFMediaBuffer*>(this);
        } else if (riid == IID_IMF2DBuffer || riid == IID_IMF2DBuffer2) {
            *ppv = static_cast<IMF2DBuffer2*>(this);
        } else {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++m_ref; }
    ULONG Release() override {
        const ULONG n = --m_ref;
        if (!n) delete this;
        return n;
    }
    HRESULT Lock(BYTE**, DWORD*, DWORD*) override { return E_NOTIMPL; }
    HRESULT Unlock() override { return S_OK; }
    HRESULT GetCurrentLength(DWORD* cb) override {
        *cb = m_length;
        return S_OK;
    }
    HRESULT SetCurrentLength(DWORD) override { return E_NOTIMPL; }
    HRESULT GetMaxLength(DWORD* cb) override {
        *cb = m_length;
        return S_OK;
    }
    HRESULT Lock2D(BYTE**, LONG*) override { return E_NOTIMPL; }
    HRESULT Unlock2D() override {
        --m_locks;
        return S_OK;
    }
    HRESULT GetScanline0AndPitch(BYTE**, LONG*) override { return E_NOTIMPL; }
    HRESULT IsContiguousFormat(BOOL*) override { return E_NOTIMPL; }
    HRESULT GetContiguousLength(DWORD*) override { return E_NOTIMPL; }
    HRESULT ContiguousCopyTo(BYTE*, DWORD) override { return E_NOTIMPL; }
    HRESULT ContiguousCopyFrom(const BYTE*, DWORD) override { return E_NOTIMPL; }
    HRESULT Lock2DSize(MF2DBuffer_LockFlags, BYTE** scan0, LONG* pitch, BYTE** start, DWORD* length) override {
        ++m_locks;
        *scan0 = *start = m_bytes.data();
        *pitch = 1920;
        *length = m_length;
        return S_OK;
    }
    HRESULT Copy2DTo(IMF2DBuffer2*) override { return E_NOTIMPL; }
    int Locks() const { return m_locks; }

private:
    std::atomic<ULONG> m_ref{1};
    DWORD m_length;
    std::vector<BYTE> m_bytes;
    int m_locks = 0;
};

TEST_F(PitchRemovalTest, AFrameOfExactlyThePackedSizeIsNotPadded) {
    ComPtr<COutPin> pin = NewPin();
    struct Case {
        DWORD length;
        BOOL padded;
    } cases[] = {{3110399, FALSE}, {3110400, FALSE}, {3110401, TRUE}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        ComPtr<IMFSample> sample;
        ASSERT_EQ(MFCreateSample(&sample), S_OK);
        LengthBuffer* buffer = new LengthBuffer(c.length);
        ASSERT_EQ(sample->AddBuffer(buffer), S_OK);
        buffer->Release();  // the sample holds it now
        EXPECT_EQ(pin->CheckSamplePitchExists(sample.Get(), 1920, 1080, FORMAT_CODE_NV12), c.padded);
        EXPECT_EQ(buffer->Locks(), 0) << "locked once and unlocked";
    }
}

TEST_F(PitchRemovalTest, ADeviceManagerSkipsTheCheckExceptFor848x480WithCameraEffects) {
    ScopedProcessorCount processors(2);
    struct Case {
        const char* name;
        UINT32 width, height;
        DWORD pitch;
        bool mep;
        bool recreated;
    } cases[] = {
        {"padded, manager given", 640, 480, 1536, false, false},
        {"848x480 unpadded, camera effects", 848, 480, 1696, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ComPtr<COutPin> pin = NewPin();
        m_transform->m_bDXGIManager = 1;
        m_transform->m_bMEPSupport = c.mep ? 1 : 0;
        ComPtr<IMFMediaType> type = VideoType(MFVideoFormat_YUY2, c.width, c.height);
        ComPtr<IMFSample> frame = PaddedFrame(MFVideoFormat_YUY2, c.width, c.height, c.pitch, c.width * 2, c.height);
        ComPtr<IMFSample> queued = MergeOne(pin.Get(), frame.Get(), type.Get(), type.Get());
        ASSERT_TRUE(queued);
        EXPECT_EQ(queued.Get() != frame.Get(), c.recreated);
        if (c.recreated) ExpectPackedWithAttributes(queued.Get(), c.width * 2, c.height);
    }
}

TEST_F(PitchRemovalTest, AShortOutputBufferIsRecreatedByAllocatorOrMemoryBuffer) {
    // RGB24 640x480 needs 921600 bytes; the frame's buffer holds 614400.
    const std::vector<BYTE> bytes(614400, 0x5A);
    auto shortFrame = [&] {
        ComPtr<IMFSample> s = Frame(1, 614400);
        ComPtr<IMFMediaBuffer> b;
        s->GetBufferByIndex(0, &b);
        BYTE* p = nullptr;
        b->Lock(&p, nullptr, nullptr);
        std::memcpy(p, bytes.data(), bytes.size());
        b->Unlock();
        s->SetUINT32(kMarker, 77);
        s->SetSampleTime(kTime);
        s->SetSampleDuration(kDuration);
        return s;
    };
    ComPtr<COutPin> pin = NewPin();

    // No allocator: S_OK, the sample unchanged.
    {
        ComPtr<IMFSample> frame = shortFrame();
        IMFSample* working = frame.Get();
        working->AddRef();
        BYTE fromAllocator = 9;
        EXPECT_EQ(pin->RecreateSampleByAllocator(working, 921600, &fromAllocator), S_OK);
        EXPECT_EQ(working, frame.Get());
        EXPECT_EQ(fromAllocator, 0);
        working->Release();
    }
    // An allocator of 1000000-byte samples: the frame is copied into one, with its attributes.
    {
        ComPtr<IMFVideoSampleAllocatorEx> allocator;
        ASSERT_EQ(MFCreateVideoSampleAllocatorEx(IID_PPV_ARGS(&allocator)), S_OK);
        ComPtr<IMFMediaType> big = VideoType(MFVideoFormat_YUY2, 1000, 500);
        ASSERT_EQ(allocator->InitializeSampleAllocatorEx(1, 4, nullptr, big.Get()), S_OK);
        ComPtr<IMFVideoSampleAllocator> plain;
        ASSERT_EQ(allocator.As(&plain), S_OK);
        pin->SetSampleAllocator(plain.Get());
        ComPtr<IMFSample> frame = shortFrame();
        IMFSample* working = frame.Get();
        working->AddRef();
        BYTE fromAllocator = 0;
        ASSERT_EQ(pin->RecreateSampleByAllocator(working, 921600, &fromAllocator), S_OK);
        EXPECT_NE(working, frame.Get());
        EXPECT_EQ(fromAllocator, 1);
        ComPtr<IMFMediaBuffer> b;
        ASSERT_EQ(working->ConvertToContiguousBuffer(&b), S_OK);
        DWORD max = 0, length = 0;
        BYTE* p = nullptr;
        ASSERT_EQ(b->Lock(&p, &max, &length), S_OK);
        EXPECT_GE(max, 1000000u);
        ASSERT_EQ(length, 614400u);
        EXPECT_EQ(std::memcmp(p, bytes.data(), bytes.size()), 0);
        b->Unlock();
        EXPECT_EQ(MFGetAttributeUINT32(working, kMarker, 0), 77u);
        EXPECT_EQ(FrameNumber(working), 1u);
        LONGLONG t = 0;
        working->GetSampleTime(&t);
        EXPECT_EQ(t, kTime);
        working->GetSampleDuration(&t);
        EXPECT_EQ(t, kDuration);
        working->Release();
        pin->SetSampleAllocator(nullptr);
    }
    // Before build 19041: the same sample with a new 921600-byte buffer holding the old data.
    {
        ComPtr<IMFSample> frame = shortFrame();
        IMFSample* working = frame.Get();
        working->AddRef();
        ASSERT_EQ(pin->UpdateSampleByMediaBuffer(working, 921600), S_OK);
        EXPECT_EQ(working, frame.Get());
        ComPtr<IMFMediaBuffer> b;
        ASSERT_EQ(working->ConvertToContiguousBuffer(&b), S_OK);
        DWORD max = 0;
        b->GetMaxLength(&max);
        EXPECT_EQ(max, 921600u);
        EXPECT_EQ(MFGetAttributeUINT32(working, kMarker, 0), 77u);
        working->Release();
    }
}

// The decoder road's decoded frame in a texture with a pitch.
class DecodedTextureTest : public PitchRemovalTest {
protected:
    ComPtr<IMFSample> TextureFrame(UINT32 width, UINT32 height) {
        D3D11_TEXTURE2D_DESC d{};
        d.Width = width;
        d.Height = height;
        d.MipLevels = d.ArraySize = d.SampleDesc.Count = 1;
        d.Format = DXGI_FORMAT_YUY2;
        d.BindFlags = D3D11_BIND_RENDER_TARGET;
        ComPtr<ID3D11Device> device;
        EXPECT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION,
                                    &device, nullptr, nullptr),
                  S_OK);
        ComPtr<ID3D11Texture2D> texture;
        EXPECT_EQ(device->CreateTexture2D(&d, nullptr, &texture), S_OK);
        ComPtr<IMFMediaBuffer> buffer;
        EXPECT_EQ(MFCreateDXGISurfaceBuffer(IID_ID3D11Texture2D, texture.Get(), 0, FALSE, &buffer), S_OK);
        ComPtr<IMF2DBuffer> buffer2d;
        EXPECT_EQ(buffer.As(&buffer2d), S_OK);
        BYTE* scan0 = nullptr;
        LONG pitch = 0;
        EXPECT_EQ(buffer2d->Lock2D(&scan0, &pitch), S_OK);
        m_pitch = pitch;
        for (UINT32 y = 0; y < height; ++y)
            for (UINT32 x = 0; x < width * 2; ++x) scan0[y * pitch + x] = PixelByte(x, y);
        buffer2d->Unlock2D();
        ComPtr<IMFSample> sample = Frame(1, 0);
        EXPECT_EQ(sample->AddBuffer(buffer.Get()), S_OK);
        sample->SetUINT32(kMarker, 77);
        sample->SetSampleTime(kTime);
        sample->SetSampleDuration(kDuration);
        return sample;
    }
    LONG m_pitch = 0;
};

TEST_F(DecodedTextureTest, RowsArePackedIntoANewYuy2BufferWhenAProcessorNeedsThem) {
    plat::d3d::DeviceSettings s;
    s.pitchOverrides[{DXGI_FORMAT_YUY2, 1280}] = 2816;
    plat::d3d::ScopedDeviceSettings scoped(s);
    ComPtr<COutPin> pin = NewPin();
    ComPtr<IMFMediaType> yuy2 = VideoType(MFVideoFormat_YUY2, 1280, 720);
    Run(pin.Get(), yuy2.Get(), yuy2.Get());

    // No processor and face exposure off: nothing happens.
    ComPtr<IMFSample> frame = TextureFrame(1280, 720);
    ASSERT_EQ(m_pitch, 2816);
    IMFSample* working = frame.Get();
    working->AddRef();
    EXPECT_EQ(pin->UpdateSampleBy2DBuffer(working, 1280, 720), S_OK);
    EXPECT_EQ(working, frame.Get());

    // Face exposure on: packed to 2560-byte rows in a new YUY2 2-D buffer.
    m_transform->m_deviceConfig.EnableFaceAE = 1;
    ASSERT_EQ(pin->UpdateSampleBy2DBuffer(working, 1280, 720), S_OK);
    ASSERT_NE(working, frame.Get());
    ComPtr<IMFMediaBuffer> b;
    ASSERT_EQ(working->GetBufferByIndex(0, &b), S_OK);
    ComPtr<IMF2DBuffer> b2;
    ASSERT_EQ(b.As(&b2), S_OK) << "a 2-D buffer";
    ExpectPackedWithAttributes(working, 2560, 720);
    working->Release();
}

}  // namespace
