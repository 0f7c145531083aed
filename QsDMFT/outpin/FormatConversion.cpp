// Frame format conversion of the merge step: the frame of a sample rewritten in place from one
// type's format and size to another's.
//
// Same size (and a direct privacy image set): a YUY2 sample holding a one-byte-per-pixel frame
// is expanded; different formats go through the converter table (FormatConverters.h), MJPG to
// RGB24 through YUY2. Another size, or another image set: the privacy-picture resizer, which reads
// YUY2 or MJPG and writes YUY2 or NV12; the table brings another source to YUY2 first, and the
// resized YUY2 to another destination format after, so every size it can fit is served. What
// cannot be produced leaves the frame as it was and fails: nothing leaves mislabelled.
//
// The frame is read through the contiguous buffer's Lock (a 2-D buffer gives its packed copy).
// A result is written back into a 1-D buffer only when it fits the buffer's maximum length; a
// 2-D buffer keeps the layout of its own format and size, so its sample gets a new memory buffer
// holding the result instead (the sample object stays the same).
#include "outpin/OutPin.h"

#include <mfapi.h>

#include <algorithm>
#include <cstring>

#include "QsDMFT.h"
#include "common/SystemInfo.h"
#include "common/TraceLog.h"
#include "outpin/FormatConverters.h"
#include "processors/PrivacyImagePrep.h"

using Microsoft::WRL::ComPtr;

namespace {

bool IsCompressed(FormatCode code) {
    return code == FORMAT_CODE_MJPG || code == FORMAT_CODE_H264 || code == FORMAT_CODE_AVC1;
}

// Image sets whose privacy picture is served at the frame's size without the resizer.
bool IsDirectImageSet(UINT32 set) { return set == 0 || set == 2 || set == 4; }

}  // namespace

// The values of one conversion.
struct COutPin::ConvertFrame {
    GUID inSubtype = GUID_NULL, outSubtype = GUID_NULL;
    UINT32 w = 0, h = 0, W = 0, H = 0;
    FormatCode inCode = FORMAT_CODE_UNKNOWN, outCode = FORMAT_CODE_UNKNOWN;
    ComPtr<IMFMediaBuffer> buffer;
    bool is2D = false;
    BYTE* data = nullptr;  // the locked frame
    DWORD length = 0;      // its current length L
    DWORD maxLength = 0;
    LONG srcStride = 0;
};

HRESULT COutPin::ConvertSampleFormat(IMFSample*& pSample, IMFMediaType* pFrom, IMFMediaType* pTo) {
    FunctionTraceScope trace("COutPin::ConvertSampleFormat");
    if (!pSample || !pFrom || !pTo) return E_INVALIDARG;
    ConvertFrame c;
    (void)pFrom->GetGUID(MF_MT_SUBTYPE, &c.inSubtype);
    (void)pTo->GetGUID(MF_MT_SUBTYPE, &c.outSubtype);
    (void)MFGetAttributeSize(pFrom, MF_MT_FRAME_SIZE, &c.w, &c.h);
    (void)MFGetAttributeSize(pTo, MF_MT_FRAME_SIZE, &c.W, &c.H);
    c.inCode = SubtypeToFormatCode(c.inSubtype);
    c.outCode = SubtypeToFormatCode(c.outSubtype);
    LogInfo("<DMFT> ConvertSampleFormat inFormat:%#x, outFormat:%#x\n", unsigned(c.inCode), unsigned(c.outCode));
    if (c.inCode == FORMAT_CODE_UNKNOWN || c.outCode == FORMAT_CODE_UNKNOWN) {
        LogInfo("<DMFT> ConvertSampleFormat: format without a code\n");
        return S_FALSE;
    }
    HRESULT hr = LockConvertSource(pSample, c);
    if (hr != S_OK) return hr;
    UpdateConvertRestartState(c);
    LogInfo("<DMFT> w:%u, W:%u, h:%u, H:%u, L:%u\n", c.w, c.W, c.h, c.H, unsigned(c.length));

    // Work buffers: room for three bytes per pixel of the larger frame (the resizer's source may
    // be converted to YUY2 at its own size first).
    const size_t capacity = size_t(std::max(UINT64(c.w) * c.h, UINT64(c.W) * c.H) * 3);
    if (capacity == 0 || capacity > 0xFFFFFFFFull) {
        UnlockConvertSource(c, false);
        return E_FAIL;
    }
    WorkBufferPool::Block frameBuf = m_memoryPool.Take(capacity);
    WorkBufferPool::Block workBuf = m_memoryPool.Take(capacity);
    LogInfo("allocate pRMFBuffer:%p, pIsWorkBuffer:%p, pFrameBuf:%p\n", static_cast<void*>(nullptr),
            static_cast<void*>(workBuf.data()), static_cast<void*>(frameBuf.data()));
    if (!frameBuf || !workBuf) {
        UnlockConvertSource(c, false);
        return E_OUTOFMEMORY;
    }

    const BYTE* result = nullptr;
    UINT32 size = 0;
    hr = ProduceConvertedFrame(c, frameBuf.data(), workBuf.data(), UINT32(capacity), &result, &size);
    if (hr != S_OK) {
        UnlockConvertSource(c, false);
        return hr == S_FALSE ? S_OK : hr;  // S_FALSE: nothing to do (equal formats)
    }
    hr = WriteConvertedFrame(pSample, c, result, size);
    if (FAILED(hr)) return hr;
    return CheckConvertDestination(c);
}

// Step 4: the sample's contiguous buffer, locked, with its current length (and, for an
// uncompressed source, the source stride). S_OK with the frame locked; S_FALSE otherwise.
HRESULT COutPin::LockConvertSource(IMFSample* pSample, ConvertFrame& c) {
    if (FAILED(pSample->ConvertToContiguousBuffer(&c.buffer)) || !c.buffer) {
        LogInfo("<DMFT> ConvertSampleFormat: no contiguous buffer\n");
        return S_FALSE;
    }
    ComPtr<IMF2DBuffer> buffer2d;
    c.is2D = SUCCEEDED(c.buffer.As(&buffer2d));
    if (FAILED(c.buffer->GetCurrentLength(&c.length)) || c.length == 0) {
        LogInfo("<DMFT> ConvertSampleFormat: empty frame\n");
        return S_FALSE;
    }
    if (FAILED(c.buffer->Lock(&c.data, &c.maxLength, nullptr)) || !c.data) {
        LogInfo("<DMFT> ConvertSampleFormat: lock failed\n");
        return S_FALSE;
    }
    // A compressed frame has no stride; an uncompressed one must have one.
    if (!IsCompressed(c.inCode) && FAILED(MFGetStrideForBitmapInfoHeader(c.inSubtype.Data1, c.w, &c.srcStride))) {
        UnlockConvertSource(c, false);
        LogInfo("<DMFT> ConvertSampleFormat: no source stride\n");
        return S_FALSE;
    }
    return S_OK;
}

void COutPin::UnlockConvertSource(ConvertFrame& c, bool written) {
    if (!c.data) return;
    c.buffer->Unlock();
    c.data = nullptr;
    if (!written && !c.is2D) (void)c.buffer->SetCurrentLength(c.length);
}

// Step 5: the restart-marker state the converters are handed.
void COutPin::UpdateConvertRestartState(ConvertFrame& c) {
    PrivacyTransformState& shared = GetOwner()->m_privacyState;
    if (c.inCode == FORMAT_CODE_MJPG && c.outCode == FORMAT_CODE_MJPG) {
        if (shared.jpegMarkerRecheck.exchange(0, std::memory_order_relaxed)) {
            m_jpegMarkerFlag.store(0, std::memory_order_relaxed);
            shared.jpegMarkerFlag.store(0, std::memory_order_relaxed);
        }
        if (m_jpegMarkerFlag.load(std::memory_order_relaxed) == 0) {
            UINT32 interval = UINT32(m_jpegMarkerInterval.load(std::memory_order_relaxed));
            const UINT32 flag =
                CheckJpegRestartMarker(c.data, INT32(std::min<DWORD>(c.length, 0x7FFFFFFF)), &interval) ? 2 : 1;
            const UINT64 word = (m_jpegMarkerInterval.load(std::memory_order_relaxed) & ~0xFFFFFFFFull) | interval;
            m_jpegMarkerInterval.store(word, std::memory_order_relaxed);
            m_jpegMarkerFlag.store(flag, std::memory_order_relaxed);
            shared.jpegMarkerFlag.store(flag, std::memory_order_relaxed);
            shared.jpegMarkerInterval.store(word, std::memory_order_relaxed);
            return;
        }
    }
    m_jpegMarkerInterval.store(shared.jpegMarkerInterval.load(std::memory_order_relaxed), std::memory_order_relaxed);
    if (c.outCode != FORMAT_CODE_MJPG) {
        UINT64 word = 0;
        if (UsesDecoderRoad()) word = UINT64(INT64(INT32(UINT32(c.srcStride & 0xFFFF) << 16)));
        m_jpegMarkerInterval.store(word, std::memory_order_relaxed);
    }
    LogInfo("<DMFT> JPEG marker flag %u/%u, interval %llu/%llu\n", unsigned(shared.jpegMarkerFlag.load()),
            unsigned(m_jpegMarkerFlag.load()), static_cast<unsigned long long>(shared.jpegMarkerInterval.load()),
            static_cast<unsigned long long>(m_jpegMarkerInterval.load()));
}

// Steps 6 to 8: the converted frame in one of the work buffers. S_OK with *result and *size;
// S_FALSE when there is nothing to do; E_FAIL when no conversion could be made.
HRESULT COutPin::ProduceConvertedFrame(const ConvertFrame& c, BYTE* frameBuf, BYTE* workBuf, UINT32 capacity,
                                       const BYTE** result, UINT32* size) {
    const FormatConverterTable& table = GetFormatConverterTable();
    const UINT32 flag = m_jpegMarkerFlag.load(std::memory_order_relaxed);
    const UINT64 interval = m_jpegMarkerInterval.load(std::memory_order_relaxed);
    // One table conversion at the frame's size; false when there is none or it failed.
    auto convert = [&](FormatCode from, FormatCode to, const BYTE* src, UINT32 srcSize, UINT32 width, UINT32 height,
                       BYTE* dst, UINT32* produced) {
        FormatConvertFn fn = table.Lookup(from, to);
        if (!fn) {
            LogInfo("<DMFT> no converter from %#x to %#x\n", unsigned(from), unsigned(to));
            return false;
        }
        *produced = capacity;
        if (fn(src, width, height, srcSize, dst, produced, flag, interval) && *produced <= capacity) return true;
        LogError("<DMFT> converter %#x to %#x failed, %ux%u, %u bytes\n", unsigned(from), unsigned(to), width, height,
                 unsigned(srcSize));
        return false;
    };

    const bool sameSize = c.w == c.W && c.h == c.H;
    if (sameSize && IsDirectImageSet(GetOwner()->m_dwPrivacyImage)) {
        if (c.inCode == c.outCode) {
            // A one-byte-per-pixel frame in a YUY2 sample: luma with neutral chroma.
            if (c.inCode != FORMAT_CODE_YUY2 || UINT64(c.length) != UINT64(c.w) * c.h) return S_FALSE;
            for (DWORD i = 0; i < c.length; ++i) {
                frameBuf[2 * i] = c.data[i];
                frameBuf[2 * i + 1] = 0x80;
            }
            *result = frameBuf;
            *size = c.length * 2;
            return S_OK;
        }
        LogInfo("<DMFT> FormatConverterTable inFormat:%#x\n", unsigned(c.inCode));
        if (table.Lookup(c.inCode, c.outCode)) {
            if (!convert(c.inCode, c.outCode, c.data, c.length, c.W, c.H, frameBuf, size)) return E_FAIL;
            *result = frameBuf;
            return S_OK;
        }
        if (c.inCode == FORMAT_CODE_MJPG && c.outCode == FORMAT_CODE_RGB24) {
            // Through YUY2; the frame is written only when both steps produced it.
            UINT32 yuy2Size = 0;
            if (!convert(FORMAT_CODE_MJPG, FORMAT_CODE_YUY2, c.data, c.length, c.W, c.H, workBuf, &yuy2Size) ||
                !convert(FORMAT_CODE_YUY2, FORMAT_CODE_RGB24, workBuf, yuy2Size, c.W, c.H, frameBuf, size))
                return E_FAIL;
            *result = frameBuf;
            return S_OK;
        }
        return E_FAIL;
    }

    // The resizer, with the table before it (a source it cannot read) and after it (a
    // destination it cannot write).
    const BYTE* src = c.data;
    UINT32 srcSize = c.length;
    FormatCode srcCode = c.inCode;
    if (srcCode != FORMAT_CODE_YUY2 && srcCode != FORMAT_CODE_MJPG) {
        if (!convert(srcCode, FORMAT_CODE_YUY2, src, srcSize, c.w, c.h, workBuf, &srcSize)) return E_FAIL;
        src = workBuf;
        srcCode = FORMAT_CODE_YUY2;
    }
    const FormatCode resized = c.outCode == FORMAT_CODE_NV12 ? FORMAT_CODE_NV12 : FORMAT_CODE_YUY2;
    UINT32 resizedSize = srcSize;
    BOOL produced = FALSE;
    try {
        produced = ResizePrivacyImage(src, c.w, c.h, srcCode, frameBuf, c.W, c.H, resized, capacity, &resizedSize, 0);
    } catch (...) {
        produced = FALSE;
    }
    if (!produced) {
        LogError("<DMFT> ResizePrivacyImage %#x %ux%u to %#x %ux%u failed\n", unsigned(c.inCode), c.w, c.h,
                 unsigned(c.outCode), c.W, c.H);
        return E_FAIL;
    }
    if (resized == c.outCode) {
        *result = frameBuf;
        *size = resizedSize;
        return S_OK;
    }
    if (!convert(FORMAT_CODE_YUY2, c.outCode, frameBuf, resizedSize, c.W, c.H, workBuf, size)) return E_FAIL;
    *result = workBuf;
    return S_OK;
}

// Steps 9 and 10: the result into the frame. A 1-D buffer takes it in place when it fits its
// maximum length (else E_FAIL, the frame unchanged); a 2-D buffer is replaced by a memory buffer
// holding it.
HRESULT COutPin::WriteConvertedFrame(IMFSample* pSample, ConvertFrame& c, const BYTE* result, UINT32 size) {
    if (!c.is2D) {
        if (size > c.maxLength) {
            LogError("<DMFT> ConvertSampleFormat: %u bytes do not fit a %u-byte buffer\n", unsigned(size),
                     unsigned(c.maxLength));
            UnlockConvertSource(c, false);
            return E_FAIL;
        }
        std::memcpy(c.data, result, size);
        UnlockConvertSource(c, true);
        return c.buffer->SetCurrentLength(size);
    }
    ComPtr<IMFMediaBuffer> replacement;
    BYTE* dst = nullptr;
    HRESULT hr = MFCreateMemoryBuffer(size, &replacement);
    if (SUCCEEDED(hr)) hr = replacement->Lock(&dst, nullptr, nullptr);
    if (SUCCEEDED(hr)) {
        std::memcpy(dst, result, size);
        replacement->Unlock();
        hr = replacement->SetCurrentLength(size);
    }
    UnlockConvertSource(c, false);
    if (SUCCEEDED(hr)) hr = pSample->RemoveAllBuffers();
    if (SUCCEEDED(hr)) hr = pSample->AddBuffer(replacement.Get());
    if (FAILED(hr)) {
        DMFT_LOG_FAILED(hr);
        return E_FAIL;
    }
    c.buffer = replacement;
    c.is2D = false;
    return S_OK;
}

// Step 11: an uncompressed destination must have a stride (S_FALSE otherwise).
HRESULT COutPin::CheckConvertDestination(const ConvertFrame& c) {
    if (IsCompressed(c.outCode)) return S_OK;
    LONG stride = 0;
    if (FAILED(MFGetStrideForBitmapInfoHeader(c.outSubtype.Data1, c.W, &stride))) {
        LogInfo("<DMFT> ConvertSampleFormat: no destination stride\n");
        return S_FALSE;
    }
    return S_OK;
}
