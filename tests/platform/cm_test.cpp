// The Configuration Manager over the simulated device tree: devnodes, interfaces, their properties
// and registry keys, and device-instance notifications.
#include <cfgmgr32.h>
#include <devpkey.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "plat/cm.h"
#include "plat/registry.h"

namespace {

constexpr wchar_t kInstance[] = L"USB\\VID_1234&PID_5678&MI_00\\6&1A2B3C4D&0&0000";
constexpr wchar_t kLink[] =
    L"\\\\?\\usb#vid_1234&pid_5678&mi_00#6&1a2b3c4d&0&0000#{e5323777-f976-4f5b-9b55-b94699c46e44}\\global";
DEFINE_GUID(kCameraClass, 0xE5323777, 0xF976, 0x4F5B, 0x9B, 0x55, 0xB9, 0x46, 0x99, 0xC4, 0x6E, 0x44);
DEFINE_DEVPROPKEY(kEffectsKey, 0x6EDC630D, 0xC2E3, 0x43B7, 0xB2, 0xD1, 0x20, 0x52, 0x5A, 0x1A, 0xF1, 0x20, 4);

std::wstring Upper(std::wstring s) {
    for (auto& c : s) c = wchar_t(towupper(c));
    return s;
}

class CmTest : public ::testing::Test {
protected:
    void SetUp() override {
        devInst_ = plat::cm::AddDevNode(kInstance, {L"USB\\VID_1234&PID_5678&REV_0100&MI_00", L"USB\\VID_1234&PID_5678"});
        ASSERT_NE(devInst_, 0u);
        ASSERT_TRUE(plat::cm::AddDeviceInterface(kLink, kCameraClass, kInstance));
    }
    plat::registry::ScopedMemoryStore store_;
    plat::cm::ScopedDeviceTree tree_;
    DEVINST devInst_ = 0;
};

TEST_F(CmTest, DevnodeAndInterfaceRoundTrip) {
    DEVINST found = 0;
    std::wstring lower = L"usb\\vid_1234&pid_5678&mi_00\\6&1a2b3c4d&0&0000";
    ASSERT_EQ(CM_Locate_DevNodeW(&found, lower.data(), CM_LOCATE_DEVNODE_NORMAL), CR_SUCCESS);
    EXPECT_EQ(found, devInst_);

    // Size query, then the instance id: (length + 1) WCHARs.
    DEVPROPTYPE type = 0;
    ULONG size = 0;
    EXPECT_EQ(CM_Get_DevNode_PropertyW(found, &DEVPKEY_Device_InstanceId, &type, nullptr, &size, 0), CR_BUFFER_SMALL);
    EXPECT_EQ(type, DEVPROP_TYPE_STRING);
    EXPECT_EQ(size, (wcslen(kInstance) + 1) * sizeof(WCHAR));
    std::vector<WCHAR> id(size / sizeof(WCHAR));
    ASSERT_EQ(CM_Get_DevNode_PropertyW(found, &DEVPKEY_Device_InstanceId, &type, reinterpret_cast<PBYTE>(id.data()),
                                       &size, 0),
              CR_SUCCESS);
    EXPECT_STREQ(id.data(), kInstance);

    // Hardware ids: a double-terminated list.
    size = 0;
    EXPECT_EQ(CM_Get_DevNode_PropertyW(found, &DEVPKEY_Device_HardwareIds, &type, nullptr, &size, 0), CR_BUFFER_SMALL);
    std::vector<WCHAR> list(size / sizeof(WCHAR));
    ASSERT_EQ(CM_Get_DevNode_PropertyW(found, &DEVPKEY_Device_HardwareIds, &type,
                                       reinterpret_cast<PBYTE>(list.data()), &size, 0),
              CR_SUCCESS);
    EXPECT_EQ(type, DEVPROP_TYPE_STRING_LIST);
    EXPECT_STREQ(list.data(), L"USB\\VID_1234&PID_5678&REV_0100&MI_00");
    EXPECT_STREQ(list.data() + wcslen(list.data()) + 1, L"USB\\VID_1234&PID_5678");
    EXPECT_EQ(list.back(), L'\0');
    EXPECT_EQ(list[list.size() - 2], L'\0');

    // The interface answers by its link in any case, with the devnode's id.
    const std::wstring upperLink = Upper(kLink);
    WCHAR buffer[MAX_DEVICE_ID_LEN];
    size = sizeof(buffer);
    ASSERT_EQ(CM_Get_Device_Interface_PropertyW(upperLink.c_str(), &DEVPKEY_Device_InstanceId, &type,
                                                reinterpret_cast<PBYTE>(buffer), &size, 0),
              CR_SUCCESS);
    EXPECT_STREQ(buffer, kInstance);
    EXPECT_EQ(size, (wcslen(kInstance) + 1) * sizeof(WCHAR));

    GUID cls{};
    size = sizeof(cls);
    ASSERT_EQ(CM_Get_Device_Interface_PropertyW(kLink, &DEVPKEY_DeviceInterface_ClassGuid, &type,
                                                reinterpret_cast<PBYTE>(&cls), &size, 0),
              CR_SUCCESS);
    EXPECT_EQ(cls, kCameraClass);

    // A stored one-byte boolean; absent before it is stored, gone again when emptied.
    DEVPROP_BOOLEAN flag = DEVPROP_FALSE;
    size = 1;
    EXPECT_EQ(CM_Get_Device_Interface_PropertyW(kLink, &kEffectsKey, &type, reinterpret_cast<PBYTE>(&flag), &size, 0),
              CR_NO_SUCH_VALUE);
    const DEVPROP_BOOLEAN on = DEVPROP_TRUE;
    ASSERT_TRUE(plat::cm::SetDeviceInterfaceProperty(kLink, kEffectsKey, DEVPROP_TYPE_BOOLEAN, &on, 1));
    size = 1;
    ASSERT_EQ(CM_Get_Device_Interface_PropertyW(kLink, &kEffectsKey, &type, reinterpret_cast<PBYTE>(&flag), &size, 0),
              CR_SUCCESS);
    EXPECT_EQ(type, DEVPROP_TYPE_BOOLEAN);
    EXPECT_EQ(size, 1u);
    EXPECT_EQ(flag, DEVPROP_TRUE);
    EXPECT_EQ(static_cast<BYTE>(flag), 0xFF);
    ASSERT_TRUE(plat::cm::SetDeviceInterfaceProperty(kLink, kEffectsKey, DEVPROP_TYPE_EMPTY, nullptr, 0));
    EXPECT_EQ(CM_Get_Device_Interface_PropertyW(kLink, &kEffectsKey, &type, reinterpret_cast<PBYTE>(&flag), &size, 0),
              CR_NO_SUCH_VALUE);
}

TEST_F(CmTest, ShortBufferIsLeftUntouched) {
    const ULONG needed = ULONG((wcslen(kInstance) + 1) * sizeof(WCHAR));
    std::vector<BYTE> buffer(needed, 0xAB);
    DEVPROPTYPE type = 0;
    ULONG size = needed - 1;
    EXPECT_EQ(CM_Get_Device_Interface_PropertyW(kLink, &DEVPKEY_Device_InstanceId, &type, buffer.data(), &size, 0),
              CR_BUFFER_SMALL);
    EXPECT_EQ(size, needed);
    EXPECT_EQ(buffer, std::vector<BYTE>(needed, 0xAB));
}

TEST_F(CmTest, ArgumentsAreChecked) {
    DEVPROPTYPE type = 0;
    ULONG size = 4;
    BYTE buf[4];
    struct Case {
        const char* what;
        CONFIGRET got;
        CONFIGRET want;
    } cases[] = {
        {"null key", CM_Get_Device_Interface_PropertyW(kLink, nullptr, &type, buf, &size, 0), CR_INVALID_POINTER},
        {"null type", CM_Get_Device_Interface_PropertyW(kLink, &DEVPKEY_Device_InstanceId, nullptr, buf, &size, 0),
         CR_INVALID_POINTER},
        {"null size", CM_Get_Device_Interface_PropertyW(kLink, &DEVPKEY_Device_InstanceId, &type, buf, nullptr, 0),
         CR_INVALID_POINTER},
        {"null buffer with a size",
         CM_Get_Device_Interface_PropertyW(kLink, &DEVPKEY_Device_InstanceId, &type, nullptr, &size, 0),
         CR_INVALID_POINTER},
        {"null interface", CM_Get_Device_Interface_PropertyW(nullptr, &DEVPKEY_Device_InstanceId, &type, buf, &size, 0),
         CR_INVALID_POINTER},
        {"flags", CM_Get_Device_Interface_PropertyW(kLink, &DEVPKEY_Device_InstanceId, &type, buf, &size, 1),
         CR_INVALID_FLAG},
        {"unknown interface", CM_Get_Device_Interface_PropertyW(L"\\\\?\\nope", &DEVPKEY_Device_InstanceId, &type, buf,
                                                                &size, 0),
         CR_NO_SUCH_DEVICE_INTERFACE},
        {"devnode 0", CM_Get_DevNode_PropertyW(0, &DEVPKEY_Device_InstanceId, &type, buf, &size, 0),
         CR_INVALID_DEVNODE},
        {"unknown devnode", CM_Get_DevNode_PropertyW(devInst_ + 100, &DEVPKEY_Device_InstanceId, &type, buf, &size, 0),
         CR_NO_SUCH_DEVNODE},
        {"locate null out", CM_Locate_DevNodeW(nullptr, nullptr, 0), CR_INVALID_POINTER},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

TEST_F(CmTest, LocateDevNode) {
    DEVINST inst = 99;
    std::wstring unknown = L"USB\\VID_9999&PID_0000\\1";
    EXPECT_EQ(CM_Locate_DevNodeW(&inst, unknown.data(), 0), CR_NO_SUCH_DEVNODE);
    EXPECT_EQ(inst, 0u);

    std::wstring tooLong(MAX_DEVICE_ID_LEN, L'A');
    EXPECT_EQ(CM_Locate_DevNodeW(&inst, tooLong.data(), 0), CR_INVALID_DEVICE_ID);
    EXPECT_EQ(CM_Locate_DevNodeW(&inst, const_cast<WCHAR*>(kInstance), 0x100), CR_INVALID_FLAG);

    // The root devnode answers for an empty id.
    std::wstring empty;
    ASSERT_EQ(CM_Locate_DevNodeW(&inst, empty.data(), 0), CR_SUCCESS);
    EXPECT_NE(inst, devInst_);

    // A removed devnode takes its interfaces with it, and its handle no longer answers.
    ASSERT_TRUE(plat::cm::RemoveDevNode(kInstance));
    EXPECT_EQ(CM_Locate_DevNodeW(&inst, const_cast<WCHAR*>(kInstance), 0), CR_NO_SUCH_DEVNODE);
    DEVPROPTYPE type = 0;
    ULONG size = 0;
    EXPECT_EQ(CM_Get_DevNode_PropertyW(devInst_, &DEVPKEY_Device_InstanceId, &type, nullptr, &size, 0),
              CR_NO_SUCH_DEVNODE);
    EXPECT_EQ(CM_Get_Device_Interface_PropertyW(kLink, &DEVPKEY_Device_InstanceId, &type, nullptr, &size, 0),
              CR_NO_SUCH_DEVICE_INTERFACE);
    // Added again, it gets a new handle.
    const DEVINST again = plat::cm::AddDevNode(kInstance);
    EXPECT_NE(again, 0u);
    EXPECT_NE(again, devInst_);
}

TEST_F(CmTest, InterfaceKeyIsARealRegistryKey) {
    const std::wstring path = plat::cm::DeviceInterfaceKeyPath(Upper(kLink));
    EXPECT_EQ(path,
              L"SYSTEM\\CurrentControlSet\\Control\\DeviceClasses\\{E5323777-F976-4F5B-9B55-B94699C46E44}\\"
              L"##?#usb#vid_1234&pid_5678&mi_00#6&1a2b3c4d&0&0000#{e5323777-f976-4f5b-9b55-b94699c46e44}\\#global\\"
              L"Device Parameters");

    HKEY key = reinterpret_cast<HKEY>(1);
    ASSERT_EQ(CM_Open_Device_Interface_KeyW(Upper(kLink).c_str(), KEY_QUERY_VALUE | KEY_SET_VALUE,
                                            RegDisposition_OpenExisting, &key, 0),
              CR_SUCCESS);
    const DWORD value = 0x01050202;
    ASSERT_EQ(RegSetValueExW(key, L"FSColorInfoOverride", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                             sizeof(value)),
              ERROR_SUCCESS);
    RegCloseKey(key);

    // Persisted: the same key read straight from the registry.
    HKEY direct = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &direct), ERROR_SUCCESS);
    DWORD read = 0, type = 0, size = sizeof(read);
    EXPECT_EQ(RegQueryValueExW(direct, L"FSColorInfoOverride", nullptr, &type, reinterpret_cast<BYTE*>(&read), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(read, value);
    RegCloseKey(direct);

    // Open-existing of a key that went never creates it; open-always does.
    ASSERT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, path.c_str()), ERROR_SUCCESS);
    key = reinterpret_cast<HKEY>(1);
    EXPECT_EQ(CM_Open_Device_Interface_KeyW(kLink, KEY_READ, RegDisposition_OpenExisting, &key, 0),
              CR_NO_SUCH_REGISTRY_KEY);
    EXPECT_EQ(key, nullptr);
    ASSERT_EQ(CM_Open_Device_Interface_KeyW(kLink, KEY_READ, RegDisposition_OpenAlways, &key, 0), CR_SUCCESS);
    RegCloseKey(key);

    // Refused access and bad arguments.
    plat::registry::DenyAccess(HKEY_LOCAL_MACHINE, path, plat::registry::kDenyOpen);
    EXPECT_EQ(CM_Open_Device_Interface_KeyW(kLink, KEY_READ, RegDisposition_OpenExisting, &key, 0), CR_ACCESS_DENIED);
    EXPECT_EQ(CM_Open_Device_Interface_KeyW(L"\\\\?\\nope", KEY_READ, RegDisposition_OpenExisting, &key, 0),
              CR_NO_SUCH_DEVICE_INTERFACE);
    EXPECT_EQ(CM_Open_Device_Interface_KeyW(kLink, KEY_READ, 7, &key, 0), CR_INVALID_DATA);
    EXPECT_EQ(CM_Open_Device_Interface_KeyW(kLink, KEY_READ, RegDisposition_OpenExisting, &key, 1), CR_INVALID_FLAG);
    EXPECT_EQ(CM_Open_Device_Interface_KeyW(kLink, KEY_READ, RegDisposition_OpenExisting, nullptr, 0),
              CR_INVALID_POINTER);
}

// ---- Notifications ----

// Records the callbacks it receives.
struct Recorder {
    struct Event {
        HCMNOTIFICATION handle;
        CM_NOTIFY_ACTION action;
        CM_NOTIFY_FILTER_TYPE type;
        std::wstring id;
        DWORD size;
        std::thread::id thread;
    };
    std::mutex mutex;
    std::vector<Event> events;
    bool unregisterInCallback = false;

    static DWORD CALLBACK Callback(HCMNOTIFICATION h, PVOID context, CM_NOTIFY_ACTION action,
                                   PCM_NOTIFY_EVENT_DATA data, DWORD size) {
        auto* self = static_cast<Recorder*>(context);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->events.push_back({h, action, data->FilterType, data->u.DeviceInstance.InstanceId, size,
                                std::this_thread::get_id()});
        if (self->unregisterInCallback) CM_Unregister_Notification(h);
        return ERROR_SUCCESS;
    }
    std::vector<Event> Take() {
        std::lock_guard<std::mutex> lock(mutex);
        return std::move(events);
    }
};

CM_NOTIFY_FILTER InstanceFilter(const wchar_t* id) {
    CM_NOTIFY_FILTER f{};
    f.cbSize = sizeof(f);
    f.FilterType = CM_NOTIFY_FILTER_TYPE_DEVICEINSTANCE;
    wcsncpy(f.u.DeviceInstance.InstanceId, id, MAX_DEVICE_ID_LEN - 1);
    return f;
}

TEST_F(CmTest, NotificationReachesCallbackOnAnotherThread) {
    Recorder rec;
    CM_NOTIFY_FILTER filter = InstanceFilter(kInstance);
    HCMNOTIFICATION h = nullptr;
    ASSERT_EQ(CM_Register_Notification(&filter, &rec, &Recorder::Callback, &h), CR_SUCCESS);
    ASSERT_NE(h, nullptr);

    Recorder all;
    CM_NOTIFY_FILTER any{};
    any.cbSize = sizeof(any);
    any.FilterType = CM_NOTIFY_FILTER_TYPE_DEVICEINSTANCE;
    any.Flags = CM_NOTIFY_FILTER_FLAG_ALL_DEVICE_INSTANCES;
    HCMNOTIFICATION hAll = nullptr;
    ASSERT_EQ(CM_Register_Notification(&any, &all, &Recorder::Callback, &hAll), CR_SUCCESS);

    const std::wstring lower = L"usb\\vid_1234&pid_5678&mi_00\\6&1a2b3c4d&0&0000";
    EXPECT_EQ(plat::cm::FireDeviceInstanceEvent(lower, CM_NOTIFY_ACTION_DEVICEQUERYREMOVE), 2u);
    EXPECT_EQ(plat::cm::FireDeviceInstanceEvent(kInstance, CM_NOTIFY_ACTION_DEVICEINSTANCEREMOVED), 2u);
    EXPECT_EQ(plat::cm::FireDeviceInstanceEvent(L"USB\\OTHER\\1", CM_NOTIFY_ACTION_DEVICEINSTANCESTARTED), 1u);
    plat::cm::WaitForNotifications();

    const auto events = rec.Take();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].action, CM_NOTIFY_ACTION_DEVICEQUERYREMOVE);
    EXPECT_EQ(events[1].action, CM_NOTIFY_ACTION_DEVICEINSTANCEREMOVED);
    for (const auto& e : events) {
        EXPECT_EQ(e.handle, h);
        EXPECT_EQ(e.type, CM_NOTIFY_FILTER_TYPE_DEVICEINSTANCE);
        EXPECT_NE(e.thread, std::this_thread::get_id());
    }
    EXPECT_EQ(events[1].id, kInstance);
    EXPECT_EQ(events[1].size, offsetof(CM_NOTIFY_EVENT_DATA, u.DeviceInstance.InstanceId) +
                                  (wcslen(kInstance) + 1) * sizeof(WCHAR));
    EXPECT_EQ(all.Take().size(), 3u);

    // Unregistered, it hears nothing more; the other registration still does.
    ASSERT_EQ(CM_Unregister_Notification(h), CR_SUCCESS);
    EXPECT_EQ(CM_Unregister_Notification(h), CR_INVALID_DATA);
    EXPECT_EQ(plat::cm::FireDeviceInstanceEvent(kInstance, CM_NOTIFY_ACTION_DEVICEINSTANCEREMOVED), 1u);
    plat::cm::WaitForNotifications();
    EXPECT_TRUE(rec.Take().empty());
    EXPECT_EQ(all.Take().size(), 1u);
    ASSERT_EQ(CM_Unregister_Notification(hAll), CR_SUCCESS);
    EXPECT_EQ(plat::cm::RegistrationCount(), 0u);
}

TEST_F(CmTest, CallbackMayEndItsOwnRegistration) {
    Recorder rec;
    rec.unregisterInCallback = true;
    CM_NOTIFY_FILTER filter = InstanceFilter(kInstance);
    HCMNOTIFICATION h = nullptr;
    ASSERT_EQ(CM_Register_Notification(&filter, &rec, &Recorder::Callback, &h), CR_SUCCESS);
    for (int i = 0; i < 3; ++i) plat::cm::FireDeviceInstanceEvent(kInstance, CM_NOTIFY_ACTION_DEVICEINSTANCEREMOVED);
    plat::cm::WaitForNotifications();
    // The first callback ended the registration; the queued events were dropped.
    EXPECT_EQ(rec.Take().size(), 1u);
    EXPECT_EQ(plat::cm::RegistrationCount(), 0u);
}

TEST_F(CmTest, RegistrationChecksAndFailure) {
    Recorder rec;
    HCMNOTIFICATION h = reinterpret_cast<HCMNOTIFICATION>(1);
    CM_NOTIFY_FILTER good = InstanceFilter(kInstance);

    CM_NOTIFY_FILTER badSize = good;
    badSize.cbSize = 416;
    CM_NOTIFY_FILTER unterminated = good;
    for (auto& c : unterminated.u.DeviceInstance.InstanceId) c = L'A';
    CM_NOTIFY_FILTER empty = InstanceFilter(L"");
    CM_NOTIFY_FILTER badFlag = good;
    badFlag.Flags = CM_NOTIFY_FILTER_FLAG_ALL_INTERFACE_CLASSES;
    CM_NOTIFY_FILTER reserved = good;
    reserved.Reserved = 1;
    CM_NOTIFY_FILTER itf{};
    itf.cbSize = sizeof(itf);
    itf.FilterType = CM_NOTIFY_FILTER_TYPE_DEVICEINTERFACE;

    struct Case {
        const char* what;
        CM_NOTIFY_FILTER* filter;
        CONFIGRET want;
    } cases[] = {
        {"size", &badSize, CR_INVALID_STRUCTURE_SIZE},  {"unterminated id", &unterminated, CR_INVALID_DATA},
        {"empty id", &empty, CR_INVALID_DATA},          {"flag", &badFlag, CR_INVALID_FLAG},
        {"reserved", &reserved, CR_INVALID_DATA},       {"interface filter", &itf, CR_CALL_NOT_IMPLEMENTED},
        {"null filter", nullptr, CR_INVALID_POINTER},
    };
    for (const auto& c : cases) {
        h = reinterpret_cast<HCMNOTIFICATION>(1);
        EXPECT_EQ(CM_Register_Notification(c.filter, &rec, &Recorder::Callback, &h), c.want) << c.what;
        EXPECT_EQ(h, nullptr) << c.what;
    }
    EXPECT_EQ(CM_Register_Notification(&good, &rec, nullptr, &h), CR_INVALID_POINTER);

    plat::cm::SetRegistrationFailure(CR_OUT_OF_MEMORY);
    EXPECT_EQ(CM_Register_Notification(&good, &rec, &Recorder::Callback, &h), CR_OUT_OF_MEMORY);
    EXPECT_EQ(h, nullptr);
    plat::cm::SetRegistrationFailure(CR_SUCCESS);
    ASSERT_EQ(CM_Register_Notification(&good, &rec, &Recorder::Callback, &h), CR_SUCCESS);
    EXPECT_EQ(CM_Unregister_Notification(h), CR_SUCCESS);
    EXPECT_EQ(CM_Unregister_Notification(nullptr), CR_INVALID_POINTER);
}

}  // namespace
