// Small pieces of the Media Foundation runtime: the system clock and the live object counters.
#include "mf/workqueue.h"
#include "mf_internal.h"
#include "plat/clock.h"
#include "plat/mf_test.h"

namespace plat::mfrt {

std::atomic<int64_t>& LiveCounter(Live kind) {
    static std::atomic<int64_t> counters[size_t(Live::Count)];
    return counters[size_t(kind)];
}

}  // namespace plat::mfrt

namespace plat {
using mfrt::Live;
using mfrt::LiveCounter;
int64_t LiveMediaBufferCount() { return LiveCounter(Live::Buffer).load(); }
int64_t LiveSampleCount() { return LiveCounter(Live::Sample).load(); }
int64_t LiveMediaEventCount() { return LiveCounter(Live::Event).load(); }
int64_t LiveAsyncResultCount() { return LiveCounter(Live::AsyncResult).load(); }
}  // namespace plat

MFTIME MFGetSystemTime() { return MFTIME(plat::MonotonicNs() / 100u); }
