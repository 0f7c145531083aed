// Baseline JPEG encoding of 4:2:2 planes with a chosen restart interval, for the privacy frames of
// compressed streams. Through the libjpeg API, since TurboJPEG cannot set a restart interval; kept
// apart from the platform headers, whose integer names the libjpeg headers also define.
#pragma once
#include <cstddef>
#include <cstdint>

// Encodes width x height 4:2:2 planes (luma rows paddedWidth bytes apart, chroma rows
// paddedWidth / 2; paddedWidth a multiple of 16 with each row's last sample repeated to the end)
// as a JFIF file at quality 85 with restartInterval MCUs between restart markers (0: none) into
// out[0, capacity). Returns the file's size, 0 when it does not fit or the encoder failed. Any
// thread.
size_t EncodePadded422Jpeg(const uint8_t* y, const uint8_t* u, const uint8_t* v, int paddedWidth, int width,
                           int height, uint32_t restartInterval, uint8_t* out, size_t capacity);
