// MftMjpgDecoder: the wrapper of the MJPEG/H.264 decoder behind an output pin's decoder pipe.
//
// This build declares the wrapper's face as the output pin uses it. No decoder is bound yet:
// MftInit reports E_NOTIMPL, so the media-type change switches the pipe off, and the hardware flag
// stays clear, so no sample takes the decoder road.
#pragma once
#include <windows.h>
#include <mfidl.h>

#include <atomic>

class COutPin;

class MftMjpgDecoder : public IUnknown {
public:
    // A wrapper on a serial queue over `workQueueId`, for a stream of `streamCategory`. The caller
    // takes the first reference.
    MftMjpgDecoder(DWORD workQueueId, REFGUID streamCategory);

    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;

    // The device manager (referenced, may be null) and the application kind for the decoder.
    void SetD3DManager(IUnknown* pDeviceManager);
    void SetIsDShowApp(UINT32 isDShowApp) { m_bIsDShowApp = isDShowApp; }
    // Configures the decoder from `pInputType` to `pOutputType`; decoded samples go to
    // COutPin::AddSampleCB_TF of `pOwner`. Pipeline thread, under the owner's pin lock.
    HRESULT MftInit(IMFMediaType* pInputType, IMFMediaType* pOutputType, UINT32 reserved1, UINT32 reserved2,
                    COutPin* pOwner);
    // Ends the decoder and its queue; later calls fail. Any thread.
    HRESULT MftShutdown();
    // One compressed sample (the caller keeps its reference). Pipeline thread.
    HRESULT ProcessInput(IMFSample* pSample);
    // Drops what the decoder holds; it stays usable. Any thread without the owner's pin lock.
    HRESULT StopStreaming();

    // Set when the decoder is a hardware decoder; the decoder road needs it.
    std::atomic<UINT32> m_bHardwareFlag{0};

protected:
    virtual ~MftMjpgDecoder();

private:
    std::atomic<ULONG> m_refCount{0};
    DWORD m_dwWorkQueueId;
    GUID m_streamCategory;
    UINT32 m_bIsDShowApp = 0;
    IUnknown* m_pDeviceManager = nullptr;  // counted; released when replaced and by the destructor
    std::atomic<UINT32> m_bShutdown{0};
};
