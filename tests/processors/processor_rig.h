// Frames through the video processors: one frame through the product's stage runner, many
// frames from several threads at once, and an owner transform whose customer class, face regions
// and settings a test sets.
#pragma once
#include <windows.h>
#include <mfapi.h>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "QsDMFT.h"
#include "common/AutoLock.h"
#include "frame_fixtures.h"
#include "module/module_test_util.h"
#include "processors/BaseVideoProcessor.h"
#include "stage_runner.h"

namespace qs_test {

// A transform for the processors to read: customer class, face regions from metadata, a
// settings key.
struct OwnerTransform {
    moduletest::MachineScope machine;
    ComPtr<CQsDMFT> dmft{new CQsDMFT()};

    // A fresh per-device settings key of the transform (which closes it).
    HKEY SettingsKey() {
        if (!dmft->m_hPropertyKey) {
            EXPECT_EQ(RegCreateKeyExW(HKEY_USERS, L"S-1-5-19\\SOFTWARE\\Quorvex\\DMFT\\ProcessorTest", 0, nullptr, 0,
                                      KEY_ALL_ACCESS, nullptr, &dmft->m_hPropertyKey, nullptr),
                      ERROR_SUCCESS);
        }
        return dmft->m_hPropertyKey;
    }

    void SetFaces(const std::vector<RECT>& faces) {
        CAutoLock lock(&MetadataLock);
        dmft->m_vFaceRoi = faces;
        dmft->m_privacyState.faceRoiFromMetadata.store(faces.empty() ? 0 : 1);
    }
    std::vector<RECT> ProcessedROIs(CBaseVideoProcessor& vp) {
        CAutoLock lock(&MetadataLock);
        return vp.HasProcessedROI() ? vp.GetProcessedROIs() : std::vector<RECT>{};
    }
};

struct FrameResult {
    HRESULT hr = E_FAIL;
    std::vector<BYTE> bytes;
};

// One YUY2 or NV12 frame of `bytes` (packed) through the stage runner with these processors.
inline FrameResult RunFrame(const std::vector<CBaseVideoProcessor*>& processors, const std::vector<BYTE>& bytes,
                            bool nv12, UINT32 width, UINT32 height) {
    auto type = MakeVideoType(nv12 ? MFVideoFormat_NV12 : MFVideoFormat_YUY2, width, height);
    ComPtr<IMFSample> sample = MakeFrameSample(bytes, DWORD(bytes.size()));
    IMFSample* raw = sample.Detach();
    FrameResult r;
    r.hr = RunProcessorStages(processors, &raw, type.Get());
    sample.Attach(raw);
    r.bytes = SampleBytes(sample.Get());
    return r;
}

// The frames through one processor's sample form from `threads` threads at once, each thread
// taking every threads-th frame; the results in frame order.
inline std::vector<FrameResult> RunFramesInParallel(CBaseVideoProcessor& vp,
                                                    const std::vector<std::vector<BYTE>>& frames, bool nv12,
                                                    UINT32 width, UINT32 height, int threads) {
    auto type = MakeVideoType(nv12 ? MFVideoFormat_NV12 : MFVideoFormat_YUY2, width, height);
    std::vector<FrameResult> results(frames.size());
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            for (size_t i = size_t(t); i < frames.size(); i += size_t(threads)) {
                ComPtr<IMFSample> sample = MakeFrameSample(frames[i], DWORD(frames[i].size()));
                IMFSample* raw = sample.Get();
                results[i].hr = vp.Process(&raw, type.Get());
                results[i].bytes = SampleBytes(raw);
            }
        });
    for (std::thread& w : workers) w.join();
    return results;
}

// An MJPEG frame through the processor's sample form comes out unchanged with S_OK.
inline void ExpectMjpegPassesUnchanged(CBaseVideoProcessor& vp) {
    const std::vector<BYTE> jpeg = {0xFF, 0xD8, 0xFF, 0xDA, 1, 2, 3, 4, 0xFF, 0xD9};
    auto type = MakeVideoType(MFVideoFormat_MJPG, 640, 480);
    auto sample = MakeFrameSample(jpeg, 4096);
    IMFSample* raw = sample.Get();
    EXPECT_EQ(vp.Process(&raw, type.Get()), S_OK);
    EXPECT_EQ(SampleBytes(raw), jpeg);
}

// 48 distinct frames from 8 threads at once each come out as they do from one thread.
inline void ExpectParallelFramesKeptApart(CBaseVideoProcessor& vp, bool nv12, UINT32 width, UINT32 height) {
    std::vector<std::vector<BYTE>> frames;
    for (int i = 0; i < 48; ++i)
        frames.push_back(
            MakeLumaFrame(nv12, width, height, [i](int x, int y) { return 16 + (x * 7 + y * 3 + i * 11) % 200; }));
    const auto single = RunFramesInParallel(vp, frames, nv12, width, height, 1);
    const auto parallel = RunFramesInParallel(vp, frames, nv12, width, height, 8);
    for (size_t i = 0; i < frames.size(); ++i) {
        ASSERT_EQ(single[i].hr, S_OK);
        ASSERT_EQ(parallel[i].hr, S_OK) << i;
        EXPECT_EQ(parallel[i].bytes, single[i].bytes) << "frame " << i;
    }
}

}  // namespace qs_test
