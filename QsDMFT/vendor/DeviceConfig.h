// Per-device options of the transform (`CQsDMFT::m_deviceConfig`). A plain record: its default
// member values are the defaults InitDeviceConfig gives before the customer configuration runs;
// the controller keeps a whole copy taken once at initialisation.
#pragma once
#include <cstddef>
#include <type_traits>

#include <windows.h>

// One resolution-map entry, 32 bytes. Entries come in (source, target) pairs: entry 2k is the
// size to match, entry 2k+1 the size to offer.
struct ResMapEntry {
    UINT32 FormatCode;  // internal format code (0x100 YUY2, 0x103 RGB24)
    UINT32 Width;
    UINT32 Height;
    UINT32 Reserved[3];
    UINT64 FrameRate;   // low 32 bits: frame-rate numerator
};
static_assert(sizeof(ResMapEntry) == 32);
static_assert(offsetof(ResMapEntry, Width) == 4 && offsetof(ResMapEntry, Height) == 8 &&
              offsetof(ResMapEntry, FrameRate) == 24);

inline constexpr UINT32 kResMapCapacity = 30;

struct DeviceConfig {
    UINT32 TNRLevel = 8;           // temporal noise-reduction level: 8, 18, 20 or 40
    UINT32 TNRNormal = 1;          // cleared when the level is raised to 40
    UINT32 MirrorBase = 0;         // module mounted mirrored: mirror/flip bits inverted
    UINT32 FlipBase = 0;           // XOR mask applied to the mirror/flip bits
    UINT32 MirrorFlipCaps = 0;     // 1: the video-control capability reports mirror and flip (3)
    UINT32 PhotoPin = 1;           // 1: offer the photo (still) pin
    UINT32 DisableStillPin = 0;    // 1: a still or image stream gets no output pin
    UINT32 OutputRGB = 0;          // 1: offer RGB24 outputs at the resolution-map sizes
    UINT32 OutputYUVOnly = 0;      // 1: MJPEG inputs are also offered as uncompressed outputs
    UINT32 L8Outputs = 0;          // 1: derive outputs from an L8 (IR) input stream
    UINT32 TNREnable = 0;          // 1: software noise-reduction adjustment by frame interval
    UINT32 AutoFlicker = 0;        // software automatic anti-flicker for the power-line control
    UINT32 LedMode = 0;            // LED mode 1 or 2
    UINT32 RotateDegree = 0;       // mounting rotation in quarter turns (1 = 90, 3 = 270 degrees)
    UINT32 ResMapCount = 0;        // valid entries of ResMap
    ResMapEntry ResMap[kResMapCapacity] = {};
    UINT32 HideIR = 0;             // hide the IR stream
    UINT32 YelkProper = 0;         // customer option: rotation property served with a "VP_PTZ"
    UINT32 SkinBeautify = 0;
    UINT32 EnableFaceAE = 0;       // face-priority auto exposure ("EnableFaceAE")
    UINT32 DecodedRGB = 0;         // with OutputRGB: RGB24 joins the decoded-MJPEG outputs
    UINT32 ShowFaceROI = 0;        // draw the face-region box ("ShowFaceROI")
    UINT32 Upscale720To1080 = 0;   // offer 1920x1080 made from 1280x720 input
    UINT32 Emulate12MP = 0;        // offer a 4000x3000 output
    UINT32 DoubleSize = 0;         // offer double-size outputs
    UINT32 OutputNV12 = 0;         // work format NV12 instead of YUY2

    // Options the transform core and the output pin read.
    UINT32 BlurEnable = 0;           // 1: background blur on (blur frame-rate report each frame)
    UINT32 TranslateMjpgToYuy2 = 0;  // 1: offer YUY2 made from MJPG and withdraw MJPG
    UINT32 TranslateL8ToYuy2 = 0;    // 1: offer YUY2 made from L8 and withdraw L8
};
// Copied whole between the transform and the controller.
static_assert(std::is_trivially_copyable_v<DeviceConfig> && std::is_standard_layout_v<DeviceConfig>);
