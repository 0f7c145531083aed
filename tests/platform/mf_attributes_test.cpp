// Attribute stores: typed values and their errors, buffers, interface values, Compare, copies,
// the packed-value helpers, PROPVARIANT ownership and concurrent use.
#include <gtest/gtest.h>
#include <mfapi.h>
#include <wrl/client.h>

#include <functional>
#include <thread>
#include <vector>

using Microsoft::WRL::ComPtr;

namespace {

// The keys differ only in Data1, so a store that compared just the other fields would mix them up.
DEFINE_GUID(kKeyA, 0x10000001, 0x1111, 0x2222, 0x33, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66);
DEFINE_GUID(kKeyB, 0x10000002, 0x1111, 0x2222, 0x33, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66);
DEFINE_GUID(kKeyC, 0x10000003, 0x1111, 0x2222, 0x33, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66);
DEFINE_GUID(kKeyD, 0x10000004, 0x1111, 0x2222, 0x33, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66);
// No test sets this key; it is there for the lookups that must fail.
DEFINE_GUID(kKeyMissing, 0x1000FFFF, 0x1111, 0x2222, 0x33, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66);

// The 4 is only an initial size: the first test stores six items, so the store has to grow past
// it. EXPECT is used because GoogleTest's ASSERT macros cannot be used in a function that returns
// a value.
ComPtr<IMFAttributes> NewStore() {
    ComPtr<IMFAttributes> a;
    EXPECT_EQ(MFCreateAttributes(&a, 4), S_OK);
    return a;
}

// Release returns the count that remains, so the pair reads the count and leaves it unchanged:
// from 2 up to 3, then back to 2, which is returned. The answer means something only while no
// other thread touches the object.
ULONG RefCount(IUnknown* p) {
    p->AddRef();
    return p->Release();
}

// Six values of six types are each read through six getters, which makes 36 pairs, of which six
// succeed. Strings and blobs are probed through their length calls, which need no buffer.
TEST(MFAttributes, EachTypeReadsBackAndOtherGettersRefuseIt) {
    auto a = NewStore();
    const UINT8 blob[] = {1, 2, 3};
    ASSERT_EQ(a->SetUINT32(kKeyA, 7), S_OK);
    // The two halves hold 1 and 2, so losing or swapping either half changes the value.
    ASSERT_EQ(a->SetUINT64(kKeyB, 0x100000002ull), S_OK);
    ASSERT_EQ(a->SetDouble(kKeyC, 2.5), S_OK);
    ASSERT_EQ(a->SetGUID(kKeyD, MFVideoFormat_NV12), S_OK);
    ASSERT_EQ(a->SetString(MF_MT_SUBTYPE, L"text"), S_OK);
    ASSERT_EQ(a->SetBlob(MF_MT_USER_DATA, blob, sizeof(blob)), S_OK);

    struct Case {
        const GUID* key;
        MF_ATTRIBUTE_TYPE type;
    } cases[] = {
        {&kKeyA, MF_ATTRIBUTE_UINT32}, {&kKeyB, MF_ATTRIBUTE_UINT64},      {&kKeyC, MF_ATTRIBUTE_DOUBLE},
        {&kKeyD, MF_ATTRIBUTE_GUID},   {&MF_MT_SUBTYPE, MF_ATTRIBUTE_STRING}, {&MF_MT_USER_DATA, MF_ATTRIBUTE_BLOB},
    };
    for (const auto& c : cases) {
        MF_ATTRIBUTE_TYPE t{};
        ASSERT_EQ(a->GetItemType(*c.key, &t), S_OK);
        EXPECT_EQ(t, c.type);
        // These stay unset because the loop looks only at the returned codes. The values are
        // checked after it, with fresh variables.
        UINT32 u32;
        UINT64 u64;
        double d;
        GUID g;
        UINT32 n;
        // Every typed getter either reads its own type or refuses with MF_E_INVALIDTYPE.
        EXPECT_EQ(a->GetUINT32(*c.key, &u32), c.type == MF_ATTRIBUTE_UINT32 ? S_OK : MF_E_INVALIDTYPE);
        EXPECT_EQ(a->GetUINT64(*c.key, &u64), c.type == MF_ATTRIBUTE_UINT64 ? S_OK : MF_E_INVALIDTYPE);
        EXPECT_EQ(a->GetDouble(*c.key, &d), c.type == MF_ATTRIBUTE_DOUBLE ? S_OK : MF_E_INVALIDTYPE);
        EXPECT_EQ(a->GetGUID(*c.key, &g), c.type == MF_ATTRIBUTE_GUID ? S_OK : MF_E_INVALIDTYPE);
        EXPECT_EQ(a->GetStringLength(*c.key, &n), c.type == MF_ATTRIBUTE_STRING ? S_OK : MF_E_INVALIDTYPE);
        EXPECT_EQ(a->GetBlobSize(*c.key, &n), c.type == MF_ATTRIBUTE_BLOB ? S_OK : MF_E_INVALIDTYPE);
    }
    UINT32 u32 = 0;
    UINT64 u64 = 0;
    double d = 0;
    GUID g{};
    EXPECT_EQ(a->GetUINT32(kKeyA, &u32), S_OK);
    EXPECT_EQ(u32, 7u);
    EXPECT_EQ(a->GetUINT64(kKeyB, &u64), S_OK);
    EXPECT_EQ(u64, 0x100000002ull);
    EXPECT_EQ(a->GetDouble(kKeyC, &d), S_OK);
    EXPECT_EQ(d, 2.5);
    EXPECT_EQ(a->GetGUID(kKeyD, &g), S_OK);
    EXPECT_EQ(g, MFVideoFormat_NV12);

    MF_ATTRIBUTE_TYPE t{};
    EXPECT_EQ(a->GetUINT32(kKeyMissing, &u32), MF_E_ATTRIBUTENOTFOUND);
    EXPECT_EQ(a->GetItemType(kKeyMissing, &t), MF_E_ATTRIBUTENOTFOUND);
    EXPECT_EQ(a->GetItem(kKeyMissing, nullptr), MF_E_ATTRIBUTENOTFOUND);
    // A null value pointer turns GetItem into a test for presence: S_OK if the key exists, not
    // found otherwise.
    EXPECT_EQ(a->GetItem(kKeyA, nullptr), S_OK);
    // The key exists and has the right type, so the null output is the sole reason for refusal.
    EXPECT_EQ(a->GetUINT32(kKeyA, nullptr), E_POINTER);
}

TEST(MFAttributes, StringsAndBlobsCheckTheCallersBuffer) {
    auto a = NewStore();
    ASSERT_EQ(a->SetString(kKeyA, L"camera"), S_OK);
    UINT32 len = 0;
    ASSERT_EQ(a->GetStringLength(kKeyA, &len), S_OK);
    EXPECT_EQ(len, 6u);  // characters, without the zero

    // "camera" needs 6 characters and a zero, so 7 is the smallest buffer that works and 6 is one
    // too few.
    WCHAR exact[7];
    EXPECT_EQ(a->GetString(kKeyA, exact, 7, &len), S_OK);
    EXPECT_STREQ(exact, L"camera");
    WCHAR shortBuf[6] = {L'x'};
    EXPECT_EQ(a->GetString(kKeyA, shortBuf, 6, &len), E_NOT_SUFFICIENT_BUFFER);
    EXPECT_EQ(shortBuf[0], L'x');  // nothing written

    LPWSTR owned = nullptr;
    // The caller owns the returned string and has to free it with CoTaskMemFree; the same goes for
    // the allocated blob below.
    ASSERT_EQ(a->GetAllocatedString(kKeyA, &owned, &len), S_OK);
    EXPECT_STREQ(owned, L"camera");
    CoTaskMemFree(owned);

    const UINT8 bytes[5] = {9, 8, 7, 6, 5};
    ASSERT_EQ(a->SetBlob(kKeyB, bytes, 5), S_OK);
    UINT8 four[4] = {};
    UINT32 size = 0;
    // A blob has no terminator: 5 stored bytes need exactly 5, and 4 is refused.
    EXPECT_EQ(a->GetBlob(kKeyB, four, 4, &size), E_NOT_SUFFICIENT_BUFFER);
    UINT8 five[5] = {};
    EXPECT_EQ(a->GetBlob(kKeyB, five, 5, &size), S_OK);
    EXPECT_EQ(size, 5u);
    EXPECT_EQ(memcmp(five, bytes, 5), 0);
    UINT8* blob = nullptr;
    ASSERT_EQ(a->GetAllocatedBlob(kKeyB, &blob, &size), S_OK);
    EXPECT_EQ(size, 5u);
    EXPECT_EQ(memcmp(blob, bytes, 5), 0);
    CoTaskMemFree(blob);

    ASSERT_EQ(a->SetBlob(kKeyC, nullptr, 0), S_OK);  // an empty blob is a value
    EXPECT_EQ(a->GetBlobSize(kKeyC, &size), S_OK);
    EXPECT_EQ(size, 0u);
    // A null pointer is accepted only together with size 0; here it claims three bytes.
    EXPECT_EQ(a->SetBlob(kKeyC, nullptr, 3), E_INVALIDARG);
    EXPECT_EQ(a->SetString(kKeyC, nullptr), E_INVALIDARG);
}

// The platform's answers where a caller's buffer or the stored value falls short.
TEST(MFAttributes, ShortBuffersAndEmptyValuesAnswerAsThePlatform) {
    auto a = NewStore();
    ASSERT_EQ(a->SetString(kKeyA, L"camera"), S_OK);
    ASSERT_EQ(a->SetUnknown(kKeyB, nullptr), S_OK);  // an item may hold a null object
    const UINT8 bytes[3] = {1, 2, 3};
    ASSERT_EQ(a->SetBlob(kKeyC, bytes, 3), S_OK);

    WCHAR one[1] = {L'x'};
    UINT32 len = 0;
    // The value 1 is neither null nor a real allocation, so an output written by a refused call
    // would show, even if it was only set to null.
    UINT8* blob = reinterpret_cast<UINT8*>(0x1);
    LPWSTR text = nullptr;
    ComPtr<IUnknown> unk;
    struct Case {
        const char* what;
        // The calls are wrapped so that they run in the loop, next to their check, and not while
        // the table is built. They capture by reference, which lets the checks after the loop see
        // what the calls wrote.
        std::function<HRESULT()> call;
        HRESULT expected;
    };
    const Case cases[] = {
        {"GetString into one character", [&] { return a->GetString(kKeyA, one, 1, &len); }, E_NOT_SUFFICIENT_BUFFER},
        {"GetAllocatedBlob without a size", [&] { return a->GetAllocatedBlob(kKeyC, &blob, nullptr); }, E_POINTER},
        {"GetAllocatedString without a length", [&] { return a->GetAllocatedString(kKeyA, &text, nullptr); },
         E_POINTER},
        {"GetUnknown of a null object", [&] { return a->GetUnknown(kKeyB, IID_PPV_ARGS(unk.GetAddressOf())); },
         MF_E_INVALIDTYPE},
    };
    for (const Case& c : cases) EXPECT_EQ(c.call(), c.expected) << c.what;
    // Only the GetString row passes len, so this is the length that call reported even though it
    // failed.
    EXPECT_EQ(len, 6u);  // the length the buffer needs, without the zero
    EXPECT_EQ(one[0], L'x');
    EXPECT_EQ(blob, reinterpret_cast<UINT8*>(0x1));  // untouched
    // A stored null object is not handed out as a successful null: the caller gets an error and an
    // empty pointer.
    EXPECT_FALSE(unk);
    EXPECT_EQ(text, nullptr);  // nothing allocated
}

TEST(MFAttributes, SetItemAcceptsOnlyAttributeTypesAndReplacesInPlace) {
    auto a = NewStore();
    PROPVARIANT v;
    PropVariantInit(&v);
    // A 32-bit attribute is the unsigned VT_UI4. The signed VT_I4 has the same size and is still
    // refused, not converted.
    v.vt = VT_I4;
    v.lVal = 1;
    EXPECT_EQ(a->SetItem(kKeyA, v), MF_E_INVALIDTYPE);

    ASSERT_EQ(a->SetUINT32(kKeyA, 1), S_OK);
    ASSERT_EQ(a->SetUINT32(kKeyB, 2), S_OK);
    ASSERT_EQ(a->SetDouble(kKeyA, 3.0), S_OK);  // replacing keeps the index and changes the type
    UINT32 count = 0;
    ASSERT_EQ(a->GetCount(&count), S_OK);
    EXPECT_EQ(count, 2u);
    GUID key{};
    // The VT_I4 left in v owns nothing, so the call may overwrite it without a clear first.
    ASSERT_EQ(a->GetItemByIndex(0, &key, &v), S_OK);
    EXPECT_EQ(key, kKeyA);
    EXPECT_EQ(v.vt, VT_R8);
    PropVariantClear(&v);
    // Two items have indexes 0 and 1, so 2 is the first one past the end.
    EXPECT_EQ(a->GetItemByIndex(2, &key, nullptr), E_INVALIDARG);

    EXPECT_EQ(a->DeleteItem(kKeyA), S_OK);
    // Deleting a key that is already gone succeeds, so callers need no check beforehand.
    EXPECT_EQ(a->DeleteItem(kKeyA), S_OK);
    // The later items move down after a deletion: kKeyB was at index 1 and is now at 0. A loop
    // that deletes by rising index would skip items.
    ASSERT_EQ(a->GetItemByIndex(0, &key, nullptr), S_OK);
    EXPECT_EQ(key, kKeyB);
    EXPECT_EQ(a->DeleteAllItems(), S_OK);
    ASSERT_EQ(a->GetCount(&count), S_OK);
    EXPECT_EQ(count, 0u);
}

TEST(MFAttributes, InterfaceValuesHoldOneReference) {
    auto a = NewStore();
    auto held = NewStore();
    // Counts are compared with this starting value, so the test does not depend on how many
    // references a new store has.
    const ULONG before = RefCount(held.Get());
    ASSERT_EQ(a->SetUnknown(kKeyA, held.Get()), S_OK);
    EXPECT_EQ(RefCount(held.Get()), before + 1);

    ComPtr<IMFAttributes> back;
    ASSERT_EQ(a->GetUnknown(kKeyA, IID_PPV_ARGS(back.GetAddressOf())), S_OK);
    EXPECT_EQ(back.Get(), held.Get());
    ComPtr<IMFMediaType> wrong;
    // The object is there but does not offer the wanted interface, and the caller sees that error
    // and not a type error.
    EXPECT_EQ(a->GetUnknown(kKeyA, IID_PPV_ARGS(wrong.GetAddressOf())), E_NOINTERFACE);
    // GetUnknown gave back a reference of its own. It has to go before the next count, or the
    // result would be one too high.
    back.Reset();

    ASSERT_EQ(a->SetUINT32(kKeyA, 0), S_OK);  // replaced: the reference goes
    EXPECT_EQ(RefCount(held.Get()), before);
    ASSERT_EQ(a->SetUnknown(kKeyB, held.Get()), S_OK);
    // a is the only reference to this store, so Reset destroys it.
    a.Reset();  // destroyed: the reference goes
    EXPECT_EQ(RefCount(held.Get()), before);
}

TEST(MFAttributes, CompareFollowsEachMatchType) {
    // Ours is {A=1, B=2}. Their stores, and the expected result per match type in the order
    // OUR_ITEMS, THEIR_ITEMS, ALL_ITEMS, INTERSECTION, SMALLER.
    struct Case {
        const char* name;
        std::vector<std::pair<GUID, UINT32>> theirs;
        // Worked through for "superset": all of ours are in theirs (true), their C is not in ours
        // (false), so not all match (false); the shared A and B agree (true), and the smaller
        // store, ours, is contained (true). With "disjoint" no key is shared, so nothing in the
        // intersection can differ and it is true, while the smaller store's C is missing from
        // ours.
        bool expected[5];
    } cases[] = {
        {"same", {{kKeyA, 1}, {kKeyB, 2}}, {true, true, true, true, true}},
        {"superset", {{kKeyA, 1}, {kKeyB, 2}, {kKeyC, 3}}, {true, false, false, true, true}},
        {"subset", {{kKeyA, 1}}, {false, true, false, true, true}},
        {"one value differs", {{kKeyA, 1}, {kKeyB, 9}}, {false, false, false, false, false}},
        {"disjoint", {{kKeyC, 3}}, {false, false, false, true, false}},
        {"empty", {}, {false, true, false, true, true}},
    };
    auto ours = NewStore();
    ours->SetUINT32(kKeyA, 1);
    ours->SetUINT32(kKeyB, 2);
    for (const auto& c : cases) {
        auto theirs = NewStore();
        for (const auto& [key, value] : c.theirs) theirs->SetUINT32(key, value);
        for (int m = 0; m < 5; ++m) {
            // If Compare left the result alone, -1 would read as true and fail the rows that
            // expect false.
            BOOL result = -1;
            // The match types are numbered from 0 to 4 in the order of the table's columns, so m
            // serves as both type and index.
            ASSERT_EQ(ours->Compare(theirs.Get(), MF_ATTRIBUTES_MATCH_TYPE(m), &result), S_OK);
            EXPECT_EQ(bool(result), c.expected[m]) << c.name << ", match type " << m;
        }
    }
    BOOL result = FALSE;
    EXPECT_EQ(ours->Compare(ours.Get(), MF_ATTRIBUTES_MATCH_ALL_ITEMS, &result), S_OK);
    EXPECT_TRUE(result);
    EXPECT_EQ(ours->Compare(nullptr, MF_ATTRIBUTES_MATCH_ALL_ITEMS, &result), E_INVALIDARG);

    PROPVARIANT v;
    PropVariantInit(&v);
    v.vt = VT_UI4;
    v.ulVal = 2;
    EXPECT_EQ(ours->CompareItem(kKeyB, v, &result), S_OK);
    EXPECT_TRUE(result);
    v.vt = VT_UI8;
    v.uhVal.QuadPart = 2;  // same number, other type
    EXPECT_EQ(ours->CompareItem(kKeyB, v, &result), S_OK);
    EXPECT_FALSE(result);
    // A missing key is an answer, not an error: S_OK with FALSE, unlike the getters.
    EXPECT_EQ(ours->CompareItem(kKeyMissing, v, &result), S_OK);
    EXPECT_FALSE(result);
}

TEST(MFAttributes, CopyAllItemsReplacesTheDestinationWithDeepCopies) {
    auto src = NewStore();
    src->SetString(kKeyA, L"value");
    src->SetUINT32(kKeyB, 5);
    auto dst = NewStore();
    dst->SetUINT32(kKeyC, 1);
    ASSERT_EQ(src->CopyAllItems(dst.Get()), S_OK);
    BOOL same = FALSE;
    // Matching all items also shows that dst's old kKeyC is gone, as src never had it.
    ASSERT_EQ(src->Compare(dst.Get(), MF_ATTRIBUTES_MATCH_ALL_ITEMS, &same), S_OK);
    EXPECT_TRUE(same);
    // Changing the source after the copy would show in dst if the two shared the string.
    src->SetString(kKeyA, L"changed");
    WCHAR text[16];
    // The length pointer is optional here, while GetAllocatedString insists on one.
    ASSERT_EQ(dst->GetString(kKeyA, text, 16, nullptr), S_OK);
    EXPECT_STREQ(text, L"value");
    EXPECT_EQ(src->CopyAllItems(nullptr), E_POINTER);
}

TEST(MFAttributes, PackedPairsKeepTheFirstValueHigh) {
    auto a = NewStore();
    ASSERT_EQ(MFSetAttributeSize(a.Get(), MF_MT_FRAME_SIZE, 1920, 1080), S_OK);
    UINT64 packed = 0;
    ASSERT_EQ(a->GetUINT64(MF_MT_FRAME_SIZE, &packed), S_OK);
    // The width sits in the upper 32 bits and the height in the lower, and MFGetAttributeSize
    // splits them the same way.
    EXPECT_EQ(packed, (1920ull << 32) | 1080);
    UINT32 w = 0, h = 0;
    ASSERT_EQ(MFGetAttributeSize(a.Get(), MF_MT_FRAME_SIZE, &w, &h), S_OK);
    EXPECT_EQ(w, 1920u);
    EXPECT_EQ(h, 1080u);

    // The rate stays a pair of integers, so 30000/1001 comes back exactly and not as a rounded
    // 29.97.
    ASSERT_EQ(MFSetAttributeRatio(a.Get(), MF_MT_FRAME_RATE, 30000, 1001), S_OK);
    UINT32 num = 0, den = 0;
    ASSERT_EQ(MFGetAttributeRatio(a.Get(), MF_MT_FRAME_RATE, &num, &den), S_OK);
    EXPECT_EQ(num, 30000u);
    EXPECT_EQ(den, 1001u);

    w = h = 77;
    EXPECT_EQ(MFGetAttributeSize(a.Get(), kKeyMissing, &w, &h), MF_E_ATTRIBUTENOTFOUND);
    EXPECT_EQ(w, 77u);  // outputs untouched on failure
    EXPECT_EQ(MFGetAttributeUINT32(a.Get(), kKeyMissing, 42), 42u);
    // The key exists, so the stored value wins over the default of 0.
    EXPECT_EQ(MFGetAttributeUINT64(a.Get(), MF_MT_FRAME_SIZE, 0), packed);
    // The largest upper half next to a small lower half shows any bits lost in the shift or
    // spilled between the two.
    Unpack2UINT32AsUINT64(Pack2UINT32AsUINT64(0xFFFFFFFFu, 1), &w, &h);
    EXPECT_EQ(w, 0xFFFFFFFFu);
    EXPECT_EQ(h, 1u);
}

TEST(PropVariant, CopyIsDeepAndClearReleasesWhatItOwns) {
    auto held = NewStore();
    const ULONG before = RefCount(held.Get());
    PROPVARIANT src, dst;
    PropVariantInit(&src);
    src.vt = VT_UNKNOWN;
    // src borrows the pointer without a reference of its own, so it must not be cleared:
    // PropVariantClear would release a reference that belongs to held. The array assigned to src
    // further down is borrowed too, and it was never allocated for CoTaskMemFree.
    src.punkVal = held.Get();
    // dst has not been initialised: the copy writes over it without clearing what was there. A
    // destination that owns something has to be cleared first, as is done between the copies here.
    ASSERT_EQ(PropVariantCopy(&dst, &src), S_OK);
    EXPECT_EQ(RefCount(held.Get()), before + 1);
    EXPECT_EQ(PropVariantClear(&dst), S_OK);
    EXPECT_EQ(dst.vt, VT_EMPTY);
    EXPECT_EQ(RefCount(held.Get()), before);

    WCHAR text[] = L"abc";
    src.vt = VT_LPWSTR;
    src.pwszVal = text;
    ASSERT_EQ(PropVariantCopy(&dst, &src), S_OK);
    EXPECT_NE(dst.pwszVal, text);
    EXPECT_STREQ(dst.pwszVal, L"abc");
    PropVariantClear(&dst);

    src.vt = VT_DISPATCH;  // not carried by the platform
    EXPECT_EQ(PropVariantCopy(&dst, &src), DISP_E_BADVARTYPE);
    // An empty dst after the refusal means that a later clear has nothing to free.
    EXPECT_EQ(dst.vt, VT_EMPTY);
}

TEST(MFAttributes, ConcurrentWritersAndCrossedComparesAreSafe) {
    auto a = NewStore();
    auto b = NewStore();
    constexpr int kThreads = 4, kKeys = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop goes on changing it while the thread runs; the
        // stores are shared by reference.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kKeys; ++i) {
                GUID key = kKeyA;
                // Each thread gets its own range of keys: thread 0 writes 0 to 199 and thread 3
                // writes 600 to 799. No two writes meet on a key, so the final count can be exact.
                key.Data1 = UINT32(t * kKeys + i);
                a->SetUINT32(key, UINT32(i));
                // The result is not checked: what matters is that the crossed calls finish and do
                // not wait for each other forever.
                BOOL r;
                // a against b and b against a at once: each Compare holds one store lock at a time.
                (t % 2 ? a : b)->Compare((t % 2 ? b : a).Get(), MF_ATTRIBUTES_MATCH_INTERSECTION, &r);
            }
        });
    }
    // The threads use a and b by reference, so they must have ended before the count is read and
    // the stores go out of scope.
    for (auto& th : threads) th.join();
    UINT32 count = 0;
    ASSERT_EQ(a->GetCount(&count), S_OK);
    // 4 threads times 200 keys make 800; an insert lost to a race would leave fewer.
    EXPECT_EQ(count, UINT32(kThreads * kKeys));
}

}  // namespace
