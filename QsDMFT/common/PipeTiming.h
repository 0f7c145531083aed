// The per-sample timing record: an 80-byte blob attribute that ProcessInput puts on every sample
// while a stream is previewing, that the output pin and the decoder wrapper stamp on the way, and
// that ProcessOutput reads and removes. Every time is a system time (MFGetSystemTime, 100 ns).
// Each stage reads the blob, writes its own field and sets the blob again; a stage whose read
// fails stamps nothing.
#pragma once
#include <windows.h>
#include <mfobjects.h>

#include <cstddef>
#include <cstring>

DEFINE_GUID(MFSampleExtension_PipeTiming, 0x3355F799, 0x7C5C, 0x4F57, 0x91, 0x2A, 0x92, 0x43, 0x00, 0x14, 0x55, 0x13);

// Little-endian, as carried on the sample.
struct PipeTimingBlob {
    UINT32 frameNumber;         // 0: ProcessInput's frame counter before its increment
    UINT32 reserved0;           // 4: zero
    ULONGLONG inputTime;        // 8: the record was made (ProcessInput)
    ULONGLONG outPinTime;       // 16: the output pin took the sample
    ULONGLONG decoderInTime;    // 24: the decoder wrapper took the sample
    ULONGLONG handOverTime;     // 32: the hand-over to the input pin returned (ProcessInput)
    ULONGLONG decodedTime;      // 40: the decoded sample came back to the output pin
    ULONGLONG reserved1;        // 48: zero
    ULONGLONG queueInsertTime;  // 56: the sample entered the pin queue
    ULONGLONG reserved2[2];     // 64, 72: zero
};
static_assert(sizeof(PipeTimingBlob) == 80);
static_assert(offsetof(PipeTimingBlob, frameNumber) == 0);
static_assert(offsetof(PipeTimingBlob, inputTime) == 8);
static_assert(offsetof(PipeTimingBlob, outPinTime) == 16);
static_assert(offsetof(PipeTimingBlob, decoderInTime) == 24);
static_assert(offsetof(PipeTimingBlob, handOverTime) == 32);
static_assert(offsetof(PipeTimingBlob, decodedTime) == 40);
static_assert(offsetof(PipeTimingBlob, queueInsertTime) == 56);

inline constexpr UINT32 kPipeTimingBlobSize = sizeof(PipeTimingBlob);

// The sample's record; FALSE (record zeroed) when the sample has none of the right size.
inline BOOL ReadPipeTiming(IMFAttributes* pSample, PipeTimingBlob* pBlob) {
    std::memset(pBlob, 0, sizeof(*pBlob));
    if (!pSample) return FALSE;
    UINT32 size = 0;
    PipeTimingBlob blob;
    if (FAILED(pSample->GetBlob(MFSampleExtension_PipeTiming, reinterpret_cast<UINT8*>(&blob), sizeof(blob), &size)) ||
        size != sizeof(blob))
        return FALSE;
    *pBlob = blob;
    return TRUE;
}

inline HRESULT WritePipeTiming(IMFAttributes* pSample, const PipeTimingBlob& blob) {
    if (!pSample) return E_POINTER;
    return pSample->SetBlob(MFSampleExtension_PipeTiming, reinterpret_cast<const UINT8*>(&blob), sizeof(blob));
}

// Reads the record, sets one field to `time` and sets the record again; nothing when the sample
// has no record. `field` is one of the ULONGLONG members above.
inline HRESULT StampPipeTiming(IMFAttributes* pSample, ULONGLONG PipeTimingBlob::*field, ULONGLONG time) {
    PipeTimingBlob blob;
    if (!ReadPipeTiming(pSample, &blob)) return S_FALSE;
    blob.*field = time;
    return WritePipeTiming(pSample, blob);
}
