// Stream states and the media-type change of a stream.
#include "QsDMFT.h"

#include "common/TraceLog.h"

HRESULT CQsDMFT::SetInputStreamState(DWORD dwStreamID, IMFMediaType* pMediaType, DeviceStreamState value,
                                     DWORD dwFlags) {
    UNREFERENCED_PARAMETER(dwStreamID);
    UNREFERENCED_PARAMETER(pMediaType);
    UNREFERENCED_PARAMETER(value);
    UNREFERENCED_PARAMETER(dwFlags);
    return E_NOTIMPL;
}

HRESULT CQsDMFT::GetInputStreamState(DWORD dwStreamID, DeviceStreamState* value) {
    UNREFERENCED_PARAMETER(dwStreamID);
    UNREFERENCED_PARAMETER(value);
    return E_NOTIMPL;
}

HRESULT CQsDMFT::SetOutputStreamState(DWORD dwStreamID, IMFMediaType* pMediaType, DeviceStreamState value,
                                      DWORD dwFlags) {
    UNREFERENCED_PARAMETER(dwStreamID);
    UNREFERENCED_PARAMETER(pMediaType);
    UNREFERENCED_PARAMETER(value);
    UNREFERENCED_PARAMETER(dwFlags);
    return E_NOTIMPL;
}

HRESULT CQsDMFT::GetOutputStreamState(DWORD dwStreamID, DeviceStreamState* value) {
    UNREFERENCED_PARAMETER(dwStreamID);
    UNREFERENCED_PARAMETER(value);
    return E_NOTIMPL;
}

HRESULT CQsDMFT::GetInputStreamPreferredState(DWORD dwStreamID, DeviceStreamState* value,
                                              IMFMediaType** ppMediaType) {
    UNREFERENCED_PARAMETER(dwStreamID);
    UNREFERENCED_PARAMETER(value);
    UNREFERENCED_PARAMETER(ppMediaType);
    return E_NOTIMPL;
}

HRESULT CQsDMFT::FlushInputStream(DWORD dwStreamIndex, DWORD dwFlags) {
    UNREFERENCED_PARAMETER(dwStreamIndex);
    UNREFERENCED_PARAMETER(dwFlags);
    return S_OK;
}

HRESULT CQsDMFT::FlushOutputStream(DWORD dwStreamIndex, DWORD dwFlags) {
    UNREFERENCED_PARAMETER(dwStreamIndex);
    UNREFERENCED_PARAMETER(dwFlags);
    return E_NOTIMPL;
}

HRESULT CQsDMFT::ChangeMediaTypeEx(DWORD dwOutputStreamID, IMFMediaType* pNewMediaType, DeviceStreamState reqState) {
    UNREFERENCED_PARAMETER(dwOutputStreamID);
    UNREFERENCED_PARAMETER(pNewMediaType);
    UNREFERENCED_PARAMETER(reqState);
    return E_NOTIMPL;
}

HRESULT CQsDMFT::SendStreamEvent(MediaEventType met, REFGUID guidExtendedType, DWORD dwStreamId) {
    UNREFERENCED_PARAMETER(met);
    UNREFERENCED_PARAMETER(guidExtendedType);
    UNREFERENCED_PARAMETER(dwStreamId);
    return E_NOTIMPL;
}
