#include "processors/SampleManager.h"

#include <mfapi.h>

#include "common/SystemInfo.h"
#include "common/TraceLog.h"

namespace {

// MF_MT_FRAME_SIZE of the type (width in the high 32 bits); the outputs stay as they are without it.
void ReadFrameSize(IMFMediaType* type, UINT32* width, UINT32* height) {
    UINT32 w = 0, h = 0;
    if (type != nullptr && SUCCEEDED(MFGetAttributeSize(type, MF_MT_FRAME_SIZE, &w, &h))) {
        *width = w;
        *height = h;
    }
}

}  // namespace

CSampleManager::CSampleManager(IMFSample* sample, IMFMediaType* type) : m_pSample(sample), m_pMediaType(type) {
    DMFT_LOG_FUNC("enter\n");
    ReadFrameSize(type, &m_width, &m_height);
    DMFT_LOG_FUNC("m_width %d, m_height %d\n", int(m_width), int(m_height));
}

CSampleManager::~CSampleManager() {
    if (m_holdType == HOLD_BUFFER) ReturnBuffer();
    m_holdType = HOLD_RELEASED;
}

void CSampleManager::ReturnBuffer() {
    if (m_pMediaBuffer) {
        if (m_pLockedData != nullptr) m_pMediaBuffer->Unlock();
        m_pMediaBuffer->SetCurrentLength(m_MediaBufferSize);
        m_pMediaBuffer.Reset();
    }
    m_pLockedData = nullptr;
    m_holdType = HOLD_SAMPLE;
}

HRESULT CSampleManager::ExportSample(IMFSample** sample, IMFMediaType** type) {
    DMFT_LOG_FUNC("enter\n");
    if (sample == nullptr) return E_POINTER;
    if (m_holdType == HOLD_RELEASED || !m_pSample) return E_FAIL;
    if (m_holdType == HOLD_BUFFER) {
        DMFT_LOG_FUNC("change hold type, convert buffer to sample\n");
        DMFT_LOG_FUNC("MediaBuffer Unlock\n");
        ReturnBuffer();
    }
    *sample = m_pSample.Get();
    if (type != nullptr) *type = m_pMediaType.Get();
    return S_OK;
}

HRESULT CSampleManager::ImportSample(IMFSample* sample, IMFMediaType* type) {
    DMFT_LOG_FUNC("enter\n");
    if (sample == m_pSample.Get()) return S_OK;
    if (m_holdType == HOLD_BUFFER) ReturnBuffer();  // not used this way; never leave a lock behind
    if (m_pSample) DMFT_LOG_FUNC("release old sample\n");
    m_pSample = sample;
    m_pMediaType = type;
    m_holdType = HOLD_SAMPLE;
    ReadFrameSize(type, &m_width, &m_height);
    DMFT_LOG_FUNC("m_width %d, m_height %d\n", int(m_width), int(m_height));
    return S_OK;
}

HRESULT CSampleManager::ExportSampleBuffer(BYTE** data, UINT32* width, UINT32* height, UINT32* length,
                                           UINT32* maxLength) {
    DMFT_LOG_FUNC("enter\n");
    if (data == nullptr || width == nullptr || height == nullptr || length == nullptr) return E_POINTER;
    if (m_holdType == HOLD_RELEASED || !m_pSample) return E_FAIL;

    if (m_holdType == HOLD_SAMPLE) {
        *data = nullptr;
        *length = 0;
        UINT8 timing[kPipeTimingBlobSize];
        UINT32 timingSize = 0;
        HRESULT hr = m_pSample->GetBlob(MFSampleExtension_PipeTiming, timing, sizeof(timing), &timingSize);
        if (FAILED(hr)) {
            DMFT_LOG_FUNC_ERROR("GetBlob failure, hRet %#x\n\n", unsigned(hr));
            return E_FAIL;
        }

        Microsoft::WRL::ComPtr<IMFMediaBuffer> buffer;
        hr = m_pSample->ConvertToContiguousBuffer(&buffer);
        if (FAILED(hr) || !buffer) {
            DMFT_LOG_FUNC_ERROR("ConvertToContiguousBuffer failure, hRet %#x, m_pMediaBuffer %p\n\n", unsigned(hr),
                                static_cast<void*>(buffer.Get()));
            return E_FAIL;
        }
        m_pMediaBuffer = buffer;

        DWORD current = 0, maximum = 0;
        hr = m_pMediaBuffer->GetCurrentLength(&current);
        if (SUCCEEDED(hr)) hr = m_pMediaBuffer->GetMaxLength(&maximum);
        m_MediaBufferSize = SUCCEEDED(hr) ? current : 0;
        m_MediaBufferMaxSize = SUCCEEDED(hr) ? maximum : 0;
        DMFT_LOG_FUNC("change hold type, convert sample to buffer\n");
        m_holdType = HOLD_BUFFER;
        if (FAILED(hr) || m_MediaBufferSize == 0) {
            DMFT_LOG_FUNC_ERROR("GetCurrentLength failure, hRet %#x, m_MediaBufferSize %d\n\n", unsigned(hr),
                                int(m_MediaBufferSize));
            return E_FAIL;
        }

        BYTE* locked = nullptr;
        hr = m_pMediaBuffer->Lock(&locked, nullptr, nullptr);
        if (FAILED(hr) || locked == nullptr) {
            DMFT_LOG_FUNC_ERROR("Lock buffer failure, hRet %#x, pInBuffer %p\n\n", unsigned(hr),
                                static_cast<void*>(locked));
            if (SUCCEEDED(hr)) m_pMediaBuffer->Unlock();  // a lock that gave no memory
            Sleep(5);
            locked = nullptr;
            hr = m_pMediaBuffer->Lock(&locked, nullptr, nullptr);
            if (FAILED(hr) || locked == nullptr) {
                DMFT_LOG_FUNC_ERROR("Lock buffer Retry failure, hRet %#x, pInBuffer %p\n\n", unsigned(hr),
                                    static_cast<void*>(locked));
                if (SUCCEEDED(hr)) m_pMediaBuffer->Unlock();
                return E_FAIL;
            }
            DMFT_LOG_FUNC("Lock buffer Retry ok, pInBuffer %p\n\n", static_cast<void*>(locked));
        } else {
            DMFT_LOG_FUNC("Lock buffer ok, pInBuffer %p\n\n", static_cast<void*>(locked));
        }
        m_pLockedData = locked;

        GUID subtype = GUID_NULL;
        if (m_pMediaType) m_pMediaType->GetGUID(MF_MT_SUBTYPE, &subtype);
        DMFT_LOG_FUNC("Format = %x\n\n", unsigned(SubtypeToFormatCode(subtype)));
        LogInfo("Buffer size : %d\n", int(m_MediaBufferSize));
    } else if (m_pLockedData == nullptr) {
        return E_FAIL;  // an earlier loan failed after the buffer was obtained; nothing to lend
    }

    *data = m_pLockedData;
    *width = m_width;
    *height = m_height;
    *length = m_MediaBufferSize;
    if (maxLength != nullptr) *maxLength = m_MediaBufferMaxSize;
    return S_OK;
}
