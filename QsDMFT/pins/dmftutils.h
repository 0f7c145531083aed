// Media, device and decoder helpers of the pins, shared by the transform's rooms.
//
// Sources, by role: dmftutils.cpp (text, formats, the graphics device, attributes),
// DecoderSetup.cpp (finding, creating and preparing decoders; sample allocators). None keeps
// state; any thread. Callers hold their own locks.
//
// Device managers: every routine that takes one uses it as a DXGI device manager only after
// asking it for IMFDXGIDeviceManager; any other manager counts as none.
#pragma once
#include <windows.h>
#include <d3d11.h>
#include <mfidl.h>
#include <mftransform.h>

#include <string>

// The GUID in registry form, "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (38 characters, upper-case
// hexadecimal, as StringFromCLSID gives it), in the narrow text of the log; empty when the text
// cannot be had. The one routine that prints a GUID's value in the module.
std::string GuidToString(const GUID& guid);
// The transform's own CLSID in the same form, as wide text; empty when it cannot be had.
std::wstring GetDMFTClsidString();

// The LUID of the adapter the manager's device runs on. E_INVALIDARG for a null manager or one
// that is no DXGI manager; *pLuid is written only on success.
HRESULT GetAdapterLuid(IUnknown* pDeviceManager, LUID* pLuid);
// The DXGI format of a video subtype: S_OK with it, or E_NOTIMPL with DXGI_FORMAT_UNKNOWN.
HRESULT GetDXGIFormatOfSubtype(REFGUID subtype, DXGI_FORMAT* pFormat);
// Whether the question "what does the device support for this subtype" can be answered: S_OK
// with the D3D11_FORMAT_SUPPORT flags and the device (each output may be null; a device not
// handed out is released). E_INVALIDARG without a DXGI manager, E_NOTIMPL for a subtype without a
// DXGI format. The device handle is closed on every path.
HRESULT IsDXFormatSupported(IUnknown* pDeviceManager, REFGUID subtype, ID3D11Device** ppDevice, UINT* pSupport);
// Copies into `pDestination` every item of `pSource` that it lacks; items it has keep their value.
HRESULT CopyMissingAttributes(IMFAttributes* pSource, IMFAttributes* pDestination);

// ---- Decoders (DecoderSetup.cpp).

// The first synchronous local software decoder for {Video, subtype}. MF_E_TOPO_CODEC_NOT_FOUND
// when there is none; only the first is tried.
HRESULT CreateDecoderSW(IMFTransform** ppDecoder, REFGUID inputSubtype);
// A decoder on the device manager's adapter for the pair of types; *pHardwareFlag gets the
// chosen object's MFT_ENUM_FLAG_HARDWARE bit (4 or 0). A null (or non-DXGI) manager gives S_OK
// and no decoder; MF_E_NOT_FOUND when no candidate activates.
HRESULT CreateDecoderHW(IUnknown* pDeviceManager, IMFMediaType* pInputType, IMFMediaType* pOutputType,
                        IMFTransform** ppDecoder, UINT32* pHardwareFlag);

// What preparing a decoder needs and finds (the wrapper's and the decoder tee's members).
struct DecoderPreparation {
    IMFMediaType* inputType = nullptr;
    IMFMediaType* outputType = nullptr;
    DWORD baseWorkQueueId = 0;
    DWORD serialWorkQueueId = 0;
    // Found:
    UINT32 isAsync = 0;
    UINT32 isD3DAware = 0;
    DWORD inputStreamId = 0;
    DWORD outputStreamId = 0;
};
// Steps of a decoder's preparation before its input type: the asynchronous flag (with
// MF_TRANSFORM_ASYNC_UNLOCK), the Direct3D-aware mark, low latency for H.264, the MMCSS
// "Capture" registration of its threads on the serial queue, and its stream ids. On failure both
// flags are cleared.
HRESULT PrepareDecoderTraits(IMFTransform* pDecoder, REFGUID inputSubtype, DecoderPreparation* p);
// The first output type the decoder offers with the major type and subtype of `pWanted`;
// MF_E_INVALIDMEDIATYPE when none.
HRESULT FindDecoderOutputType(IMFTransform* pDecoder, DWORD outputStreamId, IMFMediaType* pWanted,
                              IMFMediaType** ppChosen);

// ---- Sample allocators (DecoderSetup.cpp).

// Prepares `pAllocator` for the output type: on the graphics device when the manager's device
// can bind the format, else in system memory. *pDxAllocator is written on the paths that reach
// the initialisation's end.
HRESULT ConfigureAllocator(IMFMediaType* pOutputType, REFGUID streamCategory, IUnknown* pDeviceManager,
                           BOOL* pDxAllocator, IMFVideoSampleAllocator* pAllocator);
// The Direct3D attributes of an allocator for the subtype on the manager's device, with the bind
// flags the category and the device allow.
HRESULT SetAllocatorBindFlags(IMFAttributes* pAttributes, const GUID* pStreamCategory, REFGUID subtype,
                              IUnknown* pDeviceManager);

// {0B18F1AD-E8C6-4804-B770-1569DDC4BFE8}: set to 1 on every Direct3D allocator; nothing here
// reads it.
DEFINE_GUID(QS_SA_D3D11_ALLOCATOR_MARK, 0x0B18F1AD, 0xE8C6, 0x4804, 0xB7, 0x70, 0x15, 0x69, 0xDD, 0xC4, 0xBF, 0xE8);
