// The Configuration Manager: devnodes, device interfaces, their properties and registry keys, and
// device-instance notifications. The device tree is simulated (plat/cm.h builds it); the interface
// keys are real registry keys (winreg.h), so values written there persist.
//
// Sizes: property buffer sizes are in bytes; wide strings inside them take sizeof(WCHAR) bytes per
// character (4 here), terminators included (see devpropdef.h). Instance ids and symbolic links
// compare without regard to case.
// Threads: every call may be made from any thread. Notification callbacks run on a platform thread,
// never on the thread that fired or registered them.
#pragma once
#include "devpropdef.h"
#include "guiddef.h"
#include "windef.h"
#include "winerror.h"
#include "winreg.h"

typedef DWORD CONFIGRET;
typedef DWORD DEVINST, *PDEVINST;
typedef DWORD DEVNODE, *PDEVNODE;
typedef WCHAR* DEVINSTID_W;
typedef ULONG REGDISPOSITION;

#ifndef ANYSIZE_ARRAY
#define ANYSIZE_ARRAY 1
#endif

// Longest instance id, in characters with the terminator.
#define MAX_DEVICE_ID_LEN 200

// Results.
#define CR_SUCCESS 0x00000000u
#define CR_DEFAULT 0x00000001u
#define CR_OUT_OF_MEMORY 0x00000002u
#define CR_INVALID_POINTER 0x00000003u
#define CR_INVALID_FLAG 0x00000004u
#define CR_INVALID_DEVNODE 0x00000005u
#define CR_INVALID_DEVINST CR_INVALID_DEVNODE
#define CR_NO_SUCH_DEVNODE 0x0000000Du
#define CR_NO_SUCH_DEVINST CR_NO_SUCH_DEVNODE
#define CR_ALREADY_SUCH_DEVNODE 0x00000010u
#define CR_FAILURE 0x00000013u
#define CR_BUFFER_SMALL 0x0000001Au
#define CR_NO_REGISTRY_HANDLE 0x0000001Cu
#define CR_REGISTRY_ERROR 0x0000001Du
#define CR_INVALID_DEVICE_ID 0x0000001Eu
#define CR_INVALID_DATA 0x0000001Fu
#define CR_NO_SUCH_VALUE 0x00000025u
#define CR_WRONG_TYPE 0x00000026u
#define CR_NO_SUCH_REGISTRY_KEY 0x0000002Eu
#define CR_ACCESS_DENIED 0x00000033u
#define CR_CALL_NOT_IMPLEMENTED 0x00000034u
#define CR_INVALID_PROPERTY 0x00000035u
#define CR_NO_SUCH_DEVICE_INTERFACE 0x00000037u
#define CR_INVALID_STRUCTURE_SIZE 0x0000003Bu

// CM_Locate_DevNodeW flags.
#define CM_LOCATE_DEVNODE_NORMAL 0x00000000u
#define CM_LOCATE_DEVNODE_PHANTOM 0x00000001u
#define CM_LOCATE_DEVNODE_CANCELREMOVE 0x00000002u
#define CM_LOCATE_DEVNODE_NOVALIDATION 0x00000004u
#define CM_LOCATE_DEVNODE_BITS 0x00000007u

// Dispositions of the key-opening calls.
#define RegDisposition_OpenAlways 0x00000000u
#define RegDisposition_OpenExisting 0x00000001u

// Finds the devnode of an instance id (case-insensitive). A null or empty id gives the root devnode.
// Errors: CR_INVALID_POINTER (null devInst), CR_INVALID_FLAG, CR_INVALID_DEVICE_ID (an id of
// MAX_DEVICE_ID_LEN characters or more), CR_NO_SUCH_DEVNODE (no such devnode); *devInst is 0 then.
CONFIGRET CM_Locate_DevNodeW(PDEVINST devInst, DEVINSTID_W deviceId, ULONG flags);
#define CM_Locate_DevNode CM_Locate_DevNodeW

// Reads a devnode property. *bufferSize is in bytes: in, the buffer's capacity; out, the size of the
// value. A null buffer needs *bufferSize 0 (size query). A buffer too small gives CR_BUFFER_SMALL with
// the needed size in *bufferSize and the buffer untouched. Errors: CR_INVALID_POINTER (null key, type
// or size, or a null buffer with a non-zero size), CR_INVALID_FLAG (flags not 0), CR_INVALID_DEVNODE
// (devInst 0), CR_NO_SUCH_DEVNODE (removed or unknown devnode), CR_NO_SUCH_VALUE (no such property).
// Answered: DEVPKEY_Device_InstanceId, DEVPKEY_Device_HardwareIds (when it has some) and every property
// the simulation stored.
CONFIGRET CM_Get_DevNode_PropertyW(DEVINST devInst, const DEVPROPKEY* propertyKey, DEVPROPTYPE* propertyType,
                                   PBYTE propertyBuffer, PULONG propertyBufferSize, ULONG flags);
#define CM_Get_DevNode_Property CM_Get_DevNode_PropertyW

// Reads a device interface property, with the size rules of CM_Get_DevNode_PropertyW; an unknown
// interface gives CR_NO_SUCH_DEVICE_INTERFACE. Answered: DEVPKEY_Device_InstanceId (of the interface's
// devnode), DEVPKEY_DeviceInterface_ClassGuid, DEVPKEY_DeviceInterface_Enabled and every property the
// simulation stored.
CONFIGRET CM_Get_Device_Interface_PropertyW(LPCWSTR deviceInterface, const DEVPROPKEY* propertyKey,
                                            DEVPROPTYPE* propertyType, PBYTE propertyBuffer,
                                            PULONG propertyBufferSize, ULONG flags);
#define CM_Get_Device_Interface_Property CM_Get_Device_Interface_PropertyW

// Opens the registry key of a device interface ("Device Parameters" below the interface's entry under
// HKLM\SYSTEM\CurrentControlSet\Control\DeviceClasses; plat::cm::DeviceInterfaceKeyPath gives it) with
// the access asked. RegDisposition_OpenExisting never creates it; RegDisposition_OpenAlways does. The
// caller closes the key with RegCloseKey. Errors (*key null then): CR_INVALID_POINTER, CR_INVALID_FLAG
// (flags not 0), CR_INVALID_DATA (another disposition), CR_NO_SUCH_DEVICE_INTERFACE,
// CR_NO_SUCH_REGISTRY_KEY (open-existing of a missing key), CR_ACCESS_DENIED, CR_REGISTRY_ERROR.
CONFIGRET CM_Open_Device_Interface_KeyW(LPCWSTR deviceInterface, REGSAM samDesired, REGDISPOSITION disposition,
                                        PHKEY key, ULONG flags);
#define CM_Open_Device_Interface_Key CM_Open_Device_Interface_KeyW

// ---- Notifications ----

typedef struct HCMNOTIFICATION__* HCMNOTIFICATION;
typedef HCMNOTIFICATION* PHCMNOTIFICATION;

// The enumerations have a fixed 32-bit type, so any value a caller passes is well defined.
typedef enum _CM_NOTIFY_FILTER_TYPE : int {
    CM_NOTIFY_FILTER_TYPE_DEVICEINTERFACE = 0,
    CM_NOTIFY_FILTER_TYPE_DEVICEHANDLE = 1,
    CM_NOTIFY_FILTER_TYPE_DEVICEINSTANCE = 2,
    CM_NOTIFY_FILTER_TYPE_MAX = 3,
} CM_NOTIFY_FILTER_TYPE, *PCM_NOTIFY_FILTER_TYPE;

#define CM_NOTIFY_FILTER_FLAG_ALL_INTERFACE_CLASSES 0x00000001u
#define CM_NOTIFY_FILTER_FLAG_ALL_DEVICE_INSTANCES 0x00000002u

// cbSize must be sizeof(CM_NOTIFY_FILTER): 816 bytes here, since InstanceId holds 200 WCHARs of 4
// bytes (416 where WCHAR is 2 bytes).
typedef struct _CM_NOTIFY_FILTER {
    DWORD cbSize;
    DWORD Flags;
    CM_NOTIFY_FILTER_TYPE FilterType;
    DWORD Reserved;
    union {
        struct {
            GUID ClassGuid;
        } DeviceInterface;
        struct {
            HANDLE hTarget;
        } DeviceHandle;
        struct {
            WCHAR InstanceId[MAX_DEVICE_ID_LEN];
        } DeviceInstance;
    } u;
} CM_NOTIFY_FILTER, *PCM_NOTIFY_FILTER;
static_assert(offsetof(CM_NOTIFY_FILTER, u) == 16);
static_assert(sizeof(CM_NOTIFY_FILTER) == 16 + MAX_DEVICE_ID_LEN * sizeof(WCHAR));

typedef enum _CM_NOTIFY_ACTION : int {
    CM_NOTIFY_ACTION_DEVICEINTERFACEARRIVAL = 0,
    CM_NOTIFY_ACTION_DEVICEINTERFACEREMOVAL = 1,
    CM_NOTIFY_ACTION_DEVICEQUERYREMOVE = 2,
    CM_NOTIFY_ACTION_DEVICEQUERYREMOVEFAILED = 3,
    CM_NOTIFY_ACTION_DEVICEREMOVEPENDING = 4,
    CM_NOTIFY_ACTION_DEVICEREMOVECOMPLETE = 5,
    CM_NOTIFY_ACTION_DEVICECUSTOMEVENT = 6,
    CM_NOTIFY_ACTION_DEVICEINSTANCEENUMERATED = 7,
    CM_NOTIFY_ACTION_DEVICEINSTANCESTARTED = 8,
    CM_NOTIFY_ACTION_DEVICEINSTANCEREMOVED = 9,
    CM_NOTIFY_ACTION_MAX = 10,
} CM_NOTIFY_ACTION, *PCM_NOTIFY_ACTION;

// Event data handed to a callback; the variable-length text ends with a zero character, and the
// callback's eventDataSize covers it.
typedef struct _CM_NOTIFY_EVENT_DATA {
    CM_NOTIFY_FILTER_TYPE FilterType;
    DWORD Reserved;
    union {
        struct {
            GUID ClassGuid;
            WCHAR SymbolicLink[ANYSIZE_ARRAY];
        } DeviceInterface;
        struct {
            GUID EventGuid;
            LONG NameOffset;
            DWORD DataSize;
            BYTE Data[ANYSIZE_ARRAY];
        } DeviceHandle;
        struct {
            WCHAR InstanceId[ANYSIZE_ARRAY];
        } DeviceInstance;
    } u;
} CM_NOTIFY_EVENT_DATA, *PCM_NOTIFY_EVENT_DATA;
static_assert(offsetof(CM_NOTIFY_EVENT_DATA, u) == 8);

typedef DWORD(CALLBACK* PCM_NOTIFY_CALLBACK)(HCMNOTIFICATION notify, PVOID context, CM_NOTIFY_ACTION action,
                                             PCM_NOTIFY_EVENT_DATA eventData, DWORD eventDataSize);

// Registers a callback for the events of one device instance (filter type DEVICEINSTANCE with the id,
// or flag ALL_DEVICE_INSTANCES with an empty id). The callback runs on a platform thread, one event at
// a time in the order they were fired; its result is ignored. Errors (*notifyContext null then):
// CR_INVALID_POINTER (null filter, callback or out pointer), CR_INVALID_STRUCTURE_SIZE (cbSize),
// CR_INVALID_FLAG (a flag not valid for the filter type), CR_INVALID_DATA (reserved field not 0, an
// unknown type, an instance id that is empty or not terminated within its field),
// CR_CALL_NOT_IMPLEMENTED (interface and handle filters), or the failure the simulation set.
CONFIGRET CM_Register_Notification(PCM_NOTIFY_FILTER filter, PVOID context, PCM_NOTIFY_CALLBACK callback,
                                   PHCMNOTIFICATION notifyContext);
// Ends a registration: no callback for it starts afterwards, and a callback of it that is running on
// the platform thread has returned when this returns (unless this is called from that callback).
// CR_INVALID_POINTER for null, CR_INVALID_DATA for a handle that is not registered.
CONFIGRET CM_Unregister_Notification(HCMNOTIFICATION notifyContext);
