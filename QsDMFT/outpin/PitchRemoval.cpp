// Buffer reshaping of the merge step: pitch removal and sample re-creation.
//
// Every re-created sample carries all attributes of the old one (the per-sample timing record
// and the capture metadata are needed downstream), its time and its duration. A re-creation that
// cannot be completed (no buffer, a copy that does not fit) leaves the caller's sample as it was.
#include "outpin/OutPin.h"

#include <d3d11.h>
#include <mfapi.h>

#include <cstring>
#include <vector>

#include "QsDMFT.h"
#include "common/SystemInfo.h"
#include "common/TraceLog.h"

using Microsoft::WRL::ComPtr;

namespace {

// Bytes of a packed frame of the format; 0 for a compressed or unknown one.
UINT64 PackedFrameBytes(FormatCode format, UINT32 width, UINT32 height) {
    const UINT64 pixels = UINT64(width) * height;
    switch (format) {
    case FORMAT_CODE_NV12:
    case FORMAT_CODE_I420:
    case FORMAT_CODE_YV12: return (pixels * 3) >> 1;
    case FORMAT_CODE_L8: return pixels;
    case FORMAT_CODE_RGB24: return pixels * 3;
    case FORMAT_CODE_YUY2: return pixels * 2;
    default: return 0;
    }
}

// Time, duration (0 for one the old sample lacks) and every attribute of `from` onto `to`.
HRESULT CopySampleState(IMFSample* from, IMFSample* to) {
    HRESULT hr = from->CopyAllItems(to);
    LONGLONG value = 0;
    if (SUCCEEDED(hr)) hr = to->SetSampleDuration(SUCCEEDED(from->GetSampleDuration(&value)) ? value : 0);
    value = 0;
    if (SUCCEEDED(hr)) hr = to->SetSampleTime(SUCCEEDED(from->GetSampleTime(&value)) ? value : 0);
    return hr;
}

// A new sample with `buffer` and the state of `old`, replacing the caller's sample (its reference
// released). The caller's sample stays on failure.
HRESULT ReplaceWithNewSample(IMFSample*& sample, IMFMediaBuffer* buffer) {
    ComPtr<IMFSample> created;
    HRESULT hr = MFCreateSample(&created);
    if (SUCCEEDED(hr)) hr = CopySampleState(sample, created.Get());
    DWORD count = 0;
    if (SUCCEEDED(hr) && SUCCEEDED(created->GetBufferCount(&count)) && count) {
        DMFT_LOG_FUNC("The buffer count of new sample is %d, and then remove all buffers\n", int(count));
        hr = created->RemoveAllBuffers();
    }
    if (SUCCEEDED(hr)) hr = created->AddBuffer(buffer);
    if (FAILED(hr)) return hr;
    sample->Release();
    sample = created.Detach();
    return S_OK;
}

// A memory buffer of `size` bytes holding the sample's data in contiguous form (padding dropped).
HRESULT PackedCopy(IMFSample* sample, DWORD size, ComPtr<IMFMediaBuffer>* buffer) {
    DMFT_LOG_FUNC("Call MFCreateMemoryBuffer to create new media buffer with enough buffer size\n");
    HRESULT hr = MFCreateMemoryBuffer(size, buffer->ReleaseAndGetAddressOf());
    if (SUCCEEDED(hr)) hr = sample->CopyToBuffer(buffer->Get());
    return hr;
}

}  // namespace

BOOL COutPin::CheckSamplePitchExists(IMFSample* pSample, UINT32 width, UINT32 height, UINT32 inputFormat) {
    if (!pSample) return FALSE;
    const UINT64 expected = PackedFrameBytes(FormatCode(inputFormat), width, height);
    if (expected == 0) return FALSE;
    ComPtr<IMFMediaBuffer> buffer;
    ComPtr<IMF2DBuffer2> buffer2d;
    if (FAILED(pSample->GetBufferByIndex(0, &buffer)) || FAILED(buffer.As(&buffer2d))) return FALSE;
    BYTE* scan0 = nullptr;
    BYTE* start = nullptr;
    LONG pitch = 0;
    DWORD length = 0;
    const bool locked = SUCCEEDED(buffer2d->Lock2DSize(MF2DBuffer_LockFlags_Read, &scan0, &pitch, &start, &length));
    if (!locked) length = 0;
    DMFT_LOG_FUNC("Lock2DSize... width = %d,  height = %d, Pitch = %d, dwBufLength=%d\n", int(width), int(height),
                  int(pitch), int(length));
    BOOL padded = FALSE;
    if (length <= expected) {
        DMFT_LOG_FUNC("No padding, not need remove pitch\n");
    } else {
        DMFT_LOG_FUNC("Need remove pitch\n");
        padded = TRUE;
    }
    if (locked) buffer2d->Unlock2D();
    return padded;
}

HRESULT COutPin::RecreateSampleByMediaBuffer(IMFSample*& pSample, UINT32 width, UINT32 height, UINT32 inputFormat) {
    FunctionTraceScope trace("COutPin::RecreateSampleByMediaBuffer");
    if (!pSample) return E_POINTER;
    DMFT_LOG_FUNC("format:%#x\n", unsigned(inputFormat));
    const UINT64 size = PackedFrameBytes(FormatCode(inputFormat), width, height);
    if (size == 0 || size > 0xFFFFFFFFull) return S_FALSE;
    ComPtr<IMFMediaBuffer> buffer;
    HRESULT hr = PackedCopy(pSample, DWORD(size), &buffer);
    if (SUCCEEDED(hr)) hr = ReplaceWithNewSample(pSample, buffer.Get());
    if (FAILED(hr)) {
        // The frame does not fit the packed size of its format, or a buffer could not be made:
        // the sample goes on as it was.
        DMFT_LOG_FAILED(hr);
        return hr;
    }
    return S_OK;
}

HRESULT COutPin::UpdateSampleBy2DBuffer(IMFSample*& pSample, UINT32 width, UINT32 height) {
    FunctionTraceScope trace("COutPin::UpdateSampleBy2DBuffer");
    CQsDMFT* owner = GetOwner();
    if (!pSample || !owner) return E_POINTER;
    const BOOL needFull = NeedFullProcess();
    const BOOL needProcess = NeedProcess();  // re-reads "EnableFaceAE" from the settings key
    DMFT_LOG_FUNC("NeedFullProcess: %d, NeedProcess: %d, UpdateSampleBy2DBuffer: %d\n", int(needFull), int(needProcess),
                  0);
    if (!needFull && !needProcess) {
        DMFT_LOG_FUNC("Not need update sample and remove pitch, direct return.\n");
        return S_OK;
    }

    ComPtr<IMFMediaBuffer> buffer;
    HRESULT hr = pSample->GetBufferByIndex(0, &buffer);
    if (FAILED(hr)) {
        DMFT_LOG_FAILED(hr);
        return hr;
    }
    ComPtr<IMF2DBuffer2> buffer2d;
    hr = buffer.As(&buffer2d);
    BYTE* scan0 = nullptr;
    BYTE* start = nullptr;
    LONG pitch = 0;
    DWORD length = 0;
    if (SUCCEEDED(hr)) hr = buffer2d->Lock2DSize(MF2DBuffer_LockFlags_ReadWrite, &scan0, &pitch, &start, &length);
    if (FAILED(hr)) {
        DMFT_LOG_FAILED(hr);
        return hr;
    }
    DMFT_LOG_FUNC("Lock2DSize... width = %d,  height = %d, Pitch = %d, dwBufLength=%d\n", int(width), int(height),
                  int(pitch), int(length));
    hr = PackDecodedTexture(pSample, buffer.Get(), scan0, pitch, start, length, width, height);
    buffer2d->Unlock2D();
    return hr;
}

// Packs the rows of a decoded texture in place and puts them into a new 2-D buffer of the format
// the texture holds (YUY2 or NV12), in a new sample that replaces the caller's. The buffer is
// locked with Lock2DSize; the caller unlocks it.
HRESULT COutPin::PackDecodedTexture(IMFSample*& pSample, IMFMediaBuffer* buffer, BYTE* scan0, LONG pitch,
                                    const BYTE* start, DWORD length, UINT32 width, UINT32 height) {
    ComPtr<IMFDXGIBuffer> dxgi;
    ComPtr<ID3D11Texture2D> texture;
    HRESULT hr = buffer->QueryInterface(IID_PPV_ARGS(&dxgi));
    if (SUCCEEDED(hr)) hr = dxgi->GetResource(IID_PPV_ARGS(&texture));
    if (FAILED(hr)) {
        DMFT_LOG_FAILED(hr);
        return hr;
    }
    D3D11_TEXTURE2D_DESC desc{};
    texture->GetDesc(&desc);
    DMFT_LOG_FUNC("current desc format: %d.\n\n", int(desc.Format));
    // The layout of the bytes the texture holds.
    FormatCode format = FORMAT_CODE_UNKNOWN;
    DWORD fourcc = 0;
    if (desc.Format == DXGI_FORMAT_YUY2) {
        format = FORMAT_CODE_YUY2;
        fourcc = MFVideoFormat_YUY2.Data1;
    } else if (desc.Format == DXGI_FORMAT_NV12) {
        format = FORMAT_CODE_NV12;
        fourcc = MFVideoFormat_NV12.Data1;
    } else {
        DMFT_LOG_FUNC("texture format %d not packed\n", int(desc.Format));
        return S_FALSE;
    }
    const UINT64 expected = PackedFrameBytes(format, width, height);
    if (length <= expected) {
        DMFT_LOG_FUNC("No padding, not need remove pitch\n");
        DMFT_LOG_FUNC("Not need update sample by 2DBuffer\n");
        return S_OK;
    }
    DMFT_LOG_FUNC("Need remove pitch\n");
    // Rows of `rowBytes` over `rows` rows (the chroma plane of NV12 follows the luma rows at the
    // same pitch); every row read must lie inside the locked allocation.
    const UINT64 rowBytes = format == FORMAT_CODE_YUY2 ? UINT64(width) * 2 : width;
    const UINT64 rows = format == FORMAT_CODE_YUY2 ? height : UINT64(height) + height / 2;
    const UINT64 offset = UINT64(scan0 - start);
    if (pitch <= 0 || UINT64(pitch) < rowBytes || offset + (rows - 1) * UINT64(pitch) + rowBytes > length) {
        DMFT_LOG_FUNC("pitch %d does not fit the %u-byte texture\n", int(pitch), unsigned(length));
        return E_FAIL;
    }
    std::vector<BYTE> packed;
    try {
        packed.assign(size_t(expected), 0);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    for (UINT64 y = 0; y < rows; ++y) std::memcpy(packed.data() + y * rowBytes, scan0 + y * UINT64(pitch), rowBytes);
    DMFT_LOG_FUNC("RemovePitch Final\n\n");
    std::memcpy(scan0, packed.data(), size_t(expected));

    DMFT_LOG_FUNC("Call MFCreate2DMediaBuffer to create new media buffer with enough buffer size\n");
    ComPtr<IMFMediaBuffer> created;
    hr = MFCreate2DMediaBuffer(width, height, fourcc, FALSE, &created);
    if (FAILED(hr)) {
        DMFT_LOG_FUNC("MFCreate2DMediaBuffer Fail hr=0x%08X\n", unsigned(hr));
        return hr;
    }
    ComPtr<IMF2DBuffer2> created2d;
    hr = created.As(&created2d);
    if (SUCCEEDED(hr)) hr = created2d->ContiguousCopyFrom(packed.data(), DWORD(expected));
    if (SUCCEEDED(hr)) hr = ReplaceWithNewSample(pSample, created.Get());
    if (FAILED(hr)) DMFT_LOG_FAILED(hr);
    return hr;
}

HRESULT COutPin::RecreateSampleByAllocator(IMFSample*& pSample, UINT32 size, BYTE* pbSampleFromAllocator) {
    FunctionTraceScope trace("COutPin::RecreateSampleByAllocator");
    if (pbSampleFromAllocator) *pbSampleFromAllocator = 0;
    if (!pSample) return E_POINTER;
    ComPtr<IMFVideoSampleAllocator> allocator;
    {
        CAutoLock lock(GetLock());
        allocator = m_spAllocator;
    }
    if (!allocator) {
        DMFT_LOG_FUNC("The Default Allocator point is empty.\n");
        return S_OK;
    }
    ComPtr<IMFSample> created;
    HRESULT hr = allocator->AllocateSample(&created);
    if (FAILED(hr)) {
        DMFT_LOG_FUNC("Call AllocateSample to get new sample fail, hr %#x.\n", unsigned(hr));
        return hr;
    }
    DMFT_LOG_FUNC("Call AllocateSample to get new sample success\n");
    ComPtr<IMFMediaBuffer> outBuffer;
    hr = created->ConvertToContiguousBuffer(&outBuffer);
    if (FAILED(hr) || !outBuffer) {
        DMFT_LOG_FUNC("ConvertToContiguousBuffer failure, hRet %#x, pOutMediaBuffer %p\n\n", unsigned(hr),
                      static_cast<void*>(outBuffer.Get()));
        return S_FALSE;
    }
    DWORD maxLength = 0;
    (void)outBuffer->GetMaxLength(&maxLength);
    DMFT_LOG_FUNC("Max length of allocator sample is %d.\n\n", int(maxLength));
    if (maxLength >= size) {
        hr = pSample->CopyToBuffer(outBuffer.Get());
    } else {
        ComPtr<IMFMediaBuffer> memory;
        hr = PackedCopy(pSample, size, &memory);
        if (SUCCEEDED(hr)) hr = created->RemoveAllBuffers();
        if (SUCCEEDED(hr)) hr = created->AddBuffer(memory.Get());
    }
    // Every attribute travels, not only time and duration: the timing record is read downstream.
    if (SUCCEEDED(hr)) hr = CopySampleState(pSample, created.Get());
    if (FAILED(hr)) {
        DMFT_LOG_FAILED(hr);
        return hr;
    }
    pSample->Release();
    pSample = created.Detach();
    if (pbSampleFromAllocator) *pbSampleFromAllocator = 1;
    return S_OK;
}

HRESULT COutPin::UpdateSampleByMediaBuffer(IMFSample*& pSample, DWORD cbNeeded) {
    FunctionTraceScope trace("COutPin::UpdateSampleByMediaBuffer");
    if (!pSample) return E_POINTER;
    ComPtr<IMFMediaBuffer> buffer;
    HRESULT hr = PackedCopy(pSample, cbNeeded, &buffer);
    if (SUCCEEDED(hr)) hr = pSample->RemoveAllBuffers();
    if (SUCCEEDED(hr)) hr = pSample->AddBuffer(buffer.Get());
    if (FAILED(hr)) DMFT_LOG_FAILED(hr);
    return hr;
}

void COutPin::SetSampleAllocator(IMFVideoSampleAllocator* pAllocator) {
    CAutoLock lock(GetLock());
    m_spAllocator = pAllocator;
}
