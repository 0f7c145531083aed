// Values the camera pipeline keeps for a camera in its device interface key (opened through the
// Configuration Manager, never created) and in the USB hardware key of its device instance:
//
//   interface key      "FSColorInfoOverride"       REG_DWORD    written or deleted (BT.709 value)
//                      "MJPGTranslationSubType"    REG_SZ       deleted
//                      "ResetBasicSettings"        REG_DWORD    first-run marker, written 1
//                      "CameraDeviceMftClsidChain" REG_MULTI_SZ read: the chained device transforms
//                      "FSMEnableMSEffects"        REG_DWORD    read: 1 = platform effects enabled
//   HKLM\SYSTEM\CurrentControlSet\Enum\USB\<VIDPID>\<InstanceID>\Device Parameters
//                      "UVC-FSColorInfoOverride"   REG_DWORD    written or deleted (interface 0 only)
//
// Each helper copies the device interface path into a buffer of its own (paths longer than
// kDevicePathMaxChars are refused, never cut), reads every value within a fixed buffer, never
// throws and reports failure only as FALSE after a log line. They keep no state; any thread.
#pragma once
#include <windows.h>
#include <devpropdef.h>

#include "common/ModuleList.h"

// Longest device interface path the helpers accept, in characters (a 260-character buffer).
constexpr size_t kDevicePathMaxChars = MAX_PATH - 1;

// The colour description the pipeline is told to apply: BT.709.
constexpr DWORD kColorInfoOverrideBt709 = 0x01050202;

// Class id of the platform's own device transform as it appears in "CameraDeviceMftClsidChain".
inline constexpr wchar_t kPlatformDmftClsid[] = L"{3D096DDE-8971-4AD5-98F9-C74F56492630}";

// Device interface property: set (DEVPROP_TRUE) when the platform's camera effects package is
// installed for the camera. A one-byte boolean.
DEFINE_DEVPROPKEY(DEVPKEY_QsEffectsPackageInstalled, 0x6EDC630D, 0xC2E3, 0x43B7, 0xB2, 0xD1, 0x20, 0x52, 0x5A, 0x1A,
                  0xF1, 0x20, 4);

// Chain type: where the platform's device transform stands among the first three entries of the
// chain, beside this transform (present exactly once in types 1 to 3).
enum DmftChainType : DWORD {
    DMFT_CHAIN_OTHER = 0,           // no platform transform there, or any combination below not met
    DMFT_CHAIN_PLATFORM_FIRST = 1,  // platform once, at the first position
    DMFT_CHAIN_PLATFORM_LATER = 2,  // platform once, not at the first position
    DMFT_CHAIN_PLATFORM_TWICE = 3,  // platform twice (also the transform's value before the chain is read)
};

// Deletes "MJPGTranslationSubType" from the interface key. TRUE only when it was there and deleted.
BOOL DeleteMJPGTranslationSubType(const wchar_t* devicePath);

// Forces "FSColorInfoOverride" to kColorInfoOverrideBt709 in the interface key (remove FALSE) or
// deletes it (remove TRUE); then does the same in the interface keys of the camera's three
// category paths and in the USB hardware key of interface 0, but there only where the value
// already exists. The category paths are found only in an upper-case path (as InitSoftwareKey
// leaves it). FALSE when the interface key cannot be opened, or when removing and the interface
// key holds no value (nothing else is touched then); TRUE otherwise, whatever the other keys did.
BOOL ChangeColorInfoOverride(const wchar_t* devicePath, BOOL remove);

// The first-run check: TRUE when the marker "ResetBasicSettings" is known to be absent; FALSE when
// it is present, cannot be read, or the key cannot be opened for reading and writing. Writes
// nothing: the marker records a reset, so it is written only after the reset succeeded.
BOOL CheckResetBasicSettings(const wchar_t* devicePath);
// Writes the first-run marker (REG_DWORD 1); FALSE when the key cannot be opened or written.
BOOL MarkBasicSettingsReset(const wchar_t* devicePath);

// Reads "CameraDeviceMftClsidChain": TRUE when any entry is kPlatformDmftClsid. *chainType gets
// the chain type (DmftChainType) whenever the chain was read; it stays untouched when the key or
// the value cannot be read, the value is not REG_MULTI_SZ or is longer than the read buffer.
// ownClsid is this transform's class id in braced upper-case form (GetOwnDmftClsidString); the
// comparisons are exact.
BOOL CheckPlatformDMFTExist(const wchar_t* devicePath, DWORD* chainType, const wchar_t* ownClsid);
BOOL CheckPlatformDMFTExist(const wchar_t* devicePath, DWORD* chainType);  // with this transform's id
// This transform's class id, "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (38 characters).
struct OwnClsidText {
    wchar_t text[39];
};
OwnClsidText GetOwnDmftClsidString();

// TRUE when "FSMEnableMSEffects" in the interface key is present and equals 1.
BOOL CheckMePSupport(const wchar_t* devicePath);
// A REG_DWORD value of the interface key; FALSE, *value untouched, when the key or a four-byte
// REG_DWORD of that name cannot be read.
BOOL ReadInterfaceDword(const wchar_t* devicePath, const wchar_t* name, DWORD* value);

// Platform effects: TRUE only when the device path is a USB path, its device instance exists, the
// interface's effects-package property is DEVPROP_TRUE and CheckMePSupport holds. On the way it
// writes the device instance id ("USB\VID_xxxx&PID_xxxx&MI_0n\<instance>") into instanceId
// (capacity in characters, zero-terminated) as soon as it is derived; instanceId stays untouched
// when the path is not USB-shaped or the id does not fit.
BOOL InitMePSupport(const wchar_t* devicePath, wchar_t* instanceId, size_t instanceIdChars);

// ---- the colour and MJPEG decision of initialisation -----------------------------------------

// First Windows build on which the colour override may be set to BT.709.
constexpr DWORD kColorInfoSetMinBuild = 26052;

// Camera modules whose MJPEG translation subtype is always deleted (fictional ids of this system).
extern const UsbModuleId kMjpgTranslationModules[4];
bool IsMjpgTranslationModule(USHORT vid, USHORT pid);

// What initialisation does with the colour override and the MJPEG translation subtype, in order.
struct ColorInfoPlan {
    bool deleteMjpgFirst;  // DeleteMJPGTranslationSubType before ChangeColorInfoOverride
    BOOL removeOverride;   // the remove argument of ChangeColorInfoOverride
    bool deleteMjpgAfter;  // DeleteMJPGTranslationSubType after ChangeColorInfoOverride
    bool operator==(const ColorInfoPlan&) const = default;
};
ColorInfoPlan ChooseColorInfoPlan(BOOL isIRCamera, DWORD osBuild, USHORT vid, USHORT pid, DWORD chainType);
// Runs the plan chosen for the camera on its (upper-case) device path.
void ApplyColorInfoPlan(const wchar_t* devicePath, BOOL isIRCamera, DWORD osBuild, USHORT vid, USHORT pid,
                        DWORD chainType);
