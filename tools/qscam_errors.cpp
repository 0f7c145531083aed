#include "qscam_errors.h"

#include <mferror.h>

#include <nlohmann/json.hpp>

#include <cstdio>

namespace qscam {
namespace {

// Codes by value, with the name and the meaning the platform documents for them.
struct HresultEntry {
    HRESULT hr;
    const char* name;
    const char* meaning;
};
const HresultEntry kHresults[] = {
    {S_OK, "S_OK", "success"},
    {S_FALSE, "S_FALSE", "success, with nothing done or nothing to give"},
    {E_NOTIMPL, "E_NOTIMPL", "not implemented"},
    {E_NOINTERFACE, "E_NOINTERFACE", "the object does not offer that interface"},
    {E_POINTER, "E_POINTER", "a pointer is null"},
    {E_ABORT, "E_ABORT", "the operation was aborted"},
    {E_FAIL, "E_FAIL", "unspecified failure"},
    {E_UNEXPECTED, "E_UNEXPECTED", "unexpected failure"},
    {E_ACCESSDENIED, "E_ACCESSDENIED", "access is denied"},
    {E_HANDLE, "E_HANDLE", "a handle is not valid"},
    {E_OUTOFMEMORY, "E_OUTOFMEMORY", "out of memory"},
    {E_INVALIDARG, "E_INVALIDARG", "an argument is not valid"},
    {E_BOUNDS, "E_BOUNDS", "a value is out of bounds"},
    {E_ILLEGAL_METHOD_CALL, "E_ILLEGAL_METHOD_CALL", "the call is not allowed in this state"},
    {E_NOT_SET, "HRESULT_FROM_WIN32(ERROR_NOT_FOUND)", "element not found: the device does not serve it"},
    {E_NOT_SUFFICIENT_BUFFER, "HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER)", "the buffer is too small"},
    {E_NOT_VALID_STATE, "HRESULT_FROM_WIN32(ERROR_INVALID_STATE)", "the object is not in a state for this"},
    {HRESULT_FROM_WIN32(ERROR_MORE_DATA), "HRESULT_FROM_WIN32(ERROR_MORE_DATA)", "more data is available than fits"},
    {HRESULT_FROM_WIN32(ERROR_SET_NOT_FOUND), "HRESULT_FROM_WIN32(ERROR_SET_NOT_FOUND)",
     "the property set is not served"},
    {HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED), "HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED)",
     "the request is not supported"},
    {HRESULT_FROM_WIN32(ERROR_INVALID_FUNCTION), "HRESULT_FROM_WIN32(ERROR_INVALID_FUNCTION)",
     "the function is not valid for the device"},
    {HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER), "HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER)",
     "a parameter is not valid"},
    {HRESULT_FROM_WIN32(ERROR_GEN_FAILURE), "HRESULT_FROM_WIN32(ERROR_GEN_FAILURE)",
     "the device does not work as it should"},
    {HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), "HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)", "the file is not there"},
    {HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND), "HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)", "the path is not there"},
    {HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND), "HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)",
     "the module could not be loaded"},
    {HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND), "HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND)",
     "an entry point is missing from the module"},
    {HRESULT_FROM_WIN32(ERROR_BAD_FORMAT), "HRESULT_FROM_WIN32(ERROR_BAD_FORMAT)", "the file is not a valid module"},
    {HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED), "HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED)",
     "the device is not connected"},
    {HRESULT_FROM_WIN32(ERROR_TIMEOUT), "HRESULT_FROM_WIN32(ERROR_TIMEOUT)", "the operation timed out"},
    {CLASS_E_CLASSNOTAVAILABLE, "CLASS_E_CLASSNOTAVAILABLE", "the module does not make that class"},
    {REGDB_E_CLASSNOTREG, "REGDB_E_CLASSNOTREG", "the class is not registered"},
    {CO_E_NOTINITIALIZED, "CO_E_NOTINITIALIZED", "COM is not initialised"},
    {MF_E_PLATFORM_NOT_INITIALIZED, "MF_E_PLATFORM_NOT_INITIALIZED", "Media Foundation is not started"},
    {MF_E_BAD_STARTUP_VERSION, "MF_E_BAD_STARTUP_VERSION", "the Media Foundation version is wrong"},
    {MF_E_SHUTDOWN, "MF_E_SHUTDOWN", "the object was shut down"},
    {MF_E_INVALIDREQUEST, "MF_E_INVALIDREQUEST", "the request is not valid in the current state"},
    {MF_E_INVALIDSTREAMNUMBER, "MF_E_INVALIDSTREAMNUMBER", "no stream has that number"},
    {MF_E_INVALIDMEDIATYPE, "MF_E_INVALIDMEDIATYPE", "the media type is not accepted"},
    {MF_E_INVALIDTYPE, "MF_E_INVALIDTYPE", "the data type is not valid"},
    {MF_E_INVALIDINDEX, "MF_E_INVALIDINDEX", "the index is out of range"},
    {MF_E_NO_MORE_TYPES, "MF_E_NO_MORE_TYPES", "no more media types"},
    {MF_E_NOT_FOUND, "MF_E_NOT_FOUND", "not found"},
    {MF_E_ATTRIBUTENOTFOUND, "MF_E_ATTRIBUTENOTFOUND", "the attribute is not set"},
    {MF_E_BUFFERTOOSMALL, "MF_E_BUFFERTOOSMALL", "the buffer is too small"},
    {MF_E_NOTACCEPTING, "MF_E_NOTACCEPTING", "the transform takes no input now"},
    {MF_E_TRANSFORM_TYPE_NOT_SET, "MF_E_TRANSFORM_TYPE_NOT_SET", "no media type is set on the stream"},
    {MF_E_TRANSFORM_NEED_MORE_INPUT, "MF_E_TRANSFORM_NEED_MORE_INPUT", "the transform needs more input"},
    {MF_E_TRANSFORM_STREAM_CHANGE, "MF_E_TRANSFORM_STREAM_CHANGE", "the output type changed"},
    {MF_E_INVALID_STATE_TRANSITION, "MF_E_INVALID_STATE_TRANSITION", "the state change is not allowed"},
    {MF_E_UNSUPPORTED_D3D_TYPE, "MF_E_UNSUPPORTED_D3D_TYPE", "the Direct3D device manager is not supported"},
    {MF_E_UNEXPECTED, "MF_E_UNEXPECTED", "unexpected failure"},
    {MF_E_OUT_OF_RANGE, "MF_E_OUT_OF_RANGE", "the value is out of range"},
    {MF_E_INVALID_FORMAT, "MF_E_INVALID_FORMAT", "the data format is not valid"},
    {MF_E_UNSUPPORTED_FORMAT, "MF_E_UNSUPPORTED_FORMAT", "the format is not supported"},
    {MF_E_NO_EVENTS_AVAILABLE, "MF_E_NO_EVENTS_AVAILABLE", "no event is waiting"},
    {MF_E_MULTIPLE_BEGIN, "MF_E_MULTIPLE_BEGIN", "an event request is already pending"},
    {MF_E_SAMPLEALLOCATOR_EMPTY, "MF_E_SAMPLEALLOCATOR_EMPTY", "the sample allocator has no free sample"},
    {MF_E_HW_MFT_FAILED_START_STREAMING, "MF_E_HW_MFT_FAILED_START_STREAMING", "the device could not start streaming"},
    {MF_E_OPERATION_CANCELLED, "MF_E_OPERATION_CANCELLED", "the operation was cancelled"},
};

const HresultEntry* Find(HRESULT hr) {
    for (const HresultEntry& e : kHresults)
        if (e.hr == hr) return &e;
    return nullptr;
}

}  // namespace

std::string HresultName(HRESULT hr) {
    const HresultEntry* e = Find(hr);
    return e ? e->name : std::string();
}

std::string HresultMeaning(HRESULT hr) {
    const HresultEntry* e = Find(hr);
    return e ? e->meaning : std::string();
}

std::string HresultCode(HRESULT hr) {
    char number[16];
    std::snprintf(number, sizeof number, "0x%08X", unsigned(hr));
    return number;
}

std::string HrText(HRESULT hr) {
    const HresultEntry* e = Find(hr);
    if (!e) return HresultCode(hr);
    return std::string(e->name) + " (" + HresultCode(hr) + "): " + e->meaning;
}

nlohmann::json HresultJson(HRESULT hr) {
    return {
        {"code", HresultCode(hr)}, {"name", HresultName(hr)}, {"meaning", HresultMeaning(hr)}, {"text", HrText(hr)}};
}

}  // namespace qscam
