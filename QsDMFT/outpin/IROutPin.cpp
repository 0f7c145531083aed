// The IR output pin.
#include "outpin/IROutPin.h"

#include <mfapi.h>
#include <wrl/client.h>

#include "common/TraceLog.h"
#include "pins/basepin.h"
#include "vendor/QvsIRCam.h"

using Microsoft::WRL::ComPtr;

namespace {

// The IR information bit that moves the LED-on bit of the tag from bit 13 to bit 15.
constexpr UINT16 kIRInfoLedBit13 = 0x2000;

// The format tag of the tag decoding from the input pin's current subtype (YUY2 unless L8).
UINT32 FormatTagOf(CInPin* pInPin) {
    // A null pin, a missing media type or an unreadable subtype all fall back to the YUY2 tag, so
    // decoding goes on.
    if (!pInPin) return kIRFormatTagYUY2;
    ComPtr<IMFMediaType> type;
    GUID subtype = GUID_NULL;
    if (SUCCEEDED(pInPin->GetMediaType(&type)) && type && SUCCEEDED(type->GetGUID(MF_MT_SUBTYPE, &subtype)) &&
        subtype == MFVideoFormat_L8)
        return kIRFormatTagL8;
    return kIRFormatTagYUY2;
}

// The frame's LED tag from its buffer; S_FALSE (logged) when the buffer cannot be read.
HRESULT ReadTag(IMFSample* pSample, const CQvsIRCam& cam, UINT32 formatTag, UINT16* tag) {
    ComPtr<IMFMediaBuffer> buffer;
    // Gives one buffer even when the sample holds several, so the tag decoder sees the frame as a
    // single block.
    HRESULT hr = pSample->ConvertToContiguousBuffer(&buffer);
    if (FAILED(hr) || !buffer) {
        DMFT_LOG_FUNC("ConvertToContiguousBuffer failure, hRet %#x, pMediaBuffer %p\n\n", unsigned(hr),
                      static_cast<void*>(buffer.Get()));
        return S_FALSE;
    }
    DWORD length = 0;
    hr = buffer->GetCurrentLength(&length);
    if (FAILED(hr) || length == 0) {
        DMFT_LOG_FUNC("GetCurrentLength failure, hRet %#x, dwMediaBufLen %d\n\n", unsigned(hr), int(length));
        return S_FALSE;
    }
    BYTE* data = nullptr;
    DWORD maxLength = 0, current = 0;
    hr = buffer->Lock(&data, &maxLength, &current);
    if (FAILED(hr) || !data) {
        DMFT_LOG_FUNC("Lock buffer failure, hRet %#x, pBuffer %p\n\n", unsigned(hr), static_cast<void*>(data));
        // A lock that succeeded with a null pointer still has to be released.
        if (SUCCEEDED(hr)) buffer->Unlock();
        return S_FALSE;
    }
    // The lock's own length bounds the read: the buffer may have changed since GetCurrentLength.
    *tag = cam.GetIRLEDFlag_UVtag(data, current < length ? current : length, formatTag);
    buffer->Unlock();
    return S_OK;
}

}  // namespace

CIROutPin::CIROutPin(DWORD dwStreamId, CQsDMFT* pOwner, IKsControl* pKsControl, CQvsIRCam* pIRCam)
    : COutPin(dwStreamId, pOwner, pKsControl), m_pIRCam(pIRCam) {}

CIROutPin::~CIROutPin() = default;

// E_POINTER means a missing sample or camera, S_FALSE a frame whose tag could not be read, and
// E_FAIL a frame tagged to be dropped. In these cases the sample's metadata is left untouched.
HRESULT CIROutPin::ProcessSample(IMFSample* pSample, CInPin* pInPin) {
    if (!pSample || !m_pIRCam) return E_POINTER;
    // Counted before any check of the frame, so unreadable and dropped frames count too.
    m_pIRCam->CountWorkaroundFrame();

    if (m_bSetDiscontinuity.load(std::memory_order_relaxed)) {
        USHORT info = 0;
        // The IR information is queried only while the discontinuity flag is set. If the query
        // fails, the stored value stays in use.
        if (m_pIRCam->GetIRInfo(&info) == S_OK) m_wIRInfo.store(info, std::memory_order_relaxed);
        LogInfo("<DMFT_orvik> GetIRInfo = 0x%04X\n", unsigned(GetIRInfo()));
    }

    UINT16 tag = 0;
    if (ReadTag(pSample, *m_pIRCam, FormatTagOf(pInPin), &tag) != S_OK) return S_FALSE;

    // Bit 15 is cleared and then takes the value of bit 13; the UINT16 cast cuts off what is
    // shifted higher. 0x2000 becomes 0xA000, and 0x8000 becomes 0.
    if (GetIRInfo() & kIRInfoLedBit13) tag = UINT16((tag & 0x7FFF) | ((tag & 0xE000) << 2));

    UINT32 illumination = 0;
    // Tested before the drop pattern, so a frame with the LED-on bit is kept whatever its other
    // bits are. A drop needs all bits of the mask; a partial match counts as off.
    if (tag & kIRLedOn) {
        LogInfo("<DMFT> IR LED = on\n");
        illumination = 1;
    } else if ((tag & kIRLedDropMask) == kIRLedDropMask) {
        LogInfo("<DMFT> IR LED = drop\n");
        return E_FAIL;
    } else {
        LogInfo("<DMFT> IR LED = off\n");
    }

    ComPtr<IMFAttributes> store;
    // An existing store is extended in place, so metadata already attached to the frame is kept.
    if (SUCCEEDED(pSample->GetUnknown(MFSampleExtension_CaptureMetadata, IID_PPV_ARGS(&store))) && store) {
        LogInfo("<DMFT> MFSampleExtension_CaptureMetadata found, add FRAME_ILLUMINATION %d\n", int(illumination));
        (void)store->SetUINT32(MF_CAPTURE_METADATA_FRAME_ILLUMINATION, illumination);
        UINT32 blobSize = 0;
        const HRESULT hr = store->GetBlobSize(MF_CAPTURE_METADATA_FACEROIS, &blobSize);
        if (SUCCEEDED(hr)) {
            LogInfo("<DMFT> MF_CAPTURE_METADATA_FACEROIS found\n");
            return S_OK;
        }
        return hr;
    }
    LogInfo("<DMFT> No MFSampleExtension_CaptureMetadata found, create and add the attribute\n");
    // The 1 is only the initial capacity; the store grows if more attributes are set.
    HRESULT hr = MFCreateAttributes(&store, 1);
    if (SUCCEEDED(hr)) hr = store->SetUINT32(MF_CAPTURE_METADATA_FRAME_ILLUMINATION, illumination);
    if (SUCCEEDED(hr)) hr = pSample->SetUnknown(MFSampleExtension_CaptureMetadata, store.Get());
    return hr;
}
