#include "processors/PrivacyJpegEncoder.h"

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>
#include <jerror.h>

namespace {

constexpr int kJpegQuality = 85;

struct JpegErrorManager {
    jpeg_error_mgr pub;
    jmp_buf jump;
};

void OnJpegError(j_common_ptr cinfo) { longjmp(reinterpret_cast<JpegErrorManager*>(cinfo->err)->jump, 1); }
void OnJpegMessage(j_common_ptr) {}

// A destination of fixed capacity: running out of room is an error, not a reason to grow.
void InitFixedDestination(j_compress_ptr) {}
boolean EmptyFixedDestination(j_compress_ptr cinfo) {
    cinfo->err->msg_code = JERR_BUFFER_SIZE;
    (*cinfo->err->error_exit)(reinterpret_cast<j_common_ptr>(cinfo));
    return FALSE;
}
void TermFixedDestination(j_compress_ptr) {}

}  // namespace

// Only C objects live in this frame, since libjpeg leaves it by longjmp on an error.
size_t EncodePadded422Jpeg(const uint8_t* y, const uint8_t* u, const uint8_t* v, int paddedWidth, int width,
                           int height, uint32_t restartInterval, uint8_t* out, size_t capacity) {
    jpeg_compress_struct cinfo;
    JpegErrorManager err;
    jpeg_destination_mgr dest;
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = OnJpegError;
    err.pub.output_message = OnJpegMessage;
    if (setjmp(err.jump) != 0) {
        jpeg_destroy_compress(&cinfo);
        return 0;
    }
    jpeg_create_compress(&cinfo);
    dest.init_destination = InitFixedDestination;
    dest.empty_output_buffer = EmptyFixedDestination;
    dest.term_destination = TermFixedDestination;
    dest.next_output_byte = out;
    dest.free_in_buffer = capacity;
    cinfo.dest = &dest;

    cinfo.image_width = JDIMENSION(width);
    cinfo.image_height = JDIMENSION(height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_YCbCr;
    jpeg_set_defaults(&cinfo);
    jpeg_set_colorspace(&cinfo, JCS_YCbCr);
    jpeg_set_quality(&cinfo, kJpegQuality, TRUE);
    cinfo.raw_data_in = TRUE;
    cinfo.dct_method = JDCT_ISLOW;
    cinfo.comp_info[0].h_samp_factor = 2;
    cinfo.comp_info[0].v_samp_factor = 1;
    for (int c = 1; c < 3; ++c) cinfo.comp_info[c].h_samp_factor = cinfo.comp_info[c].v_samp_factor = 1;
    cinfo.restart_interval = restartInterval;
    jpeg_start_compress(&cinfo, TRUE);

    const int chromaStride = paddedWidth / 2;
    JSAMPROW yRows[DCTSIZE], uRows[DCTSIZE], vRows[DCTSIZE];
    JSAMPARRAY planes[3] = {yRows, uRows, vRows};
    while (cinfo.next_scanline < cinfo.image_height) {
        for (int r = 0; r < DCTSIZE; ++r) {
            int row = int(cinfo.next_scanline) + r;
            if (row >= height) row = height - 1;  // the last MCU row repeats the frame's last row
            yRows[r] = const_cast<uint8_t*>(y + size_t(row) * size_t(paddedWidth));
            uRows[r] = const_cast<uint8_t*>(u + size_t(row) * size_t(chromaStride));
            vRows[r] = const_cast<uint8_t*>(v + size_t(row) * size_t(chromaStride));
        }
        jpeg_write_raw_data(&cinfo, planes, DCTSIZE);
    }
    jpeg_finish_compress(&cinfo);
    const size_t written = capacity - dest.free_in_buffer;
    jpeg_destroy_compress(&cinfo);
    return written;
}
