// VP_Privacy: the stage-0 processor that hides the camera's picture. While it is enabled every
// frame that reaches it is overwritten with a picture of the built-in privacy catalogue, fitted
// to the frame's size and format; the stage runner then ends the frame's chain.
//
// It is switched on by the camera-control privacy property, by the software shutter detector and
// by the output pin, and off by the property's default value (unless the lens counts as covered)
// and by the crash guard. Privacy fails closed: a frame it cannot replace is dropped, never
// passed on live or mislabelled.
#pragma once
#include <windows.h>

#include <atomic>
#include <vector>

#include "processors/BaseVideoProcessor.h"

class CQsDMFT;

// The transform state the privacy processor reads and writes on the frame road without the
// transform's lock, shared with the output pin's own JPEG restart check. Each field stands for
// the transform member named beside it.
struct PrivacyTransformState {
    std::atomic<UINT32> privacyType{0};          // m_dwPrivacyType: privacy hardware type 0..6
    std::atomic<UINT32> faceRoiFromMetadata{0};  // m_bFaceRoiFromMetadata
    std::atomic<UINT32> jpegMarkerRecheck{0};    // m_bJpegMarkerRecheck: set when a stream starts
    std::atomic<UINT32> jpegMarkerFlag{0};       // m_dwJpegMarkerFlag: 0 unknown, 1 no DRI, 2 DRI
    std::atomic<ULONGLONG> jpegMarkerInterval{0};  // m_qwJpegMarkerInterval: low 32 bits, MCUs
};

class VP_Privacy final : public CBaseVideoProcessor {
public:
    // Watches camera-control id 8 (privacy), stage 0, name "VP_Privacy". Holds a reference on the
    // owner (may be null). `state` is the transform's shared state; null gives the processor a
    // state of its own.
    explicit VP_Privacy(CQsDMFT* owner, PrivacyTransformState* state = nullptr);
    ~VP_Privacy() override;

    // Camera-control privacy: the default value switches privacy off unless the lens counts as
    // covered, any other value on. Takes m_lock.
    void OnPropertyChange(BaseProperty* property) override;
    // Stores the type's format code in m_dstFormat (pipeline thread).
    HRESULT ChangeMediaType(IMFMediaType* type) override;
    // The stage runner's form: replaces the manager's frame and sets the buffer's current length
    // to the replacement's size. E_DROPFRAME when no buffer is lent.
    HRESULT Process(CSampleManager* manager) override;
    // The sample form (unused on the frame road): the sample's contiguous buffer, replaced in place.
    HRESULT Process(IMFSample** sample, IMFMediaType* type) override;
    // The buffer form: *length is the frame's bytes in and the replacement's out, and also bounds
    // what is written (the buffer's capacity is not known here).
    HRESULT Process(BYTE* frame, UINT32 width, UINT32 height, UINT32* length) override;
    HRESULT Process() override { return E_NOTIMPL; }
    // Latches to TRUE once the transform saw face regions in the capture metadata.
    BOOL NeedRecreateSample() override;
    BOOL GetEnableProcess() override;

    // Whether the frames must not go out live: the control is on, the lens counts as covered, or
    // the processor is enabled. Unlike GetEnableProcess it stays TRUE after a crash, so the output
    // pin drops the frames of a crashed privacy processor. Any thread, no lock.
    BOOL IsPrivacyWanted() const;
    // Whether the camera-control privacy value is on (not its default). Any thread, no lock.
    BOOL IsControlOn() const { return m_bControlOn.load(std::memory_order_relaxed) != 0; }

    // Scans bytes 0 to length - 6 for a define-restart-interval marker (FF DD) before the first
    // start-of-scan (FF DA): TRUE with its big-endian interval, FALSE at the scan or the end (the
    // interval untouched). Segment lengths are not parsed. Any thread.
    static BOOL CheckJpegRestartMarker(const BYTE* data, int length, UINT32* interval);

    PrivacyTransformState& TransformState() { return *m_pState; }

    // Written by the output pin before each frame while enabled: 2 on the hardware-decoder road,
    // else 0. Any thread.
    std::atomic<UINT32> m_bAddSampleInternal_Blur{0};
    // 1 while the lens counts as covered: picks family 0's shutter-on picture and keeps privacy on
    // when the control is switched off. Written by the shutter detector and the output pin.
    std::atomic<UINT32> m_EnableShutterOn{0};
    // The word after m_EnableShutterOn, which the output pin's KDV-mode privacy thread clears on
    // every shutter-mode poll; nothing reads it.
    std::atomic<UINT32> m_dwShutterOnReserved{0};
    // Image set 0..9, copied from the transform by the RGB controller's customisation right after
    // construction; not changed afterwards.
    UINT32 m_privacyImage = 0;

private:
    // The whole replacement, under m_lock. capacity bounds every write into the frame.
    HRESULT ProcessFrame(BYTE* frame, UINT32 width, UINT32 height, UINT32* length, UINT32 capacity);
    // The picture of the image set for a frame of that size: the family's own size, else its
    // fallback. FALSE when the catalogue has neither.
    BOOL SelectPicture(UINT32 width, UINT32 height, const BYTE** jpeg, UINT32* jpegSize, UINT32* jpegWidth,
                       UINT32* jpegHeight);

    // What a prepared replacement was made from. The last replacement is served again while these
    // stay the same (every privacy frame would otherwise decode the picture afresh).
    struct PreparedKey {
        const BYTE* picture = nullptr;  // the catalogue picture
        UINT32 width = 0;               // of the frame
        UINT32 height = 0;
        UINT32 format = 0;              // format code of the frame
        UINT32 restartInterval = 0;     // MJPG frames only
        bool operator==(const PreparedKey&) const = default;
    };
    // Copies the prepared replacement into the frame when it was made for this one and fits.
    BOOL ServePrepared(const PreparedKey& key, BYTE* frame, UINT32 capacity, UINT32* length) const;
    // Keeps what was just written into the frame; forgets it when memory is short.
    void KeepPrepared(const PreparedKey& key, const BYTE* frame, UINT32 length);

    CQsDMFT* m_pOwner;                     // referenced from construction to destruction
    PrivacyTransformState m_ownState;      // used when no shared state was given
    PrivacyTransformState* m_pState;       // not owned: the shared state given, or m_ownState
    std::atomic<UINT32> m_bControlOn{0};   // the privacy control differs from its default
    UINT32 m_privacyRestartFlag = 0;       // of the last picture scanned: 0 not scanned, 1 none, 2 DRI
    ULONGLONG m_privacyRestartInterval = 0;  // its interval (low 32 bits)
    std::atomic<UINT32> m_dstFormat{0xFFFFFFFF};  // format code of the pin's output type
    PreparedKey m_preparedKey;             // under m_lock
    std::vector<BYTE> m_preparedFrame;     // under m_lock; empty when none is kept
};
