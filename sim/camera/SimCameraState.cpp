// The simulated camera's privacy switches, its frames-stop mode and the capture metadata it sends
// with each frame.
#include <mfapi.h>

#include <array>
#include <cstring>
#include <mutex>

#include "SimSource.h"

using Microsoft::WRL::ComPtr;

namespace sim {
namespace {

constexpr uint32_t kCoverPalmBit = 0x1;
constexpr uint32_t kCoverShutterBit = 0x2;
constexpr uint32_t kChipCoverAddress = 0xFF9C;  // bit 4 set: the cover is open
constexpr uint8_t kChipCoverOpenBit = 0x10;

// Raw metadata items as the driver lays them out: {u32 id, u32 size with the header}, payload.
constexpr uint32_t kItemIllumination = 6;
constexpr uint32_t kItemIsoGains = 0x80000001;
constexpr uint32_t kItemWhiteBalanceGains = 0x80000002;
constexpr uint32_t kItemVendorStatus = 0x80000003;
constexpr uint32_t kItemPrivacyStatus = 0x80000004;
constexpr size_t kVendorStatusBytes = 24;

// Appends one item at the end of raw. The size field counts its own 8-byte header, so a 4-byte
// payload gives size 12. Items follow each other without padding, so a reader steps from one to
// the next by that size.
void AppendItem(std::vector<BYTE>* raw, uint32_t id, const void* payload, uint32_t bytes) {
    const uint32_t size = 8 + bytes;
    const size_t at = raw->size();
    raw->resize(at + size);
    // The copies go through data() after the resize, since growing the vector may move its
    // storage, and memcpy needs no alignment of the target.
    memcpy(raw->data() + at, &id, 4);
    memcpy(raw->data() + at + 4, &size, 4);
    memcpy(raw->data() + at + 8, payload, bytes);
}

}  // namespace

void SimSource::SetCoverBit(uint32_t bit, bool set) {
    if (!m_extendedUnit) return;
    // Reads the current control value and changes a single bit of it, so the palm and shutter
    // switches leave each other's bit alone. A control with no value counts as 0.
    const int64_t value = m_extendedUnit->Value(kXuCoverMode).value_or(0);
    (void)m_extendedUnit->SetValue(kXuCoverMode, set ? (value | bit) : (value & ~int64_t(bit)));
}

void SimSource::SetPrivacyShutter(bool closed) {
    m_shutterClosed.store(closed);
    SetCoverBit(kCoverShutterBit, closed);
    if (m_chip) {
        // Only bit 4 may change here, as the other bits of this byte belong to other chip state:
        // 0x13 becomes 0x03 on closing and 0x13 again on opening. The byte goes in through
        // SetMemory, so it does not show up in the chip's write journal.
        const uint8_t byte = m_chip->MemoryByte(kChipCoverAddress);
        m_chip->SetMemoryByte(kChipCoverAddress,
                              closed ? uint8_t(byte & ~kChipCoverOpenBit) : uint8_t(byte | kChipCoverOpenBit));
    }
}

void SimSource::SetPalm(bool raised) {
    m_palmRaised.store(raised);
    SetCoverBit(kCoverPalmBit, raised);
}

void SimSource::SetFaces(std::vector<RECT> q31Regions) {
    std::lock_guard lock(m_faceMutex);
    m_faces = std::move(q31Regions);
}

// Builds the raw item stream, wraps it in a media buffer, adds the face blob if there are faces,
// and hangs the store on the sample last. After the first failure hr skips the remaining steps, so
// a failed call leaves the sample without this metadata.
HRESULT SimSource::AttachCaptureMetadata(IMFSample* sample, uint32_t frameNumber) const {
    if (!m_captureMetadata.load()) return S_OK;
    if (!sample) return E_POINTER;
    std::vector<BYTE> raw;
    const uint32_t illumination = m_illumination.load();
    AppendItem(&raw, kItemIllumination, &illumination, 4);
    // The first gain cycles over four frames through 1.0, 1.25, 1.5 and 1.75, so frame 7 gets
    // 1.75.
    const std::array<float, 2> iso{1.0f + float(frameNumber % 4) / 4.0f, 1.0f};
    AppendItem(&raw, kItemIsoGains, iso.data(), sizeof(iso));
    const std::array<float, 3> wb{1.5f, 1.0f, 1.25f};
    AppendItem(&raw, kItemWhiteBalanceGains, wb.data(), sizeof(wb));
    std::array<BYTE, kVendorStatusBytes> vendor{};
    // A pattern that depends on the frame number, modulo 256: frame 300 starts at 44 and counts up
    // by one per byte.
    for (size_t i = 0; i < vendor.size(); ++i) vendor[i] = BYTE(frameNumber + i);
    AppendItem(&raw, kItemVendorStatus, vendor.data(), uint32_t(vendor.size()));
    const uint32_t privacy = m_shutterClosed.load() ? 1 : 0;
    AppendItem(&raw, kItemPrivacyStatus, &privacy, 4);

    ComPtr<IMFAttributes> store;
    ComPtr<IMFMediaBuffer> buffer;
    HRESULT hr = MFCreateAttributes(&store, 2);
    if (SUCCEEDED(hr)) hr = MFCreateMemoryBuffer(DWORD(raw.size()), &buffer);
    BYTE* data = nullptr;
    if (SUCCEEDED(hr)) hr = buffer->Lock(&data, nullptr, nullptr);
    if (SUCCEEDED(hr)) {
        memcpy(data, raw.data(), raw.size());
        buffer->Unlock();
        // A new memory buffer has a current length of 0, so readers would find it empty without
        // this call.
        hr = buffer->SetCurrentLength(DWORD(raw.size()));
    }
    if (SUCCEEDED(hr)) hr = store->SetUnknown(MF_CAPTURE_METADATA_FRAME_RAWSTREAM, buffer.Get());
    {
        // Held until the blob is built, so SetFaces cannot swap the list between sizing the blob
        // and copying the regions.
        std::lock_guard lock(m_faceMutex);
        if (SUCCEEDED(hr) && !m_faces.empty()) {
            // {u32 size, u32 count}, then per face the Q31 region and a confidence.
            std::vector<BYTE> blob(8 + 20 * m_faces.size());
            // The size includes the 8-byte header: two faces give 8 + 2 * 20 = 48.
            const uint32_t header[2] = {uint32_t(blob.size()), uint32_t(m_faces.size())};
            memcpy(blob.data(), header, 8);
            for (size_t i = 0; i < m_faces.size(); ++i) {
                const LONG confidence = 90;
                memcpy(blob.data() + 8 + 20 * i, &m_faces[i], 16);
                memcpy(blob.data() + 8 + 20 * i + 16, &confidence, 4);
            }
            hr = store->SetBlob(MF_CAPTURE_METADATA_FACEROIS, blob.data(), UINT32(blob.size()));
        }
    }
    if (SUCCEEDED(hr)) hr = sample->SetUnknown(MFSampleExtension_CaptureMetadata, store.Get());
    return hr;
}

}  // namespace sim
