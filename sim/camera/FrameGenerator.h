// Frames of the simulated camera: YUY2, NV12, L8 and MJPEG pictures with a moving pattern and the
// frame number drawn into the pixels, so that frozen, repeated or reordered frames are visible, as
// IMFSamples with a time and a duration from the frame rate.
//
// Picture: diagonal stripes that move 4 pixels per frame (every component depends on x + y + 4n,
// so rows are copies from precomputed strips). Frame counter: the top-left 256x16 pixels hold 32
// cells of 8x8 pixels per row; row 0..7 the frame number's bits, most significant first (white
// Y = 235 for 1, black Y = 16 for 0), rows 8..15 the complement bits; chroma is neutral there. The
// cells sit on the 8x8 block grid of JPEG, so they survive compression. ReadFrameCounter reads the
// centre of every cell against a threshold and checks the complement, so a damaged or foreign
// picture gives no number rather than a wrong one.
//
// Memory layouts: rows `pitch` bytes apart (YUY2: 2 bytes per pixel; NV12: the luma plane, then
// the interleaved chroma plane at the same pitch; L8: 1 byte per pixel). MJPEG: a baseline JPEG
// made from the same picture, 4:2:0 by TurboJPEG, or by the JPEG library's raw-data encoder when
// the frame options ask for 4:2:2 chroma or restart markers (as camera chips send them).
#pragma once
#include <mfapi.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "SimProfile.h"

namespace sim {

inline constexpr uint32_t kCounterCellSize = 8;
inline constexpr uint32_t kCounterBits = 32;
inline constexpr uint32_t kCounterWidth = kCounterCellSize * kCounterBits;  // 256
inline constexpr uint32_t kCounterHeight = 2 * kCounterCellSize;            // 16

struct FrameOptions {
    // Row pitch of the first plane in bytes; 0 packs the rows. A pitch above the row's bytes pads
    // every row (a 2-D buffer then carries the frame). Not for MJPEG.
    DWORD pitch = 0;
    // Carry an unpadded frame in a 2-D buffer too (a memory buffer otherwise).
    bool use2DBuffer = false;
    // JPEG quality of MJPEG frames, 1..100.
    int jpegQuality = 85;
    // MJPEG frames: 4:2:2 chroma (4:2:0 otherwise) and the MCUs between restart markers (0: none).
    MjpegEncoding jpeg;
    // MJPEG frames encoded beforehand (by a generator of the same format and options): frame n is
    // element n where there is one, unless the picture is gray or black. For a source that must not
    // spend its time encoding, as a benchmark's.
    std::shared_ptr<const std::vector<std::vector<BYTE>>> mjpegFrames;
};

// The options with the camera's own MJPEG encoding where its profile sets one.
FrameOptions WithCameraEncoding(FrameOptions options, const CameraProfile& camera);

// Not thread-safe: one generator per producing thread (it keeps scratch buffers and a codec).
class FrameGenerator {
public:
    // E_INVALIDARG for a format or options that the frame layout cannot take (width below 256,
    // height below 16, odd width, odd NV12/MJPG height, a pitch below the row's bytes, an odd NV12
    // pitch, a pitch with MJPG, a quality outside 1..100, a frame beyond 4 GiB).
    static HRESULT Create(const VideoFormat& format, const FrameOptions& options,
                          std::unique_ptr<FrameGenerator>* generator);
    ~FrameGenerator();
    FrameGenerator(const FrameGenerator&) = delete;
    FrameGenerator& operator=(const FrameGenerator&) = delete;

    const VideoFormat& Format() const { return m_format; }
    // First-plane pitch of uncompressed frames (0 for MJPEG).
    DWORD Pitch() const { return m_pitch; }
    // Bytes of an uncompressed frame at Pitch(); for MJPEG the most a frame can take.
    DWORD MaxFrameBytes() const { return m_frameBytes; }
    // 100-ns units: frame n starts at n * duration (exact for rational rates).
    LONGLONG FrameDuration() const;
    LONGLONG FrameTime(uint32_t frameNumber) const;

    // Pictures from now on are gray (every chroma sample neutral, luma as before), as a sensor
    // with its colour switched off sends them; false gives colour again.
    void SetGray(bool gray) { m_gray = gray; }
    bool Gray() const { return m_gray; }
    // Pictures from now on are black (luma 16, chroma neutral, no frame counter), as a camera
    // sends them while its privacy control is on; false gives the picture again.
    void SetBlack(bool black) { m_black = black; }
    bool Black() const { return m_black; }

    // Draws frame n into dst (uncompressed: at Pitch(), padding bytes left as they were). *written
    // gets the frame's bytes; MF_E_BUFFERTOOSMALL with *written = the bytes needed when dstSize is
    // short.
    HRESULT Render(uint32_t frameNumber, BYTE* dst, DWORD dstSize, DWORD* written);
    // Frame n as a sample with one buffer (see FrameOptions), its time and duration.
    HRESULT CreateSample(uint32_t frameNumber, IMFSample** sample);

private:
    FrameGenerator(const VideoFormat& format, const FrameOptions& options, DWORD pitch, DWORD frameBytes);
    HRESULT Prepare();
    void RenderRaw(uint32_t frameNumber, BYTE* base, size_t pitch);
    void Desaturate(BYTE* base, size_t pitch);
    void Blacken(BYTE* base, size_t pitch);
    // Frame n's JPEG: the one made beforehand, or encoded now.
    HRESULT JpegFrame(uint32_t frameNumber, const BYTE** jpeg, DWORD* size);
    HRESULT EncodeJpeg(uint32_t frameNumber, const BYTE** jpeg, DWORD* size);
    HRESULT EncodeRawJpeg(BYTE* const planes[3], const BYTE** jpeg, DWORD* size);

    const VideoFormat m_format;
    const FrameOptions m_options;
    const DWORD m_pitch;
    const DWORD m_frameBytes;
    bool m_gray = false;
    bool m_black = false;
    // Strips of the pattern: a row of phase s starts at offset s (in pixels) of its strip.
    std::vector<BYTE> m_lumaStrip;    // 1 byte per pixel
    std::vector<BYTE> m_yuy2Strip;    // 2 bytes per pixel
    std::vector<BYTE> m_chromaStrip;  // NV12: U, V per pixel pair
    std::vector<BYTE> m_uStrip;       // MJPEG (I420): 1 byte per pixel pair
    std::vector<BYTE> m_vStrip;
    // MJPEG: the I420 picture and the codec with its output buffer.
    std::vector<BYTE> m_planes;
    void* m_jpegCodec = nullptr;
    unsigned char* m_jpegBuffer = nullptr;
    unsigned long m_jpegCapacity = 0;
    std::vector<BYTE> m_rawJpeg;  // the raw-data encoder's output
};

// The frame number drawn into a picture, or nothing when the picture holds none (or is too short
// for its layout). Uncompressed: `data` holds `size` bytes with the first plane's rows `pitch`
// bytes apart (0: packed). MJPEG: `data` is the JPEG (pitch unused), decoded and read with a
// threshold; its size must be width x height.
std::optional<uint32_t> ReadFrameCounter(const BYTE* data, size_t size, PixelFormat format, uint32_t width,
                                         uint32_t height, uint32_t pitch);
// The same from a sample's first buffer (a 2-D buffer is read at its own pitch); an uncompressed
// frame must hold a whole frame of the format.
std::optional<uint32_t> ReadSampleFrameCounter(IMFSample* sample, const VideoFormat& format);
// Whether a YUY2 or NV12 sample's picture is gray: every chroma sample within 2 of neutral (128).
// Empty for other formats and for a buffer too short for the format.
std::optional<bool> SampleIsGray(IMFSample* sample, const VideoFormat& format);
// Whether a sample's picture is the black picture of SetBlack: every luma sample within 4 of 16
// and every chroma sample within 4 of neutral (an MJPEG sample is decoded first). Empty for L8
// and for a buffer too short for the format or a JPEG that does not decode to its size.
std::optional<bool> SampleIsBlack(IMFSample* sample, const VideoFormat& format);

}  // namespace sim
