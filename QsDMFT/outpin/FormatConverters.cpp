// The converter registry and the module's converters (see FormatConverters.h).
//
// A platform transform is configured once per (transform, input subtype, output subtype, size)
// and kept in a small process-wide pool of idle instances, so a stream of frames reuses the same
// few transforms; the frame's bytes reach them through buffers that borrow the caller's memory,
// so nothing is allocated or copied per frame besides the two samples that carry the buffers.
#include "outpin/FormatConverters.h"

#include <mfapi.h>
#include <mftransform.h>
#include <wrl/client.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "common/SystemInfo.h"
#include "common/TraceLog.h"
#include "processors/PrivacyImagePrep.h"

using Microsoft::WRL::ComPtr;

// Maps a pair of format codes to a converter function and implements those converters.
// RegisterFrameConverters fills the table, and callers fetch a function with Lookup and call it
// directly. The MJPG decoding, YUY2, NV12 and RGB24 conversions go through RunTransform, which
// takes a configured transform from the session pool, feeds it one frame through borrowed buffers
// and puts it back only after success. Gray expansion and JPEG encoding call image helpers and do
// not touch the pool. Converters take the destination capacity in *dstSize, replace it with the
// bytes produced, and return 1 or 0.
FormatConvertFn FormatConverterTable::Lookup(UINT32 inCode, UINT32 outCode) const {
    // A code outside the table gives the same null as an empty entry, so callers need only one
    // test.
    if (inCode < kFirstCode || outCode < kFirstCode || inCode - kFirstCode >= kCodes || outCode - kFirstCode >= kCodes)
        return nullptr;
    // Acquire pairs with the release stores in Register and Clear, so entries can be read while
    // another thread changes them, without a lock.
    return m_entries[inCode - kFirstCode][outCode - kFirstCode].load(std::memory_order_acquire);
}

// A second registration for the same pair replaces the first, and a null function empties the
// entry. Codes outside the table are refused with FALSE and change nothing.
BOOL FormatConverterTable::Register(UINT32 inCode, UINT32 outCode, FormatConvertFn fn) {
    if (inCode < kFirstCode || outCode < kFirstCode || inCode - kFirstCode >= kCodes || outCode - kFirstCode >= kCodes)
        return FALSE;
    m_entries[inCode - kFirstCode][outCode - kFirstCode].store(fn, std::memory_order_release);
    return TRUE;
}

// Entries are emptied one at a time, so a concurrent Lookup may still find some of them. A
// function pointer fetched earlier remains callable.
void FormatConverterTable::Clear() {
    for (auto& row : m_entries)
        for (auto& entry : row) entry.store(nullptr, std::memory_order_release);
}

// Built on the first call, which the language makes thread-safe. The converters are not added
// here; that takes a call to RegisterFrameConverters.
FormatConverterTable& GetFormatConverterTable() {
    static FormatConverterTable table;
    return table;
}

namespace {

// A media buffer over memory it does not own: the converter's source or destination for the
// length of one ProcessInput/ProcessOutput pair.
class BorrowedBuffer final : public IMFMediaBuffer {
public:
    // The memory must outlive every reference to the buffer, since nothing here copies or frees
    // it.
    BorrowedBuffer(BYTE* data, DWORD maxLength, DWORD currentLength)
        : m_data(data), m_maxLength(maxLength), m_currentLength(currentLength) {}

    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        // IMF2DBuffer is not offered, so users of the buffer have to go through Lock and see plain
        // contiguous memory.
        if (riid == IID_IUnknown || riid == IID_IMFMediaBuffer) {
            *ppv = static_cast<IMFMediaBuffer*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++m_refCount; }
    ULONG Release() override {
        // The new count is kept in a local because the object may be gone after the delete, and
        // the member must not be read then.
        const ULONG n = --m_refCount;
        if (n == 0) delete this;
        return n;
    }
    // Hands out the caller's own pointer and keeps no lock count, which is why Unlock has nothing
    // to undo.
    HRESULT Lock(BYTE** ppbBuffer, DWORD* pcbMaxLength, DWORD* pcbCurrentLength) override {
        if (!ppbBuffer) return E_POINTER;
        *ppbBuffer = m_data;
        if (pcbMaxLength) *pcbMaxLength = m_maxLength;
        if (pcbCurrentLength) *pcbCurrentLength = m_currentLength;
        return S_OK;
    }
    HRESULT Unlock() override { return S_OK; }
    HRESULT GetCurrentLength(DWORD* pcb) override {
        if (!pcb) return E_POINTER;
        *pcb = m_currentLength;
        return S_OK;
    }
    HRESULT SetCurrentLength(DWORD cb) override {
        // A length equal to the maximum is accepted. This call is how the number of bytes written
        // gets back to RunTransform.
        if (cb > m_maxLength) return E_INVALIDARG;
        m_currentLength = cb;
        return S_OK;
    }
    HRESULT GetMaxLength(DWORD* pcb) override {
        if (!pcb) return E_POINTER;
        *pcb = m_maxLength;
        return S_OK;
    }

private:
    // Private, so the object can be destroyed only through Release and cannot be placed on the
    // stack.
    ~BorrowedBuffer() = default;
    // Starts at 1 for the creator, so the pointer from new must be attached to a ComPtr; a plain
    // assignment would add a second reference and leak the object.
    std::atomic<ULONG> m_refCount{1};
    BYTE* m_data;
    DWORD m_maxLength;
    DWORD m_currentLength;
};

// A sample holding one borrowed buffer.
ComPtr<IMFSample> BorrowingSample(BYTE* data, DWORD maxLength, DWORD currentLength) {
    ComPtr<IMFSample> sample;
    if (FAILED(MFCreateSample(&sample))) return nullptr;
    ComPtr<IMFMediaBuffer> buffer;
    buffer.Attach(new (std::nothrow) BorrowedBuffer(data, maxLength, currentLength));
    // A failed allocation shows up here as a null buffer. After AddBuffer the sample holds its own
    // reference, so the local one can go.
    if (!buffer || FAILED(sample->AddBuffer(buffer.Get()))) return nullptr;
    return sample;
}

// One configuration of a platform transform.
struct SessionKey {
    // The pool keeps keys after the call that made them, so these pointers must refer to GUIDs
    // that live as long as the module. The converters below pass global constants.
    const CLSID* clsid;
    const GUID* inSubtype;
    const GUID* outSubtype;
    UINT32 width, height;
    bool operator==(const SessionKey& o) const {
        // Compares the GUID values, not their addresses, so equal GUIDs stored in different places
        // still match.
        return *clsid == *o.clsid && *inSubtype == *o.inSubtype && *outSubtype == *o.outSubtype && width == o.width &&
               height == o.height;
    }
};

// Idle transforms by configuration. Bounded: a few instances per configuration (one for each
// frame converted at the same time, up to the limit) and a few configurations, the least recently
// returned dropped first, so a stream's conversions reuse their transforms and memory stays flat.
class SessionPool {
public:
    // With 8 configurations of 4 instances, at most 32 transforms sit idle. Those in use are not
    // counted, so more may exist while frames are being converted.
    static constexpr size_t kMaxIdlePerKey = 4;
    static constexpr size_t kMaxKeys = 8;

    // Removes the transform from the pool, so one instance serves one frame at a time. The result
    // is null when a new one cannot be created.
    ComPtr<IMFTransform> Take(const SessionKey& key) {
        {
            std::lock_guard lock(m_mutex);
            for (Entry& e : m_entries) {
                if (!(e.key == key) || e.idle.empty()) continue;
                ComPtr<IMFTransform> t = std::move(e.idle.back());
                e.idle.pop_back();
                return t;
            }
        }
        // Outside the lock's scope, so slow creation of a transform does not hold up other threads
        // using the pool.
        return Create(key);
    }

    void Return(const SessionKey& key, ComPtr<IMFTransform> t) {
        std::vector<ComPtr<IMFTransform>> dropped;  // released outside the lock
        // Declared after the dropped list because locals are destroyed in reverse order: the mutex
        // is released first, and only then are the transforms.
        std::lock_guard lock(m_mutex);
        auto it = std::find_if(m_entries.begin(), m_entries.end(), [&](const Entry& e) { return e.key == key; });
        if (it == m_entries.end()) {
            if (m_entries.size() >= kMaxKeys) {
                // The front entry is the one returned to longest ago. With eight keys A to H held,
                // returning a ninth drops A along with its idle transforms.
                dropped = std::move(m_entries.front().idle);
                m_entries.erase(m_entries.begin());
            }
            m_entries.push_back(Entry{key, {}});
            it = m_entries.end() - 1;
        } else {
            // Moves the entry to the end and keeps the order of the rest: A B C D becomes A C D B
            // when B is returned.
            std::rotate(it, it + 1, m_entries.end());  // most recently used last
            it = m_entries.end() - 1;
        }
        if (it->idle.size() < kMaxIdlePerKey)
            it->idle.push_back(std::move(t));
        else
            dropped.push_back(std::move(t));
    }

private:
    struct Entry {
        SessionKey key;
        std::vector<ComPtr<IMFTransform>> idle;
    };

    // Makes a transform with both types fixed, input before output, since a decoder derives the
    // outputs it offers from its input. If any step fails the transform is released and null is
    // returned. COM must be initialized on the calling thread.
    static ComPtr<IMFTransform> Create(const SessionKey& key) {
        ComPtr<IMFTransform> t;
        if (FAILED(CoCreateInstance(*key.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&t)))) {
            LogError("<DMFT> frame converter: the platform transform cannot be created\n");
            return nullptr;
        }
        ComPtr<IMFMediaType> in, out;
        if (FAILED(MakeType(*key.inSubtype, key.width, key.height, &in)) ||
            FAILED(MakeType(*key.outSubtype, key.width, key.height, &out)) || FAILED(t->SetInputType(0, in.Get(), 0)) ||
            FAILED(t->SetOutputType(0, out.Get(), 0))) {
            LogError("<DMFT> frame converter: %ux%u types refused\n", unsigned(key.width), unsigned(key.height));
            return nullptr;
        }
        (void)t->ProcessMessage(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, 0);
        return t;
    }

    // The out pointer is written only on success, and the reference then belongs to the caller.
    static HRESULT MakeType(REFGUID subtype, UINT32 width, UINT32 height, IMFMediaType** type) {
        ComPtr<IMFMediaType> t;
        HRESULT hr = MFCreateMediaType(&t);
        if (SUCCEEDED(hr)) hr = t->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
        if (SUCCEEDED(hr)) hr = t->SetGUID(MF_MT_SUBTYPE, subtype);
        if (SUCCEEDED(hr)) hr = MFSetAttributeSize(t.Get(), MF_MT_FRAME_SIZE, width, height);
        if (SUCCEEDED(hr)) *type = t.Detach();
        return hr;
    }

    std::mutex m_mutex;
    std::vector<Entry> m_entries;  // least recently returned first
};

SessionPool& Sessions() {
    // Freed with the module: it unloads only once no object of it lives, so no converter runs then;
    // a pool left behind would be memory that nothing can reach after the unload.
    static SessionPool pool;
    return pool;
}

// One frame through a platform transform of the given configuration.
int RunTransform(const CLSID& clsid, const GUID& inSubtype, const GUID& outSubtype, const BYTE* src, UINT32 width,
                 UINT32 height, UINT32 srcSize, BYTE* dst, UINT32* dstSize) {
    // Empty input is refused before a transform is taken, so it costs no pooled instance.
    if (!src || !dst || !dstSize || width == 0 || height == 0 || srcSize == 0) return 0;
    const SessionKey key{&clsid, &inSubtype, &outSubtype, width, height};
    ComPtr<IMFTransform> t = Sessions().Take(key);
    if (!t) return 0;
    // The transform only reads the source.
    ComPtr<IMFSample> in = BorrowingSample(const_cast<BYTE*>(src), srcSize, srcSize);
    // The length starts at 0, so the value read back later is what the transform reported; a
    // length still at 0 counts as failure.
    ComPtr<IMFSample> out = BorrowingSample(dst, *dstSize, 0);
    if (!in || !out) return 0;
    // One input must give one output. A transform that asks for more input makes ProcessOutput
    // fail, and the frame is reported as not converted.
    HRESULT hr = t->ProcessInput(0, in.Get(), 0);
    MFT_OUTPUT_DATA_BUFFER data{0, out.Get(), 0, nullptr};
    DWORD status = 0;
    if (SUCCEEDED(hr)) hr = t->ProcessOutput(0, 1, &data, &status);
    // Runs on failure too, because an event collection handed back by ProcessOutput belongs to the
    // caller.
    if (data.pEvents) data.pEvents->Release();
    DWORD produced = 0;
    ComPtr<IMFMediaBuffer> buffer;
    if (SUCCEEDED(hr)) hr = out->GetBufferByIndex(0, &buffer);
    if (SUCCEEDED(hr)) hr = buffer->GetCurrentLength(&produced);
    if (FAILED(hr) || produced == 0) {
        // A transform left holding a frame or a changed stream is not reused.
        LogError("<DMFT> frame converter: %ux%u frame not converted, hr=0x%08X\n", unsigned(width), unsigned(height),
                 unsigned(hr));
        // The transform is released with its ComPtr, not pooled, and *dstSize keeps the capacity
        // the caller passed.
        return 0;
    }
    Sessions().Return(key, std::move(t));
    *dstSize = produced;
    return 1;
}

// The restart interval to write: the camera's, when its frames carry one.
UINT32 RestartIntervalOf(UINT32 restartFlag, UINT64 restartInterval) {
    // Flag 2 takes the low 16 bits, the width of JPEG's restart interval field: 0x00010050 gives
    // 0x50, or 80. Any other flag gives 0.
    return restartFlag == 2 ? UINT32(restartInterval & 0xFFFF) : 0;
}

}  // namespace

// The two unnamed parameters exist to match the table's function type; the restart values matter
// only to converters that write JPEG.
int ConvertMjpgToYuy2(const BYTE* src, UINT32 w, UINT32 h, UINT32 srcSize, BYTE* dst, UINT32* dstSize, UINT32, UINT64) {
    return RunTransform(CLSID_MjpegDecoderMFT, MFVideoFormat_MJPG, MFVideoFormat_YUY2, src, w, h, srcSize, dst,
                        dstSize);
}

int ConvertMjpgToNv12(const BYTE* src, UINT32 w, UINT32 h, UINT32 srcSize, BYTE* dst, UINT32* dstSize, UINT32, UINT64) {
    return RunTransform(CLSID_MjpegDecoderMFT, MFVideoFormat_MJPG, MFVideoFormat_NV12, src, w, h, srcSize, dst,
                        dstSize);
}

int ConvertYuy2ToNv12(const BYTE* src, UINT32 w, UINT32 h, UINT32 srcSize, BYTE* dst, UINT32* dstSize, UINT32, UINT64) {
    return RunTransform(CLSID_VideoProcessorMFT, MFVideoFormat_YUY2, MFVideoFormat_NV12, src, w, h, srcSize, dst,
                        dstSize);
}

int ConvertNv12ToYuy2(const BYTE* src, UINT32 w, UINT32 h, UINT32 srcSize, BYTE* dst, UINT32* dstSize, UINT32, UINT64) {
    return RunTransform(CLSID_VideoProcessorMFT, MFVideoFormat_NV12, MFVideoFormat_YUY2, src, w, h, srcSize, dst,
                        dstSize);
}

// Also the second step of the MJPG to RGB24 path in ProduceConvertedFrame, which has no direct
// converter.
int ConvertYuy2ToRgb24(const BYTE* src, UINT32 w, UINT32 h, UINT32 srcSize, BYTE* dst, UINT32* dstSize, UINT32,
                       UINT64) {
    return RunTransform(CLSID_VideoProcessorMFT, MFVideoFormat_YUY2, MFVideoFormat_RGB24, src, w, h, srcSize, dst,
                        dstSize);
}

int ConvertNv12ToRgb24(const BYTE* src, UINT32 w, UINT32 h, UINT32 srcSize, BYTE* dst, UINT32* dstSize, UINT32,
                       UINT64) {
    return RunTransform(CLSID_VideoProcessorMFT, MFVideoFormat_NV12, MFVideoFormat_RGB24, src, w, h, srcSize, dst,
                        dstSize);
}

namespace {

// The capacity goes in by value while the same variable receives the size. The null test comes
// first because the capacity is read through that pointer.
int ExpandGray(FormatCode out, const BYTE* src, UINT32 w, UINT32 h, UINT32 srcSize, BYTE* dst, UINT32* dstSize) {
    return dstSize && ExpandGrayFrame(src, w, h, srcSize, out, dst, *dstSize, dstSize) ? 1 : 0;
}

int EncodeJpeg(FormatCode in, const BYTE* src, UINT32 w, UINT32 h, UINT32 srcSize, BYTE* dst, UINT32* dstSize,
               UINT32 restartFlag, UINT64 restartInterval) {
    return dstSize && EncodeFrameToJpeg(src, w, h, in, srcSize, RestartIntervalOf(restartFlag, restartInterval), dst,
                                        *dstSize, dstSize)
               ? 1
               : 0;
}

}  // namespace

int ConvertL8ToYuy2(const BYTE* src, UINT32 w, UINT32 h, UINT32 srcSize, BYTE* dst, UINT32* dstSize, UINT32, UINT64) {
    return ExpandGray(FORMAT_CODE_YUY2, src, w, h, srcSize, dst, dstSize);
}

int ConvertL8ToNv12(const BYTE* src, UINT32 w, UINT32 h, UINT32 srcSize, BYTE* dst, UINT32* dstSize, UINT32, UINT64) {
    return ExpandGray(FORMAT_CODE_NV12, src, w, h, srcSize, dst, dstSize);
}

// Unlike the decoding converters this one uses the restart arguments, so the new JPEG can carry
// the interval recorded by UpdateConvertRestartState.
int ConvertYuy2ToMjpg(const BYTE* src, UINT32 w, UINT32 h, UINT32 srcSize, BYTE* dst, UINT32* dstSize,
                      UINT32 restartFlag, UINT64 restartInterval) {
    return EncodeJpeg(FORMAT_CODE_YUY2, src, w, h, srcSize, dst, dstSize, restartFlag, restartInterval);
}

int ConvertNv12ToMjpg(const BYTE* src, UINT32 w, UINT32 h, UINT32 srcSize, BYTE* dst, UINT32* dstSize,
                      UINT32 restartFlag, UINT64 restartInterval) {
    return EncodeJpeg(FORMAT_CODE_NV12, src, w, h, srcSize, dst, dstSize, restartFlag, restartInterval);
}

namespace {

// The module's converters: source code, destination code, converter.
struct ConverterEntry {
    FormatCode in;
    FormatCode out;
    FormatConvertFn fn;
};
// The order of the rows does not matter, but if a pair appeared twice the later row would win.
// Pairs not listed here, such as MJPG to RGB24, make Lookup return null unless they are registered
// elsewhere.
constexpr ConverterEntry kFrameConverters[] = {
    {FORMAT_CODE_MJPG, FORMAT_CODE_YUY2, ConvertMjpgToYuy2},
    {FORMAT_CODE_MJPG, FORMAT_CODE_NV12, ConvertMjpgToNv12},
    {FORMAT_CODE_YUY2, FORMAT_CODE_NV12, ConvertYuy2ToNv12},
    {FORMAT_CODE_NV12, FORMAT_CODE_YUY2, ConvertNv12ToYuy2},
    {FORMAT_CODE_YUY2, FORMAT_CODE_RGB24, ConvertYuy2ToRgb24},
    {FORMAT_CODE_NV12, FORMAT_CODE_RGB24, ConvertNv12ToRgb24},
    {FORMAT_CODE_L8, FORMAT_CODE_YUY2, ConvertL8ToYuy2},
    {FORMAT_CODE_L8, FORMAT_CODE_NV12, ConvertL8ToNv12},
    {FORMAT_CODE_YUY2, FORMAT_CODE_MJPG, ConvertYuy2ToMjpg},
    {FORMAT_CODE_NV12, FORMAT_CODE_MJPG, ConvertNv12ToMjpg},
};

}  // namespace

// Calling this again just stores the same pointers. The result of Register is dropped, so a new
// row whose code lies outside the table would be left out without a message.
void RegisterFrameConverters(FormatConverterTable& table) {
    for (const ConverterEntry& e : kFrameConverters) (void)table.Register(e.in, e.out, e.fn);
}
