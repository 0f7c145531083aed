#include "processors/MftVideoProcess.h"

#include <combaseapi.h>
#include <mfapi.h>
#include <mferror.h>

#include <algorithm>
#include <cmath>

#include "QsDMFT.h"
#include "common/SystemInfo.h"
#include "common/TraceLog.h"
#include "common/TraceNames.h"
#include "vendor/CustomerTables.h"

using Microsoft::WRL::ComPtr;

namespace {

// A shared or exclusive hold of an SRW lock for one scope.
class SrwHold {
public:
    SrwHold(SRWLOCK* lock, bool exclusive) : m_lock(lock), m_exclusive(exclusive) {
        exclusive ? AcquireSRWLockExclusive(m_lock) : AcquireSRWLockShared(m_lock);
    }
    ~SrwHold() { m_exclusive ? ReleaseSRWLockExclusive(m_lock) : ReleaseSRWLockShared(m_lock); }
    SrwHold(const SrwHold&) = delete;
    SrwHold& operator=(const SrwHold&) = delete;

private:
    SRWLOCK* m_lock;
    bool m_exclusive;
};
struct SharedHold : SrwHold {
    explicit SharedHold(SRWLOCK* lock) : SrwHold(lock, false) {}
};
struct ExclusiveHold : SrwHold {
    explicit ExclusiveHold(SRWLOCK* lock) : SrwHold(lock, true) {}
};

// Zoom factors from kZoomFactorLow to kZoomFactorLow + kZoomFactorSpan spread over the whole
// crop list; the walk keeps crops below 1 / kLargestCropMargin of the frame width and stops at a
// sixth of it.
constexpr float kZoomFactorLow = 1.03f;
constexpr float kZoomFactorSpan = 2.97f;
constexpr double kZoomSteps = 99.0;
constexpr float kLargestCropMargin = 1.06f;
constexpr UINT32 kSmallestCropDivisor = 6;
constexpr double kAspectTolerance = 0.001;

// The list index of a zoom factor: factors at or below the low end give the largest crop.
size_t ZoomIndex(float multiple, size_t count) {
    const long step = std::lround(double((multiple - kZoomFactorLow) / kZoomFactorSpan) * kZoomSteps);
    const INT32 product = INT32(step * long(count - 1));
    const long index = std::lround(double(product) / kZoomSteps);
    return size_t(std::clamp<long>(index, 0, long(count) - 1));
}

// Offset of the crop from the centred position for a position inside a range of width `range`
// centred on 0; the whole free space is covered from one end of the range to the other.
LONG PositionOffset(INT32 position, INT32 range, INT32 freeSpace) {
    if (range <= 0) return 0;  // no range: the crop stays centred
    return LONG(std::trunc((range * 0.5 + position) * freeSpace / range - freeSpace * 0.5));
}

}  // namespace

HRESULT ReadGeometryFrame(IMFMediaType* type, GeometryFrame* frame) {
    if (!type || !frame) return E_INVALIDARG;
    UINT32 width = 0, height = 0;
    if (FAILED(MFGetAttributeSize(type, MF_MT_FRAME_SIZE, &width, &height)) || width == 0 || height == 0)
        return E_INVALIDARG;
    GUID subtype = MFVideoFormat_YUY2;
    (void)type->GetGUID(MF_MT_SUBTYPE, &subtype);
    *frame = GeometryFrame{width, height, subtype, SubtypeToFormatCode(subtype)};
    return S_OK;
}

UINT32 GeometryOutputFormat(IMFMediaType* type, const CQsDMFT* owner, bool* keepsOff) {
    GUID subtype = GUID_NULL;
    if (type) (void)type->GetGUID(MF_MT_SUBTYPE, &subtype);
    const UINT32 format = SubtypeToFormatCode(subtype);
    DMFT_LOG_FUNC("dstFormat %d\n", int(format));
    *keepsOff = format == FORMAT_CODE_MJPG && owner && owner->m_MainSubscriber == JX_TENVIRA_CLASS;
    return format;
}

BOOL PassesOnUnchanged(const GeometryFrame& frame) {
    if (frame.format != FORMAT_CODE_MJPG) return FALSE;
    DMFT_LOG_FUNC("MJPEG frame passed on unchanged\n");
    return TRUE;
}

MftVideoProcess::MftVideoProcess() { InitializeSRWLock(&m_lock); }

MftVideoProcess::~MftVideoProcess() { MftShutdown(); }

BOOL MftVideoProcess::IsSetUp() {
    SharedHold hold(&m_lock);
    return m_pVPMFT != nullptr;
}

HRESULT MftVideoProcess::MftInit(const GUID& inputSubtype, const GUID& outputSubtype, UINT32 width, UINT32 height) {
    DMFT_LOG_FUNC("enter\n");
    ExclusiveHold hold(&m_lock);
    if (m_pVPMFT) {
        DMFT_LOG_FUNC("m_pVPMFT has been initalized\n");
        return S_OK;
    }
    DMFT_LOG_FUNC("Do m_pVPMFT initalization, uWidth=%d, uHeight=%d, InputFormat=%ls, OutputFormat=%ls\n", int(width),
                  int(height), GuidToMfNameW(inputSubtype), GuidToMfNameW(outputSubtype));
    HRESULT hr = CreateTransform();
    if (SUCCEEDED(hr)) hr = ChooseType(true, inputSubtype, width, height);
    if (SUCCEEDED(hr)) hr = ChooseType(false, outputSubtype, width, height);
    if (SUCCEEDED(hr)) hr = ReadStreamSizes();
    if (SUCCEEDED(hr)) {
        m_frameWidth = width;
        m_frameHeight = height;
        m_frameSubtype = inputSubtype;
    } else {
        ReleaseAll();
    }
    DMFT_LOG_FUNC("return %#x\n", unsigned(hr));
    return hr;
}

HRESULT MftVideoProcess::SetUpForFrame(const GeometryFrame& frame) {
    {
        SharedHold hold(&m_lock);
        DMFT_LOG_FUNC("m_width %d, m_height %d\n\n", int(m_frameWidth), int(m_frameHeight));
        if (m_pVPMFT && m_frameWidth == frame.width && m_frameHeight == frame.height && m_frameSubtype == frame.subtype)
            return S_OK;
    }
    // Another size, or another subtype at the same size: frames of it would not match the types.
    MftShutdown();
    return MftInit(frame.subtype, frame.subtype, frame.width, frame.height);
}

HRESULT MftVideoProcess::CreateTransform() {
    HRESULT hr = CoCreateInstance(CLSID_VideoProcessorMFT, nullptr, CLSCTX_ALL, IID_PPV_ARGS(&m_pVPMFT));
    if (SUCCEEDED(hr)) hr = m_pVPMFT.As(&m_pVPControl);
    return hr;
}

HRESULT MftVideoProcess::ChooseType(bool input, const GUID& subtype, UINT32 width, UINT32 height) {
    ComPtr<IMFMediaType> type;
    for (DWORD index = 0;; ++index) {
        type.Reset();
        const HRESULT hr = input ? m_pVPMFT->GetInputAvailableType(0, index, &type)
                                 : m_pVPMFT->GetOutputAvailableType(0, index, &type);
        if (FAILED(hr)) return hr;  // MF_E_NO_MORE_TYPES: the subtype is not offered
        GUID offered = GUID_NULL;
        if (SUCCEEDED(type->GetGUID(MF_MT_SUBTYPE, &offered)) && offered == subtype) break;
    }
    DMFT_LOG_FUNC(input ? "Input format supported\n" : "Output format supported\n");
    HRESULT hr = type->SetUINT64(MF_MT_FRAME_SIZE, (UINT64(width) << 32) | height);
    if (FAILED(hr)) return hr;
    hr = input ? m_pVPMFT->SetInputType(0, type.Get(), 0) : m_pVPMFT->SetOutputType(0, type.Get(), 0);
    if (FAILED(hr)) return hr;
    (input ? m_pInputType : m_pOutputType) = std::move(type);
    return S_OK;
}

HRESULT MftVideoProcess::ReadStreamSizes() {
    MFT_INPUT_STREAM_INFO inInfo{};
    MFT_OUTPUT_STREAM_INFO outInfo{};
    HRESULT hr = m_pVPMFT->GetInputStreamInfo(0, &inInfo);
    if (SUCCEEDED(hr)) hr = m_pVPMFT->GetOutputStreamInfo(0, &outInfo);
    if (FAILED(hr)) return hr;
    m_cbInBufSize = inInfo.cbSize;
    m_cbOutBufsize = outInfo.cbSize;
    DMFT_LOG_FUNC("m_cbInBufSize=%d, m_cbOutBufsize=%d\n", int(m_cbInBufSize), int(m_cbOutBufsize));
    DMFT_LOG_FUNC("GetOutputStreamInfo Flags=%d\n", int(outInfo.dwFlags));
    if (m_cbOutBufsize == 0) return E_FAIL;
    // One output sample for every frame of this set-up (the frames of one wrapper never overlap).
    hr = MFCreateMemoryBuffer(m_cbOutBufsize, &m_pOutBuffer);
    if (SUCCEEDED(hr)) hr = MFCreateSample(&m_pOutSample);
    if (SUCCEEDED(hr)) hr = m_pOutSample->AddBuffer(m_pOutBuffer.Get());
    return hr;
}

void MftVideoProcess::ReleaseAll() {
    m_pOutSample.Reset();
    m_pOutBuffer.Reset();
    m_pVPControl.Reset();
    m_pVPMFT.Reset();
    m_pInputType.Reset();
    m_pOutputType.Reset();
    m_cbInBufSize = m_cbOutBufsize = 0;
    m_frameWidth = m_frameHeight = 0;
    m_frameSubtype = GUID_NULL;
}

HRESULT MftVideoProcess::ShutdownAfterFailure(HRESULT hr) {
    DMFT_LOG_FAILED(hr);
    MftShutdown();
    return hr;
}

HRESULT MftVideoProcess::MftShutdown() {
    DMFT_LOG_FUNC("MftShutdown\n");
    ExclusiveHold hold(&m_lock);
    ReleaseAll();
    return S_OK;
}

HRESULT MftVideoProcess::ProcessSample(IMFSample* sample) {
    FunctionTraceScope trace("MftVideoProcess::ProcessSample");
    if (!sample) return E_POINTER;
    DMFT_LOG_FUNC("Create MediaBuffer Internal\n");
    DMFT_LOG_FUNC("m_cbOutBufsize: %d\n", int(m_cbOutBufsize));
    SharedHold hold(&m_lock);
    if (!m_pVPMFT || !m_pOutSample) return E_POINTER;
    HRESULT hr;
    {
        ElapsedTimer timer("MFTProcessInput");
        hr = m_pVPMFT->ProcessInput(0, sample, 0);
        timer.SetResult(hr);
    }
    DMFT_LOG_FUNC("MFTProcessInput hr=0x%08X\n", unsigned(hr));
    if (FAILED(hr)) return hr;
    {
        ElapsedTimer timer("MFTProcessOutput");
        MFT_OUTPUT_DATA_BUFFER output{0, m_pOutSample.Get(), 0, nullptr};
        DWORD status = 0;
        hr = m_pVPMFT->ProcessOutput(0, 1, &output, &status);
        if (output.pEvents) output.pEvents->Release();
        timer.SetResult(hr);
    }
    DMFT_LOG_FUNC("MFTProcessOutput hr=0x%08X\n", unsigned(hr));
    if (FAILED(hr)) {
        // A frame the transform still holds would refuse the next one.
        (void)m_pVPMFT->ProcessMessage(MFT_MESSAGE_COMMAND_FLUSH, 0);
        return hr;
    }
    ComPtr<IMFMediaBuffer> target;
    {
        ElapsedTimer timer("InSample Convert to Buffer");
        hr = sample->ConvertToContiguousBuffer(&target);
        timer.SetResult(hr);
    }
    if (FAILED(hr)) return hr;
    {
        // Checks the target's maximum length and sets its current length.
        ElapsedTimer timer("Copy output buffer");
        hr = m_pOutSample->CopyToBuffer(target.Get());
        timer.SetResult(hr);
    }
    if (SUCCEEDED(hr)) DMFT_LOG_FUNC("Copy output buffer to input sample buffer ok\n");
    return hr;
}

std::vector<ZoomResolution> MftVideoProcess::BuildZoomResolutions(UINT32 width, UINT32 height) {
    std::vector<ZoomResolution> list;
    if (width == 0 || height == 0) return list;
    const double ratio = double(width) / height;
    const LONGLONG limit = LONGLONG(float(width) / kLargestCropMargin);
    const UINT32 floorWidth = width / kSmallestCropDivisor;
    for (UINT32 h = height - 1; h >= 1; --h) {
        const LONGLONG w = std::llround(h * ratio);
        if (w < 1 || w > LONGLONG(width) || (w & 1) || (h & 1) || w > limit) continue;
        if (w < LONGLONG(floorWidth)) break;
        const double error = std::fabs(double(w) / h - ratio);
        if (error <= kAspectTolerance) list.push_back({INT32(w), INT32(h), error});
    }
    return list;
}

HRESULT MftVideoProcess::SetZoom(INT32 pan, INT32 tilt, INT32 panMax, INT32 tiltMax, POINT* origin, float multiple,
                                 SIZE* cropSize) {
    FunctionTraceScope trace("MftVideoProcess::SetZoom");
    if (!origin) return E_POINTER;
    if (!(multiple >= 1.0f)) return E_INVALIDARG;  // also a factor that is not a number
    DMFT_LOG_FUNC("multiple=%f\n", double(multiple));
    SharedHold hold(&m_lock);
    const INT32 W = INT32(m_frameWidth), H = INT32(m_frameHeight);
    const std::vector<ZoomResolution> list = BuildZoomResolutions(m_frameWidth, m_frameHeight);
    if (list.empty()) {
        DMFT_LOG_FUNC("No resolutions found.\n");
        return E_FAIL;
    }
    const ZoomResolution& crop = list[ZoomIndex(multiple, list.size())];
    const INT32 freeX = W - crop.width, freeY = H - crop.height;
    // Pan moves the crop right, tilt moves it up; a position beyond its range (a restored value,
    // say) stops at the frame's edge.
    const LONG left = std::clamp<LONG>(freeX / 2 + PositionOffset(pan, panMax, freeX), 0, freeX);
    const LONG top = std::clamp<LONG>(freeY / 2 + PositionOffset(-tilt, tiltMax, freeY), 0, freeY);
    RECT source{left, top, left + crop.width, top + crop.height};
    origin->x = left;
    origin->y = top;
    if (cropSize) *cropSize = SIZE{crop.width, crop.height};
    DMFT_LOG_FUNC("SrcRect L:%d T:%d R:%d B:%d, Center:(%d,%d), (Aspect=%.6f,Error=%.6f)\n", int(source.left),
                  int(source.top), int(source.right), int(source.bottom), int((source.left + source.right) / 2),
                  int((source.top + source.bottom) / 2), double(crop.width) / crop.height, crop.aspectError);
    if (!m_pVPControl) return E_POINTER;
    HRESULT hr = m_pVPControl->SetSourceRectangle(&source);
    if (SUCCEEDED(hr)) {
        RECT destination{0, 0, W, H};
        hr = m_pVPControl->SetDestinationRectangle(&destination);
    }
    return hr;
}

HRESULT MftVideoProcess::SetVideoRotation(UINT32 degrees) {
    SharedHold hold(&m_lock);
    if (!m_pVPMFT || !m_pInputType) return E_POINTER;
    HRESULT hr = m_pInputType->SetUINT32(MF_MT_VIDEO_ROTATION, degrees);
    if (SUCCEEDED(hr)) hr = m_pVPMFT->SetInputType(0, m_pInputType.Get(), 0);
    return hr;
}
