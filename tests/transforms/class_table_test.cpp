// The class table: the platform's own classes, registered class objects, and the refusals.
#include <combaseapi.h>
#include <gtest/gtest.h>

#include "transform_test_util.h"

namespace {

using Microsoft::WRL::ComPtr;

// A class factory that counts what it creates and hands out one fixed object.
class FixedFactory final : public IClassFactory {
public:
    // Takes its own reference on the object through the ComPtr member, so the factory can outlive
    // the caller's pointer.
    explicit FixedFactory(IUnknown* object) : m_object(object) {}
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
        // The new count is kept in a local because m_refs is gone after delete this.
        const ULONG n = --m_refs;
        if (n == 0) delete this;
        return n;
    }
    HRESULT CreateInstance(IUnknown*, REFIID riid, void** ppv) override {
        // Counts the call before the query, so a request for a face the object lacks is counted
        // too.
        ++created;
        return m_object->QueryInterface(riid, ppv);
    }
    HRESULT LockServer(BOOL) override { return S_OK; }
    int created = 0;

private:
    ComPtr<IUnknown> m_object;
    // Starts at 1 for whoever calls new, who must take that reference over without adding another.
    std::atomic<ULONG> m_refs{1};
};

TEST(ClassTable, VideoProcessorIsCreatedWithItsFaces) {
    ComPtr<IMFTransform> t;
    ASSERT_EQ(CoCreateInstance(CLSID_VideoProcessorMFT, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&t)), S_OK);
    ComPtr<IMFVideoProcessorControl> control;
    EXPECT_EQ(t.As(&control), S_OK);
    ComPtr<IMFAttributes> attributes;
    EXPECT_EQ(t->GetAttributes(&attributes), S_OK);
    // Two creations are two objects.
    ComPtr<IMFTransform> t2;
    ASSERT_EQ(CoCreateInstance(CLSID_VideoProcessorMFT, nullptr, CLSCTX_ALL, IID_PPV_ARGS(&t2)), S_OK);
    EXPECT_NE(t.Get(), t2.Get());
}

TEST(ClassTable, Refusals) {
    ComPtr<IUnknown> u;
    const GUID unknown{0x12345678, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8}};
    EXPECT_EQ(CoCreateInstance(unknown, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&u)), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(CoCreateInstance(CLSID_VideoProcessorMFT, nullptr, CLSCTX_LOCAL_SERVER, IID_PPV_ARGS(&u)),
              REGDB_E_CLASSNOTREG);
    ComPtr<IUnknown> outer;
    CoCreateInstance(CLSID_VideoProcessorMFT, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&outer));
    EXPECT_EQ(CoCreateInstance(CLSID_VideoProcessorMFT, outer.Get(), CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&u)),
              CLASS_E_NOAGGREGATION);
    // None of the three refusals above left a pointer behind.
    EXPECT_EQ(u, nullptr);
    ComPtr<IMFMediaBuffer> wrongFace;
    // The class is known but lacks this face, so the error is E_NOINTERFACE and not that of an
    // unregistered class.
    EXPECT_EQ(CoCreateInstance(CLSID_VideoProcessorMFT, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&wrongFace)),
              E_NOINTERFACE);
}

TEST(ClassTable, RegisteredClassObjectComesFirstUntilRevoked) {
    ComPtr<IMFAttributes> object;
    MFCreateAttributes(&object, 1);
    ComPtr<FixedFactory> factory;
    // Attach takes over the factory's first reference; plain assignment would add one, and the
    // factory would never be freed.
    factory.Attach(new FixedFactory(object.Get()));
    DWORD cookie = 0;
    ASSERT_EQ(CoRegisterClassObject(CLSID_VideoProcessorMFT, factory.Get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                    &cookie),
              S_OK);
    ComPtr<IMFAttributes> got;
    ASSERT_EQ(CoCreateInstance(CLSID_VideoProcessorMFT, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&got)), S_OK);
    // The fixed object came back under the platform's own class id, so the registered factory was
    // asked before the built-in class.
    EXPECT_EQ(got.Get(), object.Get());
    EXPECT_EQ(factory->created, 1);
    // Needed beyond this test as well: while the registration stands, in-process creations of this
    // class get the fixed object.
    ASSERT_EQ(CoRevokeClassObject(cookie), S_OK);
    EXPECT_EQ(CoRevokeClassObject(cookie), E_INVALIDARG);
    ComPtr<IMFTransform> t;
    EXPECT_EQ(CoCreateInstance(CLSID_VideoProcessorMFT, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&t)), S_OK);
    // Still 1: the last creation went past the revoked factory. The transform itself shows it too,
    // as the fixed attribute store is no IMFTransform.
    EXPECT_EQ(factory->created, 1);
}

}  // namespace
