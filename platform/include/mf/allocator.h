// Sample-allocator interfaces: the transform's allocator control face and the video sample
// allocators (declarations; the allocators are built with the platform transforms).
#pragma once
#include "attributes.h"
#include "forward.h"

// Says where the samples of one output stream come from: the allocator handed in through
// SetDefaultAllocator, the transform's own, or no allocation at all because input samples are
// passed on.
typedef enum _MFSampleAllocatorUsage {
    MFSampleAllocatorUsage_UsesProvidedAllocator = 0,
    MFSampleAllocatorUsage_UsesCustomAllocator = 1,
    MFSampleAllocatorUsage_DoesNotAllocate = 2,
} MFSampleAllocatorUsage;

// Usage is settled per output stream. The input stream identifier matters only with
// MFSampleAllocatorUsage_DoesNotAllocate, where it names the stream whose samples are reused.
MIDL_INTERFACE("DA62B958-3A38-4A97-BD27-149C640C0771")
IMFSampleAllocatorControl : public IUnknown {
    virtual HRESULT SetDefaultAllocator(DWORD dwOutputStreamID, IUnknown* pAllocator) = 0;
    virtual HRESULT GetAllocatorUsage(DWORD dwOutputStreamID, DWORD* pdwInputStreamID,
                                      MFSampleAllocatorUsage* peUsage) = 0;
};
// Repeats the identifier given to MIDL_INTERFACE; the two must stay equal, and __uuidof below
// relies on it.
PLAT_DECLARE_UUID(IMFSampleAllocatorControl, "DA62B958-3A38-4A97-BD27-149C640C0771");
inline constexpr IID IID_IMFSampleAllocatorControl = __uuidof(IMFSampleAllocatorControl);

// Set any device manager first, then initialise, then allocate. A sample becomes free again once
// its last reference is released: with 3 frames requested and all 3 still held, a fourth
// AllocateSample fails.
MIDL_INTERFACE("86CBC910-E533-4751-8E3B-F19B5B806A03")
IMFVideoSampleAllocator : public IUnknown {
    virtual HRESULT SetDirectXManager(IUnknown* pManager) = 0;
    virtual HRESULT UninitializeSampleAllocator() = 0;
    virtual HRESULT InitializeSampleAllocator(DWORD cRequestedFrames, IMFMediaType* pMediaType) = 0;
    // MF_E_SAMPLEALLOCATOR_EMPTY when every sample is out; MF_E_NOT_INITIALIZED before initialising.
    virtual HRESULT AllocateSample(IMFSample** ppSample) = 0;
};
PLAT_DECLARE_UUID(IMFVideoSampleAllocator, "86CBC910-E533-4751-8E3B-F19B5B806A03");
inline constexpr IID IID_IMFVideoSampleAllocator = __uuidof(IMFVideoSampleAllocator);

// Adds a pool that can grow from cInitialSamples up to cMaximumSamples.
MIDL_INTERFACE("545B3A48-3283-4F62-866F-A62D8F598F9F")
IMFVideoSampleAllocatorEx : public IMFVideoSampleAllocator {
    virtual HRESULT InitializeSampleAllocatorEx(DWORD cInitialSamples, DWORD cMaximumSamples,
                                                IMFAttributes* pAttributes, IMFMediaType* pMediaType) = 0;
};
PLAT_DECLARE_UUID(IMFVideoSampleAllocatorEx, "545B3A48-3283-4F62-866F-A62D8F598F9F");
inline constexpr IID IID_IMFVideoSampleAllocatorEx = __uuidof(IMFVideoSampleAllocatorEx);

// Implemented by the allocator's client; NotifyRelease tells it that a sample has come back.
MIDL_INTERFACE("A792CDBE-C374-4E89-8335-278E7B9956A4")
IMFVideoSampleAllocatorNotify : public IUnknown {
    virtual HRESULT NotifyRelease() = 0;
};
PLAT_DECLARE_UUID(IMFVideoSampleAllocatorNotify, "A792CDBE-C374-4E89-8335-278E7B9956A4");

// SetCallback takes the base type, so NotifyPrune is reached only through QueryInterface on the
// registered object.
MIDL_INTERFACE("3978AA1A-6D5B-4B7F-A340-90899189AE34")
IMFVideoSampleAllocatorNotifyEx : public IMFVideoSampleAllocatorNotify {
    virtual HRESULT NotifyPrune(IMFSample* pSample) = 0;
};
PLAT_DECLARE_UUID(IMFVideoSampleAllocatorNotifyEx, "3978AA1A-6D5B-4B7F-A340-90899189AE34");

// Implemented by the allocator, despite its name: the client registers its notify object here. The
// free count can be outdated as soon as it is returned.
MIDL_INTERFACE("992388B4-3372-4F67-8B6F-C84C071F4751")
IMFVideoSampleAllocatorCallback : public IUnknown {
    virtual HRESULT SetCallback(IMFVideoSampleAllocatorNotify* pNotify) = 0;
    virtual HRESULT GetFreeSampleCount(LONG* plSamples) = 0;
};
PLAT_DECLARE_UUID(IMFVideoSampleAllocatorCallback, "992388B4-3372-4F67-8B6F-C84C071F4751");

// The capture-pipeline allocator face (samples with room for capture metadata).
MIDL_INTERFACE("725B77C7-CA9F-4FE5-9D72-9946BF9B3C70")
IMFVideoCaptureSampleAllocator : public IMFVideoSampleAllocator {
    virtual HRESULT InitializeCaptureSampleAllocator(DWORD cbSampleSize, DWORD cbCaptureMetadataSize,
                                                     DWORD cbAlignment, DWORD cMinimumSamples,
                                                     IMFAttributes* pAttributes, IMFMediaType* pMediaType) = 0;
};
PLAT_DECLARE_UUID(IMFVideoCaptureSampleAllocator, "725B77C7-CA9F-4FE5-9D72-9946BF9B3C70");

// riid picks the interface returned; the caller releases it and must initialise the allocator
// before taking samples.
HRESULT MFCreateVideoSampleAllocatorEx(REFIID riid, void** ppSampleAllocator);
