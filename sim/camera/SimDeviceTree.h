// The simulated camera's place in the device tree (the platform's Configuration Manager,
// plat/cm.h), as the USB stack and the camera driver put it there when the camera is plugged in.
//
// Registered: the camera's devnode, whose instance id follows from the profile's symbolic link
// ("\\?\USB#VID_2C7E&PID_4A13&MI_00#6&1A2B3C4D&0&0000#{class}\GLOBAL" gives
// "USB\VID_2C7E&PID_4A13&MI_00\6&1A2B3C4D&0&0000"), with the hardware ids
// "USB\VID_xxxx&PID_xxxx&REV_rrrr&MI_nn" and "USB\VID_xxxx&PID_xxxx&MI_nn" (rrrr the firmware revision);
// and one device interface per category the driver registers its filter under: the profile's own
// class (the link as given: video camera for a colour camera, sensor camera for an infrared one),
// then capture and video, whose links are the profile's link with the class replaced. Each
// interface gets its registry key (plat/cm.h: the current registry store).
//
// Unplugging (Unplug) takes the interfaces and the devnode out of the tree, fires the
// device-instance removal to every registration for the instance and waits until the callbacks
// have returned. The KS filter is not touched here: the caller marks it removed too.
//
// Threads: one object is used by one thread at a time.
#pragma once
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "SimProfile.h"

namespace sim {

// The devnode instance id a symbolic link names; empty when the link has no "USB#a#b#" part.
std::wstring DeviceInstanceIdFromLink(const std::wstring& symbolicLink);

class SimDeviceTree {
public:
    // Registers the camera of a checked profile. E_INVALIDARG for a link without an instance id;
    // HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS) when that devnode is in the tree already (another
    // session's camera: two sessions of one camera in one process would share one devnode);
    // E_FAIL when the tree refuses an entry (nothing stays registered then).
    static HRESULT Register(const CameraProfile& profile, std::unique_ptr<SimDeviceTree>* tree);
    // Takes whatever is still registered out of the tree, without an event.
    ~SimDeviceTree();
    SimDeviceTree(const SimDeviceTree&) = delete;
    SimDeviceTree& operator=(const SimDeviceTree&) = delete;

    const std::wstring& InstanceId() const { return m_instanceId; }
    // The interface links, the profile's own first.
    const std::vector<std::wstring>& InterfaceLinks() const { return m_links; }
    bool Plugged() const { return m_plugged; }
    // The camera is unplugged (see the top of this file). Returns the number of registrations the
    // removal was fired for; 0 when it was unplugged already.
    size_t Unplug();

private:
    SimDeviceTree() = default;
    void Clear();

    std::wstring m_instanceId;
    std::vector<std::wstring> m_links;
    bool m_plugged = false;
};

}  // namespace sim
