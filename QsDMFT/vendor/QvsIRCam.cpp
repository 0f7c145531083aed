// The IR camera's command object.
#include "vendor/QvsIRCam.h"

#include <memory>
#include <new>
#include <utility>

#include "common/AutoLock.h"
#include "common/TraceLog.h"
#include "vendor/ExtUnitBase.h"
#include "vendor/VendorCommands.h"

namespace {

constexpr USHORT kIRModuleSpace = 0x2000;       // high word of the IR module's chip addresses
constexpr USHORT kWorkaroundRegister = 0x3F10;  // the LED workaround's register in that space
constexpr UINT32 kWorkaroundEndFrame = 5;       // the frame at which the register goes back to 0
constexpr UINT32 kWorkaroundLastCounted = 7;    // the counter stops growing past 8
constexpr UINT32 kTagSamples = 16;              // luma samples of the 16-bit tag

// Chroma tag mode 2 thresholds: below the first LED off, from the first below the second LED on.
constexpr BYTE kUVMode2OffBelow = 112;
constexpr BYTE kUVMode2OnBelow = 145;
constexpr BYTE kUVNeutral = 128;

UINT32 TagStride(UINT32 formatTag) { return formatTag == kIRFormatTagL8 ? 1 : 2; }

// The buffer holds the 16 samples the luma tag reads (and at least 16 bytes on every path).
bool HoldsTag(UINT32 size, UINT32 stride) { return size >= kTagSamples && size >= (kTagSamples - 1) * stride + 1; }

}  // namespace

CQvsIRCam::CQvsIRCam(IUnknown** source, const std::atomic<BYTE>* deviceRemovedFlag) {
    m_hCmdMutex = CreateMutexW(nullptr, FALSE, kVendorCmdMutexName);
    if (!m_hCmdMutex) DMFT_LOG_FAILED(HRESULT_FROM_WIN32(GetLastError()));

    HRESULT hr = E_FAIL;
    std::unique_ptr<ExtUnitBase> unit(new (std::nothrow)
                                          ExtUnitBase(source, &GUID_QVX_IR_UNIT, &hr, deviceRemovedFlag));
    if (unit && hr == S_OK) m_pIRUnit = std::move(unit);
}

CQvsIRCam::~CQvsIRCam() {
    (void)StopIRPreview();
    m_pIRUnit.reset();
    if (m_hCmdMutex) CloseHandle(m_hCmdMutex);
    m_hCmdMutex = nullptr;
}

HRESULT CQvsIRCam::cmdXMemWrite(USHORT addressLow, BYTE value) {
    if (!m_pVendorCmdUnit) return E_NOTIMPL;
    CAutoLock lock(m_hCmdMutex);
    if (!lock.Owned()) return RefuseVendorCommandWithoutMutex();
    return VendorWriteExchange(m_pVendorCmdUnit, MakeVendorPacket(kVendorCmdXMemWrite, addressLow, 1, kIRModuleSpace),
                               &value, 1, {"0 cmdXMemWrite SetCmd fail", "0 cmdXMemWrite set fail"});
}

HRESULT CQvsIRCam::GetIRInfo(USHORT* info) {
    if (!info) return E_POINTER;
    if (!m_pVendorCmdUnit) return E_FAIL;
    CAutoLock lock(m_hCmdMutex);
    if (!lock.Owned()) return RefuseVendorCommandWithoutMutex();
    BYTE answer[2] = {};
    const HRESULT hr = VendorReadExchange(m_pVendorCmdUnit, MakeVendorPacket(kVendorCmdIrInfo, 0, sizeof(answer)),
                                          answer, sizeof(answer), {"GetIRInfo SetCmd fail", "GetIRInfo GetData fail"});
    if (hr != S_OK) return hr;
    *info = ReadLE16(answer);
    LogInfo("<DMFT> CQvsIRCam::GetIRInfo 0x%04X\n", unsigned(*info));
    return S_OK;
}

UINT16 CQvsIRCam::GetIRLEDFlag_Ytag(const BYTE* pixels, UINT32 size, UINT32 formatTag) const {
    const UINT32 stride = TagStride(formatTag);
    if (!pixels || !HoldsTag(size, stride)) return 0;
    UINT16 tag = 0;
    for (UINT32 k = 0; k < kTagSamples; ++k) tag = UINT16((tag << 1) | (pixels[k * stride] & 1));
    return tag;
}

UINT16 CQvsIRCam::GetIRLEDFlag_UVtag(const BYTE* pixels, UINT32 size, UINT32 formatTag) const {
    const bool luma = m_bYTagSupport && m_dwTagMode == 0;
    if (!pixels || !HoldsTag(size, luma ? TagStride(formatTag) : 1)) return 0;
    if (luma) {
        const UINT16 tag = GetIRLEDFlag_Ytag(pixels, size, formatTag);
        LogInfo("<DMFT> CQvsIRCam::GetIRLEDFlag_Ytag 0x%4X, %1d, %1d, %1d, %1d\n", unsigned(tag), (tag >> 15) & 1,
                (tag >> 14) & 1, (tag >> 13) & 1, (tag >> 12) & 1);
        return tag;
    }
    const BYTE uv[4] = {pixels[1], pixels[3], pixels[5], pixels[7]};
    auto all = [&uv](auto test) {
        for (BYTE b : uv)
            if (!test(b)) return false;
        return true;
    };
    UINT16 flag = 0;
    if (m_dwTagMode == 2) {
        if (all([](BYTE b) { return b < kUVMode2OffBelow; }))
            flag = kIRLedOff;
        else if (all([](BYTE b) { return b >= kUVMode2OffBelow && b < kUVMode2OnBelow; }))
            flag = kIRLedOn;
    } else if (all([](BYTE b) { return b == kUVNeutral; })) {
        flag = kIRLedOn;
    } else if (all([](BYTE b) { return b < kUVNeutral; })) {
        flag = kIRLedOff;
    }
    LogInfo("<DMFT> CQvsIRCam::GetIRLEDFlag_UVtag %d\n", int(flag));
    return flag;
}

void CQvsIRCam::StartIRPreviewWorkaround() {
    // Each step's result is not looked at: the workaround is best effort.
    (void)cmdXMemWrite(0x1230, 0);
    (void)cmdXMemWrite(0x125D, 0);
    (void)cmdXMemWrite(0x125C, 3);
    (void)cmdXMemWrite(kWorkaroundRegister, 1);
    m_dwWorkaroundFrameCount = 1;
    LogInfo("<DMFT> Start 6B1F/BC7F work worund, 20003F10 -> 1\n");
}

void CQvsIRCam::CountWorkaroundFrame() {
    if (!m_bIRPreviewWorkaround) return;
    if (m_dwWorkaroundFrameCount < 1 || m_dwWorkaroundFrameCount > kWorkaroundLastCounted) return;
    if (++m_dwWorkaroundFrameCount != kWorkaroundEndFrame) return;
    (void)cmdXMemWrite(kWorkaroundRegister, 0);
    LogInfo("<DMFT> End 6B1F/BC7F work worund, 20003F10 -> 0\n");
}

HRESULT CQvsIRCam::StopIRPreview() {
    if (!m_bIRPreviewWorkaround) return S_OK;
    (void)cmdXMemWrite(kWorkaroundRegister, 0);
    LogInfo("<DMFT> StopIRPreview End 6B1F/BC7F work worund, 20003F10 -> 0\n");
    return S_OK;
}
