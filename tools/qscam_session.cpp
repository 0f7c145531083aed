/*
 * Main parses the arguments, reads a control script, starts the trace and hands over to the chosen
 * command, whose return value is the exit status. A stream run settles camera and type first, then
 * sets up signals, output and machine, and the pipeline calls FrameSink back with delivered
 * frames; the summary is built after the pipeline has returned. The list and controls runs load
 * the module themselves and share InitializeOnCamera and ShutDown. Scoped objects undo signal
 * handlers, machine state and folder mappings on return, so their order of declaration matters.
 * g_stopStream, g_stopSignal and g_trace are the state shared between these parts.
 */
#include "qscam_session.h"

#include <ks.h>
#include <ksmedia.h>
#include <mfapi.h>
#include <mfidl.h>
#include <plat/clock.h>
#include <plat/machine.h>
#include <plat/paths.h>
#include <plat/registry.h>
#include <plat/trace.h>
#include <winver.h>
#include <wrl/client.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>

#include "ModuleLoader.h"
#include "SimPipeline.h"
#include "SimSource.h"
#include "qscam_controls.h"
#include "qscam_errors.h"
#include "qscam_frames.h"

#ifndef QS_SOURCE_DIR
// Used only where the build does not define it. Being relative, it makes the machine fixture path
// that Paths() falls back to depend on the current folder.
#define QS_SOURCE_DIR "."
#endif
#ifndef QS_MODULE_PATH
#define QS_MODULE_PATH "libQsDMFTNB.so"
#endif
#ifndef QS_INSTALL_LIBDIR
// Joined to the installation root that Paths() derives from the executable. An absolute value
// would replace that root, because joining a filesystem path with an absolute one drops the left
// side.
#define QS_INSTALL_LIBDIR "lib/qsdmft"
#endif
#ifndef QS_INSTALL_DATADIR
#define QS_INSTALL_DATADIR "share/qsdmft"
#endif

using Microsoft::WRL::ComPtr;

namespace qscam {
namespace {

constexpr int kSnapshotQuality = 90;

// The attribute lets the compiler check the values against the format: the format is parameter 2
// and its values start at 3, so both numbers have to move if a parameter is added in front.
// Ready-made messages are passed through "%s", so that a percent sign in them is not read as a
// conversion.
void Fail(FILE* err, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Fail(FILE* err, const char* format, ...) {
    std::fputs("qscam: ", err);
    va_list args;
    va_start(args, format);
    std::vfprintf(err, format, args);
    va_end(args);
    std::fputc('\n', err);
}

// The machine the module runs on for one command: a private in-memory registry seeded by a
// machine fixture, and the processor count the output pin sizes its executor by.
class MachineScope {
public:
    MachineScope() = default;
    // A destructor's body runs before its members are destroyed, so both calls are made while
    // m_registry still exists.
    ~MachineScope() {
        plat::SetMachineProcessorCount(0);
        plat::ResetMachine();
    }
    MachineScope(const MachineScope&) = delete;
    MachineScope& operator=(const MachineScope&) = delete;

    // Returns false after printing the reason itself, so callers only have to return a failure
    // status. A folder that does not exist gets the list of known machines; one that exists but
    // does not load gets the loader's own reason.
    bool Load(const Options& o, FILE* err) {
        const std::string folder = MachineFolder(o);
        std::string error;
        if (!std::filesystem::is_directory(folder)) {
            Fail(err, "no machine fixture %s (known machines: %s)", o.machine.c_str(), MachineNames().c_str());
            return false;
        }
        if (!plat::LoadMachineFixture(folder, &error)) {
            Fail(err, "machine fixture %s cannot be loaded: %s", folder.c_str(), error.c_str());
            return false;
        }
        // The optional is tested, not the number: --workers 0 is a given value and reaches
        // ProcessorCountForWorkers, while a missing option makes no call at all.
        if (o.workers) plat::SetMachineProcessorCount(ProcessorCountForWorkers(*o.workers));
        return true;
    }

private:
    // Constructed with the scope and so before Load can run: what the fixture loader writes, and
    // the debug options ModuleFrameDumps sets later, go into this store and end with the command.
    plat::registry::ScopedMemoryStore m_registry;
};

// The stems of the files of a folder with that extension (or of its subfolders), sorted.
std::vector<std::string> NamesIn(const std::string& folder, const char* extension) {
    std::vector<std::string> names;
    std::error_code ec;
    // With the error_code overload a folder that is missing or cannot be opened gives an empty
    // range rather than an exception, so the result is an empty list. RunList turns that into its
    // "no camera profile" message. A null extension selects subfolders instead of files.
    for (const auto& e : std::filesystem::directory_iterator(folder, ec))
        if (extension ? e.is_regular_file() && e.path().extension() == extension : e.is_directory())
            names.push_back(e.path().stem().string());
    // Directory order is unspecified; sorting keeps the camera list and the names in error
    // messages the same from run to run.
    std::sort(names.begin(), names.end());
    return names;
}

std::string Joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& n : names) text.append(text.empty() ? "" : ", ").append(n);
    return text;
}

// Accepts only letters, digits, '_' and '-', so a name that passes has no '/' or '.' and the path
// LoadProfile builds from it names a file directly in the profiles folder. The cast matters
// because isalnum is undefined for negative char values, which bytes above 0x7F can be.
bool IsPlainName(const std::string& name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
    });
}

// The module's own frame dumps for one session: its debug options "SaveInputSample" and
// "SaveOutputSample" set in the machine's registry, and its dump folder "C:\QsDMFT" mapped to the
// folder asked for (the module makes it when missing, as its own).
class ModuleFrameDumps {
public:
    ModuleFrameDumps() = default;
    // Mappings are cleared only if this object made one, so a session without --dump leaves the
    // mapping table untouched.
    ~ModuleFrameDumps() {
        if (m_on) plat::ClearFolderMappings();
    }
    ModuleFrameDumps(const ModuleFrameDumps&) = delete;
    ModuleFrameDumps& operator=(const ModuleFrameDumps&) = delete;

    // After the machine is loaded.
    bool Enable(const std::string& folder, FILE* err) {
        std::error_code ec;
        // Made absolute and normalised once, so that the mapping, the file count and the printed
        // folder all mean the same place. In /work, "out/../dump" becomes /work/dump.
        m_folder = std::filesystem::absolute(folder, ec).lexically_normal().string();
        if (ec || (std::filesystem::exists(m_folder, ec) && !std::filesystem::is_directory(m_folder, ec))) {
            Fail(err, "--dump %s is not a folder", folder.c_str());
            return false;
        }
        const std::filesystem::path parent = std::filesystem::path(m_folder).parent_path();
        // create_directories returns false both for a failure and for a folder that is already
        // there; only a set error code tells them apart. Just the parent is made here.
        if (!std::filesystem::create_directories(parent, ec) && ec) {
            Fail(err, "--dump %s: cannot make %s: %s", folder.c_str(), parent.string().c_str(), ec.message().c_str());
            return false;
        }
        HKEY key = nullptr;
        // This writes to whatever registry is current, which is why MachineScope has to exist
        // first: its in-memory store takes the key, and the options are gone when the scope ends.
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Quorvex\\DMFT", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr) != ERROR_SUCCESS) {
            Fail(err, "the module's debug options cannot be set");
            return false;
        }
        const DWORD on = 1;
        for (const wchar_t* name : {L"SaveInputSample", L"SaveOutputSample"})
            (void)RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&on), sizeof on);
        RegCloseKey(key);
        // Set last, so m_on is true only once the options and the mapping are both in place; the
        // destructor and the summary line depend on it.
        m_on = plat::MapFolder("C:\\QsDMFT", m_folder);
        return m_on;
    }
    bool On() const { return m_on; }
    const std::string& Folder() const { return m_folder; }
    // The dump files in the folder now.
    uint32_t Files() const {
        uint32_t n = 0;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(m_folder, ec)) {
            const std::string name = e.path().filename().string();
            // rfind with position 0 can match only at the start, so this is a prefix test. The
            // whole condition is a bool, which adds 1 for a dump file and 0 for anything else in
            // the folder.
            n += name.rfind("Input_", 0) == 0 || name.rfind("Output_", 0) == 0;
        }
        return n;
    }

private:
    bool m_on = false;
    std::string m_folder;
};

// Tells a path from a name by its form alone: a '/' anywhere or a ".ini" ending makes it a path.
// "my.ini" is loaded as given, "rgb_decode" becomes rgb_decode.ini in the profiles folder, and "a
// b" is neither, so hr keeps E_INVALIDARG and the message explains what a camera may be. The
// message is printed here; callers only react to the result.
bool LoadProfile(const std::string& camera, sim::CameraProfile* profile, FILE* err) {
    std::string error;
    const bool isPath = camera.find('/') != std::string::npos ||
                        (camera.size() > 4 && camera.compare(camera.size() - 4, 4, ".ini") == 0);
    HRESULT hr = E_INVALIDARG;
    if (isPath)
        hr = sim::LoadCameraProfile(camera, profile, &error);
    else if (IsPlainName(camera))
        hr = sim::LoadCameraProfile(Paths().profiles + "/" + camera + ".ini", profile, &error);
    else
        error = "a camera is a profile name (letters, digits, '_', '-') or a profile file";
    if (FAILED(hr)) {
        Fail(err, "camera \"%s\" cannot be loaded: %s (known cameras: %s)", camera.c_str(), error.c_str(),
             Joined(CameraNames()).c_str());
        return false;
    }
    return true;
}

// Stream categories by GUID (ksmedia.h).
struct CategoryName {
    const GUID* category;
    const char* name;
};
const CategoryName kCategories[] = {
    {&PIN_CATEGORY_CAPTURE, "capture"},
    {&PIN_CATEGORY_PREVIEW, "preview"},
    {&PIN_CATEGORY_STILL, "still"},
    {&PINNAME_IMAGE, "image"},
};

// Never fails: a category outside the table reads "other", so the list and the summaries can
// always print a word.
const char* CategoryText(const GUID& category) {
    for (const CategoryName& c : kCategories)
        if (IsEqualGUID(*c.category, category)) return c.name;
    return "other";
}

// A whole rate is printed as one number and a fractional one as its ratio: 30/1 gives "YUY2
// 1280x720 30 fps", 30000/1001 gives "YUY2 1280x720 30000/1001 fps".
std::string FormatText(const sim::VideoFormat& f) {
    char text[96];
    if (f.fpsDenominator == 1)
        std::snprintf(text, sizeof text, "%s %ux%u %u fps", std::string(sim::PixelFormatName(f.format)).c_str(),
                      f.width, f.height, f.fpsNumerator);
    else
        std::snprintf(text, sizeof text, "%s %ux%u %u/%u fps", std::string(sim::PixelFormatName(f.format)).c_str(),
                      f.width, f.height, f.fpsNumerator, f.fpsDenominator);
    return text;
}

// The rate stays a two-element array of numerator and denominator, so no precision is lost.
// PrintCamera reads elements 0 and 1 back, so the order is part of the contract.
nlohmann::json FormatJson(const sim::VideoFormat& f) {
    return {{"format", sim::PixelFormatName(f.format)},
            {"width", f.width},
            {"height", f.height},
            {"fps", {f.fpsNumerator, f.fpsDenominator}}};
}

// Keeps ASCII and puts '?' for each other character, so the result is always valid UTF-8, which
// the JSON dump requires of its strings.
std::string Narrow(const std::wstring& text) {
    std::string s;
    for (wchar_t c : text) s += c < 0x80 ? char(c) : '?';
    return s;
}

// What one delivered frame carries: its frame illumination and the camera's privacy status (raw
// metadata items 6 and 0x80000004), the face regions of its face blob in pixels, and whether the
// picture is the live one (its frame counter reads) or replaced.
std::string FormatMetadataLine(const sim::FrameReport& f, IMFSample* sample, uint32_t width, uint32_t height) {
    // The text is built from the sample's attributes step by step, and a missing piece shortens
    // the line or reads "none" rather than failing. Problems with metadata therefore never stop a
    // session.
    std::string text = "  metadata " + std::to_string(f.sequence) + ":";
    ComPtr<IMFAttributes> store;
    if (!sample || FAILED(sample->GetUnknown(MFSampleExtension_CaptureMetadata, IID_PPV_ARGS(&store)))) {
        text += " none";
    } else {
        ComPtr<IMFMediaBuffer> raw;
        BYTE* data = nullptr;
        DWORD length = 0;
        if (SUCCEEDED(store->GetUnknown(MF_CAPTURE_METADATA_FRAME_RAWSTREAM, IID_PPV_ARGS(&raw))) &&
            SUCCEEDED(raw->Lock(&data, nullptr, &length))) {
            // Walks the raw stream as consecutive items: a 4-byte id, a 4-byte size that includes
            // this header, then the payload. The loop needs 12 bytes left because it also reads
            // the first payload word. With a length of 32 and a first item of 16 bytes, the second
            // is read at offset 16.
            for (DWORD at = 0; at + 12 <= length;) {
                uint32_t id = 0, size = 0, value = 0;
                memcpy(&id, data + at, 4);
                memcpy(&size, data + at + 4, 4);
                memcpy(&value, data + at + 8, 4);
                // A size below 12 would leave the value outside its item, and a size of 0 would
                // keep the loop at the same offset for ever; a size beyond the remaining bytes
                // would step past the buffer. Each of these ends the walk, keeping what was
                // already read.
                if (size < 12 || size > length - at) break;
                if (id == 6) text += " illumination " + std::to_string(value) + ",";
                if (id == 0x80000004) text += " privacy status " + std::to_string(value) + ",";
                at += size;
            }
            raw->Unlock();
        }
        UINT32 size = 0;
        std::vector<BYTE> blob;
        // The blob starts with an 8-byte header whose second word is the face count. Anything
        // shorter has no count to read and is shown as "faces none".
        if (SUCCEEDED(store->GetBlobSize(MF_CAPTURE_METADATA_FACEROIS, &size)) && size >= 8) {
            blob.resize(size);
            (void)store->GetBlob(MF_CAPTURE_METADATA_FACEROIS, blob.data(), size, &size);
            uint32_t count = 0;
            memcpy(&count, blob.data() + 4, 4);
            // The count in the blob is not taken at its word: it is capped by the entries that
            // fit. A blob of 48 bytes has room for (48 - 8) / 20 = 2 faces, whatever its header
            // says.
            count = std::min<uint32_t>(count, (size - 8) / 20);
            text += " faces " + std::to_string(count);
            // Coordinates are Q31 fractions of the picture, so pixel = q * extent / 2^31. At
            // 1280x720, 0x20000000 is 320 across and 180 down, and 0x60000000 is 960 and 540. The
            // product needs 64 bits, since even the first of these overflows 32.
            const auto px = [](LONG q, uint32_t extent) { return long((int64_t(q) * extent) >> 31); };
            for (uint32_t i = 0; i < count; ++i) {
                LONG r[4];
                memcpy(r, blob.data() + 8 + 20 * i, 16);
                char box[96];
                std::snprintf(box, sizeof box, " (%ld,%ld)-(%ld,%ld)", px(r[0], width), px(r[1], height),
                              px(r[2], width), px(r[3], height));
                text += box;
            }
            text += ",";
        } else {
            text += " faces none,";
        }
    }
    text += f.frameNumber ? " picture live" : " picture replaced";
    return text;
}

// ---------------------------------------------------------------------------------------------
// The stream session's view of delivered frames, fed on the pipeline's event thread. The first
// write error (a frame file, the output file, standard output) asks the pipeline to stop at once
// and is kept for the report; later frames are counted but not written.
class FrameSink {
public:
    // Keeps references and pointers to the options, the output and the stop flag, so all three
    // have to outlive the sink. RunStream declares its copy of the options before the sink for
    // that reason.
    FrameSink(const Options& o, const sim::VideoFormat& format, FILE* out, std::atomic<bool>* stop)
        : m_options(o), m_format(format), m_out(out), m_stop(stop), m_kind(KindOfOutput(o.outDir)) {
        // Snapshots go beside the video: "--out run" puts them into run, "--out run/a.y4m" also
        // into run, and "--out a.y4m" or no --out leaves the folder empty, in which case OnFrame
        // prints the bare file name.
        if (m_kind == OutputKind::Folder)
            m_snapshotDir = o.outDir;
        else if (m_kind != OutputKind::None)
            m_snapshotDir = std::filesystem::path(o.outDir).parent_path().string();
    }
    ~FrameSink() {
        if (m_file) std::fclose(m_file);
    }
    FrameSink(const FrameSink&) = delete;
    FrameSink& operator=(const FrameSink&) = delete;

    // Makes the output folder, or opens the output file and writes its header. False with *error.
    bool Open(std::string* error) {
        std::error_code ec;
        // For an output file the folder to make is its parent, which the constructor has already
        // stored as the snapshot folder; without that the fopen below would fail for a new folder.
        // An empty name means there is nothing to make.
        const std::string folder = m_kind == OutputKind::Folder ? m_options.outDir : m_snapshotDir;
        if (!folder.empty()) std::filesystem::create_directories(folder, ec);
        if (ec) {
            *error = "output folder " + folder + " cannot be made: " + ec.message();
            return false;
        }
        if (m_kind != OutputKind::Y4m && m_kind != OutputKind::RawFile) return true;
        m_file = std::fopen(m_options.outDir.c_str(), "wb");
        const std::string header = m_kind == OutputKind::Y4m ? Y4mHeader(m_format) : std::string();
        // A raw file has an empty header: writing 0 bytes returns 0, which equals the size, so one
        // test covers both kinds.
        if (!m_file || std::fwrite(header.data(), 1, header.size(), m_file) != header.size()) {
            *error = "cannot write " + m_options.outDir + ": " + std::strerror(errno);
            return false;
        }
        return true;
    }

    // Counts the frame, prints its lines, then reads its pixels only if something will use them,
    // and writes the frame and the snapshot in that order. `ok` carries the first failure through
    // the steps, so a later step is skipped once an earlier one has failed.
    void OnFrame(const sim::FrameReport& f, IMFSample* sample) {
        // Taken before the lock, so time spent waiting for the mutex or writing files is not added
        // to this frame's latency.
        const uint64_t now = plat::MonotonicNs();
        std::lock_guard lock(m_mu);
        StreamStats& stats = StatsFor(f.outputStreamId);
        const FrameLine line = stats.Add(f, now);
        // The statistics are updated above this check, so after a write error the frames still on
        // their way count in the summary although nothing more is written.
        if (!m_error.empty()) return;
        // With every = 10, sequences 0, 10, 20 and so on get a line, and an irregular frame gets
        // one at any number. It is a divisor, so it has to be at least 1.
        if (m_lines && (f.sequence % m_options.every == 0 || line.Irregular())) PrintLine(FormatFrameLine(line));
        if (m_lines && m_options.metadata) PrintLine(FormatMetadataLine(f, sample, m_format.width, m_format.height));
        // binary_search needs the list in ascending order, which ParseNumberList promises.
        const bool snapshot = std::binary_search(m_options.snapshots.begin(), m_options.snapshots.end(), f.sequence);
        // Copying and packing a frame is the costly part; a run without output stops here for each
        // frame that is not a snapshot.
        if (m_kind == OutputKind::None && !snapshot) return;
        std::vector<uint8_t> frame;
        std::string error;
        bool ok = ReadPackedFrame(sample, m_format, &frame, &error);
        if (ok && m_kind == OutputKind::Folder)
            ok = WriteFile(m_options.outDir, RawFrameName(f.outputStreamId, f.sequence, m_format), frame, &error);
        if (ok && (m_kind == OutputKind::Y4m || m_kind == OutputKind::RawFile)) ok = Append(frame, &error);
        if (ok && m_kind != OutputKind::None) ++m_framesWritten;
        if (ok && snapshot) {
            std::vector<uint8_t> jpeg;
            const std::string name = SnapshotName(f.outputStreamId, f.sequence, m_format);
            ok = EncodeSnapshot(frame, m_format, kSnapshotQuality, &jpeg, &error) &&
                 WriteFile(m_snapshotDir, name, jpeg, &error);
            if (ok && m_lines) PrintLine("snapshot " + (m_snapshotDir.empty() ? name : m_snapshotDir + "/" + name));
            if (ok) ++m_snapshotsWritten;
        }
        // The error names the frame, and Stop raises the flag the pipeline watches, so the run
        // ends early instead of failing again on each later frame.
        if (!ok) Stop("frame " + std::to_string(f.sequence) + ": " + error);
    }

    // After the session (no more callbacks): closes the output file. False when a write failed.
    bool Close() {
        // fclose comes before the m_error test, so the file is closed even when an error is
        // already recorded; that earlier error is kept because it is the cause. Clearing m_file
        // stops the destructor from closing the file a second time.
        if (m_file && std::fclose(m_file) != 0 && m_error.empty())
            m_error = "cannot write " + m_options.outDir + ": " + std::strerror(errno);
        m_file = nullptr;
        return m_error.empty();
    }
    // These accessors do not lock m_mu, so they are for use once the pipeline has returned and no
    // callback can run.
    const std::vector<StreamStats>& Stats() const { return m_stats; }
    OutputKind Kind() const { return m_kind; }
    uint32_t FramesWritten() const { return m_framesWritten; }
    uint32_t SnapshotsWritten() const { return m_snapshotsWritten; }
    const std::string& Error() const { return m_error; }

private:
    // A linear search that adds an entry on first sight of a stream. The reference points into the
    // vector, so it is good only until the next new stream is added; OnFrame uses it within one
    // locked call.
    StreamStats& StatsFor(DWORD id) {
        for (StreamStats& s : m_stats)
            if (s.StreamId() == id) return s;
        return m_stats.emplace_back(id);
    }

    // Called with m_mu held. It reports a failed write through Stop, which takes no lock itself;
    // locking there would deadlock, as the mutex is not recursive.
    void PrintLine(const std::string& line) {
        if (std::fputs(line.c_str(), m_out) < 0 || std::fputc('\n', m_out) < 0 || std::ferror(m_out))
            Stop(std::string("standard output: ") + std::strerror(errno));
    }

    // For y4m each picture is preceded by the "FRAME" line and stored as planes, so the packed
    // frame is converted first; a raw file gets the packed bytes unchanged.
    bool Append(const std::vector<uint8_t>& frame, std::string* error) {
        static constexpr char kFrameHeader[] = "FRAME\n";
        std::vector<uint8_t> planar;
        const std::vector<uint8_t>* bytes = &frame;
        if (m_kind == OutputKind::Y4m) {
            if (!ToPlanar(frame, m_format, &planar, error)) return false;
            bytes = &planar;
        }
        // Six bytes are the five letters and the newline, without the string's terminating zero.
        // The flush after each frame makes a full disk show up at the frame that hit it, rather
        // than when the file is closed.
        if ((m_kind == OutputKind::Y4m && std::fwrite(kFrameHeader, 1, 6, m_file) != 6) ||
            std::fwrite(bytes->data(), 1, bytes->size(), m_file) != bytes->size() || std::fflush(m_file) != 0) {
            *error = "cannot write " + m_options.outDir + ": " + std::strerror(errno);
            return false;
        }
        return true;
    }

    // Only the first error is stored, since later ones are usually its consequences. The flag can
    // be relaxed because it carries no data: the message is read after the pipeline has ended.
    void Stop(const std::string& error) {
        if (m_error.empty()) m_error = error;
        m_stop->store(true, std::memory_order_relaxed);
    }

    const Options& m_options;
    const sim::VideoFormat m_format;
    FILE* const m_out;
    std::atomic<bool>* const m_stop;
    const OutputKind m_kind;
    // Initialised from m_options, so it has to stay declared after it: members are initialised in
    // order of declaration.
    const bool m_lines = !m_options.quiet && !m_options.json;  // frame and snapshot lines
    std::string m_snapshotDir;
    FILE* m_file = nullptr;
    std::mutex m_mu;
    std::vector<StreamStats> m_stats;
    uint32_t m_framesWritten = 0, m_snapshotsWritten = 0;
    std::string m_error;
};

// SIGINT and SIGTERM during a stream session: the first stops the pipeline (it finishes the
// frames on their way and shuts down as usual, and the summary follows); a second one takes the
// signal's default action. SIGPIPE is ignored, so a closed pipe is a write error like any other.
std::atomic<bool> g_stopStream{false};
std::atomic<int> g_stopSignal{0};
// A signal handler may touch atomics only if they are lock-free; otherwise it could wait for a
// lock held by the very thread it interrupted.
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

// exchange both records the signal and tells whether one came before. The first SIGINT finds 0 and
// asks for an orderly stop. A second signal, even the other one, finds a nonzero value, restores
// the default action and raises itself again. The signal is blocked while its handler runs, so the
// raised one takes effect as soon as the handler returns.
extern "C" void OnStopSignal(int signal) {
    if (g_stopSignal.exchange(signal) != 0) {
        std::signal(signal, SIG_DFL);
        std::raise(signal);
        return;
    }
    g_stopStream.store(true, std::memory_order_relaxed);
}

class StopSignals {
public:
    StopSignals() {
        // Both flags are cleared before the handlers are installed; the other way round, a signal
        // arriving in between would be wiped out and the run would go on.
        g_stopStream.store(false);
        g_stopSignal.store(0);
        struct sigaction action {};
        action.sa_handler = OnStopSignal;
        sigemptyset(&action.sa_mask);
        // SA_RESTART makes interrupted system calls resume, so a stop request during a file write
        // does not appear as a write error.
        action.sa_flags = SA_RESTART;
        sigaction(SIGINT, &action, &m_int);
        sigaction(SIGTERM, &action, &m_term);
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGPIPE, &ignore, &m_pipe);
    }
    // Puts back the handlers that were in place before, so the process reacts to signals as it did
    // before the session.
    ~StopSignals() {
        sigaction(SIGINT, &m_int, nullptr);
        sigaction(SIGTERM, &m_term, nullptr);
        sigaction(SIGPIPE, &m_pipe, nullptr);
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // Tells a user's stop from a write error: both raise g_stopStream, but only a signal sets this
    // number. 0 means that no signal came.
    int Signal() const { return g_stopSignal.load(); }

private:
    struct sigaction m_int {
    }, m_term{}, m_pipe{};
};

std::string Ms(uint64_t ns) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f ms", double(ns) / 1e6);
    return text;
}

// The summary of a stream session: per stream its formats, counts, rate and latency; the script's
// control requests; the files written; the pipeline's events.
void PrintSummary(FILE* out, const Options& o, const sim::PipelineReport& report, const FrameSink& sink,
                  const sim::VideoFormat& format, int signal) {
    if (signal)
        std::fprintf(out, "stopped by %s after %u of %u frames\n", signal == SIGINT ? "SIGINT" : "SIGTERM",
                     report.framesPushed, o.frames);
    std::fprintf(out, "summary:\n");
    for (const sim::StreamReport& s : report.streams) {
        std::fprintf(out, "  stream %u: input %s, output %s\n", s.outputStreamId,
                     s.inputFormat ? FormatText(*s.inputFormat).c_str() : "-",
                     s.outputFormat ? FormatText(*s.outputFormat).c_str() : "-");
        std::fprintf(out,
                     "    frames in %u, out %u, drops %u, discontinuities %u, out of order %u, duplicates %u, "
                     "unreadable %u\n",
                     s.framesIn, s.framesOut, s.drops, s.discontinuities, s.outOfOrder, s.duplicates, s.unreadable);
        // Starts out empty and stays so for a stream that delivered no frame, since the sink has
        // no statistics for it; the rate and latency lines are then left out.
        StreamSummary sum;
        for (const StreamStats& st : sink.Stats())
            if (st.StreamId() == s.outputStreamId) sum = st.Summarise();
        if (sum.fps) std::fprintf(out, "    fps %.1f\n", *sum.fps);
        if (sum.latencySamples)
            std::fprintf(out, "    latency (push to pull) p50 %s, p99 %s, max %s over %u frames\n",
                         Ms(sum.latencyP50Ns).c_str(), Ms(sum.latencyP99Ns).c_str(), Ms(sum.latencyMaxNs).c_str(),
                         sum.latencySamples);
    }
    // Result i belongs to script line i, because RunStream hands the requests over in script
    // order. The double bound copes with lists of different length.
    for (size_t i = 0; i < report.controls.size() && i < o.script.size(); ++i) {
        const sim::ControlResult& c = report.controls[i];
        const ControlSetting& s = o.script[i];
        std::fprintf(out, "  control before frame %u: set %s %s = %d: %s\n", s.frame,
                     std::string(ControlSetName(s.set)).c_str(), ControlIdName(s.set, s.id).c_str(), int(s.value),
                     !c.sent               ? "not sent"
                     : SUCCEEDED(c.result) ? "ok"
                                           : ("failed, " + HrText(c.result)).c_str());
    }
    if (sink.Kind() == OutputKind::Folder)
        std::fprintf(out, "  raw frames written: %u into %s\n", sink.FramesWritten(), o.outDir.c_str());
    else if (sink.Kind() != OutputKind::None)
        std::fprintf(out, "  frames written: %u to %s\n%s", sink.FramesWritten(), o.outDir.c_str(),
                     ViewCommands(o.outDir, sink.Kind(), format).c_str());
    if (!o.snapshots.empty()) std::fprintf(out, "  snapshots written: %u\n", sink.SnapshotsWritten());
    std::fprintf(out, "  events: have-output %u, need-input %u, input-state %u, stream-created %u\n",
                 report.haveOutputEvents, report.needInputEvents, report.inputStateEvents, report.streamCreatedEvents);
}

// The summary as JSON: what the session ran, per stream its formats, counts, rate and latency, the
// script's requests, the files written and the pipeline's events.
nlohmann::json SummaryJson(const Options& o, const sim::CameraProfile& profile, const sim::StreamProfile& stream,
                           const sim::PipelineReport& report, const FrameSink& sink, const sim::VideoFormat& format,
                           int signal) {
    // An absent format becomes JSON null, so the key is present either way and a reader need not
    // test for it.
    const auto formatJson = [](const std::optional<sim::VideoFormat>& f) {
        return f ? FormatJson(*f) : nlohmann::json();
    };
    nlohmann::json j = {{"camera", profile.name},
                        {"stream", stream.id},
                        {"category", CategoryText(stream.category)},
                        {"format", FormatJson(format)},
                        {"frames", o.frames},
                        {"framesPushed", report.framesPushed},
                        {"pace", o.pace == Pace::Real ? "real" : "fast"},
                        {"workers", o.workers ? nlohmann::json(*o.workers) : nlohmann::json()},
                        {"stoppedBy", signal == SIGINT    ? nlohmann::json("SIGINT")
                                      : signal == SIGTERM ? nlohmann::json("SIGTERM")
                                                          : nlohmann::json()}};
    j["streams"] = nlohmann::json::array();
    for (const sim::StreamReport& s : report.streams) {
        StreamSummary sum;
        for (const StreamStats& st : sink.Stats())
            if (st.StreamId() == s.outputStreamId) sum = st.Summarise();
        nlohmann::json one = {{"id", s.outputStreamId},
                              {"input", formatJson(s.inputFormat)},
                              {"output", formatJson(s.outputFormat)},
                              {"framesIn", s.framesIn},
                              {"framesOut", s.framesOut},
                              {"drops", s.drops},
                              {"discontinuities", s.discontinuities},
                              {"outOfOrder", s.outOfOrder},
                              {"duplicates", s.duplicates},
                              {"unreadable", s.unreadable},
                              {"fps", sum.fps ? nlohmann::json(*sum.fps) : nlohmann::json()},
                              {"latencyMs", nullptr}};
        // Nanoseconds become milliseconds: 2500000 is written as 2.5. Without any sample the value
        // stays null, so that it cannot be mistaken for a latency of zero.
        if (sum.latencySamples)
            one["latencyMs"] = {{"p50", double(sum.latencyP50Ns) / 1e6},
                                {"p99", double(sum.latencyP99Ns) / 1e6},
                                {"max", double(sum.latencyMaxNs) / 1e6},
                                {"frames", sum.latencySamples}};
        j["streams"].push_back(std::move(one));
    }
    j["controls"] = nlohmann::json::array();
    for (size_t i = 0; i < report.controls.size() && i < o.script.size(); ++i) {
        const sim::ControlResult& c = report.controls[i];
        const ControlSetting& s = o.script[i];
        nlohmann::json control = {{"frame", s.frame},
                                  {"set", ControlSetName(s.set)},
                                  {"name", ControlIdName(s.set, s.id)},
                                  {"id", s.id},
                                  {"value", s.value},
                                  {"sent", c.sent},
                                  {"ok", c.sent && SUCCEEDED(c.result)}};
        // The error is added only to a request that was sent and refused. One that was never sent
        // has "sent" and "ok" false and no error, which keeps the two cases apart.
        if (c.sent && FAILED(c.result)) control["error"] = HresultJson(c.result);
        j["controls"].push_back(std::move(control));
    }
    // Indexed by the numeric value of OutputKind, so the order has to follow that enum; a new kind
    // needs its name here at the same position.
    static constexpr const char* kKinds[] = {"none", "folder", "y4m", "raw"};
    if (sink.Kind() == OutputKind::None)
        j["output"] = nullptr;
    else
        j["output"] = {
            {"kind", kKinds[size_t(sink.Kind())]}, {"path", o.outDir}, {"framesWritten", sink.FramesWritten()}};
    j["snapshotsWritten"] = sink.SnapshotsWritten();
    j["events"] = {{"haveOutput", report.haveOutputEvents},
                   {"needInput", report.needInputEvents},
                   {"inputState", report.inputStateEvents},
                   {"streamCreated", report.streamCreatedEvents}};
    return j;
}

// A transform of the loaded module initialised on a simulated source of the camera, as the
// pipeline hands it over. *step names the step that failed.
HRESULT InitializeOnCamera(sim::ModuleLoader& loader, const sim::CameraProfile& profile,
                           ComPtr<IMFDeviceTransform>* transform, ComPtr<sim::SimSource>* source, const char** step) {
    *step = "creating the transform";
    // Each step runs only if hr is still a success, so the first failure falls through to the
    // return and *step keeps the name of the step reached. On failure *transform may already be
    // set, and callers pass it to ShutDown either way.
    HRESULT hr = loader.CreateInstance(sim::kDeviceTransformClsid, IID_PPV_ARGS(transform->ReleaseAndGetAddressOf()));
    if (SUCCEEDED(hr)) {
        *step = "making the simulated source";
        hr = sim::SimSource::Create(profile, source->ReleaseAndGetAddressOf());
    }
    ComPtr<IMFAttributes> attributes;
    if (SUCCEEDED(hr)) hr = MFCreateAttributes(&attributes, 2);
    // The module reaches the camera through this attribute, so it has to be set before
    // InitializeTransform gets the store, as does the symbolic link.
    if (SUCCEEDED(hr)) hr = attributes->SetUnknown(MF_DEVICEMFT_CONNECTED_FILTER_KSCONTROL, (*source)->AsUnknown());
    if (SUCCEEDED(hr))
        hr = attributes->SetString(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_SYMBOLIC_LINK, profile.symbolicLink.c_str());
    if (SUCCEEDED(hr)) {
        *step = "InitializeTransform";
        hr = (*transform)->InitializeTransform(attributes.Get());
    }
    return hr;
}

// Accepts a null transform and one without IMFShutdown, so it can be called after a failed
// initialisation. It does not release anything; the caller's ComPtr still does that.
void ShutDown(const ComPtr<IMFDeviceTransform>& transform) {
    ComPtr<IMFShutdown> shutdown;
    if (transform && SUCCEEDED(transform.As(&shutdown))) shutdown->Shutdown();
}

// The module's trace provider and its text messages (the provider's public GUIDs).
constexpr GUID kModuleTraceControl = {0x27CA4CEF, 0x517B, 0x430B, {0x94, 0xA5, 0x6E, 0xB2, 0x10, 0xAB, 0x2D, 0x81}};
constexpr GUID kModuleTextMessages = {0x41899CB9, 0xD7FE, 0x3A46, {0xF0, 0x45, 0x1D, 0xF8, 0xDF, 0x62, 0x1D, 0x7F}};
constexpr USHORT kModuleInfoText = 10;

// The module's trace for one command (--trace FILE, -v): one session that writes the records as
// text lines to the file and, for -v, the information and error records to stderr. The list's own
// capture of the initialisation log joins this session while it exists (a provider has one
// session at a time). Nothing of the trace goes to stdout.
class HostTrace {
public:
    static constexpr ULONG kEveryFlag = 0xFFFFFFFFu;
    static constexpr ULONG kFunctionFlag = 0x10;  // the scope records of every call

    // Sinks are attached before the provider is enabled, so no record is written without a
    // destination. Returning true does not mean that a trace runs: without --trace and -v there is
    // no session, and Session() gives null.
    bool Start(const Options& o, FILE* err) {
        if (o.traceFile.empty() && !o.verbose) return true;
        m_session.emplace();
        if (!o.traceFile.empty()) {
            m_file = std::fopen(o.traceFile.c_str(), "w");
            if (!m_file) {
                Fail(err, "trace file %s cannot be written: %s", o.traceFile.c_str(), std::strerror(errno));
                return false;
            }
            // Both sinks may be attached to the one session. With --trace and -v together the
            // file's wider setting applies to the session: every flag at verbose level. With -v
            // alone the mask is 0xFFFFFFFF without 0x10, that is 0xFFFFFFEF, at information level.
            m_session->AttachSink(MakeSink(m_file));
        }
        if (o.verbose) m_session->AttachSink(MakeSink(err));
        // The file gets every record; stderr alone skips the per-call scope records.
        m_session->EnableProvider(kModuleTraceControl, o.traceFile.empty() ? kEveryFlag & ~kFunctionFlag : kEveryFlag,
                                  o.traceFile.empty() ? TRACE_LEVEL_INFORMATION : TRACE_LEVEL_VERBOSE);
        return true;
    }
    ~HostTrace() {
        // The session's sink writes to m_file, so the session has to go before the file is closed;
        // a record arriving between the two would otherwise be written to a closed file.
        m_session.reset();  // disables the provider first
        if (m_file) std::fclose(m_file);
    }
    plat::TraceSession* Session() { return m_session ? &*m_session : nullptr; }

private:
    static std::shared_ptr<plat::TraceTextSink> MakeSink(FILE* out) {
        auto sink = std::make_shared<plat::TraceTextSink>(out);
        using Layout = plat::TraceTextSink::Layout;
        sink->AddFormat(kModuleTextMessages, 10, Layout::Text);
        sink->AddFormat(kModuleTextMessages, 11, Layout::Text, "ERROR ");
        sink->AddFormat(kModuleTextMessages, 12, Layout::WideText);
        sink->AddFormat(kModuleTextMessages, 13, Layout::FunctionEntry);
        sink->AddFormat(kModuleTextMessages, 14, Layout::FunctionExit);
        return sink;
    }

    std::optional<plat::TraceSession> m_session;
    FILE* m_file = nullptr;
};
// Lets RunList reach the running trace without a parameter. Main clears it before the trace is
// destroyed, and it is null outside a command.
HostTrace* g_trace = nullptr;  // the running command's, set by Main

// What the module's initialisation log says of the camera's customer class and the notebook's BIOS
// group: {"customerClass", "customerOptions"} (null when the log has no such line) and
// "biosGroup" {"kind", "prefixes"} (null for none).
nlohmann::json CustomerAndBios(const std::vector<std::string>& lines) {
    // All keys start as null, so the result has the same shape whatever the log says. If a line
    // occurs more than once, the last one wins.
    nlohmann::json j = {{"customerClass", nullptr}, {"customerOptions", nullptr}, {"biosGroup", nullptr}};
    for (const std::string& line : lines) {
        unsigned cls = 0, options = 0;
        // Both numbers have to be read; a line that matches only halfway changes nothing.
        if (std::sscanf(line.c_str(), "<DMFT> MAIN_SUBSCRIBER : 0x%x SUBSCRIBER_SUBCLASS : 0x%x", &cls, &options) == 2) {
            j["customerClass"] = cls;
            j["customerOptions"] = options;
        }
        const size_t at = line.find("Match BIOS Group:");
        // The text is searched anywhere in the line, so a line beginning with "Not " has to be
        // excluded, or a failed match would count as a group.
        if (at != std::string::npos && line.compare(0, 4, "Not ") != 0) {
            int kind = 0;
            char prefixes[1100] = {};
            // One converted value is enough, so a group without a list keeps an empty prefix text.
            // "Match BIOS Group:2, BIOS List: {AB,CD}" gives kind 2 and prefixes "AB,CD". The
            // width of 1099 leaves room for the terminating zero in the 1100-byte buffer.
            if (std::sscanf(line.c_str() + at, "Match BIOS Group:%d, BIOS List: {%1099[^}]}", &kind, prefixes) >= 1)
                j["biosGroup"] = {{"kind", kind}, {"prefixes", prefixes}};
        }
    }
    return j;
}

// "customer class C (options 0xO), BIOS group of kind K {prefixes}" or "..., no BIOS group".
std::string CustomerAndBiosText(const nlohmann::json& j) {
    char text[80] = "customer class unknown";
    if (!j["customerClass"].is_null())
        std::snprintf(text, sizeof text, "customer class %u (options 0x%X)", j["customerClass"].get<unsigned>(),
                      j["customerOptions"].get<unsigned>());
    const nlohmann::json& bios = j["biosGroup"];
    return std::string(text) + ", " +
           (bios.is_null() ? std::string("no BIOS group")
                           : "BIOS group of kind " + std::to_string(bios["kind"].get<int>()) + " {" +
                                 bios["prefixes"].get<std::string>() + "}");
}

// One camera of the list as text (the JSON of the list holds the same).
void PrintCamera(FILE* out, const nlohmann::json& c) {
    std::fprintf(out, "%s: %s\n", c["name"].get<std::string>().c_str(), c["description"].get<std::string>().c_str());
    std::fprintf(out, "  kind %s, USB %s, chip %s, firmware %s\n", c["kind"].get<std::string>().c_str(),
                 c["usb"].get<std::string>().c_str(), c["chip"].get<std::string>().c_str(),
                 c["firmware"].get<std::string>().c_str());
    std::fprintf(out, "  link %s\n", c["link"].get<std::string>().c_str());
    // The key exists only if the camera initialised in the module, so a camera that failed is
    // still printed, without this line.
    if (c.contains("module"))
        std::fprintf(out, "  %s on %s\n", CustomerAndBiosText(c["module"]).c_str(),
                     c["machine"].get<std::string>().c_str());
    for (const nlohmann::json& s : c["streams"]) {
        std::fprintf(out, "  stream %u (%s)\n", s["id"].get<unsigned>(), s["category"].get<std::string>().c_str());
        for (const nlohmann::json& f : s["formats"]) {
            // Rebuilt from the JSON so that FormatText makes the text here as it does in the
            // summary and in error messages.
            sim::VideoFormat v;
            v.format = ParseFormatName(f["format"].get<std::string>()).value_or(sim::PixelFormat::YUY2);
            v.width = f["width"];
            v.height = f["height"];
            v.fpsNumerator = f["fps"][0];
            v.fpsDenominator = f["fps"][1];
            std::fprintf(out, "    %s\n", FormatText(v).c_str());
        }
    }
}

}  // namespace

// Worked out once on first use and kept for the life of the process. An installed tool uses its
// own tree; if that has no profiles folder, the paths set at build time are used.
const DataPaths& Paths() {
    static const DataPaths paths = [] {
        std::error_code ec;
        // Two steps up from the executable: /opt/qs/bin/qscam gives /opt/qs, and with the default
        // folders the profiles are looked for in /opt/qs/share/qsdmft/profiles. Going through the
        // link in /proc makes this independent of the current folder and of PATH.
        const std::filesystem::path root =
            std::filesystem::read_symlink("/proc/self/exe", ec).parent_path().parent_path();
        const std::filesystem::path data = root / QS_INSTALL_DATADIR;
        if (!ec && std::filesystem::is_directory(data / "profiles", ec))
            return DataPaths{(root / QS_INSTALL_LIBDIR / "libQsDMFTNB.so").string(), (data / "profiles").string(),
                             (data / "machines").string()};
        return DataPaths{QS_MODULE_PATH, sim::ProfileDirectory(), std::string(QS_SOURCE_DIR) + "/tests/data/machines"};
    }();
    return paths;
}

std::vector<std::string> CameraNames() { return NamesIn(Paths().profiles, ".ini"); }

std::string MachineDirectory() { return Paths().machines; }

std::string DefaultMachine() { return MachineDirectory() + "/win11-26100"; }

std::string MachineFolder(const Options& o) {
    if (o.machine.empty()) return DefaultMachine();
    // A '/' or an existing folder of that name is taken as a path, so a folder in the current
    // directory wins over a machine of the same name. Anything else is looked up in the machine
    // directory, and whether it exists is checked in MachineScope::Load.
    if (o.machine.find('/') != std::string::npos || std::filesystem::is_directory(o.machine)) return o.machine;
    return MachineDirectory() + "/" + o.machine;
}

std::string MachineNames() { return Joined(NamesIn(MachineDirectory(), nullptr)); }

std::string ModulePath(const Options& o) { return o.modulePath.empty() ? Paths().module : o.modulePath; }

int RunVersion(const Options& o, FILE* out, FILE* err) {
    // The module's version block, read as a Windows host reads it: through a drive letter that
    // maps to the module's folder for this call.
    const std::filesystem::path module = std::filesystem::absolute(ModulePath(o));
    const char* kDrive = "QSDMFT_DRIVE_Q";
    const char* previous = std::getenv(kDrive);
    // Copied at once, because the setenv below may invalidate the pointer getenv returned.
    // `previous` is used afterwards only to tell a variable that was unset from one that was set.
    const std::string saved = previous ? previous : "";
    ::setenv(kDrive, module.parent_path().c_str(), 1);
    std::wstring path = L"Q:\\";
    // Goes through unsigned char so that a byte above 0x7F widens to 0x80..0xFF instead of a
    // sign-extended value.
    for (char c : module.filename().string()) path += wchar_t(static_cast<unsigned char>(c));
    std::vector<uint8_t> block(GetFileVersionInfoSizeW(path.c_str(), nullptr));
    const DWORD sizeError = block.empty() ? GetLastError() : ERROR_SUCCESS;
    // VerQueryValueW points this into `block` rather than filling a copy, so `block` has to live
    // until the version has been printed.
    VS_FIXEDFILEINFO* info = nullptr;
    UINT length = 0;
    const bool ok = !block.empty() && GetFileVersionInfoW(path.c_str(), 0, DWORD(block.size()), block.data()) &&
                    VerQueryValueW(block.data(), L"\\", reinterpret_cast<LPVOID*>(&info), &length) &&
                    length >= sizeof(VS_FIXEDFILEINFO);
    // The error is fetched before the environment is restored, since a later call could overwrite
    // it. An empty block means that the size query failed, and its error was saved right after
    // that call.
    const DWORD readError = ok ? ERROR_SUCCESS : block.empty() ? sizeError : GetLastError();
    if (previous)
        ::setenv(kDrive, saved.c_str(), 1);
    else
        ::unsetenv(kDrive);
    if (!ok) {
        Fail(err, "the version of module %s cannot be read (error %u)", module.c_str(), unsigned(readError));
        return kExitFailed;
    }
    // Each 32-bit word holds two version parts, the high half first: 0x000A0002 prints as 10.2.
    std::fprintf(out, "qscam %u.%u.%u.%u (module %s)\n", unsigned(info->dwProductVersionMS >> 16),
                 unsigned(info->dwProductVersionMS & 0xFFFF), unsigned(info->dwProductVersionLS >> 16),
                 unsigned(info->dwProductVersionLS & 0xFFFF), module.c_str());
    return kExitOk;
}

int RunList(const Options& o, FILE* out, FILE* err) {
    std::vector<std::string> names = CameraNames();
    // A named camera replaces the list even when the profiles folder is empty, so a profile given
    // by path can be listed without any installed profile.
    if (o.cameraGiven) names = {o.camera};
    if (names.empty()) {
        Fail(err, "no camera profile in %s", Paths().profiles.c_str());
        return kExitFailed;
    }
    // Each camera is initialised once in the module, on the machine, for its customer class and
    // the notebook's BIOS group, read from the module's initialisation log.
    MachineScope machine;
    if (!machine.Load(o, err)) return kExitFailed;
    const std::string machineName = std::filesystem::path(MachineFolder(o)).filename().string();
    HRESULT hr = MFStartup(MF_VERSION);
    if (FAILED(hr)) {
        Fail(err, "MFStartup failed: %s", HrText(hr).c_str());
        return kExitFailed;
    }
    sim::ModuleLoader loader;
    hr = loader.Load(ModulePath(o));
    if (FAILED(hr)) {
        Fail(err, "loading the module failed: %s%s%s", HrText(hr).c_str(), loader.LastError().empty() ? "" : ": ",
             loader.LastError().c_str());
        MFShutdown();
        return kExitFailed;
    }
    int status = kExitOk;
    nlohmann::json cameras = nlohmann::json::array();
    for (const std::string& name : names) {
        sim::CameraProfile p;
        // One bad profile does not end the list: it is reported and left out, the others follow,
        // and the exit status tells of the failure.
        if (!LoadProfile(name, &p, err)) {
            status = kExitFailed;
            continue;
        }
        char usb[16], chip[16], firmware[16];
        std::snprintf(usb, sizeof usb, "%04X:%04X", p.usbVid, p.usbPid);
        std::snprintf(chip, sizeof chip, "%04X:%04X", p.chipVid, p.chipPid);
        std::snprintf(firmware, sizeof firmware, "%04X.%04X", p.firmwareRevision, p.firmwareRevision2);
        nlohmann::json camera = {{"name", p.name},
                                 {"description", p.description},
                                 {"kind", p.kind == sim::CameraKind::Ir ? "ir" : "rgb"},
                                 {"usb", usb},
                                 {"chip", chip},
                                 {"firmware", firmware},
                                 {"link", Narrow(p.symbolicLink)},
                                 {"machine", machineName}};
        {
            auto sink = std::make_shared<plat::TraceCaptureSink>();
            std::optional<plat::TraceSession> own;
            // With --trace or -v the host's session is borrowed, because the provider takes one
            // session at a time; otherwise a session is made for this camera alone and ends with
            // the block. `own` therefore also says whose session it is.
            plat::TraceSession* session = g_trace ? g_trace->Session() : nullptr;
            if (!session) {
                session = &own.emplace();
                session->EnableProvider(kModuleTraceControl, 0x1, TRACE_LEVEL_INFORMATION);
            }
            session->AttachSink(sink);
            ComPtr<IMFDeviceTransform> transform;
            ComPtr<sim::SimSource> source;
            const char* step = "";
            hr = InitializeOnCamera(loader, p, &transform, &source, &step);
            // Done for a failed initialisation too. The records have been captured by now, and
            // both pointers are released at the end of this block, well before the module is
            // unloaded.
            ShutDown(transform);
            // A borrowed session outlives this camera, so the sink has to be taken off or it would
            // go on collecting the records of the cameras that follow.
            if (!own) session->DetachSink(sink);
            if (SUCCEEDED(hr)) {
                camera["module"] = CustomerAndBios(sink->Strings(kModuleTextMessages, kModuleInfoText));
            } else {
                Fail(err, "camera %s: %s failed: %s", p.name.c_str(), step, HrText(hr).c_str());
                status = kExitFailed;
            }
        }
        camera["streams"] = nlohmann::json::array();
        for (const sim::StreamProfile& s : p.streams) {
            nlohmann::json stream = {
                {"id", s.id}, {"category", CategoryText(s.category)}, {"formats", nlohmann::json::array()}};
            for (const sim::VideoFormat& f : s.formats) stream["formats"].push_back(FormatJson(f));
            camera["streams"].push_back(std::move(stream));
        }
        // Text appears camera by camera, while JSON waits until the end because stdout has to hold
        // a single document.
        if (!o.json) PrintCamera(out, camera);
        cameras.push_back(std::move(camera));
    }
    if (o.json) std::fprintf(out, "%s\n", nlohmann::json{{"cameras", cameras}}.dump(2).c_str());
    if (loader.IsLoaded() && loader.Unload() != S_OK) {
        Fail(err, "the module still has live objects after the list");
        status = kExitFailed;
    }
    MFShutdown();
    return status;
}

bool ResolveStreamType(const sim::CameraProfile& profile, Options* o, const sim::StreamProfile** stream,
                       sim::VideoFormat* format, std::string* error) {
    *stream = nullptr;
    // Every stream is collected, even after the match, so that the error message can list them
    // all.
    std::string streams;
    for (const sim::StreamProfile& s : profile.streams) {
        // Keeps the first stream that matches; without --stream that is the camera's first.
        if (!*stream && (!o->streamId || s.id == *o->streamId)) *stream = &s;
        streams += (streams.empty() ? "" : ", ") + std::to_string(s.id) + " (" + CategoryText(s.category) + ")";
    }
    if (!*stream || (*stream)->formats.empty()) {
        *error = profile.streams.empty() ? "camera " + profile.name + " has no stream"
                                         : "camera " + profile.name + " has no stream " +
                                               std::to_string(o->streamId.value_or(0)) + "; its streams: " + streams;
        return false;
    }
    // The camera's types, and YUY2 decoded by the module from each MJPEG type where the camera's
    // device settings open the module's decoder road.
    std::vector<sim::VideoFormat> types = (*stream)->formats;
    bool decodes = false;
    for (const auto& [name, value] : profile.interfaceValues)
        decodes = decodes || ((name == L"TranslateMjpgToYuy2" || name == L"HwDecodePipeMode") && value != 0);
    // Walks the stream's own list, not `types`, since push_back may move the elements being
    // iterated. An MJPEG 1920x1080 type adds YUY2 1920x1080 at the same rate, unless the camera
    // already lists that type. Added types come last, so the camera's own are preferred.
    for (const sim::VideoFormat& f : decodes ? (*stream)->formats : std::vector<sim::VideoFormat>{}) {
        sim::VideoFormat decoded = f;
        decoded.format = sim::PixelFormat::YUY2;
        if (f.format == sim::PixelFormat::MJPG && std::find(types.begin(), types.end(), decoded) == types.end())
            types.push_back(decoded);
    }
    const auto offers = [&types](auto match) { return std::find_if(types.begin(), types.end(), match) != types.end(); };
    // The format is settled before the size, because the size test looks only at types of that
    // format. For a camera with only MJPG 1920x1080 and no decoder road, the default YUY2 1280x720
    // becomes MJPG here and 1920x1080 below. Values from the command line are never changed; they
    // match or fail.
    if (!o->formatGiven && !offers([o](const sim::VideoFormat& f) { return f.format == o->format; }))
        o->format = types.front().format;
    if (!o->sizeGiven && !offers([o](const sim::VideoFormat& f) {
            return f.format == o->format && f.width == o->width && f.height == o->height;
        }))
        for (const sim::VideoFormat& f : types)
            if (f.format == o->format) {
                o->width = f.width;
                o->height = f.height;
                break;
            }
    // The pipeline takes the first type of that format and size; its rate is the file's.
    for (const sim::VideoFormat& f : types)
        if (f.format == o->format && f.width == o->width && f.height == o->height) {
            *format = f;
            return true;
        }
    std::string offered;
    for (const sim::VideoFormat& f : types) offered += (offered.empty() ? "" : ", ") + FormatText(f);
    *error = "camera " + profile.name + " stream " + std::to_string((*stream)->id) + " offers no type " +
             std::string(sim::PixelFormatName(o->format)) + " " + std::to_string(o->width) + "x" +
             std::to_string(o->height) + "; it offers " + offered;
    return false;
}

// The script's camera lines due before `frame` (and, at the first frame, the metadata switch).
void ApplyCameraActions(const Options& o, uint32_t frame, sim::SimSource& source) {
    // Tied to frame 0, so the switch is made once and before the first frame is sent.
    if (frame == 0 && o.metadata) {
        source.SetCaptureMetadata(true);
        // One face in the middle of the picture: (1/4, 1/4) to (3/4, 3/4) as Q31 fractions.
        source.SetFaces({RECT{0x20000000, 0x20000000, 0x60000000, 0x60000000}});
    }
    for (const CameraAction& a : o.cameraActions) {
        // Compared for equality, so an action takes effect only if this is called for its exact
        // frame. Several actions for one frame are applied in script order.
        if (a.frame != frame) continue;
        switch (a.kind) {
        case CameraAction::Kind::Shutter: source.SetPrivacyShutter(a.on); break;
        case CameraAction::Kind::Palm: source.SetPalm(a.on); break;
        case CameraAction::Kind::Frames: source.SetFramesStopped(a.on); break;
        }
    }
}

int RunStream(const Options& given, FILE* out, FILE* err) {
    // Copied because ResolveStreamType writes the chosen format and size into it; the sink, the
    // summary and the pipeline options below then use the settled values.
    Options o = given;
    sim::CameraProfile profile;
    if (!LoadProfile(o.camera, &profile, err)) return kExitFailed;
    // The type is checked against what the camera offers before the module is loaded.
    const sim::StreamProfile* chosen = nullptr;
    sim::VideoFormat format;
    std::string typeError;
    if (!ResolveStreamType(profile, &o, &chosen, &format, &typeError)) {
        Fail(err, "%s", typeError.c_str());
        return kExitUsage;
    }
    const sim::StreamProfile& stream = *chosen;
    // Checked before the sink opens, so a wrong combination is a usage error that neither creates
    // nor truncates the output file.
    if (KindOfOutput(o.outDir) == OutputKind::Y4m && !ToolsFor(o.format)->y4mColour) {
        Fail(err,
             "a y4m file holds YUY2 (4:2:2), NV12 (4:2:0) or L8 (mono) frames; %s frames go to a folder or a raw file "
             "(--out frames.mjpeg)",
             std::string(sim::PixelFormatName(o.format)).c_str());
        return kExitUsage;
    }
    // Declared before the sink and the machine, so it is destroyed after them: the handlers stay
    // in place while files are closed and the machine is reset.
    StopSignals signals;
    FrameSink sink(o, format, out, &g_stopStream);
    std::string openError;
    if (!sink.Open(&openError)) {
        Fail(err, "%s", openError.c_str());
        return kExitFailed;
    }
    MachineScope machine;
    if (!machine.Load(o, err)) return kExitFailed;
    ModuleFrameDumps dumps;
    if (!o.dumpDir.empty() && !dumps.Enable(o.dumpDir, err)) return kExitFailed;

    sim::PipelineOptions p;
    p.modulePath = ModulePath(o);
    p.profile = profile;
    p.streams = {sim::PipelineStream{stream.id, sim::PixelFormatSubtype(o.format), o.width, o.height}};
    p.frameCount = o.frames;
    p.pace = o.pace == Pace::Real ? sim::PipelinePace::ProfileRate : sim::PipelinePace::AsFastAsTaken;
    for (const ControlSetting& s : o.script) {
        KSPROPERTY_CAMERACONTROL_S r = MakeControlRequest(s.set, s.id, KSPROPERTY_TYPE_SET, s.value);
        sim::ControlRequest c;
        c.frameNumber = s.frame;
        c.property.assign(reinterpret_cast<const uint8_t*>(&r), reinterpret_cast<const uint8_t*>(&r) + sizeof r);
        // The structure holds the property header and the value together, so the same bytes serve
        // as the request and as its data.
        c.data = c.property;
        p.controls.push_back(std::move(c));
    }
    // Both callbacks hold references to locals of this function. That works because RunPipeline is
    // done with them before it returns and the locals outlive `p`.
    p.onFrame = [&sink](const sim::FrameReport& f, IMFSample* sample) { sink.OnFrame(f, sample); };
    p.stop = &g_stopStream;
    p.beforeFrame = [&o](uint32_t frame, sim::SimSource& source) { ApplyCameraActions(o, frame, source); };

    const bool text = !o.quiet && !o.json;
    if (text)
        std::fprintf(out, "qscam: camera %s stream %u (%s), %s %ux%u, %u frames, %s pace, %s\n", profile.name.c_str(),
                     stream.id, CategoryText(stream.category), std::string(sim::PixelFormatName(o.format)).c_str(),
                     o.width, o.height, o.frames, o.pace == Pace::Real ? "real" : "fast",
                     !o.workers        ? "executor workers as the machine gives"
                     : *o.workers == 0 ? "serial road"
                                       : ("task road, " + std::to_string(*o.workers) + " workers").c_str());
    const sim::PipelineReport report = sim::RunPipeline(p);

    // Its result is not needed here, because the error is kept and read through sink.Error()
    // below. It has to come before the summary, so that a failed close is among the reported
    // failures.
    sink.Close();
    const int signal = signals.Signal();
    if (text) PrintSummary(out, o, report, sink, format, signal);
    if (text && dumps.On())
        std::fprintf(out, "  module frame dumps: %u files in %s\n", dumps.Files(), dumps.Folder().c_str());
    // A report without streams counts as nothing delivered, and so does one where any stream gave
    // no frame.
    bool inOrder = true, delivered = !report.streams.empty();
    for (const sim::StreamReport& s : report.streams) {
        // The first frame out has to carry the discontinuity mark. A stream without frames is let
        // through here, as the next test covers it.
        if (s.outOfOrder || s.duplicates || s.foreign || (s.framesOut && !s.firstMarkedDiscontinuity)) inOrder = false;
        if (s.framesOut == 0) delivered = false;
    }
    uint32_t controlFailures = 0;
    for (size_t i = 0; i < report.controls.size() && i < o.script.size(); ++i)
        if (report.controls[i].sent && FAILED(report.controls[i].result)) ++controlFailures;

    // Every failure goes to stderr (and into the JSON summary).
    std::vector<std::string> failures;
    // Prints and stores each message together, so stderr and the JSON "errors" array do not drift
    // apart.
    const auto fail = [&](std::string message) {
        Fail(err, "%s", message.c_str());
        failures.push_back(std::move(message));
    };
    // One cause is reported, the most basic first: a failed session often also loses frames or
    // leaves objects behind, and those would only repeat it. Control failures and write errors are
    // separate matters and are added on top.
    if (FAILED(report.result) || !report.errors.empty()) {
        fail("the stream session failed: " + HrText(report.result) + ":");
        for (const std::string& e : report.errors) std::fprintf(err, "  %s\n", e.c_str());
        failures.insert(failures.end(), report.errors.begin(), report.errors.end());
    } else if (!inOrder) {
        fail("frames came out of order, repeated, foreign or without the first discontinuity mark");
    } else if (!delivered) {
        fail("no frame came out");
    } else if (!report.Clean()) {
        char leftText[200];
        std::snprintf(
            leftText, sizeof leftText,
            "the session left objects alive (samples %lld, buffers %lld, events %lld, transform references %lld)",
            (long long)report.samplesLeft, (long long)report.buffersLeft, (long long)report.eventsLeft,
            (long long)report.transformRefsLeft);
        fail(leftText);
    }
    if (controlFailures) fail(std::to_string(controlFailures) + " control request(s) of the script failed");
    if (!sink.Error().empty()) fail("the run stopped at the first write error: " + sink.Error());
    int status = failures.empty() ? kExitOk : kExitFailed;
    // SIGINT (2) gives 130 and SIGTERM (15) gives 143. This replaces a failure status too, but the
    // failures found are still on stderr and in the JSON.
    if (signal) status = 128 + signal;  // as a shell reports a command the signal ended
    const char* result = signal == SIGINT    ? "stopped by SIGINT"
                         : signal == SIGTERM ? "stopped by SIGTERM"
                         : status == kExitOk ? "ok"
                                             : "FAILED";
    if (text) std::fprintf(out, "result: %s\n", result);
    if (o.json) {
        nlohmann::json summary = SummaryJson(o, profile, stream, report, sink, format, signal);
        summary["errors"] = failures;
        summary["result"] = result;
        std::fprintf(out, "%s\n", summary.dump(2).c_str());
    }
    // Output is buffered, so a closed pipe or a full disk may show only at this flush. If the sink
    // already reported a write error the message is not repeated, and after a signal the signal's
    // status stands.
    if (std::fflush(out) != 0 || std::ferror(out)) {
        if (sink.Error().empty()) Fail(err, "standard output: %s", std::strerror(errno));
        if (!signal) status = kExitFailed;
    }
    return status;
}

int RunControls(const Options& o, FILE* out, FILE* err) {
    sim::CameraProfile profile;
    if (!LoadProfile(o.camera, &profile, err)) return kExitFailed;
    MachineScope machine;
    if (!machine.Load(o, err)) return kExitFailed;
    HRESULT hr = MFStartup(MF_VERSION);
    if (FAILED(hr)) {
        Fail(err, "MFStartup failed: %s", HrText(hr).c_str());
        return kExitFailed;
    }
    int status = kExitOk;
    sim::ModuleLoader loader;
    const std::string path = ModulePath(o);
    {
        // The three pointers live in this inner block so that they are released before the module
        // is unloaded below; one still held would make Unload report live objects.
        ComPtr<IMFDeviceTransform> transform;
        ComPtr<sim::SimSource> source;
        ComPtr<IKsControl> ks;
        const char* step = "loading the module";
        hr = loader.Load(path);
        if (SUCCEEDED(hr)) hr = InitializeOnCamera(loader, profile, &transform, &source, &step);
        if (SUCCEEDED(hr)) {
            step = "asking the transform for IKsControl";
            hr = transform.As(&ks);
        }
        if (FAILED(hr)) {
            Fail(err, "%s failed: %s%s%s", step, HrText(hr).c_str(), loader.LastError().empty() ? "" : ": ",
                 loader.LastError().c_str());
            status = kExitFailed;
        } else {
            // RunControlRequests clears this when a request fails; the report is printed in either
            // case, so the user sees which one it was.
            bool ok = true;
            const nlohmann::json report = RunControlRequests(ks.Get(), o, profile.name, &ok);
            if (o.json)
                std::fprintf(out, "%s\n", report.dump(2).c_str());
            else
                PrintControls(out, report);
            if (!ok) status = kExitFailed;
        }
        // Also reached after a failure, when the transform may be null or only partly set up.
        ShutDown(transform);
    }
    // IsLoaded is tested because a failed Load arrives here as well, and its error has already
    // been reported.
    if (loader.IsLoaded() && loader.Unload() != S_OK) {
        Fail(err, "the module still has live objects after the controls session");
        status = kExitFailed;
    }
    MFShutdown();
    return status;
}

int Main(int argc, const char* const* argv, FILE* out, FILE* err) {
    Options o;
    std::string error;
    if (!ParseArguments(argc, argv, &o, &error)) {
        Fail(err, "%s (qscam help for usage)", error.c_str());
        return kExitUsage;
    }
    if (!o.scriptPath.empty()) {
        std::stringstream text;
        std::ifstream file;
        std::error_code ec;
        // Tested first because on Linux a folder can be opened for reading and fails only at the
        // read, which would look like an empty script.
        if (std::filesystem::is_directory(o.scriptPath, ec)) {
            Fail(err, "control script %s is a folder, not a file", o.scriptPath.c_str());
            return kExitUsage;
        }
        if (o.scriptPath == "-") {
            text << std::cin.rdbuf();
        } else {
            file.open(o.scriptPath, std::ios::binary);
            // Inserting an empty file sets the fail bit of `text`, not of `file`, and only `file`
            // is tested below. An empty script is therefore accepted and has no lines.
            if (file) text << file.rdbuf();
        }
        if (o.scriptPath != "-" && !file) {
            Fail(err, "control script %s cannot be read", o.scriptPath.c_str());
            return kExitUsage;
        }
        if (!ParseControlScript(text.str(), &o.script, &error, &o.cameraActions)) {
            Fail(err, "%s: %s", o.scriptPath.c_str(), error.c_str());
            return kExitUsage;
        }
        for (const ControlSetting& c : o.script)
            if (c.frame >= o.frames) {
                // Frames are numbered from 0, so a run of 300 frames ends at 299 and a line for
                // frame 300 is refused. Without this check such a line would just never be sent.
                Fail(err, "%s: script line %u: frame %u is past the last frame (%u) of a run of %u frames",
                     o.scriptPath.c_str(), c.line, c.frame, o.frames - 1, o.frames);
                return kExitUsage;
            }
    }
    HostTrace trace;
    if (!trace.Start(o, err)) return kExitFailed;
    g_trace = &trace;
    // Declared after `trace` and so destroyed before it: g_trace is null again by the time the
    // trace it points to is torn down, on each way out of the switch.
    struct Reset {
        ~Reset() { g_trace = nullptr; }
    } reset;
    switch (o.command) {
    case Command::Help: std::fputs(UsageText(o.helpTopic).c_str(), out); return kExitOk;
    case Command::Version: return RunVersion(o, out, err);
    case Command::List: return RunList(o, out, err);
    case Command::Controls: return RunControls(o, out, err);
    case Command::SelfCheck: return RunSelfCheck(o, out, err);
    case Command::Stream: break;
    }
    return RunStream(o, out, err);
}

}  // namespace qscam
