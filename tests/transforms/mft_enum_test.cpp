// Transform enumeration: which records each call picks and in which order, the adapter filter of
// MFTEnum2, local registration, and the activation objects.
#include <gtest/gtest.h>
#include <plat/transforms.h>

#include <string>
#include <vector>

#include "transform_test_util.h"

namespace {

using Microsoft::WRL::ComPtr;

// A category of these tests alone, so the platform's own records stay out of the tables.
constexpr GUID kCategory{0x5E7A1C00, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66}};
constexpr LUID kAdapter1{0x1001, 0};
// Differs from the first adapter in both the low and the high part.
constexpr LUID kAdapter2{0x2002, 7};

// An object with IMFShutdown that counts its Shutdown calls.
class ShutdownCounter final : public IMFShutdown {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IUnknown || riid == IID_IMFShutdown) {
            *ppv = static_cast<IMFShutdown*>(this);
            // The pointer handed out carries its own reference, which the receiver must release.
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override {
        // The count is kept in a local because the member no longer exists after the delete.
        const ULONG n = --m_refs;
        if (n == 0) delete this;
        return n;
    }
    HRESULT Shutdown() override {
        ++shutdowns;
        return S_OK;
    }
    HRESULT GetShutdownStatus(MFSHUTDOWN_STATUS*) override { return E_NOTIMPL; }
    // Public so that a test can cast the interface back to this class and read it.
    int shutdowns = 0;

private:
    // Starts at 1 for the creator, who takes that reference over with Attach instead of adding
    // another.
    std::atomic<ULONG> m_refs{1};
};

// Creates a new ShutdownCounter per call, or fails with a set result.
class Factory final : public IClassFactory {
public:
    explicit Factory(HRESULT result = S_OK) : m_result(result) {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IUnknown || riid == IID_IClassFactory) {
            *ppv = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override {
        const ULONG n = --m_refs;
        if (n == 0) delete this;
        return n;
    }
    HRESULT CreateInstance(IUnknown*, REFIID riid, void** ppv) override {
        // Counted before the result is checked, so failed attempts count too.
        ++created;
        if (FAILED(m_result)) return m_result;
        ComPtr<ShutdownCounter> o;
        o.Attach(new ShutdownCounter());
        // QueryInterface adds the caller's reference and o then drops the first one, leaving the
        // caller as sole owner. For an unsupported interface the object is deleted here.
        return o->QueryInterface(riid, ppv);
    }
    HRESULT LockServer(BOOL) override { return S_OK; }
    int created = 0;

private:
    HRESULT m_result;
    std::atomic<ULONG> m_refs{1};
};

ComPtr<Factory> MakeFactory(HRESULT result = S_OK) {
    ComPtr<Factory> f;
    // Attach takes over the initial reference; plain assignment would add a second one and the
    // factory would not be freed.
    f.Attach(new Factory(result));
    return f;
}

plat::mft::TransformRecord Record(const wchar_t* name, UINT32 flags, const GUID& in, const GUID& out, UINT32 merit,
                                  std::optional<LUID> adapter, IClassFactory* factory) {
    plat::mft::TransformRecord r;
    // The class id comes from the first letter of the name: L"C" is 0x43, giving 0xC0000043.
    // Records need different first letters to have different ids.
    r.clsid = GUID{0xC0000000u + name[0], 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
    r.name = name;
    r.category = kCategory;
    r.flags = flags;
    r.inputs = {{MFMediaType_Video, in}};
    r.outputs = {{MFMediaType_Video, out}};
    r.merit = merit;
    r.adapter = adapter;
    r.factory = factory;
    return r;
}

// Joins the friendly names in list order, so one string such as "CBAD" checks both the choice and
// the order. It uses up the list: the objects are released and the array is freed.
std::wstring Names(IMFActivate** list, UINT32 n) {
    std::wstring s;
    for (UINT32 i = 0; i < n; ++i) {
        WCHAR name[64] = {};
        list[i]->GetString(MFT_FRIENDLY_NAME_Attribute, name, 64, nullptr);
        s += name;
        list[i]->Release();
    }
    // Also right for an empty result, since CoTaskMemFree ignores a null pointer.
    CoTaskMemFree(list);
    return s;
}

class MftEnum : public ::testing::Test {
protected:
    void SetUp() override {
        factory = MakeFactory();
        // Hardware records carry the asynchronous flag as well, yet the cases expect an
        // asynchronous search to find only B: the hardware flag decides their kind.
        const UINT32 hw = MFT_ENUM_FLAG_HARDWARE | MFT_ENUM_FLAG_ASYNCMFT;
        records.emplace_back(std::make_unique<plat::mft::ScopedRecord>(
            Record(L"A", MFT_ENUM_FLAG_SYNCMFT, MFVideoFormat_MJPG, MFVideoFormat_YUY2, 1, {}, factory.Get())));
        records.emplace_back(std::make_unique<plat::mft::ScopedRecord>(
            Record(L"B", MFT_ENUM_FLAG_ASYNCMFT, MFVideoFormat_MJPG, MFVideoFormat_NV12, 5, {}, factory.Get())));
        records.emplace_back(std::make_unique<plat::mft::ScopedRecord>(
            Record(L"C", hw, MFVideoFormat_MJPG, MFVideoFormat_NV12, 9, kAdapter1, factory.Get())));
        // The only record that takes H.264 and the one with the lowest merit, so it comes last in
        // a sorted list.
        records.emplace_back(std::make_unique<plat::mft::ScopedRecord>(
            Record(L"D", hw, MFVideoFormat_H264, MFVideoFormat_NV12, 0, kAdapter2, factory.Get())));
        const MFT_REGISTER_TYPE_INFO in{MFMediaType_Video, MFVideoFormat_MJPG};
        const MFT_REGISTER_TYPE_INFO out{MFMediaType_Video, MFVideoFormat_YUY2};
        // The local entry has no merit argument; its place in a sorted list comes from being
        // local.
        ASSERT_EQ(MFTRegisterLocal(factory.Get(), kCategory, L"E", MFT_ENUM_FLAG_SYNCMFT, 1, &in, 1, &out), S_OK);
    }
    // The result is ignored because LocalRegistrationComesAndGoes has already removed the factory
    // by then.
    void TearDown() override { MFTUnregisterLocal(factory.Get()); }

    std::wstring Enum(UINT32 flags, const GUID* in = nullptr, const GUID* out = nullptr) {
        MFT_REGISTER_TYPE_INFO i{MFMediaType_Video, in ? *in : GUID_NULL};
        MFT_REGISTER_TYPE_INFO o{MFMediaType_Video, out ? *out : GUID_NULL};
        IMFActivate** list = nullptr;
        UINT32 n = 0;
        // A null in or out is passed on as a null pointer and matches any type; the GUID_NULL put
        // into i or o is then not used.
        EXPECT_EQ(MFTEnumEx(kCategory, flags, in ? &i : nullptr, out ? &o : nullptr, &list, &n), S_OK);
        return Names(list, n);
    }
    std::wstring Enum2(UINT32 flags, const LUID* luid) {
        ComPtr<IMFAttributes> a;
        MFCreateAttributes(&a, 1);
        // With no luid the attribute stays unset, which the tests expect to mean no adapter
        // filter.
        if (luid) a->SetBlob(MFT_ENUM_ADAPTER_LUID, reinterpret_cast<const UINT8*>(luid), sizeof(LUID));
        IMFActivate** list = nullptr;
        UINT32 n = 0;
        EXPECT_EQ(MFTEnum2(kCategory, flags, nullptr, nullptr, a.Get(), &list, &n), S_OK);
        return Names(list, n);
    }

    ComPtr<Factory> factory;
    // Declared after factory and so destroyed before it, while the fixture still holds its
    // reference.
    std::vector<std::unique_ptr<plat::mft::ScopedRecord>> records;
};

TEST_F(MftEnum, PicksByKindTypesAndLocality) {
    const UINT32 sync = MFT_ENUM_FLAG_SYNCMFT, local = MFT_ENUM_FLAG_LOCALMFT, sort = MFT_ENUM_FLAG_SORTANDFILTER;
    struct Case {
        // The expected strings show what each flag adds: synchronous alone gives A, the local flag
        // lets E in, and sorting moves E ahead of A.
        UINT32 flags;
        const GUID* in;
        const GUID* out;
        const wchar_t* expected;
    } cases[] = {
        {sync, nullptr, nullptr, L"A"},
        {sync | local, nullptr, nullptr, L"AE"},         // registration order
        {sync | local | sort, nullptr, nullptr, L"EA"},  // local first
        {MFT_ENUM_FLAG_ASYNCMFT, nullptr, nullptr, L"B"},
        {MFT_ENUM_FLAG_HARDWARE, nullptr, nullptr, L"CD"},
        {MFT_ENUM_FLAG_HARDWARE, &MFVideoFormat_H264, nullptr, L"D"},
        {sync | local, nullptr, &MFVideoFormat_YUY2, L"AE"},
        {sync | local, &MFVideoFormat_H264, nullptr, L""},
        // Merit, highest first; the undocumented bit is ignored.
        {0x10000047, nullptr, nullptr, L"CBAD"},
        {0x10000047, &MFVideoFormat_MJPG, &MFVideoFormat_NV12, L"CB"},
        {0, nullptr, nullptr, L"EA"},  // no kind: synchronous, local, sorted
    };
    // Enum expects S_OK for every row, so a search that matches nothing succeeds with an empty
    // list.
    for (const auto& c : cases) EXPECT_EQ(Enum(c.flags, c.in, c.out), c.expected) << std::hex << c.flags;
}

TEST_F(MftEnum, Enum2FiltersHardwareByAdapter) {
    const UINT32 all = 0x10000047;
    // C belongs to this adapter and stays, D belongs to the other and drops out. A and B have no
    // adapter, so the filter leaves them in.
    EXPECT_EQ(Enum2(all, &kAdapter1), L"CBA");
    EXPECT_EQ(Enum2(all, &kAdapter2), L"BAD");
    const LUID other{0x3003, 0};
    EXPECT_EQ(Enum2(all, &other), L"BA");
    EXPECT_EQ(Enum2(all, nullptr), L"CBAD");
    // The blob must be a LUID.
    ComPtr<IMFAttributes> a;
    MFCreateAttributes(&a, 1);
    const UINT8 shortBlob[4] = {};
    // Four bytes where a LUID has eight.
    a->SetBlob(MFT_ENUM_ADAPTER_LUID, shortBlob, 4);
    IMFActivate** list = nullptr;
    UINT32 n = 0;
    EXPECT_EQ(MFTEnum2(kCategory, all, nullptr, nullptr, a.Get(), &list, &n), E_INVALIDARG);
    // A failed call must leave no list behind, so there is nothing to free here.
    EXPECT_EQ(list, nullptr);
}

TEST_F(MftEnum, ActivationObjectDescribesAndCreatesOnce) {
    IMFActivate** list = nullptr;
    UINT32 n = 0;
    const MFT_REGISTER_TYPE_INFO in{MFMediaType_Video, MFVideoFormat_MJPG};
    // Of the two hardware records only C takes MJPG, so exactly one is expected.
    ASSERT_EQ(MFTEnumEx(kCategory, MFT_ENUM_FLAG_HARDWARE, &in, nullptr, &list, &n), S_OK);
    ASSERT_EQ(n, 1u);
    ComPtr<IMFActivate> a;
    // Takes over the reference that came with the list; the array itself is freed separately.
    a.Attach(list[0]);
    CoTaskMemFree(list);
    UINT32 flags = 0;
    EXPECT_EQ(a->GetUINT32(MF_TRANSFORM_FLAGS_Attribute, &flags), S_OK);
    // Only the hardware bit is compared, since C is also flagged asynchronous.
    EXPECT_EQ(flags & MFT_ENUM_FLAG_HARDWARE, UINT32(MFT_ENUM_FLAG_HARDWARE));
    GUID clsid = GUID_NULL;
    EXPECT_EQ(a->GetGUID(MFT_TRANSFORM_CLSID_Attribute, &clsid), S_OK);
    EXPECT_EQ(clsid.Data1, 0xC0000000u + L'C');
    UINT32 urlLength = 0;
    EXPECT_EQ(a->GetStringLength(MFT_ENUM_HARDWARE_URL_Attribute, &urlLength), S_OK);
    EXPECT_GT(urlLength, 0u);
    LUID luid{};
    EXPECT_EQ(a->GetBlob(MFT_ENUM_ADAPTER_LUID, reinterpret_cast<UINT8*>(&luid), sizeof(luid), nullptr), S_OK);
    EXPECT_EQ(luid.LowPart, kAdapter1.LowPart);

    // Compared relative to this count, so objects created earlier would not upset the check.
    const int before = factory->created;
    ComPtr<IMFShutdown> first, second;
    ASSERT_EQ(a->ActivateObject(IID_PPV_ARGS(&first)), S_OK);
    ASSERT_EQ(a->ActivateObject(IID_PPV_ARGS(&second)), S_OK);
    // The activation object keeps what it created and hands it out again, so the factory runs only
    // once for both calls.
    EXPECT_EQ(first.Get(), second.Get());
    EXPECT_EQ(factory->created, before + 1);
    // Valid because the fixture's factory makes nothing but ShutdownCounter objects. first keeps
    // the object alive, so the counter can be read after ShutdownObject.
    auto* counter = static_cast<ShutdownCounter*>(first.Get());
    EXPECT_EQ(a->ShutdownObject(), S_OK);
    EXPECT_EQ(counter->shutdowns, 1);
    // After shutdown a new object is made; DetachObject lets it go without a shutdown.
    ComPtr<IMFShutdown> third;
    ASSERT_EQ(a->ActivateObject(IID_PPV_ARGS(&third)), S_OK);
    // first still holds the old object, so a new one cannot get the same address by chance.
    EXPECT_NE(third.Get(), first.Get());
    EXPECT_EQ(a->DetachObject(), S_OK);
    EXPECT_EQ(static_cast<ShutdownCounter*>(third.Get())->shutdowns, 0);
}

TEST_F(MftEnum, FailedActivationIsReturned) {
    auto failing = MakeFactory(E_OUTOFMEMORY);
    // No other record in this category takes L8, so the search finds this one alone. failing is
    // declared earlier and so is destroyed after r.
    plat::mft::ScopedRecord r(
        Record(L"F", MFT_ENUM_FLAG_SYNCMFT, MFVideoFormat_L8, MFVideoFormat_L8, 0, {}, failing.Get()));
    IMFActivate** list = nullptr;
    UINT32 n = 0;
    const MFT_REGISTER_TYPE_INFO in{MFMediaType_Video, MFVideoFormat_L8};
    ASSERT_EQ(MFTEnumEx(kCategory, MFT_ENUM_FLAG_SYNCMFT, &in, nullptr, &list, &n), S_OK);
    ASSERT_EQ(n, 1u);
    ComPtr<IUnknown> object;
    // The factory's own error must come through unchanged, with no object returned.
    EXPECT_EQ(list[0]->ActivateObject(IID_PPV_ARGS(&object)), E_OUTOFMEMORY);
    EXPECT_EQ(object, nullptr);
    list[0]->Release();
    CoTaskMemFree(list);
}

TEST_F(MftEnum, LocalRegistrationComesAndGoes) {
    EXPECT_EQ(MFTUnregisterLocal(factory.Get()), S_OK);
    // A second removal reports that nothing was found, which proves the first one took effect.
    EXPECT_EQ(MFTUnregisterLocal(factory.Get()), MF_E_NOT_FOUND);
    EXPECT_EQ(Enum(MFT_ENUM_FLAG_SYNCMFT | MFT_ENUM_FLAG_LOCALMFT), L"A");
    // By class id: the transform comes from the class table.
    const MFT_REGISTER_TYPE_INFO in{MFMediaType_Video, MFVideoFormat_NV12};
    // The NV12 input keeps A out of the search below, since A takes MJPG.
    ASSERT_EQ(MFTRegisterLocalByCLSID(CLSID_VideoProcessorMFT, kCategory, L"V", MFT_ENUM_FLAG_SYNCMFT, 1, &in, 1, &in),
              S_OK);
    IMFActivate** list = nullptr;
    UINT32 n = 0;
    ASSERT_EQ(MFTEnumEx(kCategory, MFT_ENUM_FLAG_SYNCMFT | MFT_ENUM_FLAG_LOCALMFT, &in, nullptr, &list, &n), S_OK);
    ASSERT_EQ(n, 1u);
    UINT32 local = 0;
    // Only the presence of the attribute is checked, not its value.
    EXPECT_EQ(list[0]->GetUINT32(MFT_PROCESS_LOCAL_Attribute, &local), S_OK);
    ComPtr<IMFVideoProcessorControl> vp;
    // The fixture's objects do not answer to this interface, so success shows that the transform
    // was created from the class id.
    EXPECT_EQ(list[0]->ActivateObject(IID_PPV_ARGS(&vp)), S_OK);
    list[0]->Release();
    CoTaskMemFree(list);
    // Needed here because TearDown removes only the factory's registration.
    EXPECT_EQ(MFTUnregisterLocalByCLSID(CLSID_VideoProcessorMFT), S_OK);
    EXPECT_EQ(MFTUnregisterLocalByCLSID(CLSID_VideoProcessorMFT), MF_E_NOT_FOUND);
}

TEST(MftEnumPlatform, VideoProcessorIsListedUnlessHidden) {
    const MFT_REGISTER_TYPE_INFO in{MFMediaType_Video, MFVideoFormat_YUY2};
    // Releases each object and frees the array on every call, so it can be repeated as the setting
    // changes.
    auto count = [&] {
        IMFActivate** list = nullptr;
        UINT32 n = 0;
        EXPECT_EQ(MFTEnumEx(MFT_CATEGORY_VIDEO_PROCESSOR, MFT_ENUM_FLAG_SYNCMFT, &in, nullptr, &list, &n), S_OK);
        for (UINT32 i = 0; i < n; ++i) list[i]->Release();
        CoTaskMemFree(list);
        return n;
    };
    EXPECT_EQ(count(), 1u);
    // The setting outlasts the call, so it is switched back on below. EXPECT lets the test reach
    // that line even when the count here is wrong.
    plat::mft::SetPlatformRecordsEnabled(false);
    EXPECT_EQ(count(), 0u);
    plat::mft::SetPlatformRecordsEnabled(true);
    EXPECT_EQ(count(), 1u);
}

}  // namespace
