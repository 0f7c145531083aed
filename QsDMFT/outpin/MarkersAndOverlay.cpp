// JPEG restart markers, the format-change flags and the region overlay of the merge step.
//
// The restart-marker state is shared with the privacy processor through the transform's
// PrivacyTransformState (recheck request, flag, interval); sample tasks write it without a lock,
// and two tasks that both examine a frame reach the same answer.
#include "outpin/OutPin.h"

#include <mfapi.h>

#include <algorithm>

#include "QsDMFT.h"
#include "common/SystemInfo.h"
#include "common/TraceLog.h"

using Microsoft::WRL::ComPtr;

namespace {

// A null type or one without a subtype gives FORMAT_CODE_UNKNOWN. ResaveJpegRestartMarker refuses
// such a pair, while CompareFormatChange and the overlay simply find no format that matches it.
FormatCode FormatCodeOfType(IMFMediaType* type) {
    GUID subtype = GUID_NULL;
    if (!type || FAILED(type->GetGUID(MF_MT_SUBTYPE, &subtype))) return FORMAT_CODE_UNKNOWN;
    return SubtypeToFormatCode(subtype);
}

// Overlay colours.
constexpr BYTE kYuy2Luma = 0x4C, kYuy2U = 0x54, kYuy2V = 0xFF;
constexpr BYTE kNv12Luma = 0x80, kNv12U = 0x00, kNv12V = 0xFF;

// The rectangle as the overlay reads it: each edge sign-extended from 16 bits.
struct RoiEdges {
    INT32 top, left, bottom, right;
};

// Nothing is drawn when bottom or right (compared as unsigned) reaches past the frame.
bool RoiDrawable(const RoiEdges& r, UINT32 width, UINT32 height) {
    // The bottom row and right column are drawn themselves, so both must lie strictly inside the
    // frame: at width 640 a right edge of 639 passes and 640 does not. A negative edge fails too,
    // since -1 becomes 4294967295 as unsigned. Top and left are not tested here; Inside clips them
    // pixel by pixel.
    return UINT32(r.bottom) < height && UINT32(r.right) < width;
}

// Signed 64-bit coordinates keep a negative position negative, so it is rejected instead of
// wrapping to a large offset.
bool Inside(INT64 x, INT64 y, UINT32 width, UINT32 height) {
    return x >= 0 && y >= 0 && x < INT64(width) && y < INT64(height);
}

}  // namespace

// Walks the frame byte by byte for whichever comes first, a restart-interval segment (FF DD) or
// the start of scan (FF DA). An FF DD segment holds two length bytes and then the interval, high
// byte first: FF DD 00 04 01 40 gives 1 * 256 + 64 = 320. FF DA sets the interval to 0 and ends
// the search, because compressed data follows it. When neither is found, *interval keeps the
// caller's value.
BOOL COutPin::CheckJpegRestartMarker(const BYTE* data, INT32 length, UINT32* interval) {
    if (!data || !interval || length < 6) return FALSE;
    const INT32 last = length - 6;  // the last position whose six bytes lie inside the frame
    for (INT32 i = 0; i <= last; ++i) {
        const BYTE* p = data + i;
        if (p[0] != 0xFF) continue;
        if (p[1] == 0xDD) {
            *interval = (UINT32(p[4]) << 8) | p[5];
            DMFT_LOG_FUNC("JPEG restart marker interval is %d, return true.\n", int(*interval));
            return TRUE;
        }
        if (p[1] == 0xDA) {
            *interval = 0;
            DMFT_LOG_FUNC("0xff == jpegPtr[0] && 0xda == jpegPtr[1], interval is %d, return false.\n", 0);
            return FALSE;
        }
    }
    return FALSE;
}

// Clears both flags so that ResaveJpegRestartMarker, which MergeStep.cpp calls later for the same
// frame, scans again. The request itself stays set here; that later call consumes it.
void COutPin::RecheckJpegRestartMarker() {
    PrivacyTransformState& shared = GetOwner()->m_privacyState;
    if (!shared.jpegMarkerRecheck.load(std::memory_order_relaxed)) return;
    m_jpegMarkerFlag.store(0, std::memory_order_relaxed);
    shared.jpegMarkerFlag.store(0, std::memory_order_relaxed);
    LogInfo("<DMFT> JPEG restart marker recheck\n");
}

// Examines an MJPEG frame once and keeps the answer until the flag returns to 0. Flag 1 means the
// scan found no restart interval, 2 that it found one; the merge step also stores 4 after decoding
// MJPEG for an RGB24 output. Any value but 0 skips the scan.
HRESULT COutPin::ResaveJpegRestartMarker(IMFSample*& pSample, IMFMediaType* pInType, IMFMediaType* pOutType) {
    CQsDMFT* owner = GetOwner();
    if (!pSample || !owner) return E_POINTER;
    if (owner->m_bSupportHWMjpegDecode.load(std::memory_order_relaxed) &&
        owner->m_bUsePipe.load(std::memory_order_relaxed)) {
        LogInfo("<DMFT> direct return because support HW Mjpeg Decode\n");
        return E_FAIL;
    }
    const FormatCode in = FormatCodeOfType(pInType), out = FormatCodeOfType(pOutType);
    if (in == FORMAT_CODE_UNKNOWN || out == FORMAT_CODE_UNKNOWN) {
        LogInfo("<DMFT> direct return because froamt is -1\n");
        return E_FAIL;
    }
    // Returning before the exchange below leaves a pending recheck request standing until an MJPEG
    // to MJPEG frame arrives.
    if (in != FORMAT_CODE_MJPG || out != FORMAT_CODE_MJPG) return S_OK;
    PrivacyTransformState& shared = owner->m_privacyState;
    // The exchange reads and clears the request in one step, so of several overlapping sample
    // tasks only one acts on it.
    if (shared.jpegMarkerRecheck.exchange(0, std::memory_order_relaxed)) {
        m_jpegMarkerFlag.store(0, std::memory_order_relaxed);
        shared.jpegMarkerFlag.store(0, std::memory_order_relaxed);
    }
    if (m_jpegMarkerFlag.load(std::memory_order_relaxed) != 0) return S_OK;

    UINT32 width = 0, height = 0;
    const HRESULT sizeResult = MFGetAttributeSize(pOutType, MF_MT_FRAME_SIZE, &width, &height);
    ComPtr<IMFMediaBuffer> buffer;
    HRESULT hr = pSample->ConvertToContiguousBuffer(&buffer);
    if (FAILED(hr) || !buffer) {
        DMFT_LOG_FUNC("ConvertToContiguousBuffer failure, hRet %#x, pInMediaBuffer %p\n\n", unsigned(hr),
                      static_cast<void*>(buffer.Get()));
        return E_FAIL;
    }
    DWORD length = 0;
    hr = buffer->GetCurrentLength(&length);
    if (FAILED(hr) || length == 0) {
        DMFT_LOG_FUNC("GetCurrentLength failure, hRet %#x, dwInBufLength %d\n\n", unsigned(hr), int(length));
        return E_FAIL;
    }
    BYTE* data = nullptr;
    hr = buffer->Lock(&data, nullptr, nullptr);
    if (FAILED(hr) || !data) {
        DMFT_LOG_FUNC("Lock buffer failure, hRet %#x, pInBuffer %p\n\n", unsigned(hr), static_cast<void*>(data));
        return E_FAIL;
    }
    DMFT_LOG_FUNC("Lock buffer ok, pInBuffer %p\n\n", static_cast<void*>(data));
    const UINT64 previous = m_jpegMarkerInterval.load(std::memory_order_relaxed);
    // Seeded with the stored value, because a scan that meets neither marker leaves the interval
    // as it was.
    UINT32 interval = UINT32(previous);
    // The clamp keeps the cast to INT32 from going negative, which the scan would take for a frame
    // that is too short.
    const UINT32 flag = CheckJpegRestartMarker(data, INT32(std::min<DWORD>(length, 0x7FFFFFFF)), &interval) ? 2 : 1;
    // Only the low 32 bits hold the interval; the high half is carried over. With 5 in the high
    // half and a new interval of 8, the word becomes 0x0000000500000008.
    const UINT64 word = (previous & ~0xFFFFFFFFull) | interval;
    m_jpegMarkerInterval.store(word, std::memory_order_relaxed);
    m_jpegMarkerFlag.store(flag, std::memory_order_relaxed);
    shared.jpegMarkerFlag.store(flag, std::memory_order_relaxed);
    shared.jpegMarkerInterval.store(word, std::memory_order_relaxed);
    buffer->Unlock();
    (void)buffer->SetCurrentLength(length);
    // Reports whether the output type has a frame size. The flag and interval are already stored
    // by now, even when this is a failure.
    return sizeResult;
}

// Sets two flags but returns only the first; MergePreConvert reads the second from
// m_bProcessInWorkFormat right after the call. MJPG to YUY2 gives 1 and 0, MJPG to RGB24 gives 1
// and 1, YUY2 to RGB24 gives 0 and 1. Either Translate setting forces the first to 1 for every
// pair.
UINT32 COutPin::CompareFormatChange(IMFMediaType* pInType, IMFMediaType* pOutType) {
    const DeviceConfig& config = GetOwner()->m_deviceConfig;
    const FormatCode in = FormatCodeOfType(pInType), out = FormatCodeOfType(pOutType);
    const bool mjpgIn = in == FORMAT_CODE_MJPG;
    const UINT32 convertInPin =
        (config.TranslateMjpgToYuy2 == 1 || config.TranslateL8ToYuy2 == 1 ||
         (mjpgIn && (out == FORMAT_CODE_YUY2 || out == FORMAT_CODE_MJPG || out == FORMAT_CODE_RGB24)))
            ? 1
            : 0;
    const UINT32 processInWorkFormat = ((mjpgIn && (out == FORMAT_CODE_MJPG || out == FORMAT_CODE_RGB24)) ||
                                        (in == FORMAT_CODE_YUY2 && out == FORMAT_CODE_RGB24))
                                           ? 1
                                           : 0;
    m_bConvertInPin.store(convertInPin, std::memory_order_relaxed);
    m_bProcessInWorkFormat.store(processInWorkFormat, std::memory_order_relaxed);
    LogInfo("CompareFormatChange result is %d %d .\n", int(convertInPin), int(processInWorkFormat));
    return convertInPin;
}

void COutPin::DoDrawRedROI(IMFSample*& pSample, IMFMediaType* pType) {
    CQsDMFT* owner = GetOwner();
    if (!pSample || !pType || !owner) return;
    ComPtr<IMFMediaBuffer> buffer;
    // A sample with several buffers is merged into one that replaces them, so what is drawn here
    // stays in the sample.
    HRESULT hr = pSample->ConvertToContiguousBuffer(&buffer);
    if (FAILED(hr) || !buffer) {
        DMFT_LOG_FUNC("ConvertToContiguousBuffer failure, hRet %#x, pInMediaBuffer %p\n\n", unsigned(hr),
                      static_cast<void*>(buffer.Get()));
        return;
    }
    DWORD length = 0;
    hr = buffer->GetCurrentLength(&length);
    if (FAILED(hr) || length == 0) {
        DMFT_LOG_FUNC("GetCurrentLength failure, hRet %#x, dwInBufLength %d\n\n", unsigned(hr), int(length));
        return;
    }
    // The layout is the type's; a frame shorter than a whole one of it is not drawn into.
    UINT32 width = 0, height = 0;
    (void)MFGetAttributeSize(pType, MF_MT_FRAME_SIZE, &width, &height);
    const FormatCode format = FormatCodeOfType(pType);
    const UINT64 pixels = UINT64(width) * height;
    UINT64 needed = 0;
    if (format == FORMAT_CODE_YUY2) needed = pixels * 2;
    if (format == FORMAT_CODE_NV12) needed = (pixels * 3) >> 1;
    // The drawing functions test coordinates against width and height, not against the buffer
    // length, so this check has to precede them. A 640x480 frame needs 614400 bytes as YUY2 and
    // 460800 as NV12. Any other format, or a zero size, leaves needed at 0 and is not drawn.
    if (needed == 0 || length < needed) {
        LogInfo("<DMFT> region overlay: format %#x, %u bytes for %ux%u, not drawn\n", unsigned(format),
                unsigned(length), width, height);
        return;
    }
    BYTE* data = nullptr;
    hr = buffer->Lock(&data, nullptr, nullptr);
    if (FAILED(hr) || !data) {
        DMFT_LOG_FUNC("Lock buffer failure, hRet %#x, pInBuffer %p\n\n", unsigned(hr), static_cast<void*>(data));
        return;
    }
    DMFT_LOG_FUNC("Lock buffer ok, pInBuffer %p\n\n", static_cast<void*>(data));
    // Only NV12 and YUY2 get past the size check, so the other branch is YUY2.
    if (format == FORMAT_CODE_NV12) {
        DrawRoiRectNv12(data, width, height);
    } else {
        DrawRoiRectYuy2(data, width, height);
    }
    buffer->Unlock();
    (void)buffer->SetCurrentLength(length);
}

namespace {

// Copies the shared edges once, so a drawing function checks and draws the same values even if the
// rectangle changes meanwhile. The cast turns a stored 0xFFFF into -1.
RoiEdges ReadRoi(const CQsDMFT::FirmwareRoi& roi) {
    return {INT16(roi.top.load(std::memory_order_relaxed)), INT16(roi.left.load(std::memory_order_relaxed)),
            INT16(roi.bottom.load(std::memory_order_relaxed)), INT16(roi.right.load(std::memory_order_relaxed))};
}

}  // namespace

// Horizontal edges are two rows thick and vertical ones two pixels wide. An all-zero rectangle
// draws nothing, as neither loop has a range to run over.
void COutPin::DrawRoiRectYuy2(BYTE* frame, UINT32 width, UINT32 height) {
    const RoiEdges r = ReadRoi(GetOwner()->m_fwRoi);
    if (!RoiDrawable(r, width, height)) return;
    // Pixel (x, y): luma, then the pair's chroma byte (U for even x, V for odd x).
    auto put = [&](INT64 x, INT64 y, BYTE chroma) {
        if (!Inside(x, y, width, height)) return;
        // Two bytes per pixel: at width 4, pixel (3, 1) starts at (3 + 4) * 2 = 14, with luma in
        // byte 14 and V in byte 15.
        BYTE* p = frame + (UINT64(x) + UINT64(width) * UINT64(y)) * 2;
        p[0] = kYuy2Luma;
        p[1] = chroma;
    };
    if (r.left < r.right) {
        for (INT64 x = r.left; x < r.right; ++x) {
            const BYTE chroma = (x & 1) ? kYuy2V : kYuy2U;
            for (INT64 y : {INT64(r.top), INT64(r.top) + 1, INT64(r.bottom), INT64(r.bottom) - 1}) put(x, y, chroma);
        }
    }
    if (r.top < r.bottom) {
        for (INT64 y = r.top; y < r.bottom; ++y) {
            for (INT64 c : {INT64(r.left), INT64(r.right)}) {
                // The whole YUY2 pair that holds column c.
                const INT64 even = (c & 1) ? c - 1 : c;
                put(even, y, kYuy2U);
                put(even + 1, y, kYuy2V);
            }
        }
    }
}

// Edges are one luma pixel thick, but each chroma pair covers a 2x2 block, so the colour can
// spread to the neighbouring row or column.
void COutPin::DrawRoiRectNv12(BYTE* frame, UINT32 width, UINT32 height) {
    const RoiEdges r = ReadRoi(GetOwner()->m_fwRoi);
    if (!RoiDrawable(r, width, height)) return;
    const UINT64 lumaBytes = UINT64(width) * height;
    auto luma = [&](INT64 x, INT64 y) {
        if (Inside(x, y, width, height)) frame[UINT64(y) * width + UINT64(x)] = kNv12Luma;
    };
    // The chroma pair of pixel (x, y), U first.
    auto chromaPair = [&](INT64 x, INT64 y) {
        if (!Inside(x, y, width, height)) return;
        // The chroma plane follows the luma plane, with one row for two luma rows. In an 8x4
        // frame, pixel (5, 3) maps to 32 + 1 * 8 + 4 = 44 for U and 45 for V.
        BYTE* p = frame + lumaBytes + UINT64(y / 2) * width + (UINT64(x) & ~UINT64(1));
        // With an odd width the last column has no second byte in its row: at width 5, x = 4 gives
        // 5 and is skipped, as V would land in the next row.
        if ((UINT64(x) | 1) >= width) return;
        p[0] = kNv12U;
        p[1] = kNv12V;
    };
    if (r.top < r.bottom) {
        for (INT64 y = r.top; y < r.bottom; ++y) {
            for (INT64 c : {INT64(r.left), INT64(r.right)}) {
                luma(c, y);
                chromaPair(c, y);
            }
        }
    }
    if (r.left < r.right) {
        for (INT64 x = r.left; x < r.right; ++x) {
            for (INT64 y : {INT64(r.top), INT64(r.bottom)}) {
                luma(x, y);
                // One chroma byte per column is enough here, since neighbouring columns supply the
                // U and V of a pair in turn.
                if (Inside(x, y, width, height))
                    frame[lumaBytes + UINT64(y / 2) * width + UINT64(x)] = (x & 1) ? kNv12V : kNv12U;
            }
        }
    }
}
