// The transform interfaces: IMFTransform, IMFDeviceTransform and IMFDeviceTransformCallback, with
// their stream-information structures, messages, flags and stream states.
#pragma once
#include "attributes.h"
#include "collection.h"
#include "forward.h"

// Defines the contract by which a host drives a media transform. The host agrees on a media type
// for the streams, reads the stream information to learn buffer sizes and who allocates samples,
// then feeds ProcessInput and collects from ProcessOutput, with ProcessMessage carrying control
// such as flush and drain. Output travels in an array of MFT_OUTPUT_DATA_BUFFER entries that both
// sides fill in. IMFDeviceTransform repeats much of this contract as a separate interface and adds
// a state and a flush for individual streams.
typedef struct _MFT_INPUT_STREAM_INFO {
    // Counted in 100-nanosecond units: 333333 is about 33.3 ms.
    LONGLONG hnsMaxLatency;
    DWORD dwFlags;  // MFT_INPUT_STREAM_*
    DWORD cbSize;
    DWORD cbMaxLookahead;
    DWORD cbAlignment;
} MFT_INPUT_STREAM_INFO;
static_assert(sizeof(MFT_INPUT_STREAM_INFO) == 24);

typedef struct _MFT_OUTPUT_STREAM_INFO {
    DWORD dwFlags;  // MFT_OUTPUT_STREAM_*
    // The smallest output buffer in bytes; it matters when the host allocates the samples itself.
    DWORD cbSize;
    DWORD cbAlignment;
} MFT_OUTPUT_STREAM_INFO;
static_assert(sizeof(MFT_OUTPUT_STREAM_INFO) == 12);

// One entry describes one output stream in a ProcessOutput call. The host sets dwStreamID, and
// pSample when it supplies the sample; the transform sets dwStatus and may set pEvents. The host
// must release a returned pEvents collection, or it leaks.
typedef struct _MFT_OUTPUT_DATA_BUFFER {
    DWORD dwStreamID;
    IMFSample* pSample;
    DWORD dwStatus;  // MFT_OUTPUT_DATA_BUFFER_*
    IMFCollection* pEvents;
} MFT_OUTPUT_DATA_BUFFER, *PMFT_OUTPUT_DATA_BUFFER;
// Pins the 64-bit layout: each DWORD is followed by 4 bytes of padding so that the next pointer is
// 8-byte aligned. That puts pSample at 8, dwStatus at 16 and pEvents at 24, 32 bytes in total.
static_assert(sizeof(MFT_OUTPUT_DATA_BUFFER) == 32 && offsetof(MFT_OUTPUT_DATA_BUFFER, pEvents) == 24);

typedef struct _MFT_REGISTER_TYPE_INFO {
    GUID guidMajorType;
    GUID guidSubtype;
} MFT_REGISTER_TYPE_INFO;

// The name prefix does not tell the numeric range: two COMMAND messages, 0x10000007 and
// 0x10000008, sit among the NOTIFY values. Dispatch on exact values, not on the high bits.
typedef enum _MFT_MESSAGE_TYPE {
    // Flush discards the data the transform holds, whereas drain asks it to turn that data into
    // output first. Swapping them loses the last frames of a stream.
    MFT_MESSAGE_COMMAND_FLUSH = 0x00000000,
    MFT_MESSAGE_COMMAND_DRAIN = 0x00000001,
    MFT_MESSAGE_SET_D3D_MANAGER = 0x00000002,  // ulParam: the device manager's IUnknown, or 0
    MFT_MESSAGE_DROP_SAMPLES = 0x00000003,
    MFT_MESSAGE_COMMAND_TICK = 0x00000004,
    MFT_MESSAGE_NOTIFY_BEGIN_STREAMING = 0x10000000,
    MFT_MESSAGE_NOTIFY_END_STREAMING = 0x10000001,
    MFT_MESSAGE_NOTIFY_END_OF_STREAM = 0x10000002,
    MFT_MESSAGE_NOTIFY_START_OF_STREAM = 0x10000003,
    MFT_MESSAGE_NOTIFY_RELEASE_RESOURCES = 0x10000004,
    MFT_MESSAGE_NOTIFY_REACQUIRE_RESOURCES = 0x10000005,
    MFT_MESSAGE_NOTIFY_EVENT = 0x10000006,
    MFT_MESSAGE_COMMAND_SET_OUTPUT_STREAM_STATE = 0x10000007,
    MFT_MESSAGE_COMMAND_FLUSH_OUTPUT_STREAM = 0x10000008,
    // Used with asynchronous transforms: the transform answers with a marker event carrying
    // ulParam once it has dealt with the input that came before the message.
    MFT_MESSAGE_COMMAND_MARKER = 0x20000000,
} MFT_MESSAGE_TYPE;

enum _MFT_INPUT_STREAM_INFO_FLAGS {
    MFT_INPUT_STREAM_WHOLE_SAMPLES = 0x1,
    MFT_INPUT_STREAM_SINGLE_SAMPLE_PER_BUFFER = 0x2,
    MFT_INPUT_STREAM_FIXED_SAMPLE_SIZE = 0x4,
    MFT_INPUT_STREAM_HOLDS_BUFFERS = 0x8,
    MFT_INPUT_STREAM_DOES_NOT_ADDREF = 0x100,
    MFT_INPUT_STREAM_REMOVABLE = 0x200,
    MFT_INPUT_STREAM_OPTIONAL = 0x400,
    MFT_INPUT_STREAM_PROCESSES_IN_PLACE = 0x800,
};

enum _MFT_OUTPUT_STREAM_INFO_FLAGS {
    MFT_OUTPUT_STREAM_WHOLE_SAMPLES = 0x1,
    MFT_OUTPUT_STREAM_SINGLE_SAMPLE_PER_BUFFER = 0x2,
    MFT_OUTPUT_STREAM_FIXED_SAMPLE_SIZE = 0x4,
    MFT_OUTPUT_STREAM_DISCARDABLE = 0x8,
    MFT_OUTPUT_STREAM_OPTIONAL = 0x10,
    // The host leaves pSample null and receives the transform's own sample. With
    // CAN_PROVIDE_SAMPLES either side may allocate, so the host chooses by passing a sample or
    // null.
    MFT_OUTPUT_STREAM_PROVIDES_SAMPLES = 0x100,
    MFT_OUTPUT_STREAM_CAN_PROVIDE_SAMPLES = 0x200,
    MFT_OUTPUT_STREAM_LAZY_READ = 0x400,
    MFT_OUTPUT_STREAM_REMOVABLE = 0x800,
};

// Checks whether a type would be accepted without changing the current type.
enum _MFT_SET_TYPE_FLAGS { MFT_SET_TYPE_TEST_ONLY = 0x1 };
enum _MFT_INPUT_STATUS_FLAGS { MFT_INPUT_STATUS_ACCEPT_DATA = 0x1 };
enum _MFT_OUTPUT_STATUS_FLAGS { MFT_OUTPUT_STATUS_SAMPLE_READY = 0x1 };
enum _MFT_PROCESS_OUTPUT_FLAGS {
    MFT_PROCESS_OUTPUT_DISCARD_WHEN_NO_BUFFER = 0x1,
    MFT_PROCESS_OUTPUT_REGENERATE_LAST_OUTPUT = 0x2,
};
enum _MFT_PROCESS_OUTPUT_STATUS { MFT_PROCESS_OUTPUT_STATUS_NEW_STREAMS = 0x100 };
enum _MFT_OUTPUT_DATA_BUFFER_FLAGS {
    MFT_OUTPUT_DATA_BUFFER_INCOMPLETE = 0x1000000,
    MFT_OUTPUT_DATA_BUFFER_FORMAT_CHANGE = 0x100,
    MFT_OUTPUT_DATA_BUFFER_STREAM_END = 0x200,
    // This equals FORMAT_CHANGE | STREAM_END (0x100 | 0x200), so testing a single bit mistakes it
    // for either one. Mask dwStatus with 0x300 and compare the result for equality; INCOMPLETE is
    // a separate bit outside that mask.
    MFT_OUTPUT_DATA_BUFFER_NO_SAMPLE = 0x300,
};
enum _MFT_DRAIN_TYPE { MFT_DRAIN_PRODUCE_TAILS = 0x0, MFT_DRAIN_NO_TAILS = 0x1 };

// Flags of transform enumeration and registration.
enum _MFT_ENUM_FLAG {
    MFT_ENUM_FLAG_SYNCMFT = 0x00000001,
    MFT_ENUM_FLAG_ASYNCMFT = 0x00000002,
    MFT_ENUM_FLAG_HARDWARE = 0x00000004,
    MFT_ENUM_FLAG_FIELDOFUSE = 0x00000008,
    MFT_ENUM_FLAG_LOCALMFT = 0x00000010,
    MFT_ENUM_FLAG_TRANSCODE_ONLY = 0x00000020,
    MFT_ENUM_FLAG_SORTANDFILTER = 0x00000040,
    // Contains the SORTANDFILTER bit: 0xC0 is 0x40 | 0x80, and WEB_ONLY below is 0x40 | 0x100. A
    // test for 0x40 therefore matches all three modes; mask with 0x1C0 to tell them apart.
    MFT_ENUM_FLAG_SORTANDFILTER_APPROVED_ONLY = 0x000000C0,
    MFT_ENUM_FLAG_SORTANDFILTER_WEB_ONLY = 0x00000140,
    MFT_ENUM_FLAG_UNTRUSTED_STOREMFT = 0x00000400,
    // The union of the six flags from 0x01 to 0x20. It leaves out the sorting modes and
    // UNTRUSTED_STOREMFT, which must be added explicitly.
    MFT_ENUM_FLAG_ALL = 0x0000003F,
};

// A sentinel for a stream maximum, not a count: sizing an array from it or adding 1 to it, which
// wraps to 0, goes wrong.
#define MFT_STREAMS_UNLIMITED 0xFFFFFFFF

// Streams are addressed by identifier, which need not equal their position; GetStreamIDs may
// return E_NOTIMPL when identifiers simply run from 0. Available types are listed by raising
// dwTypeIndex from 0 until MF_E_NO_MORE_TYPES. In the synchronous model, MF_E_NOTACCEPTING from
// ProcessInput means output must be collected first, and MF_E_TRANSFORM_NEED_MORE_INPUT from
// ProcessOutput means more input is due; neither is fatal.
MIDL_INTERFACE("BF94C121-5B05-4E6F-8000-BA598961414D")
IMFTransform : public IUnknown {
    virtual HRESULT GetStreamLimits(DWORD* pdwInputMinimum, DWORD* pdwInputMaximum, DWORD* pdwOutputMinimum,
                                    DWORD* pdwOutputMaximum) = 0;
    virtual HRESULT GetStreamCount(DWORD* pcInputStreams, DWORD* pcOutputStreams) = 0;
    virtual HRESULT GetStreamIDs(DWORD dwInputIDArraySize, DWORD* pdwInputIDs, DWORD dwOutputIDArraySize,
                                 DWORD* pdwOutputIDs) = 0;
    virtual HRESULT GetInputStreamInfo(DWORD dwInputStreamID, MFT_INPUT_STREAM_INFO* pStreamInfo) = 0;
    virtual HRESULT GetOutputStreamInfo(DWORD dwOutputStreamID, MFT_OUTPUT_STREAM_INFO* pStreamInfo) = 0;
    virtual HRESULT GetAttributes(IMFAttributes** pAttributes) = 0;
    virtual HRESULT GetInputStreamAttributes(DWORD dwInputStreamID, IMFAttributes** pAttributes) = 0;
    virtual HRESULT GetOutputStreamAttributes(DWORD dwOutputStreamID, IMFAttributes** pAttributes) = 0;
    virtual HRESULT DeleteInputStream(DWORD dwStreamID) = 0;
    virtual HRESULT AddInputStreams(DWORD cStreams, DWORD* adwStreamIDs) = 0;
    virtual HRESULT GetInputAvailableType(DWORD dwInputStreamID, DWORD dwTypeIndex, IMFMediaType** ppType) = 0;
    virtual HRESULT GetOutputAvailableType(DWORD dwOutputStreamID, DWORD dwTypeIndex, IMFMediaType** ppType) = 0;
    virtual HRESULT SetInputType(DWORD dwInputStreamID, IMFMediaType* pType, DWORD dwFlags) = 0;
    virtual HRESULT SetOutputType(DWORD dwOutputStreamID, IMFMediaType* pType, DWORD dwFlags) = 0;
    virtual HRESULT GetInputCurrentType(DWORD dwInputStreamID, IMFMediaType** ppType) = 0;
    virtual HRESULT GetOutputCurrentType(DWORD dwOutputStreamID, IMFMediaType** ppType) = 0;
    virtual HRESULT GetInputStatus(DWORD dwInputStreamID, DWORD* pdwFlags) = 0;
    virtual HRESULT GetOutputStatus(DWORD* pdwFlags) = 0;
    virtual HRESULT SetOutputBounds(LONGLONG hnsLowerBound, LONGLONG hnsUpperBound) = 0;
    virtual HRESULT ProcessEvent(DWORD dwInputStreamID, IMFMediaEvent* pEvent) = 0;
    virtual HRESULT ProcessMessage(MFT_MESSAGE_TYPE eMessage, ULONG_PTR ulParam) = 0;
    virtual HRESULT ProcessInput(DWORD dwInputStreamID, IMFSample* pSample, DWORD dwFlags) = 0;
    virtual HRESULT ProcessOutput(DWORD dwFlags, DWORD cOutputBufferCount, MFT_OUTPUT_DATA_BUFFER* pOutputSamples,
                                  DWORD* pdwStatus) = 0;
};
PLAT_DECLARE_UUID(IMFTransform, "BF94C121-5B05-4E6F-8000-BA598961414D");
inline constexpr IID IID_IMFTransform = __uuidof(IMFTransform);

// The numbers do not form a scale of activity: Disabled (3) is above Run (2), so a test such as
// state >= Run would also accept a disabled stream.
typedef enum _DeviceStreamState : int {
    DeviceStreamState_Stop = 0,
    DeviceStreamState_Pause = 1,
    DeviceStreamState_Run = 2,
    DeviceStreamState_Disabled = 3,
} DeviceStreamState, *PDeviceStreamState;

// Does not derive from IMFTransform, and methods with the same names sit in different vtable
// slots, so a pointer must come from QueryInterface, never from a cast. The state setters take a
// media type along with the state, so one call can carry both changes.
MIDL_INTERFACE("D818FBD8-FC46-42F2-87AC-1EA2D1F9BF32")
IMFDeviceTransform : public IUnknown {
    virtual HRESULT InitializeTransform(IMFAttributes* pAttributes) = 0;
    virtual HRESULT GetInputAvailableType(DWORD dwInputStreamID, DWORD dwTypeIndex, IMFMediaType** pMediaType) = 0;
    virtual HRESULT GetInputCurrentType(DWORD dwInputStreamID, IMFMediaType** pMediaType) = 0;
    virtual HRESULT GetInputStreamAttributes(DWORD dwInputStreamID, IMFAttributes** ppAttributes) = 0;
    virtual HRESULT GetOutputAvailableType(DWORD dwOutputStreamID, DWORD dwTypeIndex, IMFMediaType** pMediaType) = 0;
    virtual HRESULT GetOutputCurrentType(DWORD dwOutputStreamID, IMFMediaType** pMediaType) = 0;
    virtual HRESULT GetOutputStreamAttributes(DWORD dwOutputStreamID, IMFAttributes** ppAttributes) = 0;
    virtual HRESULT GetStreamCount(DWORD* pcInputStreams, DWORD* pcOutputStreams) = 0;
    virtual HRESULT GetStreamIDs(DWORD dwInputIDArraySize, DWORD* pdwInputStreamIds, DWORD dwOutputIDArraySize,
                                 DWORD* pdwOutputStreamIds) = 0;
    virtual HRESULT ProcessEvent(DWORD dwInputStreamID, IMFMediaEvent* pEvent) = 0;
    virtual HRESULT ProcessInput(DWORD dwInputStreamID, IMFSample* pSample, DWORD dwFlags) = 0;
    virtual HRESULT ProcessMessage(MFT_MESSAGE_TYPE eMessage, ULONG_PTR ulParam) = 0;
    virtual HRESULT ProcessOutput(DWORD dwFlags, DWORD cOutputBufferCount, MFT_OUTPUT_DATA_BUFFER* pOutputSample,
                                  DWORD* pdwStatus) = 0;
    virtual HRESULT SetInputStreamState(DWORD dwStreamID, IMFMediaType* pMediaType, DeviceStreamState value,
                                        DWORD dwFlags) = 0;
    virtual HRESULT GetInputStreamState(DWORD dwStreamID, DeviceStreamState* value) = 0;
    virtual HRESULT SetOutputStreamState(DWORD dwStreamID, IMFMediaType* pMediaType, DeviceStreamState value,
                                         DWORD dwFlags) = 0;
    virtual HRESULT GetOutputStreamState(DWORD dwStreamID, DeviceStreamState* value) = 0;
    virtual HRESULT GetInputStreamPreferredState(DWORD dwStreamID, DeviceStreamState* value,
                                                 IMFMediaType** ppMediaType) = 0;
    virtual HRESULT FlushInputStream(DWORD dwStreamIndex, DWORD dwFlags) = 0;
    virtual HRESULT FlushOutputStream(DWORD dwStreamIndex, DWORD dwFlags) = 0;
};
PLAT_DECLARE_UUID(IMFDeviceTransform, "D818FBD8-FC46-42F2-87AC-1EA2D1F9BF32");
inline constexpr IID IID_IMFDeviceTransform = __uuidof(IMFDeviceTransform);

// Has no IID_ constant here, unlike the two interfaces above; name it through __uuidof.
MIDL_INTERFACE("6D5CB646-29EC-41FB-8179-8C4C6D750811")
IMFDeviceTransformCallback : public IUnknown {
    virtual HRESULT OnBufferSent(IMFAttributes* pCallbackAttributes, DWORD pinId) = 0;
};
PLAT_DECLARE_UUID(IMFDeviceTransformCallback, "6D5CB646-29EC-41FB-8179-8C4C6D750811");
