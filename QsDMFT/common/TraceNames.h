// Readable names of GUIDs and KS request identifiers for log lines. Pure functions over static
// tables; the returned texts are static and never freed. Any thread.
#pragma once
#include <windows.h>
#include <ks.h>

#include <cstddef>

// One entry of a GUID name table: the GUID and the name the platform headers declare it under, in
// the text width of the log line that prints it.
template <class Char>
struct GuidNameEntry {
    const GUID* guid;
    const Char* name;
};

// The one walk of every GUID name table (the trace's wide table here, the media-type dump's narrow
// table in MediaTypeDump.cpp): the name of the first entry for guid, or null.
template <class Char, size_t N>
constexpr const Char* FindGuidName(const GuidNameEntry<Char> (&table)[N], const GUID& guid) {
    for (const GuidNameEntry<Char>& entry : table)
        if (*entry.guid == guid) return entry.name;
    return nullptr;
}

// The name under which the platform headers declare the GUID ("MF_MT_FRAME_SIZE",
// "__uuidof(IKsControl)"); the first entry of the table wins for GUIDs with two names. The empty
// string for a GUID not in the table.
const wchar_t* GuidToMfNameW(const GUID& guid);
// The first of GET, SET, SETSUPPORT, BASICSUPPORT, TOPOLOGY, DEFAULTVALUES whose bit is set, as
// "KSPROPERTY_TYPE_GET" and so on; "Unknow_Flags" when none is.
const wchar_t* KsPropertyTypeName(ULONG flags);
// The property name of `id` in the request's set, for the extended camera-control property and
// event sets, the camera-control set and the video-proc-amp set; "Unk_Prop_Id" past the end of the
// set's ids. Null for any other set, an unnamed extended id, or a null request: callers log a name
// only when it is not null.
const wchar_t* KsPropertyIdName(const KSIDENTIFIER* request, ULONG id);
