// The simulated device tree behind cfgmgr32.h, and its test and simulation controls.
//
// The tree lives in the process: devnodes (instance id, hardware ids, properties) and device
// interfaces (symbolic link, interface class, devnode, properties). Ids and links compare without
// regard to case and keep the case they were given. The interface keys are real registry keys in the
// current registry store (plat/registry.h): choose the store before adding interfaces.
// Every function may be called from any thread.
#pragma once
#include <cfgmgr32.h>

#include <string>
#include <string_view>
#include <vector>

namespace plat::cm {

// Adds a devnode, or gives an existing one new hardware ids. Returns its DEVINST (never 0, never
// reused), or 0 for an empty id or one of MAX_DEVICE_ID_LEN characters or more.
DEVINST AddDevNode(std::wstring_view instanceId, const std::vector<std::wstring>& hardwareIds = {});
// Removes a devnode with its interfaces and properties (their registry keys stay). False when absent.
bool RemoveDevNode(std::wstring_view instanceId);
// Stores a property of a devnode (raw bytes of the given type; DEVPROP_TYPE_EMPTY removes it). False
// for an unknown devnode, a key the tree answers itself (DEVPKEY_Device_InstanceId,
// DEVPKEY_Device_HardwareIds) or data null with a non-zero size.
bool SetDevNodeProperty(std::wstring_view instanceId, const DEVPROPKEY& key, DEVPROPTYPE type, const void* data,
                        ULONG size);

// Adds a device interface of a devnode, or moves an existing one, and creates its registry key
// (DeviceInterfaceKeyPath). False when the devnode is unknown, the link is empty or longer than
// MAX_PATH - 1 characters, or the key cannot be created.
bool AddDeviceInterface(std::wstring_view symbolicLink, const GUID& interfaceClass, std::wstring_view instanceId);
// Removes an interface from the tree (its registry key stays). False when absent.
bool RemoveDeviceInterface(std::wstring_view symbolicLink);
// Stores a property of an interface, with the rules of SetDevNodeProperty (answered by the tree
// itself: DEVPKEY_Device_InstanceId, DEVPKEY_DeviceInterface_ClassGuid, DEVPKEY_DeviceInterface_Enabled).
bool SetDeviceInterfaceProperty(std::wstring_view symbolicLink, const DEVPROPKEY& key, DEVPROPTYPE type,
                                const void* data, ULONG size);

// The interface key of a link, below HKEY_LOCAL_MACHINE:
//   SYSTEM\CurrentControlSet\Control\DeviceClasses\{CLASS}\<base>\#<reference>\Device Parameters
// where "\\?\USB#VID_1234&PID_5678#...#{CLASS}\GLOBAL" has the base "##?#USB#VID_1234&PID_5678#...#{CLASS}"
// (the "\\?\" prefix turned into "##?#") and the reference "GLOBAL" (the text after the first '\'
// past the prefix; none gives "#"). Empty for a link that is not registered.
std::wstring DeviceInterfaceKeyPath(std::wstring_view symbolicLink);

// Fires a device-instance event: every registration whose filter takes the instance (its id, or all
// instances) gets a callback on the platform thread with the action, filter type DEVICEINSTANCE and
// the id as given here. The devnode need not exist (removal is often fired after RemoveDevNode).
// Returns the number of registrations the event was queued for; it does not wait for them.
size_t FireDeviceInstanceEvent(std::wstring_view instanceId, CM_NOTIFY_ACTION action);
// Returns when every callback queued before the call has returned (at once on the platform thread).
void WaitForNotifications();
// Makes every following CM_Register_Notification fail with cr (CR_SUCCESS: succeed again).
void SetRegistrationFailure(CONFIGRET cr);
// Registrations not yet unregistered.
size_t RegistrationCount();

// Empties the tree and clears the registration failure. Registrations stay (their owners end them).
void Reset();

// Test scope: an empty tree at the start and at the end.
class ScopedDeviceTree {
public:
    ScopedDeviceTree() { Reset(); }
    ~ScopedDeviceTree() { Reset(); }
    ScopedDeviceTree(const ScopedDeviceTree&) = delete;
    ScopedDeviceTree& operator=(const ScopedDeviceTree&) = delete;
};

}  // namespace plat::cm
