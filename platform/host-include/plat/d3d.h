// Linux-only controls of the simulated graphics device (Direct3D 11 and DXGI in system memory), for
// tests and the simulated camera: what the device answers about formats and features, the pitch
// of its textures, and the device handles a manager has open.
#pragma once
#include <d3d11.h>
#include <mfobjects.h>

#include <map>

namespace plat::d3d {

struct DeviceSettings {
    D3D_FEATURE_LEVEL featureLevel = D3D_FEATURE_LEVEL_11_1;
    // D3D11_FORMAT_SUPPORT flags by format; a format not listed supports nothing.
    std::map<DXGI_FORMAT, UINT> formatSupport = DefaultFormatSupport();
    BOOL extendedNV12SharedTexture = TRUE;  // D3D11_FEATURE_D3D11_OPTIONS4
    // Rows of a texture start this many bytes apart at least (a power of two).
    UINT pitchAlignment = 256;
    // Pitches of textures of one format and width, over the alignment rule.
    std::map<std::pair<DXGI_FORMAT, UINT>, UINT> pitchOverrides;

    static std::map<DXGI_FORMAT, UINT> DefaultFormatSupport();
};

// Devices made from now on take these settings; ResetDeviceSettings gives the defaults back.
void SetDeviceSettings(const DeviceSettings& settings);
void ResetDeviceSettings();

// Device handles that a platform device manager has open (-1 for another kind of manager).
int OpenDeviceHandleCount(IMFDXGIDeviceManager* manager);
// Textures alive in the process.
int64_t LiveTextureCount();

// Settings for the scope of a test.
class ScopedDeviceSettings {
public:
    explicit ScopedDeviceSettings(const DeviceSettings& s) { SetDeviceSettings(s); }
    ~ScopedDeviceSettings() { ResetDeviceSettings(); }
    ScopedDeviceSettings(const ScopedDeviceSettings&) = delete;
    ScopedDeviceSettings& operator=(const ScopedDeviceSettings&) = delete;
};

}  // namespace plat::d3d
