// Transform records and their enumeration: MFTEnumEx, MFTEnum2, the local registration calls and
// the activation objects they hand out.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "combaseapi.h"
#include "mf_attributes_impl.h"
#include "mfapi.h"
#include "mfidl.h"
#include "plat/transforms.h"
#include "transforms_internal.h"
#include "wrl/client.h"

using Microsoft::WRL::ComPtr;

namespace plat::mft {
namespace {

// Keeps an in-process table of media transforms and answers enumeration calls by turning matching
// records into activation objects. The table holds built-in platform records and, in a second
// list, those added through AddRecord or the local registration calls; one mutex guards both.
// MFTEnumEx and MFTEnum2 both end in Enumerate, which filters and optionally sorts the records,
// then copies what each activation object needs out of its record. An activation object therefore
// keeps working after its record is removed, and creates its transform only when ActivateObject is
// first called.
constexpr UINT32 kKindFlags = MFT_ENUM_FLAG_SYNCMFT | MFT_ENUM_FLAG_ASYNCMFT | MFT_ENUM_FLAG_HARDWARE |
                              MFT_ENUM_FLAG_FIELDOFUSE | MFT_ENUM_FLAG_TRANSCODE_ONLY;

struct Record {
    TransformRecord fields;
    ComPtr<IClassFactory> factory;  // null: the class table
    // Local records are listed only when the caller passes MFT_ENUM_FLAG_LOCALMFT, sort ahead of
    // the others, and are removed by RemoveLocal, not by RemoveRecord.
    bool local = false;
    bool onSimulatedAdapter = false;  // a platform record on the simulated adapter, whatever its LUID now
    // Stays 0 for platform records; records in the added list get theirs from
    // Registry::nextCookie.
    DWORD cookie = 0;
};

// The platform's own records: the video processor and the decoders. Type lists name the subtypes
// each takes and offers.
std::vector<Record> PlatformRecords() {
    std::vector<Record> out;
    const MFT_REGISTER_TYPE_INFO vpTypes[] = {
        {MFMediaType_Video, MFVideoFormat_YUY2},  {MFMediaType_Video, MFVideoFormat_NV12},
        {MFMediaType_Video, MFVideoFormat_I420},  {MFMediaType_Video, MFVideoFormat_IYUV},
        {MFMediaType_Video, MFVideoFormat_RGB32}, {MFMediaType_Video, MFVideoFormat_ARGB32},
        {MFMediaType_Video, MFVideoFormat_RGB24},
    };
    Record vp;
    vp.fields.clsid = CLSID_VideoProcessorMFT;
    vp.fields.name = L"Video Processor MFT";
    vp.fields.category = MFT_CATEGORY_VIDEO_PROCESSOR;
    vp.fields.flags = MFT_ENUM_FLAG_SYNCMFT;
    vp.fields.inputs.assign(std::begin(vpTypes), std::end(vpTypes));
    // The same seven subtypes on both sides, so an input and an output filter are each tested
    // against the full list, with no check on pairs.
    vp.fields.outputs = vp.fields.inputs;
    out.push_back(std::move(vp));

    Record mjpeg;
    mjpeg.fields.clsid = CLSID_MjpegDecoderMFT;
    mjpeg.fields.name = L"MJPEG Decoder MFT";
    mjpeg.fields.category = MFT_CATEGORY_VIDEO_DECODER;
    mjpeg.fields.flags = MFT_ENUM_FLAG_SYNCMFT;
    mjpeg.fields.merit = 1;
    mjpeg.fields.inputs = {{MFMediaType_Video, MFVideoFormat_MJPG}};
    mjpeg.fields.outputs = {{MFMediaType_Video, MFVideoFormat_YUY2},
                            {MFMediaType_Video, MFVideoFormat_NV12},
                            {MFMediaType_Video, MFVideoFormat_I420},
                            {MFMediaType_Video, MFVideoFormat_IYUV}};
    // Copied before mjpeg is moved from below, so the adapter's record starts with the same
    // category and type lists.
    Record hw = mjpeg;
    hw.fields.clsid = CLSID_MjpegDecoderHwMFT;
    hw.fields.name = L"MJPEG Decoder MFT (simulated adapter)";
    // Carries both flags, but KindMatches tests the hardware bit first, so asking for asynchronous
    // transforms alone does not list it.
    hw.fields.flags = MFT_ENUM_FLAG_HARDWARE | MFT_ENUM_FLAG_ASYNCMFT;
    hw.fields.merit = 8;  // the adapter's decoder before the software one where both are asked for
    hw.onSimulatedAdapter = true;
    out.push_back(std::move(mjpeg));
    out.push_back(std::move(hw));

    Record h264;
    h264.fields.clsid = CLSID_H264DecoderMFT;
    h264.fields.name = L"H264 Decoder MFT";
    h264.fields.category = MFT_CATEGORY_VIDEO_DECODER;
    h264.fields.flags = MFT_ENUM_FLAG_SYNCMFT;
    h264.fields.merit = 1;
    h264.fields.inputs = {{MFMediaType_Video, MFVideoFormat_H264}};
    h264.fields.outputs = {{MFMediaType_Video, MFVideoFormat_NV12},
                           {MFMediaType_Video, MFVideoFormat_YV12},
                           {MFMediaType_Video, MFVideoFormat_IYUV},
                           {MFMediaType_Video, MFVideoFormat_I420},
                           {MFMediaType_Video, MFVideoFormat_YUY2}};
    out.push_back(std::move(h264));
    return out;
}

struct Registry {
    std::mutex mu;  // guards every field
    std::vector<Record> platform = PlatformRecords();
    bool platformEnabled = true;
    std::vector<Record> added;  // AddRecord and the local registrations, in order
    // Starts at 1 because 0 is what AddRecord returns for a refused record and what RemoveRecord
    // rejects.
    DWORD nextCookie = 1;
    // The value in force until SetSimulatedAdapterLuid; Enumerate copies it into the hardware
    // records.
    LUID adapter{0x0000D3D1, 0};
};
// The first call builds the registry, platform records included; initialisation of a function's
// static is thread-safe, so no lock is needed here.
Registry& Reg() {
    static Registry* r = new Registry();  // never destroyed: records outlive static destruction
    return *r;
}

// A null filter matches everything, even an empty list. Otherwise the major type must be equal,
// and a wanted subtype of GUID_NULL stands for any subtype: {Video, GUID_NULL} matches the MJPEG
// decoder's inputs, while {Video, NV12} does not. An empty list matches no filter.
bool TypeListMatches(const std::vector<MFT_REGISTER_TYPE_INFO>& list, const MFT_REGISTER_TYPE_INFO* wanted) {
    if (!wanted) return true;
    for (const auto& t : list)
        if (t.guidMajorType == wanted->guidMajorType &&
            (wanted->guidSubtype == GUID_NULL || t.guidSubtype == wanted->guidSubtype))
            return true;
    return false;
}

// Whether a record's kind is among the kinds asked for.
bool KindMatches(UINT32 recordFlags, UINT32 asked) {
    // Field-of-use and transcode-only act as extra conditions: the caller must ask for them, and
    // the record must still pass the hardware, asynchronous or synchronous test below.
    if ((recordFlags & MFT_ENUM_FLAG_FIELDOFUSE) && !(asked & MFT_ENUM_FLAG_FIELDOFUSE)) return false;
    if ((recordFlags & MFT_ENUM_FLAG_TRANSCODE_ONLY) && !(asked & MFT_ENUM_FLAG_TRANSCODE_ONLY)) return false;
    // The order decides the kind: hardware outranks asynchronous, and a record with neither bit
    // counts as synchronous. A local registration made with flags 0 is thus found by
    // MFT_ENUM_FLAG_SYNCMFT.
    if (recordFlags & MFT_ENUM_FLAG_HARDWARE) return asked & MFT_ENUM_FLAG_HARDWARE;
    if (recordFlags & MFT_ENUM_FLAG_ASYNCMFT) return asked & MFT_ENUM_FLAG_ASYNCMFT;
    return asked & MFT_ENUM_FLAG_SYNCMFT;
}

bool SameLuid(const LUID& a, const LUID& b) { return a.LowPart == b.LowPart && a.HighPart == b.HighPart; }

// The activation object of one record.
class Activate final : public AttributesImpl<IMFActivate> {
public:
    // Copies the record's description into attributes, so that callers can inspect a transform
    // without creating it. The caller receives the one reference the object is born with; out is
    // written only on success.
    static HRESULT Create(const Record& r, IMFActivate** out) {
        auto* a = new (std::nothrow) Activate(r);
        if (!a) return E_OUTOFMEMORY;
        const auto& f = r.fields;
        auto& s = a->m_attributes;
        HRESULT hr = s.SetString(MFT_FRIENDLY_NAME_Attribute, f.name.c_str());
        if (SUCCEEDED(hr)) hr = s.SetGUID(MFT_TRANSFORM_CLSID_Attribute, f.clsid);
        if (SUCCEEDED(hr)) hr = s.SetUINT32(MF_TRANSFORM_FLAGS_Attribute, f.flags);
        if (SUCCEEDED(hr)) hr = s.SetGUID(MF_TRANSFORM_CATEGORY_Attribute, f.category);
        // Empty lists leave the attribute unset. The blob is the raw array, so its size gives the
        // count: the video processor's seven entries of two 16-byte GUIDs make 224 bytes.
        if (SUCCEEDED(hr) && !f.inputs.empty())
            hr = s.SetBlob(MFT_INPUT_TYPES_Attributes, reinterpret_cast<const UINT8*>(f.inputs.data()),
                           UINT32(f.inputs.size() * sizeof(MFT_REGISTER_TYPE_INFO)));
        if (SUCCEEDED(hr) && !f.outputs.empty())
            hr = s.SetBlob(MFT_OUTPUT_TYPES_Attributes, reinterpret_cast<const UINT8*>(f.outputs.data()),
                           UINT32(f.outputs.size() * sizeof(MFT_REGISTER_TYPE_INFO)));
        // A merit of 0 is shown by the attribute's absence.
        if (SUCCEEDED(hr) && f.merit) hr = s.SetUINT32(MFT_CODEC_MERIT_Attribute, f.merit);
        if (SUCCEEDED(hr) && r.local) hr = s.SetUINT32(MFT_PROCESS_LOCAL_Attribute, 1);
        if (SUCCEEDED(hr) && (f.flags & MFT_ENUM_FLAG_HARDWARE)) {
            // The hardware URL names the transform's class, as a device URL would.
            WCHAR clsid[40] = {};
            // The braced text takes 38 characters and a terminator, so 40 is enough.
            StringFromGUID2(f.clsid, clsid, 40);
            hr = s.SetString(MFT_ENUM_HARDWARE_URL_Attribute, (std::wstring(L"PLATFORM\\MFT\\") + clsid).c_str());
        }
        // This is a snapshot: a later SetSimulatedAdapterLuid does not alter activation objects
        // already handed out.
        if (SUCCEEDED(hr) && f.adapter)
            hr = s.SetBlob(MFT_ENUM_ADAPTER_LUID, reinterpret_cast<const UINT8*>(&*f.adapter), sizeof(LUID));
        if (FAILED(hr)) {
            // Drops the only reference, which deletes the half-filled object.
            a->Release();
            return hr;
        }
        *out = a;
        return S_OK;
    }

    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == __uuidof(IMFAttributes) || riid == __uuidof(IMFActivate)) {
            *ppv = static_cast<IMFActivate*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ULONG(++m_refs); }
    ULONG Release() override {
        // The result is kept in a local because the object may be gone once the count has dropped;
        // m_refs must not be read again.
        const ULONG n = ULONG(--m_refs);
        if (n == 0) delete this;
        return n;
    }

    // The first call creates the object; later calls hand out the same one until it is shut down
    // or detached.
    HRESULT ActivateObject(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        // Held across creation, so that two threads activating at once share one object instead of
        // making two.
        std::lock_guard lock(m_mu);
        if (!m_object) {
            ComPtr<IUnknown> created;
            HRESULT hr = m_factory ? m_factory->CreateInstance(nullptr, IID_PPV_ARGS(&created))
                                   : CoCreateInstance(m_clsid, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&created));
            // Nothing is stored on failure, so the next call tries again.
            if (FAILED(hr)) return hr;
            m_object = std::move(created);
        }
        // The object is cached as IUnknown before this query, so an unsupported riid fails the
        // call but leaves the object in place for the next one.
        return m_object->QueryInterface(riid, ppv);
    }
    // Takes the object out under the lock but calls Shutdown after releasing it, so foreign code
    // does not run with m_mu held. Answers S_OK as well when nothing was created or the object has
    // no IMFShutdown; a later ActivateObject creates a new object.
    HRESULT ShutdownObject() override {
        ComPtr<IUnknown> object;
        {
            std::lock_guard lock(m_mu);
            object.Swap(m_object);
        }
        ComPtr<IMFShutdown> shutdown;
        if (object && SUCCEEDED(object.As(&shutdown))) shutdown->Shutdown();
        return S_OK;
    }
    HRESULT DetachObject() override {
        // Declared before the lock, so it is destroyed after it and the last release, if it is
        // that, happens unlocked. Unlike ShutdownObject, this only drops the reference.
        ComPtr<IUnknown> object;
        std::lock_guard lock(m_mu);
        object.Swap(m_object);
        return S_OK;
    }

private:
    explicit Activate(const Record& r) : m_clsid(r.fields.clsid), m_factory(r.factory) {}
    ~Activate() override = default;

    const CLSID m_clsid;
    // An own reference, which lets activation succeed after the registration is gone. When null,
    // m_clsid goes to CoCreateInstance instead.
    const ComPtr<IClassFactory> m_factory;
    std::atomic<int32_t> m_refs{1};
    std::mutex m_mu;  // guards m_object
    ComPtr<IUnknown> m_object;
};

HRESULT Enumerate(const GUID& category, UINT32 flags, const MFT_REGISTER_TYPE_INFO* input,
                  const MFT_REGISTER_TYPE_INFO* output, const std::optional<LUID>& adapter, IMFActivate*** out,
                  UINT32* count) {
    if (!out || !count) return E_POINTER;
    *out = nullptr;
    *count = 0;
    // Local and sort flags are not kinds, so a call with flags 0 or only
    // MFT_ENUM_FLAG_SORTANDFILTER gets the default: synchronous and local transforms, sorted.
    if (!(flags & kKindFlags)) flags |= MFT_ENUM_FLAG_SYNCMFT | MFT_ENUM_FLAG_LOCALMFT | MFT_ENUM_FLAG_SORTANDFILTER;

    // Points into the registry's vectors, so it is valid only while reg.mu is held; a registration
    // in between could reallocate them. That is why the activation objects are made inside the
    // lock.
    std::vector<const Record*> picked;
    Registry& reg = Reg();
    // Declared outside the locked block, so on an early return the objects already made are
    // released after the lock.
    std::vector<ComPtr<IMFActivate>> made;
    {
        std::lock_guard lock(reg.mu);
        // The platform's hardware records follow the simulated adapter's LUID of the moment.
        for (auto& r : reg.platform)
            if (r.onSimulatedAdapter) r.fields.adapter = reg.adapter;
        auto consider = [&](const Record& r) {
            const auto& f = r.fields;
            if (f.category != category || !KindMatches(f.flags, flags)) return;
            if (r.local && !(flags & MFT_ENUM_FLAG_LOCALMFT)) return;
            if (!TypeListMatches(f.inputs, input) || !TypeListMatches(f.outputs, output)) return;
            // The adapter filter drops only records bound to a different adapter. Those without a
            // LUID, such as the software decoders, pass for any adapter.
            if (adapter && f.adapter && !SameLuid(*adapter, *f.adapter)) return;
            picked.push_back(&r);
        };
        if (reg.platformEnabled)
            for (const auto& r : reg.platform) consider(r);
        for (const auto& r : reg.added) consider(r);
        if (flags & MFT_ENUM_FLAG_SORTANDFILTER)
            std::stable_sort(picked.begin(), picked.end(), [](const Record* a, const Record* b) {
                // Local records come first whatever their merit, then higher merit. With
                // synchronous and hardware decoders asked for and MJPG as input, the adapter's
                // decoder (8) precedes the software one (1). Ties keep platform records before
                // added ones, each in list order.
                if (a->local != b->local) return a->local;
                return a->fields.merit > b->fields.merit;
            });
        for (const Record* r : picked) {
            ComPtr<IMFActivate> a;
            HRESULT hr = Activate::Create(*r, &a);
            if (FAILED(hr)) return hr;
            made.push_back(std::move(a));
        }
    }
    // No match is a success with a null array and a count of 0.
    if (made.empty()) return S_OK;
    // The caller releases each pointer and frees the array with CoTaskMemFree.
    auto** array = static_cast<IMFActivate**>(CoTaskMemAlloc(made.size() * sizeof(IMFActivate*)));
    if (!array) return E_OUTOFMEMORY;
    // References leave the smart pointers only now that nothing can fail; before this, an error
    // return releases them all.
    for (size_t i = 0; i < made.size(); ++i) array[i] = made[i].Detach();
    *out = array;
    *count = UINT32(made.size());
    return S_OK;
}

HRESULT AddLocal(ComPtr<IClassFactory> factory, REFCLSID clsid, REFGUID category, LPCWSTR name, UINT32 flags,
                 UINT32 cIn, const MFT_REGISTER_TYPE_INFO* in, UINT32 cOut, const MFT_REGISTER_TYPE_INFO* out) {
    // A count without an array is refused; an array with a count of 0 is ignored.
    if ((cIn && !in) || (cOut && !out)) return E_INVALIDARG;
    Record r;
    r.fields.clsid = clsid;
    r.fields.name = name ? name : L"";
    r.fields.category = category;
    r.fields.flags = flags;
    if (cIn) r.fields.inputs.assign(in, in + cIn);
    if (cOut) r.fields.outputs.assign(out, out + cOut);
    r.factory = std::move(factory);
    r.local = true;
    Registry& reg = Reg();
    std::lock_guard lock(reg.mu);
    // Taken under the lock, so cookies are handed out in the order of the list. The local calls do
    // not return it.
    r.cookie = reg.nextCookie++;
    reg.added.push_back(std::move(r));
    return S_OK;
}

template <class Pred>
HRESULT RemoveLocal(Pred pred) {
    std::vector<Record> removed;  // released after the lock
    Registry& reg = Reg();
    // Declared after removed, so it is unlocked first; factory references then drop without the
    // registry locked, and a factory's destructor may call back into it.
    std::lock_guard lock(reg.mu);
    for (auto it = reg.added.begin(); it != reg.added.end();) {
        // Removes every match, not just the first, so a transform registered twice goes in one
        // call. Records from AddRecord are left alone even if pred would accept them.
        if (it->local && pred(*it)) {
            removed.push_back(std::move(*it));
            it = reg.added.erase(it);
        } else {
            ++it;
        }
    }
    return removed.empty() ? MF_E_NOT_FOUND : S_OK;
}

}  // namespace

DWORD AddRecord(const TransformRecord& record) {
    // Returns 0, which is no valid cookie, for a record without a category.
    if (record.category == GUID_NULL) return 0;
    Record r;
    r.fields = record;
    // The factory is held in Record::factory, where Activate looks for it, and the copy inside
    // fields is cleared so that only one reference is kept.
    r.fields.factory = nullptr;
    r.factory = record.factory;
    Registry& reg = Reg();
    std::lock_guard lock(reg.mu);
    r.cookie = reg.nextCookie++;
    // Read before the record is moved into the list.
    const DWORD cookie = r.cookie;
    reg.added.push_back(std::move(r));
    return cookie;
}

bool RemoveRecord(DWORD cookie) {
    if (cookie == 0) return false;
    std::optional<Record> removed;  // released after the lock
    Registry& reg = Reg();
    std::lock_guard lock(reg.mu);
    for (auto it = reg.added.begin(); it != reg.added.end(); ++it)
        if (it->cookie == cookie && !it->local) {
            // Moved out before the erase, so erasing does not release the factory while the lock
            // is held.
            removed = std::move(*it);
            reg.added.erase(it);
            return true;
        }
    return false;
}

// Takes effect at the next enumeration; added records are listed either way.
void SetPlatformRecordsEnabled(bool enabled) {
    Registry& reg = Reg();
    std::lock_guard lock(reg.mu);
    reg.platformEnabled = enabled;
}

LUID SimulatedAdapterLuid() {
    Registry& reg = Reg();
    std::lock_guard lock(reg.mu);
    return reg.adapter;
}

// Only stores the value; the hardware records take it up when Enumerate next runs.
void SetSimulatedAdapterLuid(LUID luid) {
    Registry& reg = Reg();
    std::lock_guard lock(reg.mu);
    reg.adapter = luid;
}

}  // namespace plat::mft

HRESULT MFTEnumEx(GUID guidCategory, UINT32 Flags, const MFT_REGISTER_TYPE_INFO* pInputType,
                  const MFT_REGISTER_TYPE_INFO* pOutputType, IMFActivate*** pppMFTActivate, UINT32* pnumMFTActivate) {
    return plat::mft::Enumerate(guidCategory, Flags, pInputType, pOutputType, std::nullopt, pppMFTActivate,
                                pnumMFTActivate);
}

HRESULT MFTEnum2(GUID guidCategory, UINT32 Flags, const MFT_REGISTER_TYPE_INFO* pInputType,
                 const MFT_REGISTER_TYPE_INFO* pOutputType, IMFAttributes* pAttributes, IMFActivate*** pppMFTActivate,
                 UINT32* pnumMFTActivate) {
    // Stays empty when there are no attributes or no adapter LUID among them, which makes the call
    // equal to MFTEnumEx.
    std::optional<LUID> adapter;
    if (pAttributes) {
        UINT32 size = 0;
        if (SUCCEEDED(pAttributes->GetBlobSize(MFT_ENUM_ADAPTER_LUID, &size))) {
            // A blob of another size is an error rather than a missing filter, and it must be
            // caught before the fixed-size read below.
            if (size != sizeof(LUID)) return E_INVALIDARG;
            LUID luid{};
            HRESULT hr =
                pAttributes->GetBlob(MFT_ENUM_ADAPTER_LUID, reinterpret_cast<UINT8*>(&luid), sizeof(luid), nullptr);
            if (FAILED(hr)) return hr;
            adapter = luid;
        }
    }
    return plat::mft::Enumerate(guidCategory, Flags, pInputType, pOutputType, adapter, pppMFTActivate, pnumMFTActivate);
}

HRESULT MFTRegisterLocal(IClassFactory* pClassFactory, REFGUID guidCategory, LPCWSTR pszName, UINT32 Flags,
                         UINT32 cInputTypes, const MFT_REGISTER_TYPE_INFO* pInputTypes, UINT32 cOutputTypes,
                         const MFT_REGISTER_TYPE_INFO* pOutputTypes) {
    if (!pClassFactory) return E_INVALIDARG;
    // The temporary ComPtr adds the registry's own reference. With no class given, the record
    // carries GUID_NULL as its CLSID and is identified by its factory pointer.
    return plat::mft::AddLocal(ComPtr<IClassFactory>(pClassFactory), GUID_NULL, guidCategory, pszName, Flags,
                               cInputTypes, pInputTypes, cOutputTypes, pOutputTypes);
}

HRESULT MFTUnregisterLocal(IClassFactory* pClassFactory) {
    // A null factory removes all local registrations made with a factory; those made by CLSID have
    // none and stay. MF_E_NOT_FOUND means nothing matched.
    return plat::mft::RemoveLocal(
        [&](const plat::mft::Record& r) { return r.factory && (!pClassFactory || r.factory.Get() == pClassFactory); });
}

HRESULT MFTRegisterLocalByCLSID(REFCLSID clisdMFT, REFGUID guidCategory, LPCWSTR pszName, UINT32 Flags,
                                UINT32 cInputTypes, const MFT_REGISTER_TYPE_INFO* pInputTypes, UINT32 cOutputTypes,
                                const MFT_REGISTER_TYPE_INFO* pOutputTypes) {
    // The null factory marks the record as one to be created through its CLSID, and keeps it out
    // of reach of MFTUnregisterLocal.
    return plat::mft::AddLocal(nullptr, clisdMFT, guidCategory, pszName, Flags, cInputTypes, pInputTypes, cOutputTypes,
                               pOutputTypes);
}

HRESULT MFTUnregisterLocalByCLSID(CLSID clsidMFT) {
    // The factory test keeps registrations made with a factory, whose CLSID is GUID_NULL, from
    // matching here.
    return plat::mft::RemoveLocal([&](const plat::mft::Record& r) { return !r.factory && r.fields.clsid == clsidMFT; });
}
