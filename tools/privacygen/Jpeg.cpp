/*
 * Encodes a drawn picture into memory and then checks the bytes against the picture's key.
 * EncodePicture sets up an EncodeRun for Encode, which feeds rendered rows to libjpeg, writes the
 * table segments itself and records the tables in EncodedTables, while a growing vector takes the
 * output. CheckPicture walks the raw bytes in CheckLayout and, if they pass, decodes them in
 * CheckDecode, comparing tables, sample points and luma with a fresh rendering, so it needs the
 * EncodedTables of the same encode. Fatal libjpeg errors come back by longjmp into Encode or
 * Decode, whose working state therefore sits in a struct owned by their caller.
 */
#include "Jpeg.h"

#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jerror.h>
#include <jpeglib.h>

namespace privacygen {
namespace {

// Marker codes (second byte after 0xFF).
constexpr uint8_t kSOI = 0xD8, kEOI = 0xD9, kAPP0 = 0xE0, kDQT = 0xDB, kDHT = 0xC4, kSOF0 = 0xC0, kDRI = 0xDD,
                  kSOS = 0xDA, kRST0 = 0xD0;

// Position in the DQT segment (zig-zag order) -> index in the 8x8 block (natural order).
constexpr uint8_t kZigzagToNatural[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                          12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                          35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                          58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// The DHT segment's four tables, in this order: class (0 DC, 1 AC) << 4 | table id, code count.
constexpr struct {
    uint8_t classAndId;
    uint32_t codes;
} kHuffmanTables[4] = {{0x00, 12}, {0x10, 162}, {0x01, 12}, {0x11, 162}};
// The 2 length bytes, then per table one class/id byte, 16 code counts and one byte per code: 2 +
// 68 + 12 + 162 + 12 + 162 = 418.
constexpr uint32_t kDhtLength = 2 + 4 * (1 + 16) + 12 + 162 + 12 + 162;  // 418
static_assert(kDhtLength == 418);

// Scales libjpeg's standard quantisation tables. The checker compares with the values Encode
// recorded, so it follows a change here, but a lower quality brings the decoded colours nearer to
// the two limits below.
constexpr int kQuality = 85;
constexpr int kColourTolerance = 12;     // per channel, at the sample points
constexpr double kMaxMeanLumaError = 3.0;  // decoded against drawn, on every eighth row

// Always returns false, so a check can report and leave in one statement. The text is cut at 255
// characters, and error must point at a string.
bool Fail(std::string* error, const char* format, ...) __attribute__((format(printf, 2, 3)));
bool Fail(std::string* error, const char* format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    *error = text;
    return false;
}

// JPEG stores 16-bit fields high byte first: 01 A2 reads as 256 + 162 = 418.
uint32_t Be16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }

// libjpeg error manager that jumps back to the caller instead of ending the process.
struct ErrorManager {
    // Has to stay the first member: libjpeg knows only this part, and the callbacks cast its
    // address back to the whole ErrorManager.
    jpeg_error_mgr pub;
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// libjpeg does not expect error_exit to return, so this jumps to the setjmp in Encode or Decode.
// The fatal text replaces any warning kept before it.
void OnFatalError(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    longjmp(err->jump, 1);
}

// Warnings are counted by libjpeg (num_warnings); keep the first one's text for the report.
void OnMessage(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    if (err->message[0] == '\0') (*cinfo->err->format_message)(cinfo, err->message);
}

void InstallErrorManager(ErrorManager& err) {
    // jpeg_std_error fills in all the callbacks, so the two overrides have to follow it. The empty
    // message tells OnMessage that no warning has been kept yet.
    jpeg_std_error(&err.pub);
    err.pub.error_exit = OnFatalError;
    err.pub.output_message = OnMessage;
    err.message[0] = '\0';
}

// Destination manager that grows a vector.
struct VectorDestination {
    // First member for the same reason as in ErrorManager: the callbacks cast cinfo->dest back to
    // this struct.
    jpeg_destination_mgr pub;
    std::vector<uint8_t>* out;
    size_t initial;
};

// Turns an allocation failure into false, because a C++ exception must not travel through
// libjpeg's C frames. The callers raise it with ERREXIT1 once this frame has ended, so it is
// reported like other libjpeg errors.
bool Resize(std::vector<uint8_t>& v, size_t n) noexcept {
    try {
        v.resize(n);
        return true;
    } catch (...) {
        return false;
    }
}

void InitDestination(j_compress_ptr cinfo) {
    auto* d = reinterpret_cast<VectorDestination*>(cinfo->dest);
    // From here until TermDestination the vector's size is the buffer's capacity, not the number
    // of bytes written.
    if (!Resize(*d->out, d->initial)) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 1);
    d->pub.next_output_byte = d->out->data();
    d->pub.free_in_buffer = d->out->size();
}

// Called when the whole buffer is full (free_in_buffer is stale here by contract).
boolean EmptyOutputBuffer(j_compress_ptr cinfo) {
    auto* d = reinterpret_cast<VectorDestination*>(cinfo->dest);
    const size_t used = d->out->size();
    // Doubling a full buffer of 195136 bytes gives 390272, and writing goes on at offset 195136
    // with as many bytes free. The pointer is set anew because resize may move the storage.
    if (!Resize(*d->out, used * 2)) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 2);
    d->pub.next_output_byte = d->out->data() + used;
    d->pub.free_in_buffer = d->out->size() - used;
    return TRUE;
}

void TermDestination(j_compress_ptr cinfo) {
    auto* d = reinterpret_cast<VectorDestination*>(cinfo->dest);
    // Cuts off the unused tail: a 195136-byte buffer with 95136 bytes free becomes a 100000-byte
    // file.
    d->out->resize(d->out->size() - d->pub.free_in_buffer);
}

// Index 0..3 follows kHuffmanTables: the low bit picks AC over DC and the next bit the table
// number, so 2 is DC table 1.
JHUFF_TBL* HuffmanTable(jpeg_compress_struct& c, int i) {
    return (i & 1) ? c.ac_huff_tbl_ptrs[i >> 1] : c.dc_huff_tbl_ptrs[i >> 1];
}
JHUFF_TBL* HuffmanTable(jpeg_decompress_struct& c, int i) {
    return (i & 1) ? c.ac_huff_tbl_ptrs[i >> 1] : c.dc_huff_tbl_ptrs[i >> 1];
}

// The exact segment layout, each segment's fields, and the scan's restart markers.
bool CheckLayout(const PrivacyImageKey& key, const std::vector<uint8_t>& jpeg, std::string* error) {
    const uint8_t* d = jpeg.data();
    const size_t n = jpeg.size();
    // Four bytes are the least that hold SOI and EOI, so the reads at both ends stay inside the
    // file.
    if (n < 4 || d[0] != 0xFF || d[1] != kSOI) return Fail(error, "no SOI at the start");
    if (d[n - 2] != 0xFF || d[n - 1] != kEOI) return Fail(error, "no EOI at the end");

    // The order Encode produces; the two have to change together. The DQT case tells its two
    // tables apart by their index here, 1 and 2.
    constexpr uint8_t kOrder[] = {kAPP0, kDQT, kDQT, kDHT, kSOF0, kDRI, kSOS};
    size_t pos = 2, driPos = 0;
    for (size_t s = 0; s < std::size(kOrder); ++s) {
        if (pos + 4 > n || d[pos] != 0xFF || d[pos + 1] != kOrder[s])
            return Fail(error, "segment %zu at %zu is not marker 0x%02X", s, pos, kOrder[s]);
        const uint32_t length = Be16(d + pos + 2);
        // The length counts its own two bytes but not the marker: a DQT says 67 for a 65-byte
        // body. A value below 2 would wrap bodyLength around.
        if (length < 2 || pos + 2 + length > n) return Fail(error, "segment %zu length %u runs out", s, length);
        const uint8_t* b = d + pos + 4;
        const uint32_t bodyLength = length - 2;
        switch (kOrder[s]) {
        case kAPP0:
            // In each case the length is tested before the body is read, so a short segment is
            // never read past its end.
            if (bodyLength != 14 || std::memcmp(b, "JFIF\0\x01\x01\x00\x00\x01\x00\x01\x00\x00", 14) != 0)
                return Fail(error, "APP0 is not JFIF 1.01, units 0, density 1:1, no thumbnail");
            break;
        case kDQT: {
            const uint8_t table = s == 1 ? 0 : 1;
            if (bodyLength != 65 || b[0] != table) return Fail(error, "DQT %zu is not 8-bit table %u", s, table);
            break;
        }
        case kDHT: {
            // With the total fixed and each count checked before the offset moves on, the tables
            // start at 0, 29, 208 and 237 and end at 416, the body's length.
            if (length != kDhtLength) return Fail(error, "DHT length %u, not %u", length, kDhtLength);
            uint32_t at = 0;
            for (const auto& t : kHuffmanTables) {
                uint32_t codes = 0;
                for (int i = 1; i <= 16; ++i) codes += b[at + i];
                if (b[at] != t.classAndId || codes != t.codes)
                    return Fail(error, "DHT table 0x%02X has %u codes, not table 0x%02X with %u", b[at], codes,
                                t.classAndId, t.codes);
                at += 17 + codes;
            }
            if (at != bodyLength) return Fail(error, "DHT holds %u bytes of tables in %u", at, bodyLength);
            break;
        }
        case kSOF0: {
            // Three bytes per component: id, sampling factors (horizontal in the high half, so
            // 0x21 is 2x1) and quantisation table. In the frame fields before them the height
            // precedes the width.
            const uint8_t components[9] = {0, 0x21, 0, 1, 0x11, 1, 2, 0x11, 1};
            if (bodyLength != 15 || b[0] != 8 || Be16(b + 1) != key.height || Be16(b + 3) != key.width || b[5] != 3 ||
                std::memcmp(b + 6, components, 9) != 0)
                return Fail(error, "SOF0 is not 8-bit %ux%u, components 0 (2x1, Q0), 1 and 2 (1x1, Q1)", key.width,
                            key.height);
            break;
        }
        case kDRI:
            if (bodyLength != 2 || Be16(b) != key.restartInterval)
                return Fail(error, "DRI is not %u MCUs", key.restartInterval);
            driPos = pos;
            break;
        case kSOS: {
            const uint8_t scan[10] = {3, 0, 0x00, 1, 0x11, 2, 0x11, 0, 63, 0};
            if (bodyLength != 10 || std::memcmp(b, scan, 10) != 0)
                return Fail(error, "SOS is not components 0 (tables 0/0), 1 and 2 (1/1), Ss 0, Se 63");
            break;
        }
        }
        pos += 2 + length;
    }

    // Entropy-coded data: stuffed bytes, restart markers in sequence, then EOI as the last bytes.
    const uint64_t mcus = uint64_t((key.width + 15) / 16) * ((key.height + 7) / 8);
    // Luma sampled 2x1 makes an MCU 16x8 pixels, rounded up at the edges. No marker follows the
    // last MCU, hence the minus one: 1280x720 has 80 * 90 = 7200 MCUs, and an interval of 80 gives
    // 7199 / 80 = 89 markers. The interval divides here, so it must not be 0.
    const uint64_t expectedRestarts = (mcus - 1) / key.restartInterval;
    uint64_t restarts = 0;
    while (pos + 1 < n) {
        if (d[pos] != 0xFF) {
            ++pos;
            continue;
        }
        const uint8_t m = d[pos + 1];
        // An FF in the coded data is stored as FF 00, so FF before any other byte is a marker.
        if (m == 0x00) {
            pos += 2;
        } else if (m == kRST0 + restarts % 8) {
            // Restart markers count from D0 to D7 and start over, so the ninth one has to be D0
            // again.
            ++restarts;
            pos += 2;
        } else if (m == kEOI && pos + 2 == n) {
            break;
        } else {
            return Fail(error, "unexpected marker 0x%02X in the scan at %zu", m, pos);
        }
    }
    if (restarts != expectedRestarts)
        return Fail(error, "%llu restart markers for %llu MCUs, not %llu", (unsigned long long)restarts,
                    (unsigned long long)mcus, (unsigned long long)expectedRestarts);

    // A reader that looks for the first FF DD before FF DA without parsing segments must find
    // exactly this DRI (nothing earlier in the headers may look like one).
    for (size_t i = 0; i + 6 <= n; ++i) {
        if (d[i] != 0xFF) continue;
        if (d[i + 1] == kDRI) {
            // The marker and the segment length take four bytes, so the interval starts at i + 4;
            // the loop bound keeps both its bytes inside the file.
            if (i != driPos || Be16(d + i + 4) != key.restartInterval)
                return Fail(error, "a byte scan finds FF DD at %zu, not the DRI at %zu", i, driPos);
            return true;
        }
        if (d[i + 1] == kSOS) break;
    }
    return Fail(error, "a byte scan finds no DRI before the scan");
}

// What one decode pass collects. Kept outside the frame that calls setjmp, so nothing the pass
// changes can be lost to the jump back.
struct DecodeRun {
    jpeg_decompress_struct cinfo;
    ErrorManager err;
    std::vector<uint8_t> row, drawn;
    std::vector<SamplePoint> samples;
    // Empty as long as everything matches. It keeps the first mismatch our own checks find, while
    // libjpeg's texts go to err.message.
    char problem[200];
    uint64_t lumaError, lumaCount;
};

// Runs the decoder over the file; false with err.message set when libjpeg failed.
bool Decode(DecodeRun& r, const Picture& picture, const PrivacyImageKey& key, const std::vector<uint8_t>& jpeg,
            const EncodedTables& tables) {
    const uint32_t w = picture.Width(), h = picture.Height();
    jpeg_decompress_struct& cinfo = r.cinfo;
    // Armed before the first libjpeg call, since a fatal error jumps back here, where setjmp then
    // returns nonzero.
    if (setjmp(r.err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) std::snprintf(r.problem, sizeof r.problem, "no image");
    if (!r.problem[0] && (cinfo.image_width != w || cinfo.image_height != h || cinfo.num_components != 3 ||
                          cinfo.jpeg_color_space != JCS_YCbCr || cinfo.restart_interval != key.restartInterval ||
                          !cinfo.saw_JFIF_marker || cinfo.progressive_mode))
        std::snprintf(r.problem, sizeof r.problem, "the decoder reads another frame: %ux%u, %d components, interval %u",
                      cinfo.image_width, cinfo.image_height, cinfo.num_components, cinfo.restart_interval);
    // The tables can be compared before any decoding because they stand ahead of SOS, where
    // jpeg_read_header stops.
    for (int t = 0; t < 2 && !r.problem[0]; ++t) {
        const JQUANT_TBL* q = cinfo.quant_tbl_ptrs[t];
        for (int i = 0; q != nullptr && i < 64; ++i)
            if (q->quantval[i] != tables.quant[t][i]) q = nullptr;
        if (q == nullptr) std::snprintf(r.problem, sizeof r.problem, "quantisation table %d reads back different", t);
    }
    for (int t = 0; t < 4 && !r.problem[0]; ++t) {
        const JHUFF_TBL* ht = HuffmanTable(cinfo, t);
        if (ht == nullptr || std::memcmp(ht->bits, tables.huffBits[t], 17) != 0 ||
            std::memcmp(ht->huffval, tables.huffValues[t], kHuffmanTables[t].codes) != 0)
            std::snprintf(r.problem, sizeof r.problem, "Huffman table %d reads back different", t);
    }
    if (!r.problem[0]) {
        cinfo.out_color_space = JCS_YCbCr;  // the stored components as they are
        // Each chroma sample is repeated over its two pixels instead of being blended with its
        // neighbours.
        cinfo.do_fancy_upsampling = FALSE;
        jpeg_start_decompress(&cinfo);
        JSAMPROW rows[1] = {r.row.data()};
        while (cinfo.output_scanline < h) {
            // Taken before the read, which moves output_scanline on.
            const uint32_t y = cinfo.output_scanline;
            jpeg_read_scanlines(&cinfo, rows, 1);
            for (const SamplePoint& s : r.samples) {
                if (s.y != y || r.problem[0]) continue;
                const uint8_t* p = r.row.data() + size_t(s.x) * 3;
                if (std::abs(p[0] - s.colour.y) > kColourTolerance || std::abs(p[1] - s.colour.cb) > kColourTolerance ||
                    std::abs(p[2] - s.colour.cr) > kColourTolerance)
                    std::snprintf(r.problem, sizeof r.problem, "pixel (%u,%u) decodes as %u/%u/%u, drawn %u/%u/%u",
                                  s.x, s.y, p[0], p[1], p[2], s.colour.y, s.colour.cb, s.colour.cr);
            }
            // Rows 4, 12, 20 and so on, one inside each row of 8x8 blocks; 1080 rows give 135
            // compared ones.
            if (y % 8 == 4) {
                picture.RenderRow(y, r.drawn.data());
                for (uint32_t x = 0; x < w; ++x) r.lumaError += uint32_t(std::abs(r.row[3 * x] - r.drawn[3 * x]));
                r.lumaCount += w;
            }
        }
        jpeg_finish_decompress(&cinfo);
    }
    // Also reached with a problem set and decompression never started, which destroy allows. True
    // only says that libjpeg got through; the caller still has to read r.problem.
    jpeg_destroy_decompress(&cinfo);
    return true;
}

bool CheckDecode(const Picture& picture, const PrivacyImageKey& key, const std::vector<uint8_t>& jpeg,
                 const EncodedTables& tables, std::string* error) {
    DecodeRun r;
    std::memset(&r.cinfo, 0, sizeof r.cinfo);
    InstallErrorManager(r.err);
    r.cinfo.err = &r.err.pub;
    r.row.resize(size_t(picture.Width()) * 3);
    r.drawn.resize(r.row.size());
    r.samples = picture.SamplePoints();
    r.problem[0] = '\0';
    r.lumaError = r.lumaCount = 0;

    // A libjpeg failure is judged first because it leaves the other results incomplete. Warnings
    // count as failures too, as libjpeg carries on after them with patched-up data.
    if (!Decode(r, picture, key, jpeg, tables)) return Fail(error, "decoder: %s", r.err.message);
    if (r.problem[0]) return Fail(error, "%s", r.problem);
    if (r.err.pub.num_warnings != 0) return Fail(error, "decoder warning: %s", r.err.message);
    // With no compared row, as for a height of 4 or less, the huge value makes the check fail
    // instead of passing unseen.
    const double meanError = r.lumaCount ? double(r.lumaError) / double(r.lumaCount) : 1e9;
    if (meanError > kMaxMeanLumaError) return Fail(error, "decoded luma is %.2f off the drawing on average", meanError);
    return true;
}

// One encode pass, kept outside the frame that calls setjmp (as DecodeRun).
struct EncodeRun {
    jpeg_compress_struct cinfo;
    ErrorManager err;
    VectorDestination dest;
    std::vector<uint8_t> row;
};

// Refuses the pass with our own message (libjpeg's own failures jump with theirs).
bool Refuse(EncodeRun& r, const char* message) {
    // No jump has happened on this road, so the compressor is still alive and is released here.
    // The text goes where EncodePicture looks for it.
    jpeg_destroy_compress(&r.cinfo);
    std::snprintf(r.err.message, sizeof r.err.message, "%s", message);
    return false;
}

// Runs the encoder; false with err.message set on failure.
bool Encode(EncodeRun& r, const Picture& picture, const PrivacyImageKey& key, EncodedTables* tables) {
    jpeg_compress_struct& cinfo = r.cinfo;
    if (setjmp(r.err.jump)) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    // Set after jpeg_create_compress, which clears the struct apart from a few fields such as err.
    cinfo.dest = &r.dest.pub;
    cinfo.image_width = picture.Width();
    cinfo.image_height = picture.Height();
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_YCbCr;  // drawn in YCbCr: no colour conversion
    // Reads in_color_space and resets the other parameters, so the input fields come before it and
    // the settings of our own after it.
    jpeg_set_defaults(&cinfo);
    jpeg_set_colorspace(&cinfo, JCS_YCbCr);
    jpeg_set_quality(&cinfo, kQuality, TRUE);
    cinfo.optimize_coding = FALSE;  // the standard Huffman tables
    cinfo.dct_method = JDCT_ISLOW;
    cinfo.restart_interval = key.restartInterval;
    cinfo.restart_in_rows = 0;
    cinfo.write_JFIF_header = TRUE;
    cinfo.JFIF_major_version = 1;
    cinfo.JFIF_minor_version = 1;
    cinfo.density_unit = 0;
    cinfo.X_density = 1;
    cinfo.Y_density = 1;
    for (int c = 0; c < 3; ++c) {
        jpeg_component_info& comp = cinfo.comp_info[c];
        // Replaces the ids 1 to 3 that jpeg_set_colorspace assigns; CheckLayout expects 0 to 2 in
        // SOF0 and SOS.
        comp.component_id = c;
        comp.h_samp_factor = c == 0 ? 2 : 1;  // 4:2:2
        comp.v_samp_factor = 1;
        comp.quant_tbl_no = comp.dc_tbl_no = comp.ac_tbl_no = c == 0 ? 0 : 1;
    }

    // libjpeg would write the tables between SOF0 and SOS, one DHT per table. Write them here
    // instead, right after APP0 (DQT 0, DQT 1, then one DHT of all four), and mark them sent.
    jpeg_suppress_tables(&cinfo, TRUE);
    // FALSE keeps the tables marked as sent; TRUE would clear the marks and have them written
    // twice. SOI and APP0 go out now and the frame header waits for the first scanline, so the
    // markers written below land in between.
    jpeg_start_compress(&cinfo, FALSE);
    for (int t = 0; t < 2; ++t) {
        const JQUANT_TBL* q = cinfo.quant_tbl_ptrs[t];
        JOCTET dqt[65];
        dqt[0] = JOCTET(t);  // 8-bit precision, table t
        for (int k = 0; q != nullptr && k < 64; ++k) {
            // quantval is in natural order and the segment in zig-zag order: k = 2 takes index 8,
            // the first value of the second row. A value outside 1..255 clears q, which ends the
            // loop and refuses the pass.
            const UINT16 v = q->quantval[kZigzagToNatural[k]];
            if (v == 0 || v > 255) q = nullptr;
            dqt[1 + k] = JOCTET(v);
        }
        if (q == nullptr) return Refuse(r, "a quantisation table is missing or not 8-bit");
        for (int i = 0; i < 64; ++i) tables->quant[t][i] = q->quantval[i];
        jpeg_write_marker(&cinfo, kDQT, dqt, sizeof dqt);
    }
    JOCTET dht[kDhtLength - 2];
    uint32_t at = 0;
    for (int t = 0; t < 4; ++t) {
        const JHUFF_TBL* ht = HuffmanTable(cinfo, t);
        uint32_t codes = 0;
        for (int i = 1; ht != nullptr && i <= 16; ++i) codes += ht->bits[i];
        if (ht == nullptr || codes != kHuffmanTables[t].codes) return Refuse(r, "a Huffman table is not standard");
        dht[at++] = kHuffmanTables[t].classAndId;
        std::memcpy(dht + at, ht->bits + 1, 16);
        at += 16;
        std::memcpy(dht + at, ht->huffval, codes);
        at += codes;
        std::memcpy(tables->huffBits[t], ht->bits, 17);
        std::memset(tables->huffValues[t], 0, 256);
        std::memcpy(tables->huffValues[t], ht->huffval, codes);
    }
    jpeg_write_marker(&cinfo, kDHT, dht, at);

    JSAMPROW rows[1] = {r.row.data()};
    for (uint32_t y = 0; y < picture.Height(); ++y) {
        picture.RenderRow(y, r.row.data());
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

}  // namespace

bool EncodePicture(const Picture& picture, const PrivacyImageKey& key, std::vector<uint8_t>* jpeg,
                   EncodedTables* tables, std::string* error) {
    EncodeRun r;
    std::memset(&r.cinfo, 0, sizeof r.cinfo);
    InstallErrorManager(r.err);
    r.cinfo.err = &r.err.pub;
    r.dest = VectorDestination{};
    r.dest.out = jpeg;
    // A first guess, not a limit: one byte per 16 pixels plus 64 KiB, so 1920x1080 starts with
    // 129600 + 65536 = 195136 bytes.
    r.dest.initial = size_t(picture.Width()) * picture.Height() / 16 + 65536;
    r.dest.pub.init_destination = InitDestination;
    r.dest.pub.empty_output_buffer = EmptyOutputBuffer;
    r.dest.pub.term_destination = TermDestination;
    r.row.resize(size_t(picture.Width()) * 3);
    jpeg->clear();
    if (!Encode(r, picture, key, tables)) {
        // A failed pass can leave the whole working buffer in the vector, so the caller gets an
        // empty one instead.
        jpeg->clear();
        return Fail(error, "encoder: %s", r.err.message);
    }
    return true;
}

bool CheckPicture(const Picture& picture, const PrivacyImageKey& key, const std::vector<uint8_t>& jpeg,
                  const EncodedTables& tables, std::string* error) {
    return CheckLayout(key, jpeg, error) && CheckDecode(picture, key, jpeg, tables, error);
}

}  // namespace privacygen
