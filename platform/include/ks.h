// Kernel Streaming: request identifiers (property, method, event), their type flags, the
// property-description replies (basic support and default values), event data and the topology
// property set. Layouts are those of the 64-bit Windows ABI and are pinned below.
#pragma once
#include <cstddef>

#include "guiddef.h"
#include "windef.h"

// ---------------------------------------------------------------------------------------------
// Request identifier: Set, Id, Flags. 8-byte aligned (it is a union with a LONGLONG on Windows), so
// structures that embed it are padded to a multiple of 8.
typedef struct alignas(8) KSIDENTIFIER {
    GUID Set;
    ULONG Id;
    ULONG Flags;
} KSIDENTIFIER, *PKSIDENTIFIER;
static_assert(sizeof(KSIDENTIFIER) == 24 && alignof(KSIDENTIFIER) == 8);
static_assert(offsetof(KSIDENTIFIER, Set) == 0 && offsetof(KSIDENTIFIER, Id) == 16 &&
              offsetof(KSIDENTIFIER, Flags) == 20);

typedef KSIDENTIFIER KSPROPERTY, *PKSPROPERTY;
typedef KSIDENTIFIER KSMETHOD, *PKSMETHOD;
typedef KSIDENTIFIER KSEVENT, *PKSEVENT;
typedef KSIDENTIFIER KSPIN_INTERFACE, *PKSPIN_INTERFACE;
typedef KSIDENTIFIER KSPIN_MEDIUM, *PKSPIN_MEDIUM;

// Property addressed to a topology node (flags carry KSPROPERTY_TYPE_TOPOLOGY).
typedef struct KSP_NODE {
    KSPROPERTY Property;
    ULONG NodeId;
    ULONG Reserved;
} KSP_NODE, *PKSP_NODE;
static_assert(sizeof(KSP_NODE) == 32);
static_assert(offsetof(KSP_NODE, NodeId) == 24 && offsetof(KSP_NODE, Reserved) == 28);

typedef struct KSM_NODE {
    KSMETHOD Method;
    ULONG NodeId;
    ULONG Reserved;
} KSM_NODE, *PKSM_NODE;
static_assert(sizeof(KSM_NODE) == 32);

typedef struct KSE_NODE {
    KSEVENT Event;
    ULONG NodeId;
    ULONG Reserved;
} KSE_NODE, *PKSE_NODE;
static_assert(sizeof(KSE_NODE) == 32);

// Property request types (KSPROPERTY.Flags).
#define KSPROPERTY_TYPE_GET 0x00000001u
#define KSPROPERTY_TYPE_SET 0x00000002u
#define KSPROPERTY_TYPE_SETSUPPORT 0x00000100u
#define KSPROPERTY_TYPE_BASICSUPPORT 0x00000200u
#define KSPROPERTY_TYPE_RELATIONS 0x00000400u
#define KSPROPERTY_TYPE_SERIALIZESET 0x00000800u
#define KSPROPERTY_TYPE_UNSERIALIZESET 0x00001000u
#define KSPROPERTY_TYPE_SERIALIZERAW 0x00002000u
#define KSPROPERTY_TYPE_UNSERIALIZERAW 0x00004000u
#define KSPROPERTY_TYPE_SERIALIZESIZE 0x00008000u
#define KSPROPERTY_TYPE_DEFAULTVALUES 0x00010000u
#define KSPROPERTY_TYPE_TOPOLOGY 0x10000000u
#define KSPROPERTY_TYPE_HIGHPRIORITY 0x08000000u
#define KSPROPERTY_TYPE_FSFILTERSCOPE 0x40000000u
#define KSPROPERTY_TYPE_COPYPAYLOAD 0x80000000u

// Method request types (KSMETHOD.Flags).
#define KSMETHOD_TYPE_NONE 0x00000000u
#define KSMETHOD_TYPE_READ 0x00000001u
#define KSMETHOD_TYPE_WRITE 0x00000002u
#define KSMETHOD_TYPE_MODIFY 0x00000003u
#define KSMETHOD_TYPE_SOURCE 0x00000004u
#define KSMETHOD_TYPE_SEND 0x00000001u
#define KSMETHOD_TYPE_SETSUPPORT 0x00000100u
#define KSMETHOD_TYPE_BASICSUPPORT 0x00000200u
#define KSMETHOD_TYPE_TOPOLOGY 0x10000000u

// Event request types (KSEVENT.Flags). A disable is sent as a null KSEVENT with the same
// KSEVENTDATA as the enable.
#define KSEVENT_TYPE_ENABLE 0x00000001u
#define KSEVENT_TYPE_ONESHOT 0x00000002u
#define KSEVENT_TYPE_ENABLEBUFFERED 0x00000004u
#define KSEVENT_TYPE_SETSUPPORT 0x00000100u
#define KSEVENT_TYPE_BASICSUPPORT 0x00000200u
#define KSEVENT_TYPE_QUERYBUFFER 0x00000400u
#define KSEVENT_TYPE_TOPOLOGY 0x10000000u

// Notification types of KSEVENTDATA.
#define KSEVENTF_EVENT_HANDLE 0x00000001u
#define KSEVENTF_SEMAPHORE_HANDLE 0x00000002u
#define KSEVENTF_EVENT_OBJECT 0x00000004u
#define KSEVENTF_SEMAPHORE_OBJECT 0x00000008u
#define KSEVENTF_DPC 0x00000010u
#define KSEVENTF_WORKITEM 0x00000020u
#define KSEVENTF_KSWORKITEM 0x00000080u

// Event data of a user-mode enable: the notification type and the event handle to signal.
typedef struct KSEVENTDATA {
    ULONG NotificationType;
    union {
        struct {
            HANDLE Event;
            ULONG_PTR Reserved[2];
        } EventHandle;
        struct {
            HANDLE Semaphore;
            ULONG Reserved;
            LONG Adjustment;
        } SemaphoreHandle;
        struct {
            PVOID Unused;
            LONG_PTR Alignment[2];
        } Alignment;
    };
} KSEVENTDATA, *PKSEVENTDATA;
static_assert(sizeof(KSEVENTDATA) == 32);
static_assert(offsetof(KSEVENTDATA, EventHandle.Event) == 8);

// ---------------------------------------------------------------------------------------------
// Basic-support and default-values replies.

// Type set of the values a property description speaks of; Id is a variant type number.
DEFINE_GUID(KSPROPTYPESETID_General, 0x97E99BA0, 0xBDEA, 0x11CF, 0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00);

typedef struct KSPROPERTY_DESCRIPTION {
    ULONG AccessFlags;      // KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET
    ULONG DescriptionSize;  // bytes of the whole description with its member lists
    KSIDENTIFIER PropTypeSet;
    ULONG MembersListCount;
    ULONG Reserved;
} KSPROPERTY_DESCRIPTION, *PKSPROPERTY_DESCRIPTION;
static_assert(sizeof(KSPROPERTY_DESCRIPTION) == 40);
static_assert(offsetof(KSPROPERTY_DESCRIPTION, DescriptionSize) == 4 &&
              offsetof(KSPROPERTY_DESCRIPTION, PropTypeSet) == 8 &&
              offsetof(KSPROPERTY_DESCRIPTION, MembersListCount) == 32 &&
              offsetof(KSPROPERTY_DESCRIPTION, Reserved) == 36);

#define KSPROPERTY_MEMBER_RANGES 0x00000001u
#define KSPROPERTY_MEMBER_STEPPEDRANGES 0x00000002u
#define KSPROPERTY_MEMBER_VALUES 0x00000003u

#define KSPROPERTY_MEMBER_FLAG_DEFAULT 0x00000001u
#define KSPROPERTY_MEMBER_FLAG_BASICSUPPORT_MULTICHANNEL 0x00000002u
#define KSPROPERTY_MEMBER_FLAG_BASICSUPPORT_UNIFORM 0x00000004u

typedef struct KSPROPERTY_MEMBERSHEADER {
    ULONG MembersFlags;  // KSPROPERTY_MEMBER_*
    ULONG MembersSize;   // bytes of one member
    ULONG MembersCount;
    ULONG Flags;         // KSPROPERTY_MEMBER_FLAG_*
} KSPROPERTY_MEMBERSHEADER, *PKSPROPERTY_MEMBERSHEADER;
static_assert(sizeof(KSPROPERTY_MEMBERSHEADER) == 16);
static_assert(offsetof(KSPROPERTY_MEMBERSHEADER, MembersSize) == 4 &&
              offsetof(KSPROPERTY_MEMBERSHEADER, MembersCount) == 8 &&
              offsetof(KSPROPERTY_MEMBERSHEADER, Flags) == 12);

typedef union KSPROPERTY_BOUNDS_LONG {
    struct {
        LONG SignedMinimum;
        LONG SignedMaximum;
    };
    struct {
        ULONG UnsignedMinimum;
        ULONG UnsignedMaximum;
    };
} KSPROPERTY_BOUNDS_LONG, *PKSPROPERTY_BOUNDS_LONG;
static_assert(sizeof(KSPROPERTY_BOUNDS_LONG) == 8);

typedef union KSPROPERTY_BOUNDS_LONGLONG {
    struct {
        LONGLONG SignedMinimum;
        LONGLONG SignedMaximum;
    };
    struct {
        ULONGLONG UnsignedMinimum;
        ULONGLONG UnsignedMaximum;
    };
} KSPROPERTY_BOUNDS_LONGLONG, *PKSPROPERTY_BOUNDS_LONGLONG;
static_assert(sizeof(KSPROPERTY_BOUNDS_LONGLONG) == 16);

typedef struct KSPROPERTY_STEPPING_LONG {
    ULONG SteppingDelta;
    ULONG Reserved;
    KSPROPERTY_BOUNDS_LONG Bounds;
} KSPROPERTY_STEPPING_LONG, *PKSPROPERTY_STEPPING_LONG;
static_assert(sizeof(KSPROPERTY_STEPPING_LONG) == 16);
static_assert(offsetof(KSPROPERTY_STEPPING_LONG, Reserved) == 4 &&
              offsetof(KSPROPERTY_STEPPING_LONG, Bounds) == 8);

typedef struct KSPROPERTY_STEPPING_LONGLONG {
    ULONGLONG SteppingDelta;
    KSPROPERTY_BOUNDS_LONGLONG Bounds;
} KSPROPERTY_STEPPING_LONGLONG, *PKSPROPERTY_STEPPING_LONGLONG;
static_assert(sizeof(KSPROPERTY_STEPPING_LONGLONG) == 24);

// In-memory description tables (pointers; a reply that carries them points into itself).
typedef struct KSPROPERTY_MEMBERSLIST {
    KSPROPERTY_MEMBERSHEADER MembersHeader;
    const VOID* Members;
} KSPROPERTY_MEMBERSLIST, *PKSPROPERTY_MEMBERSLIST;
static_assert(sizeof(KSPROPERTY_MEMBERSLIST) == 24 && offsetof(KSPROPERTY_MEMBERSLIST, Members) == 16);

typedef struct KSPROPERTY_VALUES {
    KSIDENTIFIER PropTypeSet;
    ULONG MembersListCount;
    const KSPROPERTY_MEMBERSLIST* MembersList;
} KSPROPERTY_VALUES, *PKSPROPERTY_VALUES;
static_assert(sizeof(KSPROPERTY_VALUES) == 40);
static_assert(offsetof(KSPROPERTY_VALUES, MembersListCount) == 24 &&
              offsetof(KSPROPERTY_VALUES, MembersList) == 32);

// Variable-length reply header: Size bytes in all, Count items after the header.
typedef struct KSMULTIPLE_ITEM {
    ULONG Size;
    ULONG Count;
} KSMULTIPLE_ITEM, *PKSMULTIPLE_ITEM;
static_assert(sizeof(KSMULTIPLE_ITEM) == 8);

// ---------------------------------------------------------------------------------------------
// Topology property set of a KS filter.
DEFINE_GUID(KSPROPSETID_Topology, 0x720D4AC0, 0x7533, 0x11D0, 0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00);

typedef enum {
    KSPROPERTY_TOPOLOGY_CATEGORIES = 0,
    KSPROPERTY_TOPOLOGY_NODES = 1,
    KSPROPERTY_TOPOLOGY_CONNECTIONS = 2,
    KSPROPERTY_TOPOLOGY_NAME = 3,
} KSPROPERTY_TOPOLOGY;

// Node type of a device-specific node (a USB video extension unit).
DEFINE_GUID(KSNODETYPE_DEV_SPECIFIC, 0x941C7AC0, 0xC559, 0x11D0, 0x8A, 0x2B, 0x00, 0xA0, 0xC9, 0x25, 0x5A, 0xC1);

// Device-interface categories of capture filters.
DEFINE_GUID(KSCATEGORY_CAPTURE, 0x65E8773D, 0x8F56, 0x11D0, 0xA3, 0xB9, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96);
DEFINE_GUID(KSCATEGORY_VIDEO, 0x6994AD05, 0x93EF, 0x11D0, 0xA3, 0xCC, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96);
