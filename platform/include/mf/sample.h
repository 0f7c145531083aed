// IMFSample: an attribute store with a time, a duration, flags and an ordered list of buffers.
#pragma once
#include "attributes.h"
#include "buffer.h"

MIDL_INTERFACE("C40A00F2-B93A-4D80-AE8C-5A1C634F58E4")
IMFSample : public IMFAttributes {
    // Every method may be called from any thread; the buffer list is guarded by the sample.
    virtual HRESULT GetSampleFlags(DWORD* pdwSampleFlags) = 0;
    virtual HRESULT SetSampleFlags(DWORD dwSampleFlags) = 0;
    // MF_E_NO_SAMPLE_TIMESTAMP until a time was set. Times are in 100-ns units.
    virtual HRESULT GetSampleTime(LONGLONG* phnsSampleTime) = 0;
    virtual HRESULT SetSampleTime(LONGLONG hnsSampleTime) = 0;
    // MF_E_NO_SAMPLE_DURATION until a duration was set.
    virtual HRESULT GetSampleDuration(LONGLONG* phnsSampleDuration) = 0;
    virtual HRESULT SetSampleDuration(LONGLONG hnsSampleDuration) = 0;
    virtual HRESULT GetBufferCount(DWORD* pdwBufferCount) = 0;  // E_POINTER for a null pointer
    // E_INVALIDARG for an index at or past the count.
    virtual HRESULT GetBufferByIndex(DWORD dwIndex, IMFMediaBuffer** ppBuffer) = 0;
    // One buffer: that buffer. Several: a new memory buffer holding their valid data in order,
    // which then replaces them in the sample. No buffer: E_UNEXPECTED. ppBuffer may be null.
    virtual HRESULT ConvertToContiguousBuffer(IMFMediaBuffer** ppBuffer) = 0;
    virtual HRESULT AddBuffer(IMFMediaBuffer* pBuffer) = 0;
    virtual HRESULT RemoveBufferByIndex(DWORD dwIndex) = 0;
    virtual HRESULT RemoveAllBuffers() = 0;
    // Sum of the buffers' current lengths.
    virtual HRESULT GetTotalLength(DWORD* pcbTotalLength) = 0;
    // Copies the valid data of every buffer, in order and in contiguous form (a padded 2-D buffer
    // comes out packed), into pBuffer and sets its current length; MF_E_BUFFERTOOSMALL when its
    // maximum length is shorter than the total, and then its current length is set to 0.
    virtual HRESULT CopyToBuffer(IMFMediaBuffer* pBuffer) = 0;
};
PLAT_DECLARE_UUID(IMFSample, "C40A00F2-B93A-4D80-AE8C-5A1C634F58E4");
inline constexpr IID IID_IMFSample = __uuidof(IMFSample);

// An empty sample: no buffers, no time, no duration, flags 0.
HRESULT MFCreateSample(IMFSample** ppIMFSample);

// A sample that, instead of being destroyed by its last Release, hands itself to an allocator:
// the callback set by SetAllocator gets Invoke with a result whose object is the sample (the
// callback may keep it). The callback is referenced until then and used once; set it again for
// every round trip.
MIDL_INTERFACE("245BF8E9-0755-40F7-88A5-AE0F18D55E17")
IMFTrackedSample : public IUnknown {
    virtual HRESULT SetAllocator(IMFAsyncCallback* pSampleAllocator, IUnknown* pUnkState) = 0;
};
PLAT_DECLARE_UUID(IMFTrackedSample, "245BF8E9-0755-40F7-88A5-AE0F18D55E17");
inline constexpr IID IID_IMFTrackedSample = __uuidof(IMFTrackedSample);

// An empty sample (as MFCreateSample) that also offers IMFTrackedSample.
HRESULT MFCreateTrackedSample(IMFTrackedSample** ppMFSample);
