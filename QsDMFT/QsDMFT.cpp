// The transform object: construction and destruction, the faces and their QueryInterface, the
// attribute store, the IMFTransform face and the small forwarders.
#include "QsDMFT.h"

#include "common/RegistryHelpers.h"
#include "common/SystemInfo.h"
#include "common/TraceLog.h"
#include "common/TraceNames.h"
#include "controls/BaseController.h"
#include "vendor/ExtUnitBase.h"
#include "vendor/QvsIRCam.h"
#include "vendor/VendorCommands.h"

namespace {

constexpr wchar_t kHardwareUrl[] = L"QsDeviceMFT";

// The Windows version through the extended record, falling back to the basic one. FALSE when both
// fail; *major, *minor, *build and *platform are then 0.
BOOL QueryWindowsVersion(DWORD* major, DWORD* minor, DWORD* build, DWORD* platform) {
    *major = *minor = *build = *platform = 0;
    OSVERSIONINFOEXW ex = {};
    ex.dwOSVersionInfoSize = sizeof(ex);
    if (GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&ex))) {
        *major = ex.dwMajorVersion;
        *minor = ex.dwMinorVersion;
        *build = ex.dwBuildNumber;
        *platform = ex.dwPlatformId;
        return TRUE;
    }
    OSVERSIONINFOW basic = {};
    basic.dwOSVersionInfoSize = sizeof(basic);
    if (GetVersionExW(&basic)) {
        *major = basic.dwMajorVersion;
        *minor = basic.dwMinorVersion;
        *build = basic.dwBuildNumber;
        *platform = basic.dwPlatformId;
        return TRUE;
    }
    return FALSE;
}

}  // namespace

CQsDMFT::CQsDMFT() {
    FunctionTraceScope trace("CQsDMFT::CQsDMFT");

    // The attribute store holds exactly these four items.
    HRESULT hr = MFCreateAttributes(&m_spAttributes, 4);
    if (SUCCEEDED(hr)) hr = m_spAttributes->SetUINT32(MF_TRANSFORM_ASYNC, 1);
    if (SUCCEEDED(hr)) hr = m_spAttributes->SetUINT32(MFT_SUPPORT_DYNAMIC_FORMAT_CHANGE, 1);
    if (SUCCEEDED(hr)) hr = m_spAttributes->SetUINT32(MF_SA_D3D_AWARE, 1);
    if (SUCCEEDED(hr)) hr = m_spAttributes->SetString(MFT_ENUM_HARDWARE_URL_Attribute, kHardwareUrl);
    if (FAILED(hr)) DMFT_LOG_FAILED(hr);

    // One mutex, in every process, serialises the two-step extension-unit commands.
    m_hExtUnitCmdMutex = CreateMutexW(nullptr, FALSE, kVendorCmdMutexName);
    if (!m_hExtUnitCmdMutex) DMFT_LOG_FAILED(HRESULT_FROM_WIN32(GetLastError()));

    DWORD major = 0, minor = 0, build = 0, platform = 0;
    if (QueryWindowsVersion(&major, &minor, &build, &platform)) {
        LogInfo("Current windows version is %u.%u.%u.%u.\n", major, minor, build, platform);
        m_bOSBuild19041OrLater = (major == 10 && minor == 0 && build >= 19041) ? 1 : 0;
    } else {
        DMFT_LOG_FAILED(HRESULT_FROM_WIN32(GetLastError()));
    }

    (void)ReadOsVersion();
    (void)ReadDriverVersion();

    OSVERSIONINFOEXW ex = {};
    ex.dwOSVersionInfoSize = sizeof(ex);
    if (GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&ex))) m_dwOSBuild = ex.dwBuildNumber;

    RegisterPowerNotifications();

    m_bDeviceRemoved.exchange(0);  // a sequentially consistent exchange: store and full barrier
}

CQsDMFT::~CQsDMFT() {
    FunctionTraceScope trace("CQsDMFT::~CQsDMFT");
    {
        // No KS request may use the controller or a unit while they go.
        CAutoLock lock(&EventListLock);

        delete m_pController;
        m_pController = nullptr;
        m_pRoiIspPayload.reset();
        m_cbRoiIspPayload = 0;

        m_spSourceTransform.Reset();

        // The IR command object writes through the units it borrows (its destructor ends the IR
        // LED workaround), so it goes before them.
        delete m_pIRCam;
        m_pIRCam = nullptr;

        for (ExtUnitBase** unit : {&m_pVendorCmdUnit, &m_pExtendedUnit, &m_pZunoExtUnit, &m_pYelkExtUnit}) {
            delete *unit;
            *unit = nullptr;
        }
        m_algSharedData.pExtendedUnit = nullptr;

        delete[] m_pwszDevicePath;
        m_pwszDevicePath = nullptr;

        if (m_hPropertyKey) WriterRegistryWord(m_hPropertyKey, L"ZUNOStreamPauseControlForProperty", 0);
        for (HKEY* key : {&m_hPropertyKey, &m_hPropertyKey2, &m_hHealthKey}) {
            if (*key) RegCloseKey(*key);
            *key = nullptr;
        }
        if (m_hExtUnitCmdMutex) CloseHandle(m_hExtUnitCmdMutex);
        m_hExtUnitCmdMutex = nullptr;

        delete[] m_pStreamPauseBuffer;
        m_pStreamPauseBuffer = nullptr;
        m_dwStreamPauseBufferWidth = m_dwStreamPauseBufferHeight = 0;
        delete[] m_pStreamPauseImage;
        m_pStreamPauseImage = nullptr;
        m_dwStreamPauseImageWidth = m_dwStreamPauseImageHeight = 0;

        // Waits for callbacks in flight, so none touches a member after this.
        UnregisterPowerNotifications();
        UnregisterDeviceNotification(this);
    }
    // Pins hold a reference to the transform, so Shutdown has normally released them already.
    ReleasePins();
}

HRESULT CQsDMFT::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    LogInfoWide(L"<DMFT> QueryInterface-> %ls\n", GuidToMfNameW(riid));

    if (riid == IID_IUnknown || riid == IID_IMFDeviceTransform) {
        *ppv = static_cast<IMFDeviceTransform*>(this);
    } else if (riid == IID_IMFTransform) {
        *ppv = static_cast<IMFTransform*>(&m_transformFace);
    } else if (riid == IID_IMFShutdown) {
        *ppv = static_cast<IMFShutdown*>(this);
    } else if (riid == IID_IMFMediaEventGenerator) {
        *ppv = static_cast<IMFMediaEventGenerator*>(static_cast<CMediaEventGenerator*>(this));
    } else if (riid == IID_IMFRealTimeClientEx) {
        *ppv = static_cast<IMFRealTimeClientEx*>(this);
    } else if (riid == IID_IKsControl) {
        *ppv = static_cast<IKsControl*>(this);
    } else if (riid == IID_IMFSampleAllocatorControl) {
        *ppv = static_cast<IMFSampleAllocatorControl*>(this);
    } else {
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

ULONG CQsDMFT::AddRef() { return ULONG(m_nRefCount.fetch_add(1) + 1); }

ULONG CQsDMFT::Release() {
    const LONG count = m_nRefCount.fetch_sub(1) - 1;
    if (count == 0) delete this;
    return ULONG(count);
}

HRESULT CQsDMFT::GetAttributes(IMFAttributes** ppAttributes) {
    if (!ppAttributes) {
        DMFT_LOG_NULLPTR(E_INVALIDARG);
        return E_INVALIDARG;
    }
    *ppAttributes = nullptr;
    if (!m_spAttributes) return E_OUTOFMEMORY;
    return m_spAttributes.CopyTo(ppAttributes);
}

BOOL CQsDMFT::IsStreaming() {
    DWORD expected = 2;
    return m_dwStreamingState.compare_exchange_strong(expected, 2) ? TRUE : FALSE;
}

HRESULT CQsDMFT::ExtendedGetControlLength(LONG selector, ULONG* length) {
    if (!m_pExtendedUnit) return E_POINTER;
    return m_pExtendedUnit->GetControlLength(selector, length);
}

HRESULT CQsDMFT::ExtendedGetRangeValue(LONG selector, LONGLONG* minimum, LONGLONG* maximum, LONGLONG* step,
                                       LONGLONG* defaultValue) {
    if (!m_pExtendedUnit) return E_POINTER;
    return m_pExtendedUnit->GetRangeValue(selector, minimum, maximum, step, defaultValue);
}

HRESULT CQsDMFT::ExtendedGetBuffer(LONG selector, void* buffer, ULONG bufferSize) {
    if (!m_pExtendedUnit) return E_POINTER;
    return m_pExtendedUnit->GetBuffer(selector, buffer, bufferSize);
}

HRESULT CQsDMFT::ExtendedGetValue(LONG selector, LONGLONG* value) {
    if (!m_pExtendedUnit) return E_POINTER;
    return m_pExtendedUnit->GetValue(selector, value);
}

HRESULT CQsDMFT::ExtendedSetValue(LONG selector, LONGLONG value) {
    if (!m_pExtendedUnit) return E_POINTER;
    return m_pExtendedUnit->SetValue(selector, value);
}

HRESULT CQsDMFT::ForwardGetInputStreamAttributes(DWORD dwInputStreamID, IMFAttributes** ppAttributes) {
    return GetInputStreamAttributes(dwInputStreamID, ppAttributes);
}

HRESULT CQsDMFT::ForwardGetOutputStreamAttributes(DWORD dwOutputStreamID, IMFAttributes** ppAttributes) {
    return GetOutputStreamAttributes(dwOutputStreamID, ppAttributes);
}

HRESULT CQsDMFT::GetShutdownStatus(MFSHUTDOWN_STATUS* pStatus) {
    if (!pStatus) return E_POINTER;
    if (!IsEventQueueShutdown()) return MF_E_INVALIDREQUEST;
    *pStatus = MFSHUTDOWN_COMPLETED;
    return S_OK;
}

HRESULT CQsDMFT::RegisterThreadsEx(DWORD* pdwTaskIndex, LPCWSTR wszClassName, LONG lBasePriority) {
    UNREFERENCED_PARAMETER(pdwTaskIndex);
    UNREFERENCED_PARAMETER(wszClassName);
    UNREFERENCED_PARAMETER(lBasePriority);
    return S_OK;
}

HRESULT CQsDMFT::UnregisterThreads() { return S_OK; }

// ---- The IMFTransform face: the attribute store and the topology queries; the rest is not
// offered on this face.

HRESULT CQsDMFT::CTransformFace::GetStreamLimits(DWORD*, DWORD*, DWORD*, DWORD*) { return E_NOTIMPL; }

HRESULT CQsDMFT::CTransformFace::GetStreamCount(DWORD* pcInputStreams, DWORD* pcOutputStreams) {
    return m_pOwner->GetStreamCount(pcInputStreams, pcOutputStreams);
}

HRESULT CQsDMFT::CTransformFace::GetStreamIDs(DWORD dwInputIDArraySize, DWORD* pdwInputIDs,
                                              DWORD dwOutputIDArraySize, DWORD* pdwOutputIDs) {
    return m_pOwner->GetStreamIDs(dwInputIDArraySize, pdwInputIDs, dwOutputIDArraySize, pdwOutputIDs);
}

HRESULT CQsDMFT::CTransformFace::GetInputStreamInfo(DWORD, MFT_INPUT_STREAM_INFO*) { return E_NOTIMPL; }

HRESULT CQsDMFT::CTransformFace::GetOutputStreamInfo(DWORD, MFT_OUTPUT_STREAM_INFO*) { return E_NOTIMPL; }

HRESULT CQsDMFT::CTransformFace::GetAttributes(IMFAttributes** pAttributes) {
    return m_pOwner->GetAttributes(pAttributes);
}

HRESULT CQsDMFT::CTransformFace::GetInputStreamAttributes(DWORD dwInputStreamID, IMFAttributes** pAttributes) {
    return m_pOwner->GetInputStreamAttributes(dwInputStreamID, pAttributes);
}

HRESULT CQsDMFT::CTransformFace::GetOutputStreamAttributes(DWORD dwOutputStreamID, IMFAttributes** pAttributes) {
    return m_pOwner->GetOutputStreamAttributes(dwOutputStreamID, pAttributes);
}

HRESULT CQsDMFT::CTransformFace::DeleteInputStream(DWORD) { return E_NOTIMPL; }

HRESULT CQsDMFT::CTransformFace::AddInputStreams(DWORD, DWORD*) { return E_NOTIMPL; }

HRESULT CQsDMFT::CTransformFace::GetInputAvailableType(DWORD dwInputStreamID, DWORD dwTypeIndex,
                                                       IMFMediaType** ppType) {
    return m_pOwner->GetInputAvailableType(dwInputStreamID, dwTypeIndex, ppType);
}

HRESULT CQsDMFT::CTransformFace::GetOutputAvailableType(DWORD dwOutputStreamID, DWORD dwTypeIndex,
                                                        IMFMediaType** ppType) {
    return m_pOwner->GetOutputAvailableType(dwOutputStreamID, dwTypeIndex, ppType);
}

HRESULT CQsDMFT::CTransformFace::SetInputType(DWORD, IMFMediaType*, DWORD) { return E_NOTIMPL; }

HRESULT CQsDMFT::CTransformFace::SetOutputType(DWORD, IMFMediaType*, DWORD) { return E_NOTIMPL; }

HRESULT CQsDMFT::CTransformFace::GetInputCurrentType(DWORD, IMFMediaType**) { return E_NOTIMPL; }

HRESULT CQsDMFT::CTransformFace::GetOutputCurrentType(DWORD dwOutputStreamID, IMFMediaType** ppType) {
    return m_pOwner->GetOutputCurrentType(dwOutputStreamID, ppType);
}

HRESULT CQsDMFT::CTransformFace::GetInputStatus(DWORD, DWORD*) { return E_NOTIMPL; }

HRESULT CQsDMFT::CTransformFace::GetOutputStatus(DWORD*) { return E_NOTIMPL; }

HRESULT CQsDMFT::CTransformFace::SetOutputBounds(LONGLONG, LONGLONG) { return E_NOTIMPL; }

HRESULT CQsDMFT::CTransformFace::ProcessEvent(DWORD, IMFMediaEvent*) { return S_OK; }

HRESULT CQsDMFT::CTransformFace::ProcessMessage(MFT_MESSAGE_TYPE, ULONG_PTR) { return E_NOTIMPL; }

// The caller keeps its sample: this face never reaches the frame road.
HRESULT CQsDMFT::CTransformFace::ProcessInput(DWORD, IMFSample*, DWORD) { return E_NOTIMPL; }

HRESULT CQsDMFT::CTransformFace::ProcessOutput(DWORD, DWORD, MFT_OUTPUT_DATA_BUFFER*, DWORD*) { return E_NOTIMPL; }
