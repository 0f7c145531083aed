// Stream topology: the pins mirrored from the driver's streams, the pipeline's topology queries and
// the pin lookups.
#include "QsDMFT.h"

#include <ksmedia.h>
#include <mferror.h>

#include <algorithm>
#include <memory>
#include <new>

#include "CoreModuleLists.h"
#include "common/MediaTypeDump.h"
#include "common/SystemInfo.h"
#include "common/TraceLog.h"
#include "common/TraceNames.h"
#include "outpin/IROutPin.h"
#include "outpin/NullOutPin.h"
#include "outpin/OutPin.h"
#include "pins/basepin.h"
#include "pins/dmftutils.h"
#include "processors/BaseVideoProcessor.h"
#include "vendor/QvsIRCam.h"

using Microsoft::WRL::ComPtr;

namespace {

// Output pins of an IR camera are made only for this input stream.
constexpr DWORD kIrOutputStreamId = 0;

bool IsStillCategory(const GUID& category) { return category == PINNAME_IMAGE || category == PINNAME_VIDEO_STILL; }

// Appends inside an exception boundary (allocation failure E_OUTOFMEMORY, ...).
template <class T>
HRESULT AppendPin(std::vector<T*>& pins, ComPtr<T>& pin) {
    try {
        pins.push_back(pin.Get());
    } catch (...) {
        return HResultFromCaughtException();
    }
    pin.Detach();  // the vector holds the reference now
    return S_OK;
}

// The source's output stream ids (its input streams are not mirrored).
HRESULT ReadSourceStreams(IMFDeviceTransform* source, std::unique_ptr<DWORD[]>* outputIds, DWORD* outputCount) {
    DWORD inputs = 0, outputs = 0;
    HRESULT hr = source->GetStreamCount(&inputs, &outputs);
    if (FAILED(hr)) return hr;
    LogInfo("<DMFT> Source stream count: input=%u, output=%u\n", inputs, outputs);
    *outputCount = 0;
    if (inputs == 0 && outputs == 0) return S_OK;
    // At least one element each, so the source never sees a null array.
    std::unique_ptr<DWORD[]> inIds(new (std::nothrow) DWORD[std::max<DWORD>(inputs, 1)]());
    std::unique_ptr<DWORD[]> outIds(new (std::nothrow) DWORD[std::max<DWORD>(outputs, 1)]());
    if (!inIds || !outIds) {
        DMFT_LOG_NULLPTR(E_OUTOFMEMORY);
        return E_OUTOFMEMORY;
    }
    hr = source->GetStreamIDs(inputs, inIds.get(), outputs, outIds.get());
    if (FAILED(hr)) return hr;
    *outputIds = std::move(outIds);
    *outputCount = outputs;
    return S_OK;
}

void LogAttributeStore(IMFAttributes* attributes) {
    UINT32 count = 0;
    if (FAILED(attributes->GetCount(&count))) return;
    LogInfo("<DMFT> count=%u\n", count);
    for (UINT32 i = 0; i < count; ++i) {
        GUID key = GUID_NULL;
        PROPVARIANT value;
        PropVariantInit(&value);
        if (FAILED(attributes->GetItemByIndex(i, &key, &value))) {
            LogInfo("<DMFT> Get Guid By Index failed");
            continue;
        }
        std::string line = "<DMFT> Attribute_";
        char part[400];
        // A key without a name (the name table answers empty text) is listed by its GUID.
        const wchar_t* name = GuidToMfNameW(key);
        if (name && *name) {
            snprintf(part, sizeof part, "Name=%ls", name);
            line += part;
        } else {
            line += "guid=" + GuidToString(key);
        }
        MF_ATTRIBUTE_TYPE type = MF_ATTRIBUTE_UINT32;
        if (FAILED(attributes->GetItemType(key, &type))) {
            LogInfo("<DMFT> Get Guid Type failed");
            PropVariantClear(&value);
            continue;
        }
        switch (type) {
            case MF_ATTRIBUTE_GUID:
                line += " type=GUID";
                if (value.vt == VT_CLSID && value.puuid) {
                    const wchar_t* valueName = GuidToMfNameW(*value.puuid);
                    if (valueName && *valueName) {
                        snprintf(part, sizeof part, " value=%ls", valueName);
                        line += part;
                    } else {
                        line += " value=" + GuidToString(*value.puuid);
                    }
                }
                break;
            case MF_ATTRIBUTE_BLOB:
                line += " type=BLOB";
                break;
            case MF_ATTRIBUTE_STRING:
                if (value.vt == VT_LPWSTR && value.pwszVal) {
                    snprintf(part, sizeof part, " type=STRING value=%.260ls", value.pwszVal);
                    line += part;
                } else {
                    line += " type=STRING value=";
                }
                break;
            case MF_ATTRIBUTE_DOUBLE:
                snprintf(part, sizeof part, " type=DOUBLE value=%f", value.vt == VT_R8 ? value.dblVal : 0.0);
                line += part;
                break;
            case MF_ATTRIBUTE_UINT32:
                snprintf(part, sizeof part, " type=UINT32 value=%d", value.vt == VT_UI4 ? int(value.ulVal) : 0);
                line += part;
                break;
            case MF_ATTRIBUTE_UINT64:
                snprintf(part, sizeof part, " type=UINT64 value=%lld",
                         value.vt == VT_UI8 ? (long long)value.uhVal.QuadPart : 0LL);
                line += part;
                break;
            default:
                break;
        }
        line += " \n";
        LogInfo("%s", line.c_str());
        PropVariantClear(&value);
    }
}

}  // namespace

// Creates one input pin per source output stream, in the source's order. Under m_csMain.
static HRESULT CreateInputPins(CQsDMFT* self, CQsDMFT* pOwner) {
    std::unique_ptr<DWORD[]> ids;
    DWORD count = 0;
    HRESULT hr = ReadSourceStreams(self->m_spSourceTransform.Get(), &ids, &count);
    if (FAILED(hr)) return hr;
    for (DWORD i = 0; i < count; ++i) {
        ComPtr<IMFAttributes> attributes;
        hr = self->m_spSourceTransform->GetOutputStreamAttributes(ids[i], &attributes);
        if (FAILED(hr)) return hr;
        ComPtr<CInPin> pin;
        pin.Attach(new (std::nothrow) CInPin(attributes.Get(), ids[i], pOwner));
        if (!pin) {
            DMFT_LOG_NULLPTR(E_OUTOFMEMORY);
            return E_OUTOFMEMORY;
        }
        pin->AddRef();  // the count starts at 0; this is the vector's reference
        LogInfo("<DMFT> Create input pin %u\n", i);
        CInPin* raw = pin.Get();
        hr = AppendPin(self->m_InputPins, pin);
        if (FAILED(hr)) return hr;
        hr = raw->InitFromSource(self->m_spSourceTransform.Get());
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

HRESULT CQsDMFT::InitPins(DWORD* pdwInputPinCount, DWORD* pdwOutputPinCount, CQsDMFT* pOwner) {
    FunctionTraceScope trace("CQsDMFT::InitPins");
    if (!pdwInputPinCount || !pdwOutputPinCount || !m_spSourceTransform) return E_INVALIDARG;

    HRESULT hr = CreateInputPins(this, pOwner);
    for (size_t i = 0; SUCCEEDED(hr) && i < m_InputPins.size(); ++i) {
        CInPin* inPin = m_InputPins[i];
        GUID category = GUID_NULL;
        (void)inPin->GetGUID(MF_DEVICESTREAM_STREAM_CATEGORY, &category);
        UINT32 streamIdAttribute = inPin->GetStreamId();
        (void)inPin->GetUINT32(MF_DEVICESTREAM_STREAM_ID, &streamIdAttribute);
        if (IsStillCategory(category)) {
            LogInfo("<DMFT> Outpin index %u is still pin. \n", unsigned(i));
            if (m_deviceConfig.DisableStillPin || IsModuleInList(kNoStillPinModules, m_dwVID, m_dwPID)) continue;
        }

        ComPtr<IKsControl> ks;
        hr = inPin->QueryInterface(IID_PPV_ARGS(&ks));
        if (FAILED(hr)) break;
        ComPtr<COutPin> outPin;
        outPin.Attach(new (std::nothrow) COutPin(inPin->GetStreamId(), pOwner, ks.Get()));
        if (!outPin) {
            hr = E_OUTOFMEMORY;
            DMFT_LOG_NULLPTR(hr);
            break;
        }
        outPin->AddRef();  // the vector's reference

        hr = outPin->SetGUID(MF_DEVICESTREAM_STREAM_CATEGORY, category);
        if (SUCCEEDED(hr)) hr = outPin->SetUINT32(MF_DEVICESTREAM_STREAM_ID, streamIdAttribute);
        UINT32 frameSourceTypes = 0;
        if (SUCCEEDED(hr) && SUCCEEDED(inPin->GetUINT32(MF_DEVICESTREAM_ATTRIBUTE_FRAMESOURCE_TYPES, &frameSourceTypes)))
            hr = outPin->SetUINT32(MF_DEVICESTREAM_ATTRIBUTE_FRAMESOURCE_TYPES, frameSourceTypes);
        GUID pluginClsid = GUID_NULL;
        if (SUCCEEDED(hr) && SUCCEEDED(inPin->GetGUID(MF_DEVICESTREAM_EXTENSION_PLUGIN_CLSID, &pluginClsid))) {
            LogInfo("<DMFT> setting Mft0 guid on pin %u", unsigned(i));
            hr = outPin->SetGUID(MF_DEVICESTREAM_EXTENSION_PLUGIN_CLSID, pluginClsid);
            if (SUCCEEDED(hr))
                hr = outPin->SetUnknown(MF_DEVICESTREAM_EXTENSION_PLUGIN_CONNECTION_POINT, static_cast<IKsControl*>(this));
        }
        if (SUCCEEDED(hr)) hr = BridgeInputPinOutputPin(inPin, outPin.Get());
        if (SUCCEEDED(hr)) {
            std::lock_guard<std::mutex> guard(m_pinListLock);
            hr = AppendPin(m_OutputPins, outPin);
        }
    }

    return FinishPinCreation(hr, pdwInputPinCount, pdwOutputPinCount);
}

HRESULT CQsDMFT::InitIRPins(DWORD* pdwInputPinCount, DWORD* pdwOutputPinCount, CQsDMFT* pOwner) {
    FunctionTraceScope trace("CQsDMFT::InitIRPins");
    if (!pdwInputPinCount || !pdwOutputPinCount || !m_spSourceTransform) return E_INVALIDARG;

    if (m_pIRCam) {
        m_pIRCam->m_bIRPreviewWorkaround = 0;
        m_pIRCam->m_dwWorkaroundFrameCount = 0;
        m_pIRCam->m_bYTagSupport = m_pIRCam->HasOwnUnit() ? 1 : 0;
        if (IsModuleInList(kIrPreviewWorkaroundModules, m_dwVID, m_dwPID) &&
            m_dwFWRev == kIrPreviewWorkaroundFirmware) {
            m_pIRCam->m_bIRPreviewWorkaround = 1;
            LogInfo("<DMFT> Need to apply 6B1F/BC7F workaround\n");
        }
    }

    HRESULT hr = CreateInputPins(this, pOwner);
    for (size_t i = 0; SUCCEEDED(hr) && i < m_InputPins.size(); ++i) {
        CInPin* inPin = m_InputPins[i];
        if (inPin->GetStreamId() != kIrOutputStreamId) break;  // the first other stream ends the output pins

        GUID category = GUID_NULL;
        (void)inPin->GetGUID(MF_DEVICESTREAM_STREAM_CATEGORY, &category);
        ComPtr<IKsControl> ks;
        hr = inPin->QueryInterface(IID_PPV_ARGS(&ks));
        if (FAILED(hr)) break;
        ComPtr<COutPin> outPin;
        outPin.Attach(new (std::nothrow) CIROutPin(kIrOutputStreamId, pOwner, ks.Get(), m_pIRCam));
        if (!outPin) {
            hr = E_OUTOFMEMORY;
            DMFT_LOG_NULLPTR(hr);
            break;
        }
        outPin->AddRef();  // the vector's reference

        hr = outPin->SetGUID(MF_DEVICESTREAM_STREAM_CATEGORY, category);
        if (SUCCEEDED(hr)) hr = outPin->SetUINT32(MF_DEVICESTREAM_STREAM_ID, kIrOutputStreamId);
        if (SUCCEEDED(hr)) hr = outPin->SetUINT32(MF_DEVICESTREAM_ATTRIBUTE_FRAMESOURCE_TYPES, MFFrameSourceTypes_Infrared);
        if (SUCCEEDED(hr)) hr = BridgeInputPinOutputPin(inPin, outPin.Get());
        if (SUCCEEDED(hr)) {
            std::lock_guard<std::mutex> guard(m_pinListLock);
            hr = AppendPin(m_OutputPins, outPin);
        }
    }

    return FinishPinCreation(hr, pdwInputPinCount, pdwOutputPinCount);
}

// The end of InitPins and InitIRPins: a failure releases every pin and the source; success
// reports the pin counts. Called under the main lock.
HRESULT CQsDMFT::FinishPinCreation(HRESULT hr, DWORD* pdwInputPinCount, DWORD* pdwOutputPinCount) {
    if (FAILED(hr)) {
        DMFT_LOG_FAILED(hr);
        ReleasePins();
        m_outputToInputStreamMap.clear();
        m_spSourceTransform.Reset();
        m_spIkscontrol.Reset();
        return hr;
    }
    m_dwInputPinCount = DWORD(m_InputPins.size());
    m_dwOutputPinCount = DWORD(m_OutputPins.size());
    *pdwInputPinCount = m_dwInputPinCount;
    *pdwOutputPinCount = m_dwOutputPinCount;
    LogInfo("<DMFT> DMFT stream count: input=%u, output=%u\n", m_dwInputPinCount, m_dwOutputPinCount);
    return S_OK;
}

HRESULT CQsDMFT::BridgeInputPinOutputPin(CInPin* pInPin, COutPin* pOutPin) {
    FunctionTraceScope trace("CQsDMFT::BridgeInputPinOutputPin");
    if (!pInPin || !pOutPin) return E_INVALIDARG;

    DWORD pairs = 0;
    for (DWORD index = 0;; ++index) {
        ComPtr<IMFMediaType> type;
        if (FAILED(pInPin->GetAvailableTypeAt(index, &type))) break;
        GUID subtype = GUID_NULL;
        HRESULT hr = type->GetGUID(MF_MT_SUBTYPE, &subtype);
        if (FAILED(hr)) {
            DMFT_LOG_FAILED(hr);
            return hr;
        }
        UINT32 width = 0, height = 0;
        (void)MFGetAttributeSize(type.Get(), MF_MT_FRAME_SIZE, &width, &height);
        DMFT_LOG_FUNC("<DMFT> width is %u ,Height is %u format is : %#x \n\n", width, height,
                      unsigned(SubtypeToFormatCode(subtype)));
        {
            CAutoLock lock(pOutPin->GetLock());
            hr = pOutPin->AddAvailableTypeGuarded(type.Get());
        }
        if (FAILED(hr)) {
            DMFT_LOG_FAILED(hr);
            return hr;
        }
        if (pOutPin->AddFormatMapPair(type.Get(), type.Get()) == S_OK) ++pairs;
    }
    if (pairs == 0) {
        DMFT_LOG_FUNC_ERROR("%s Make Sure Pin %u has one media type exposed \n", "CQsDMFT::BridgeInputPinOutputPin",
                            pInPin->GetStreamId());
        return MF_E_INVALID_STREAM_DATA;
    }

    pOutPin->BuildFormatMap();
    pOutPin->CreatePinQueue(pOutPin->GetStreamId());  // logs and keeps an existing queue

    pInPin->AttachOutputPin(pOutPin);
    try {
        m_outputToInputStreamMap.emplace(pOutPin->GetStreamId(), pInPin->GetStreamId());  // only once per key
    } catch (...) {
        return HResultFromCaughtException();
    }
    return S_OK;
}

COutPin* CQsDMFT::FindOutputPinById(DWORD dwStreamId) {
    for (COutPin* pin : m_OutputPins)
        if (pin && pin->GetStreamId() == dwStreamId) return pin;
    return nullptr;
}

COutPin* CQsDMFT::GetOutPinOrNullPin() {
    if (COutPin* pin = FindOutputPinById(0)) return pin;
    return CNullOutPin::GetInstance();
}

Microsoft::WRL::ComPtr<COutPin> CQsDMFT::ReferenceOutPinOrNullPin() {
    std::lock_guard<std::mutex> guard(m_pinListLock);
    Microsoft::WRL::ComPtr<COutPin> pin = GetOutPinOrNullPin();
    return pin;
}

void CQsDMFT::ReleasePins() {
    // Swap first, so a pin's destruction never sees a half-emptied list.
    std::vector<CInPin*> inputs;
    std::vector<COutPin*> outputs;
    inputs.swap(m_InputPins);
    {
        std::lock_guard<std::mutex> guard(m_pinListLock);
        outputs.swap(m_OutputPins);
    }
    // An input pin holds its output pin, and the output pin the input pin's KS face: unlink first,
    // or neither pin (nor the transform they hold) would ever go. This also wakes a media-change
    // wait with MF_E_SHUTDOWN.
    for (CInPin* pin : inputs)
        if (pin) pin->ReleaseLinks();
    for (CInPin* pin : inputs)
        if (pin) pin->Release();
    for (COutPin* pin : outputs)
        if (pin) pin->Release();
}

HRESULT CQsDMFT::GetStreamCount(DWORD* pcInputStreams, DWORD* pcOutputStreams) {
    FunctionTraceScope trace("CQsDMFT::GetStreamCount");
    if (!pcInputStreams || !pcOutputStreams) return E_POINTER;
    CAutoLock lock(&m_csMain);
    *pcInputStreams = m_dwInputPinCount;
    *pcOutputStreams = m_dwOutputPinCount;
    LogInfo("<DMFT> input pin count %u, output pin count %u\n", m_dwInputPinCount, m_dwOutputPinCount);
    return S_OK;
}

HRESULT CQsDMFT::GetStreamIDs(DWORD dwInputIDArraySize, DWORD* pdwInputStreamIds, DWORD dwOutputIDArraySize,
                              DWORD* pdwOutputStreamIds) {
    FunctionTraceScope trace("CQsDMFT::GetStreamIDs");
    CAutoLock lock(&m_csMain);
    // Either array too short for its count is refused (the published contract).
    if (dwInputIDArraySize < m_dwInputPinCount || dwOutputIDArraySize < m_dwOutputPinCount)
        return MF_E_BUFFERTOOSMALL;
    if (dwInputIDArraySize) {
        if (!pdwInputStreamIds) return E_POINTER;
        // Bounded by the list as well: Shutdown empties it and keeps the counts.
        const size_t n = std::min<size_t>(dwInputIDArraySize, m_InputPins.size());
        for (size_t i = 0; i < n; ++i) pdwInputStreamIds[i] = m_InputPins[i]->GetStreamId();
    }
    if (dwOutputIDArraySize) {
        if (!pdwOutputStreamIds) return E_POINTER;
        const size_t n = std::min<size_t>(dwOutputIDArraySize, m_OutputPins.size());
        for (size_t i = 0; i < n; ++i) pdwOutputStreamIds[i] = m_OutputPins[i]->GetStreamId();
    }
    return S_OK;
}

HRESULT CQsDMFT::GetInputAvailableType(DWORD dwInputStreamID, DWORD dwTypeIndex, IMFMediaType** ppMediaType) {
    FunctionTraceScope trace("CQsDMFT::GetInputAvailableType");
    if (!ppMediaType) return E_INVALIDARG;
    CAutoLock lock(&m_csMain);
    CInPin* pin = nullptr;
    for (CInPin* p : m_InputPins)
        if (p->GetStreamId() == dwInputStreamID) {
            pin = p;
            break;
        }
    if (!pin) return MF_E_INVALIDSTREAMNUMBER;
    *ppMediaType = nullptr;
    const HRESULT hr = pin->GetAvailableTypeAt(dwTypeIndex, ppMediaType);
    if (SUCCEEDED(hr)) {
        CMediaTypeDump dump(*ppMediaType);
        const char* text = dump.DumpMediaType();
        LogInfo("<DMFT> IutputType[stream=%u, typeIndex=%u] = %s \n", dwInputStreamID, dwTypeIndex, text ? text : "");
    }
    return hr;
}

HRESULT CQsDMFT::GetOutputAvailableType(DWORD dwOutputStreamID, DWORD dwTypeIndex, IMFMediaType** ppMediaType) {
    FunctionTraceScope trace("CQsDMFT::GetOutputAvailableType");
    // The pin is found and held under a short hold of m_csMain, since Shutdown releases the pins
    // under it; its type list has its own lock, so the copy is made without the main lock.
    ComPtr<COutPin> pin;
    {
        CAutoLock lock(&m_csMain);
        pin = FindOutputPinById(dwOutputStreamID);
    }
    if (!pin) return MF_E_INVALIDSTREAMNUMBER;
    if (!ppMediaType) return E_INVALIDARG;
    const HRESULT hr = pin->GetAvailableTypeAt(dwTypeIndex, ppMediaType);
    if (FAILED(hr))
        LogInfo("<DMFT> Fail to get OutputType[stream=%u, typeIndex=%u], hr=0x%08X\n", dwOutputStreamID, dwTypeIndex,
                unsigned(hr));
    return hr;
}

HRESULT CQsDMFT::GetInputCurrentType(DWORD dwInputStreamID, IMFMediaType** ppMediaType) {
    FunctionTraceScope trace("CQsDMFT::GetInputCurrentType");
    // The input pin's current type, as the pipeline last set it through SetInputStreamState.
    if (!ppMediaType) return E_INVALIDARG;
    *ppMediaType = nullptr;
    CAutoLock lock(&m_csMain);
    for (CInPin* pin : m_InputPins)
        if (pin->GetStreamId() == dwInputStreamID) return pin->GetMediaType(ppMediaType);
    return MF_E_INVALIDSTREAMNUMBER;
}

HRESULT CQsDMFT::GetOutputCurrentType(DWORD dwOutputStreamID, IMFMediaType** ppMediaType) {
    FunctionTraceScope trace("CQsDMFT::GetOutputCurrentType");
    if (!ppMediaType) return E_INVALIDARG;
    *ppMediaType = nullptr;
    CAutoLock lock(&m_csMain);
    COutPin* pin = FindOutputPinById(dwOutputStreamID);
    if (!pin) return MF_E_INVALIDSTREAMNUMBER;
    LogInfo("<DMFT> GetOutputCurrentType for stream=%u\n", dwOutputStreamID);
    const HRESULT hr = pin->GetMediaType(ppMediaType);
    if (FAILED(hr)) return MF_E_TRANSFORM_TYPE_NOT_SET;
    CMediaTypeDump dump(*ppMediaType);
    const char* text = dump.DumpMediaType();
    LogInfo("<DMFT> CurrentOutputType[stream=%u] = %s \n", dwOutputStreamID, text ? text : "");
    return S_OK;
}

HRESULT CQsDMFT::GetInputStreamAttributes(DWORD dwInputStreamID, IMFAttributes** ppAttributes) {
    FunctionTraceScope trace("CQsDMFT::GetInputStreamAttributes");
    if (!ppAttributes) return E_INVALIDARG;
    CAutoLock lock(&m_csMain);
    for (CInPin* pin : m_InputPins) {
        if (pin->GetStreamId() != dwInputStreamID) continue;
        const HRESULT hr = pin->QueryAttributes(ppAttributes);
        if (FAILED(hr)) {
            DMFT_LOG_FAILED(hr);
            return hr;
        }
        LogAttributeStore(*ppAttributes);
        return hr;
    }
    return E_INVALIDARG;
}

HRESULT CQsDMFT::GetOutputStreamAttributes(DWORD dwOutputStreamID, IMFAttributes** ppAttributes) {
    FunctionTraceScope trace("CQsDMFT::GetOutputStreamAttributes");
    if (!ppAttributes) return E_INVALIDARG;
    CAutoLock lock(&m_csMain);
    COutPin* pin = FindOutputPinById(dwOutputStreamID);
    if (!pin) return E_INVALIDARG;
    const HRESULT hr = pin->QueryAttributes(ppAttributes);
    if (FAILED(hr)) DMFT_LOG_FAILED(hr);
    return hr;
}
