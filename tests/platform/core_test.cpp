// Base types, GUID text, COM pointers and the platform clock.
#include <gtest/gtest.h>
#include <windows.h>
#include <wrl/client.h>

#include <thread>

#include "plat/clock.h"

namespace {

DEFINE_GUID(kSample, 0x27CA4CEF, 0x517B, 0x430B, 0x94, 0xA5, 0x6E, 0xB2, 0x10, 0xAB, 0x2D, 0x81);

TEST(PlatformLayout, WidthsMatchTheWindowsAbi) {
    EXPECT_EQ(sizeof(GUID), 16u);
    EXPECT_EQ(sizeof(DWORD), 4u);
    EXPECT_EQ(sizeof(LONG), 4u);
    EXPECT_EQ(sizeof(HRESULT), 4u);
    EXPECT_EQ(sizeof(ULONGLONG), 8u);
    EXPECT_EQ(sizeof(SYSTEMTIME), 16u);
    EXPECT_EQ(sizeof(FILETIME), 8u);
    EXPECT_EQ(sizeof(RECT), 16u);
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_MORE_DATA), HRESULT(0x800700EA));
    EXPECT_EQ(HRESULT_FROM_WIN32(0), S_OK);
}

TEST(GuidText, RoundTripsThroughBracedForm) {
    WCHAR text[39];
    ASSERT_EQ(StringFromGUID2(kSample, text, 39), 39);
    EXPECT_STREQ(text, L"{27CA4CEF-517B-430B-94A5-6EB210AB2D81}");
    EXPECT_EQ(StringFromGUID2(kSample, text, 38), 0);

    GUID back{};
    ASSERT_EQ(CLSIDFromString(text, &back), S_OK);
    EXPECT_EQ(back, kSample);
    EXPECT_EQ(plat::ParseGuid("27CA4CEF-517B-430B-94A5-6EB210AB2D81"), kSample);

    LPWSTR owned = nullptr;
    ASSERT_EQ(StringFromCLSID(kSample, &owned), S_OK);
    EXPECT_STREQ(owned, text);
    CoTaskMemFree(owned);
}

TEST(GuidText, RejectsMalformedText) {
    GUID g{};
    for (const wchar_t* bad : {L"", L"27CA4CEF-517B-430B-94A5-6EB210AB2D81", L"{27CA4CEF-517B-430B-94A5-6EB210AB2D8}",
                               L"{27CA4CEF-517B-430B-94A5-6EB210AB2D8G}", L"{27CA4CEF+517B-430B-94A5-6EB210AB2D81}",
                               L"{27CA4CEF-517B-430B-94A5-6EB210AB2D81}x"}) {
        EXPECT_EQ(CLSIDFromString(bad, &g), CO_E_CLASSSTRING) << bad;
    }
    EXPECT_EQ(CLSIDFromString(nullptr, &g), CO_E_CLASSSTRING);
    EXPECT_EQ(CLSIDFromString(L"{27CA4CEF-517B-430B-94A5-6EB210AB2D81}", nullptr), E_INVALIDARG);
}

class Counted : public IUnknown {
public:
    HRESULT QueryInterface(REFIID riid, void** pp) override {
        if (!pp) return E_POINTER;
        if (riid == __uuidof(IUnknown)) { *pp = static_cast<IUnknown*>(this); AddRef(); return S_OK; }
        *pp = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ULONG(++refs); }
    ULONG Release() override { return ULONG(--refs); }
    int refs = 1;
};

TEST(ComPtr, CountsReferences) {
    Counted obj;
    {
        Microsoft::WRL::ComPtr<IUnknown> a(&obj);
        EXPECT_EQ(obj.refs, 2);
        Microsoft::WRL::ComPtr<IUnknown> b = a;
        EXPECT_EQ(obj.refs, 3);
        Microsoft::WRL::ComPtr<IUnknown> c;
        ASSERT_EQ(a.As(&c), S_OK);
        EXPECT_EQ(obj.refs, 4);
        IUnknown* raw = nullptr;
        ASSERT_EQ(b.CopyTo(&raw), S_OK);
        raw->Release();
        Microsoft::WRL::ComPtr<IUnknown> e;
        ASSERT_EQ(obj.QueryInterface(IID_PPV_ARGS(&e)), S_OK);
        EXPECT_EQ(obj.refs, 5);
        e.Reset();
        Microsoft::WRL::ComPtr<IUnknown> d = std::move(c);
        EXPECT_EQ(obj.refs, 4);
    }
    EXPECT_EQ(obj.refs, 1);
}

TEST(Clock, ManualClockDrivesTheTimeCalls) {
    plat::ManualClock clock(5'000'000'000ull, 0);  // wall time: 1970-01-01 00:00:00 UTC
    plat::ScopedClock use(clock);
    EXPECT_EQ(GetTickCount(), 5000u);
    clock.AdvanceMs(1234);
    EXPECT_EQ(GetTickCount64(), 6234u);
    SYSTEMTIME st{};
    GetSystemTime(&st);
    EXPECT_EQ(st.wYear, 1970);
    EXPECT_EQ(st.wSecond, 1);
    EXPECT_EQ(st.wMilliseconds, 234);
    clock.SetLocalOffsetSeconds(3600);
    GetLocalTime(&st);
    EXPECT_EQ(st.wHour, 1);

    FILETIME ft{};
    GetSystemTimeAsFileTime(&ft);
    SYSTEMTIME back{};
    ASSERT_TRUE(FileTimeToSystemTime(&ft, &back));
    EXPECT_EQ(back.wYear, 1970);
    EXPECT_EQ(back.wMilliseconds, 234);
    FILETIME again{};
    ASSERT_TRUE(SystemTimeToFileTime(&back, &again));
    EXPECT_EQ(again.dwLowDateTime, ft.dwLowDateTime);
    EXPECT_EQ(again.dwHighDateTime, ft.dwHighDateTime);
}

TEST(Clock, RejectsBadFileTimes) {
    FILETIME huge{0, 0x80000000u};
    SYSTEMTIME st{};
    EXPECT_FALSE(FileTimeToSystemTime(&huge, &st));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(FileTimeToSystemTime(nullptr, &st));
    SYSTEMTIME bad{2026, 13, 0, 1, 0, 0, 0, 0};
    FILETIME ft{};
    EXPECT_FALSE(SystemTimeToFileTime(&bad, &ft));
}

TEST(LastError, IsPerThread) {
    SetLastError(42);
    DWORD other = 7;
    std::thread([&] { other = GetLastError(); }).join();
    EXPECT_EQ(other, 0u);
    EXPECT_EQ(GetLastError(), 42u);
}

}  // namespace

#include "plat/machine.h"

namespace {
TEST(SystemInfo, ReportsTheSimulatedProcessorCount) {
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    EXPECT_GE(info.dwNumberOfProcessors, 1u);
    EXPECT_GT(info.dwPageSize, 0u);
    plat::SetMachineProcessorCount(6);
    GetSystemInfo(&info);
    EXPECT_EQ(info.dwNumberOfProcessors, 6u);
    EXPECT_EQ(info.dwActiveProcessorMask, DWORD_PTR(0x3F));
    plat::SetMachineProcessorCount(0);
}
}  // namespace
