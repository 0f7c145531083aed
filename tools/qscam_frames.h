// qscam's view of delivered frames: the per-frame line and the summary figures of one output
// stream, and the files frames are written to (raw frames and JPEG snapshots).
#pragma once
#include <mfobjects.h>

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "SimPipeline.h"

namespace qscam {

// What the line of one delivered frame shows.
struct FrameLine {
    DWORD streamId = 0;
    uint32_t sequence = 0;
    std::optional<uint32_t> frameNumber;
    DWORD bytes = 0;
    LONGLONG sampleTime = -1;             // 100-ns units, -1 without
    std::optional<double> intervalMs;     // from the previous frame's time stamp
    std::optional<double> fps;            // delivery rate over the last frames (wall clock)
    uint32_t drops = 0;                   // frame numbers skipped so far in this stream
    bool discontinuity = false;
    bool duplicate = false;
    bool outOfOrder = false;

    // A frame worth a line whatever --every says.
    bool Irregular() const { return discontinuity || duplicate || outOfOrder || !frameNumber; }
};

std::string FormatFrameLine(const FrameLine& line);

struct StreamSummary {
    uint32_t frames = 0;
    std::optional<double> fps;  // frames delivered per second of wall clock, first to last
    uint32_t latencySamples = 0;
    uint64_t latencyP50Ns = 0;
    uint64_t latencyP99Ns = 0;
    uint64_t latencyMaxNs = 0;
};

// The nearest-rank percentile p (0 < p <= 100) of the values; 0 for none.
uint64_t Percentile(std::vector<uint64_t> values, double p);

// Figures of one output stream. Thread: one thread at a time (the caller serialises).
class StreamStats {
public:
    explicit StreamStats(DWORD streamId) : m_streamId(streamId) {}
    // One delivered frame, arrived at arrivalNs (monotonic).
    FrameLine Add(const sim::FrameReport& frame, uint64_t arrivalNs);
    StreamSummary Summarise() const;
    DWORD StreamId() const { return m_streamId; }

private:
    static constexpr size_t kRateWindow = 30;

    DWORD m_streamId;
    uint32_t m_frames = 0;
    LONGLONG m_lastTime = -1;
    int64_t m_highest = -1;       // highest frame number seen
    uint32_t m_distinct = 0;      // distinct frame numbers seen
    std::vector<bool> m_seen;     // by frame number
    std::deque<uint64_t> m_window;  // arrival times of the last frames
    uint64_t m_firstNs = 0, m_lastNs = 0;
    std::vector<uint64_t> m_latencies;  // push to pull, of frames with a known number
};

// Bytes of one uncompressed frame, packed (no row padding): YUY2 2 per pixel, NV12 1.5, L8 1;
// 0 for MJPEG.
size_t PackedFrameBytes(const sim::VideoFormat& format);

// The sample's frame, packed: uncompressed rows copied without their padding (a 2-D buffer is
// read at its own pitch), MJPEG as it stands. False with *error when the sample is short or cannot
// be locked.
bool ReadPackedFrame(IMFSample* sample, const sim::VideoFormat& format, std::vector<uint8_t>* frame,
                     std::string* error);

// The packed frame as planes one after the other: Y, then U and V (YUY2 as 4:2:2, NV12 as 4:2:0),
// or Y alone (L8). False for MJPEG, a short frame, or odd sizes of a subsampled format.
bool ToPlanar(const std::vector<uint8_t>& frame, const sim::VideoFormat& format, std::vector<uint8_t>* planar,
              std::string* error);

// How other tools name a format: the y4m colour space (null: y4m cannot hold it), ffmpeg's pixel
// format and GStreamer's raw video format.
struct FormatTools {
    sim::PixelFormat format;
    const char* y4mColour;
    const char* ffmpeg;
    const char* gstreamer;
};
const FormatTools* ToolsFor(sim::PixelFormat format);

// The stream header of a y4m file of the format ("YUV4MPEG2 W1280 H720 F30:1 Ip A1:1 C422\n");
// empty for MJPEG. Each frame follows as "FRAME\n" and its planes (ToPlanar).
std::string Y4mHeader(const sim::VideoFormat& format);

// What --out names: a y4m file (".y4m"), a folder of frame files (a folder, a path ending in '/',
// or a name without extension), or one raw file that every frame is appended to.
enum class OutputKind : uint8_t { None, Folder, Y4m, RawFile };
OutputKind KindOfOutput(const std::string& path);

// The ffplay and gst-launch-1.0 lines that show a y4m or raw file of the format (empty for a folder).
std::string ViewCommands(const std::string& path, OutputKind kind, const sim::VideoFormat& format);

// A JPEG of a packed frame (TurboJPEG; YUY2 as 4:2:2, NV12 as 4:2:0, L8 as grey); an MJPEG frame
// is its own JPEG. False with *error when the frame is short or the encoder fails.
bool EncodeSnapshot(const std::vector<uint8_t>& frame, const sim::VideoFormat& format, int quality,
                    std::vector<uint8_t>* jpeg, std::string* error);

// File names: stream<ID>_<FMT>_<W>x<H>_<SEQ>.<fmt> for raw frames (.jpg for MJPEG) and
// snapshot_stream<ID>_<FMT>_<W>x<H>_<SEQ>.jpg for snapshots; SEQ has six digits.
std::string RawFrameName(DWORD streamId, uint32_t sequence, const sim::VideoFormat& format);
std::string SnapshotName(DWORD streamId, uint32_t sequence, const sim::VideoFormat& format);

// Writes the bytes to dir/name (created or replaced). False with *error naming the path and the
// system's reason.
bool WriteFile(const std::string& dir, const std::string& name, const std::vector<uint8_t>& bytes,
               std::string* error);

}  // namespace qscam
