// A decoder transform the tests steer, installed as a machine-wide record: synchronous (holds one
// frame, refuses the next until its output is taken) or asynchronous (need-input and have-output
// events that the test raises). It records what it was fed and told. Its output is a sample of
// its own carrying the input's time and attributes, so a test can follow each frame.
#pragma once
#include <gtest/gtest.h>
#include <windows.h>
#include <mfapi.h>
#include <mferror.h>
#include <wrl/client.h>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "plat/transforms.h"

namespace fakedecoder {

using Microsoft::WRL::ComPtr;

// Decoders alive in the process.
inline std::atomic<int>& LiveDecoders() {
    // A static inside an inline function is one object for the whole program, so the test files
    // that include this header share the total. The decoder's constructor adds one and its
    // destructor takes one away.
    static std::atomic<int> live{0};
    return live;
}

// Each decoder keeps its own copy and uses up the stream change in that copy. The factory's copy
// stays as set, so the next decoder it makes announces the change again.
struct DecoderSettings {
    bool async = false;
    // Affects the MF_SA_D3D11_AWARE attribute and nothing else in the fake; its output stays in
    // system memory.
    bool d3dAware = false;
    // Output types offered after the input type: these subtypes at the input's size.
    std::vector<GUID> outputSubtypes = {MFVideoFormat_YUY2};
    // The next ProcessOutput answers MF_E_TRANSFORM_STREAM_CHANGE and offers this size.
    UINT32 streamChangeWidth = 0, streamChangeHeight = 0;
};

// An asynchronous frame goes through RequestInput, ProcessInput, EmitOutput and ProcessOutput; a
// synchronous one needs just ProcessInput and ProcessOutput. m_lock guards the request count, the
// held and fed frames and the messages, because the test's thread reads them while the code under
// test may work on another. The object starts with a count of 0, so its creator must put it in a
// ComPtr at once.
class FakeDecoder final : public IMFTransform, public IMFMediaEventGenerator, public IMFShutdown {
public:
    explicit FakeDecoder(const DecoderSettings& s) : m_settings(s) {
        ++LiveDecoders();
        // An EXPECT, because the fatal ASSERT macros return from the function and cannot be used
        // in a constructor.
        EXPECT_EQ(MFCreateAttributes(&m_attributes, 4), S_OK);
        if (s.async) m_attributes->SetUINT32(MF_TRANSFORM_ASYNC, 1);
        if (s.d3dAware) m_attributes->SetUINT32(MF_SA_D3D11_AWARE, 1);
        EXPECT_EQ(MFCreateEventQueue(&m_events), S_OK);
    }
    ~FakeDecoder() override {
        // Media Foundation event queues must be shut down before the last release, or pending
        // requests may keep objects alive. If Shutdown has run already, this second result does
        // not matter.
        m_events->Shutdown();
        --LiveDecoders();
    }

    // ---- Test controls.
    void RequestInput(int n = 1) {
        for (int i = 0; i < n; ++i) {
            {
                std::lock_guard<std::mutex> g(m_lock);
                // The request is counted before its event goes out. The receiver may call
                // ProcessInput from another thread at once, and would get MF_E_NOTACCEPTING if the
                // count were still 0.
                ++m_requests;
            }
            m_events->QueueEventParamVar(METransformNeedInput, GUID_NULL, S_OK, nullptr);
        }
    }
    // Announces the oldest fed frame as decoded.
    void EmitOutput() { m_events->QueueEventParamVar(METransformHaveOutput, GUID_NULL, S_OK, nullptr); }
    // The code travels as the status of the event, so the receiver finds it with GetStatus on the
    // event and not in its value.
    void RaiseError(HRESULT hr) { m_events->QueueEventParamVar(MEError, GUID_NULL, hr, nullptr); }
    // Returns a copy made under the lock, so a test can walk it while frames are still being fed.
    // A test that looks inside these samples must hold its own references to them.
    std::vector<IMFSample*> Fed() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_fed;
    }
    std::vector<MFT_MESSAGE_TYPE> Messages() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_messages;
    }
    IMFAttributes* Attributes() { return m_attributes.Get(); }
    bool IsShutDown() const { return m_shutdown; }
    int OutputTypeSets() const { return m_outputTypeSets; }

    // ---- IUnknown.
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        // The object has three bases that each contain IUnknown, so identity is tied to one of
        // them, IMFTransform. The event generator below is offered by an asynchronous decoder
        // alone; a synchronous one answers E_NOINTERFACE for it.
        if (riid == IID_IUnknown || riid == IID_IMFTransform)
            *ppv = static_cast<IMFTransform*>(this);
        else if (riid == __uuidof(IMFMediaEventGenerator) && m_settings.async)
            *ppv = static_cast<IMFMediaEventGenerator*>(this);
        else if (riid == __uuidof(IMFShutdown))
            *ppv = static_cast<IMFShutdown*>(this);
        else
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override {
        // The new count is kept in a local, because m_refs no longer exists after the delete.
        const ULONG n = --m_refs;
        if (n == 0) delete this;
        return n;
    }

    // ---- IMFMediaEventGenerator.
    HRESULT GetEvent(DWORD f, IMFMediaEvent** e) override { return m_events->GetEvent(f, e); }
    HRESULT BeginGetEvent(IMFAsyncCallback* c, IUnknown* s) override { return m_events->BeginGetEvent(c, s); }
    HRESULT EndGetEvent(IMFAsyncResult* r, IMFMediaEvent** e) override { return m_events->EndGetEvent(r, e); }
    HRESULT QueueEvent(MediaEventType t, REFGUID g, HRESULT hr, const PROPVARIANT* v) override {
        return m_events->QueueEventParamVar(t, g, hr, v);
    }

    // ---- IMFShutdown.
    HRESULT Shutdown() override {
        // Set before the queue is shut down, which completes a waiting BeginGetEvent. Whoever that
        // wakes already finds ProcessMessage answering MF_E_SHUTDOWN.
        m_shutdown = true;
        return m_events->Shutdown();
    }
    HRESULT GetShutdownStatus(MFSHUTDOWN_STATUS* s) override {
        if (!m_shutdown) return MF_E_INVALIDREQUEST;
        *s = MFSHUTDOWN_COMPLETED;
        return S_OK;
    }

    // ---- IMFTransform.
    HRESULT GetStreamLimits(DWORD* a, DWORD* b, DWORD* c, DWORD* d) override {
        *a = *b = *c = *d = 1;
        return S_OK;
    }
    HRESULT GetStreamCount(DWORD* i, DWORD* o) override {
        *i = *o = 1;
        return S_OK;
    }
    // By the rules of IMFTransform, E_NOTIMPL means that the stream ids are simply the indexes.
    // With one stream each way, both ids are 0.
    HRESULT GetStreamIDs(DWORD, DWORD*, DWORD, DWORD*) override { return E_NOTIMPL; }
    HRESULT GetInputStreamInfo(DWORD, MFT_INPUT_STREAM_INFO*) override { return E_NOTIMPL; }
    // Announces that the decoder allocates its output samples. This goes with ProcessOutput, which
    // refuses a buffer that already has one.
    HRESULT GetOutputStreamInfo(DWORD, MFT_OUTPUT_STREAM_INFO* info) override {
        *info = {MFT_OUTPUT_STREAM_PROVIDES_SAMPLES, 0, 0};
        return S_OK;
    }
    HRESULT GetAttributes(IMFAttributes** a) override {
        *a = m_attributes.Get();
        (*a)->AddRef();
        return S_OK;
    }
    HRESULT GetInputStreamAttributes(DWORD, IMFAttributes**) override { return E_NOTIMPL; }
    HRESULT GetOutputStreamAttributes(DWORD, IMFAttributes**) override { return E_NOTIMPL; }
    HRESULT DeleteInputStream(DWORD) override { return E_NOTIMPL; }
    HRESULT AddInputStreams(DWORD, DWORD*) override { return E_NOTIMPL; }
    HRESULT GetInputAvailableType(DWORD, DWORD, IMFMediaType**) override { return MF_E_NO_MORE_TYPES; }
    // Types exist only once an input type is set, and carry the current size. After a change from
    // 64x32 to 32x16, the same subtypes are offered again at 32x16.
    HRESULT GetOutputAvailableType(DWORD, DWORD index, IMFMediaType** type) override {
        if (!m_input) return MF_E_TRANSFORM_TYPE_NOT_SET;
        if (index >= m_settings.outputSubtypes.size()) return MF_E_NO_MORE_TYPES;
        ComPtr<IMFMediaType> t;
        MFCreateMediaType(&t);
        t->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
        t->SetGUID(MF_MT_SUBTYPE, m_settings.outputSubtypes[index]);
        MFSetAttributeSize(t.Get(), MF_MT_FRAME_SIZE, m_width, m_height);
        *type = t.Detach();
        return S_OK;
    }
    HRESULT SetInputType(DWORD, IMFMediaType* type, DWORD) override {
        m_input = type;
        // A null type clears the input but leaves the last size in place.
        if (type) MFGetAttributeSize(type, MF_MT_FRAME_SIZE, &m_width, &m_height);
        return S_OK;
    }
    HRESULT SetOutputType(DWORD, IMFMediaType* type, DWORD) override {
        UINT32 w = 0, h = 0;
        // A type of another size, or of none, is refused before the counter goes up, so
        // OutputTypeSets counts accepted calls. A null type skips the check, clears the output and
        // counts as well.
        if (type && (FAILED(MFGetAttributeSize(type, MF_MT_FRAME_SIZE, &w, &h)) || w != m_width || h != m_height))
            return MF_E_INVALIDMEDIATYPE;
        ++m_outputTypeSets;
        m_output = type;
        return S_OK;
    }
    HRESULT GetInputCurrentType(DWORD, IMFMediaType** t) override { return Current(m_input.Get(), t); }
    HRESULT GetOutputCurrentType(DWORD, IMFMediaType** t) override { return Current(m_output.Get(), t); }
    HRESULT GetInputStatus(DWORD, DWORD*) override { return E_NOTIMPL; }
    HRESULT GetOutputStatus(DWORD*) override { return E_NOTIMPL; }
    HRESULT SetOutputBounds(LONGLONG, LONGLONG) override { return E_NOTIMPL; }
    HRESULT ProcessEvent(DWORD, IMFMediaEvent*) override { return E_NOTIMPL; }
    HRESULT ProcessMessage(MFT_MESSAGE_TYPE message, ULONG_PTR) override {
        std::lock_guard<std::mutex> g(m_lock);
        // Recorded before the shutdown check at the end, so a message sent too late is still in
        // the list although the sender gets MF_E_SHUTDOWN.
        m_messages.push_back(message);
        // A flush drops the frames not yet taken and withdraws the open requests, so an
        // asynchronous decoder accepts input again only after another RequestInput. The fed list
        // is left alone and stays a full history.
        if (message == MFT_MESSAGE_COMMAND_FLUSH) {
            m_held.clear();
            m_requests = 0;
        }
        return m_shutdown ? MF_E_SHUTDOWN : S_OK;
    }
    HRESULT ProcessInput(DWORD, IMFSample* sample, DWORD) override {
        std::lock_guard<std::mutex> g(m_lock);
        // An asynchronous decoder takes one frame for each open request, however many it holds:
        // after RequestInput(2), two inputs pass and the third is refused. A synchronous one
        // refuses a second frame until ProcessOutput has taken the first.
        if (m_settings.async ? m_requests == 0 : !m_held.empty()) return MF_E_NOTACCEPTING;
        if (m_settings.async) --m_requests;
        m_fed.push_back(sample);
        m_held.emplace_back(sample);
        return S_OK;
    }
    HRESULT ProcessOutput(DWORD, DWORD count, MFT_OUTPUT_DATA_BUFFER* buffers, DWORD* status) override {
        if (count != 1 || buffers[0].pSample) return E_INVALIDARG;  // it provides its samples
        *status = 0;
        ComPtr<IMFSample> input;
        {
            std::lock_guard<std::mutex> g(m_lock);
            if (m_held.empty()) return MF_E_TRANSFORM_NEED_MORE_INPUT;
            // Happens once, since the width is set back to 0. The held frame stays in the queue,
            // so it is not lost: the next ProcessOutput delivers it.
            if (m_settings.streamChangeWidth) {
                m_width = m_settings.streamChangeWidth;
                m_height = m_settings.streamChangeHeight;
                m_settings.streamChangeWidth = 0;
                buffers[0].dwStatus = MFT_OUTPUT_DATA_BUFFER_FORMAT_CHANGE;
                return MF_E_TRANSFORM_STREAM_CHANGE;
            }
            input = m_held.front();
            m_held.pop_front();
        }
        ComPtr<IMFSample> out;
        MFCreateSample(&out);
        ComPtr<IMFMediaBuffer> buffer;
        // The size has nothing to do with the output type and the bytes are not filled in; a test
        // can follow the time and the attributes, not the picture.
        MFCreateMemoryBuffer(16, &buffer);
        out->AddBuffer(buffer.Get());
        // Copies the attributes only. The sample time is not one of them and is carried over
        // separately, and an input without a time gives an output without one.
        input->CopyAllItems(out.Get());
        LONGLONG time = 0;
        if (SUCCEEDED(input->GetSampleTime(&time))) out->SetSampleTime(time);
        // Detach passes the one reference to the caller, who must release the sample.
        buffers[0].pSample = out.Detach();
        return S_OK;
    }

private:
    static HRESULT Current(IMFMediaType* t, IMFMediaType** out) {
        if (!t) return MF_E_TRANSFORM_TYPE_NOT_SET;
        *out = t;
        t->AddRef();
        return S_OK;
    }

    DecoderSettings m_settings;
    std::atomic<ULONG> m_refs{0};
    ComPtr<IMFAttributes> m_attributes;
    ComPtr<IMFMediaEventQueue> m_events;
    ComPtr<IMFMediaType> m_input, m_output;
    UINT32 m_width = 0, m_height = 0;
    std::mutex m_lock;
    int m_requests = 0;
    std::deque<ComPtr<IMFSample>> m_held;
    std::vector<IMFSample*> m_fed;  // not counted: compared by identity only
    std::vector<MFT_MESSAGE_TYPE> m_messages;
    std::atomic<bool> m_shutdown{false};
    std::atomic<int> m_outputTypeSets{0};
};

// Creates fake decoders and remembers the last one made.
class FakeDecoderFactory final : public IClassFactory {
public:
    // With a failing result, each CreateInstance returns it before a decoder is built, so Last()
    // stays null.
    explicit FakeDecoderFactory(DecoderSettings s, HRESULT result = S_OK)
        : m_settings(std::move(s)), m_result(result) {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (riid != IID_IUnknown && riid != IID_IClassFactory) return E_NOINTERFACE;
        *ppv = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override {
        const ULONG n = --m_refs;
        if (n == 0) delete this;
        return n;
    }
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
        if (outer) return CLASS_E_NOAGGREGATION;
        if (FAILED(m_result)) return m_result;
        ComPtr<FakeDecoder> decoder(new FakeDecoder(m_settings));
        // This extra reference keeps the decoder within a test's reach after its user has released
        // it, until Forget or the next CreateInstance replaces it.
        m_last = decoder;
        return decoder->QueryInterface(riid, ppv);
    }
    HRESULT LockServer(BOOL) override { return S_OK; }
    // The last decoder made (null when it is gone).
    ComPtr<FakeDecoder> Last() { return m_last.Get() && LiveDecoders() > 0 ? m_last : nullptr; }
    void Forget() { m_last.Reset(); }

private:
    DecoderSettings m_settings;
    HRESULT m_result;
    std::atomic<ULONG> m_refs{0};
    ComPtr<FakeDecoder> m_last;
};

// A machine-wide record of a fake MJPEG (and H.264) decoder with the platform's own decoders off:
// software (synchronous) or, on the simulated adapter, hardware.
class ScopedFakeDecoder {
public:
    explicit ScopedFakeDecoder(const DecoderSettings& s, bool hardware = false, HRESULT createResult = S_OK) {
        m_factory = new FakeDecoderFactory(s, createResult);
        plat::mft::TransformRecord record;
        record.clsid = {0x6A3C10F1, 0x2B4D, 0x4E5F, {0x90, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}};
        record.name = hardware ? L"Fake hardware decoder" : L"Fake decoder";
        record.category = MFT_CATEGORY_VIDEO_DECODER;
        // The flags follow hardware and not s.async. A test that wants an asynchronous hardware
        // decoder has to ask for both, as AsyncWrapperTest does.
        record.flags = hardware ? (MFT_ENUM_FLAG_HARDWARE | MFT_ENUM_FLAG_ASYNCMFT) : MFT_ENUM_FLAG_SYNCMFT;
        record.inputs = {{MFMediaType_Video, MFVideoFormat_MJPG}, {MFMediaType_Video, MFVideoFormat_H264}};
        for (const GUID& subtype : s.outputSubtypes) record.outputs.push_back({MFMediaType_Video, subtype});
        record.merit = 100;
        if (hardware) record.adapter = plat::mft::SimulatedAdapterLuid();
        record.factory = m_factory.Get();
        // Switched off before the record is installed, so the platform's decoders cannot be picked
        // in place of the fake.
        plat::mft::SetPlatformRecordsEnabled(false);
        m_record = std::make_unique<plat::mft::ScopedRecord>(record);
    }
    ~ScopedFakeDecoder() {
        // Undoes the constructor in reverse: the record goes first, then the platform's own come
        // back. Forget then drops the factory's hold on its last decoder, even if something else
        // still keeps the factory.
        m_record.reset();
        plat::mft::SetPlatformRecordsEnabled(true);
        m_factory->Forget();
    }
    ScopedFakeDecoder(const ScopedFakeDecoder&) = delete;
    ScopedFakeDecoder& operator=(const ScopedFakeDecoder&) = delete;
    ComPtr<FakeDecoder> Last() { return m_factory->Last(); }
    void Forget() { m_factory->Forget(); }

private:
    ComPtr<FakeDecoderFactory> m_factory;
    std::unique_ptr<plat::mft::ScopedRecord> m_record;
};

}  // namespace fakedecoder
