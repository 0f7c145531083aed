// The one type of the camera-module lists, (USB vendor id, USB product id), and the one lookup
// that walks them. The lists stay in their rooms' table files: CoreModuleLists.h,
// outpin/OutPinModuleLists.h, controls/ControlModuleLists.h and common/DeviceInterfaceValues.h.
// Constant data; any thread.
#pragma once
#include <windows.h>

#include <span>

struct UsbModuleId {
    USHORT vid;  // USB vendor id
    USHORT pid;  // USB product id
    constexpr bool Matches(USHORT otherVid, USHORT otherPid) const { return vid == otherVid && pid == otherPid; }
};

// Whether (vid, pid) is an entry of list.
constexpr bool IsModuleInList(std::span<const UsbModuleId> list, USHORT vid, USHORT pid) {
    for (const UsbModuleId& id : list)
        if (id.Matches(vid, pid)) return true;
    return false;
}
