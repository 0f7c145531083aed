// Shared pieces of the camera-control tests: an in-memory registry with a real per-device
// settings key, caller buffers that end exactly at the end of a heap allocation (so AddressSanitizer
// sees any access past them), KS request builders, and an observer that records what it is told.
#pragma once
#include <gtest/gtest.h>
#include <ksmedia.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/RegistryHelpers.h"
#include "controls/BaseProperty.h"
#include "controls/ControlSets.h"
#include "controls/RGBController.h"
#include "plat/registry.h"

namespace controls_test {

inline constexpr const wchar_t* kDevicePath =
    L"\\\\?\\USB#VID_1234&PID_5678&MI_00#6&1A2B3C4D&0&0000#{E5323777-F976-4F5B-9B55-B94699C46E44}\\GLOBAL";
inline constexpr BYTE kFill = 0xCD;

// A caller's buffer of exactly `size` bytes at the end of its own allocation, pre-filled.
class TailBuffer {
public:
    explicit TailBuffer(size_t size, BYTE fill = kFill) : m_size(size), m_bytes(new BYTE[size]) {
        if (size) std::memset(m_bytes.get(), fill, size);
    }
    BYTE* data() { return m_bytes.get(); }
    size_t size() const { return m_size; }
    std::vector<BYTE> bytes() const { return {m_bytes.get(), m_bytes.get() + m_size}; }
    template <class T>
    T Read(size_t offset) const {
        T v;
        std::memcpy(&v, m_bytes.get() + offset, sizeof(T));
        return v;
    }
    template <class T>
    void Write(size_t offset, T v) {
        std::memcpy(m_bytes.get() + offset, &v, sizeof(T));
    }

private:
    size_t m_size;
    std::unique_ptr<BYTE[]> m_bytes;
};

inline KSPROPERTY Header(const GUID& set, ULONG id, ULONG flags) {
    KSPROPERTY p{};
    p.Set = set;
    p.Id = id;
    p.Flags = flags;
    return p;
}

// A 40-byte KS value structure (header copy, value, flags, capabilities) in a tail buffer.
inline TailBuffer ValueBuffer(const KSPROPERTY& header, LONG value, ULONG flags, ULONG capabilities = 0,
                              size_t size = sizeof(KSPROPERTY_CAMERACONTROL_S)) {
    TailBuffer b(size, 0);
    KSPROPERTY_CAMERACONTROL_S s{};
    s.Property = header;
    s.Value = value;
    s.Flags = flags;
    s.Capabilities = capabilities;
    std::memcpy(b.data(), &s, std::min(size, sizeof(s)));
    return b;
}

inline ULONGLONG Qword(LONG value, ULONG flags) { return ULONGLONG(ULONG(value)) | (ULONGLONG(flags) << 32); }

struct RecordingObserver : INotifyPropertyChange {
    struct Seen {
        GUID set;
        ULONG id;
        LONGLONG value;
    };
    virtual ~RecordingObserver() = default;
    void OnPropertyChange(BaseProperty* property) override {
        seen.push_back({property->GetPropertySet(), property->GetPropertyId(), property->GetCurrentValue()});
    }
    std::vector<Seen> seen;
};

// A fresh in-memory registry, the controller with its real settings key, and a second handle on
// that key to read back what was stored.
class ControllerFixture : public ::testing::Test {
protected:
    ControllerFixture() {
        controller = std::make_unique<RGBController>(nullptr, kDevicePath, nullptr, nullptr);
        std::wstring path(kDevicePath);
        EXPECT_TRUE(InitSoftwareKey(path.data(), &readKey, &readKey2));
    }
    ~ControllerFixture() override {
        controller.reset();
        if (readKey) RegCloseKey(readKey);
        if (readKey2) RegCloseKey(readKey2);
    }

    CLegacyProperty* Register(const GUID& set, ULONG id, const PropertyRange& range,
                              LegacyPropertyHandler getFunction = nullptr,
                              LegacyPropertyHandler setFunction = nullptr) {
        return AddLegacyProperty(controller.get(), &set, id, &range, &observer, nullptr, getFunction, setFunction);
    }

    // The stored QWORD, or false when the value is absent.
    bool Stored(const wchar_t* name, ULONGLONG* value) {
        *value = 0;
        return ReadRegistryQWord(readKey, name, value) != FALSE;
    }
    bool IsStored(const wchar_t* name) {
        ULONGLONG v;
        return Stored(name, &v);
    }
    void Store(const wchar_t* name, ULONGLONG value) { WriterRegistryQWord(readKey, name, value); }

    HRESULT Send(KSPROPERTY header, TailBuffer* data, ULONG* bytesReturned = nullptr) {
        return controller->KsProperty(&header, sizeof(header), data ? data->data() : nullptr,
                                      data ? ULONG(data->size()) : 0, bytesReturned);
    }

    plat::registry::ScopedMemoryStore store;
    std::unique_ptr<RGBController> controller;
    HKEY readKey = nullptr;
    HKEY readKey2 = nullptr;
    RecordingObserver observer;
};

// Ranges used by the registrations of the camera's customisation.
inline constexpr PropertyRange kPanTiltRange{-16, 16, 0, 1};
inline constexpr PropertyRange kZoomRange{100, 400, 100, 10};
inline constexpr PropertyRange kPrivacyRange{0, 1, 0, 1};
inline constexpr PropertyRange kPowerLineRange{0, 3, 3, 1};

}  // namespace controls_test
