// The simulated camera's devnode and device interfaces.
#include "SimDeviceTree.h"

#include <ks.h>
#include <ksmedia.h>
#include <plat/cm.h>
#include <winreg.h>

#include <cstdio>
#include <cwctype>

namespace sim {
namespace {

std::wstring GuidText(const GUID& g) {
    wchar_t text[40];
    std::swprintf(text, 40, L"{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", unsigned(g.Data1), unsigned(g.Data2),
                  unsigned(g.Data3), g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                  g.Data4[7]);
    return text;
}

// The link with its interface class ("#{...}" before the reference) replaced.
std::wstring LinkOfClass(const std::wstring& link, const GUID& interfaceClass) {
    const size_t open = link.rfind(L"#{");
    const size_t close = open == std::wstring::npos ? std::wstring::npos : link.find(L'}', open);
    if (close == std::wstring::npos) return {};
    return link.substr(0, open + 1) + GuidText(interfaceClass) + link.substr(close + 1);
}

// "VID_xxxx&PID_xxxx" and "&MI_nn" (may be empty) of the instance id's first part.
void SplitHardwarePart(const std::wstring& device, std::wstring* ids, std::wstring* interfacePart) {
    std::wstring upper = device;
    for (wchar_t& c : upper) c = wchar_t(std::towupper(wint_t(c)));
    const size_t mi = upper.find(L"&MI_");
    *ids = device.substr(0, mi);
    *interfacePart = mi == std::wstring::npos ? std::wstring() : device.substr(mi);
}

}  // namespace

std::wstring DeviceInstanceIdFromLink(const std::wstring& symbolicLink) {
    std::wstring upper = symbolicLink;
    for (wchar_t& c : upper) c = wchar_t(std::towupper(wint_t(c)));
    const size_t usb = upper.find(L"USB#");
    if (usb == std::wstring::npos) return {};
    const size_t first = usb + 3;
    const size_t second = symbolicLink.find(L'#', first + 1);
    const size_t third = second == std::wstring::npos ? std::wstring::npos : symbolicLink.find(L'#', second + 1);
    if (third == std::wstring::npos || second == first + 1 || third == second + 1) return {};
    return L"USB\\" + symbolicLink.substr(first + 1, second - first - 1) + L"\\" +
           symbolicLink.substr(second + 1, third - second - 1);
}

HRESULT SimDeviceTree::Register(const CameraProfile& profile, std::unique_ptr<SimDeviceTree>* tree) {
    if (!tree) return E_POINTER;
    tree->reset();
    std::unique_ptr<SimDeviceTree> t(new (std::nothrow) SimDeviceTree());
    if (!t) return E_OUTOFMEMORY;
    t->m_instanceId = DeviceInstanceIdFromLink(profile.symbolicLink);
    if (t->m_instanceId.empty()) return E_INVALIDARG;
    DEVINST existing = 0;
    if (CM_Locate_DevNodeW(&existing, t->m_instanceId.data(), CM_LOCATE_DEVNODE_NORMAL) == CR_SUCCESS)
        return HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS);

    // "USB\VID_2C7E&PID_4A13&MI_00\..." -> "VID_2C7E&PID_4A13" and "&MI_00".
    const size_t start = 4;
    const std::wstring device = t->m_instanceId.substr(start, t->m_instanceId.find(L'\\', start) - start);
    std::wstring ids, interfacePart;
    SplitHardwarePart(device, &ids, &interfacePart);
    wchar_t revision[16];
    std::swprintf(revision, 16, L"&REV_%04X", unsigned(profile.firmwareRevision));
    const std::vector<std::wstring> hardwareIds = {L"USB\\" + ids + revision + interfacePart,
                                                   L"USB\\" + ids + interfacePart};
    if (plat::cm::AddDevNode(t->m_instanceId, hardwareIds) == 0) return E_FAIL;
    t->m_plugged = true;

    const GUID& own = profile.kind == CameraKind::Ir ? KSCATEGORY_SENSOR_CAMERA : KSCATEGORY_VIDEO_CAMERA;
    for (const GUID* category : {&own, &KSCATEGORY_CAPTURE, &KSCATEGORY_VIDEO}) {
        const std::wstring link =
            category == &own ? profile.symbolicLink : LinkOfClass(profile.symbolicLink, *category);
        if (link.empty() || !plat::cm::AddDeviceInterface(link, *category, t->m_instanceId)) {
            t->Clear();
            return E_FAIL;
        }
        t->m_links.push_back(link);
    }
    if (!profile.interfaceValues.empty()) {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, plat::cm::DeviceInterfaceKeyPath(profile.symbolicLink).c_str(), 0,
                          KEY_SET_VALUE, &key) != ERROR_SUCCESS) {
            t->Clear();
            return E_FAIL;
        }
        for (const auto& [name, value] : profile.interfaceValues) {
            const DWORD data = value;
            (void)RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data), sizeof(data));
        }
        RegCloseKey(key);
    }
    *tree = std::move(t);
    return S_OK;
}

SimDeviceTree::~SimDeviceTree() { Clear(); }

void SimDeviceTree::Clear() {
    if (!m_plugged) return;
    for (const std::wstring& link : m_links) (void)plat::cm::RemoveDeviceInterface(link);
    (void)plat::cm::RemoveDevNode(m_instanceId);
    m_plugged = false;
}

size_t SimDeviceTree::Unplug() {
    if (!m_plugged) return 0;
    Clear();
    const size_t fired = plat::cm::FireDeviceInstanceEvent(m_instanceId, CM_NOTIFY_ACTION_DEVICEINSTANCEREMOVED);
    plat::cm::WaitForNotifications();
    return fired;
}

}  // namespace sim
