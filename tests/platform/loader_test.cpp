// Module loading over the table of named modules, and the file behind a module handle.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <powersetting.h>
#include <stdlib.h>
#include <windows.h>

#include <string>

#include "plat/loader.h"
#include "plat/power.h"

namespace {

// Seven and Eight return different numbers so that a call through a looked-up pointer tells which
// one the table holds. Seven's address also serves below as an address inside the test program.
int Seven() { return 7; }
int Eight() { return 8; }

std::wstring Widen(const std::string& s) { return std::wstring(s.begin(), s.end()); }  // ASCII paths only

// realpath follows symbolic links, which turns /proc/self/exe into the path of the running
// program. It returns null on failure, and that becomes an empty string here.
std::string RealPath(const char* path) {
    char buf[PATH_MAX];
    return realpath(path, buf) ? std::string(buf) : std::string();
}

class LoaderTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object per test, so the scoped table is made before each
    // test body and destroyed after it.
    plat::loader::ScopedModuleTable table_;
};

TEST_F(LoaderTest, TableLookups) {
    ASSERT_TRUE(plat::loader::RegisterModule(L"Vendor.dll", {plat::loader::MakeExport("Seven", &Seven)}));

    // Found by file name, whatever the folder, case or missing extension.
    HMODULE a = LoadLibraryW(L"C:\\Some\\Folder\\VENDOR.DLL");
    // No folder and no extension: the lookup has to add ".dll" itself to reach the same module as
    // the line above.
    HMODULE b = LoadLibraryExW(L"vendor", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    // One handle, but two references: a repeated load counts again and must be matched by its own
    // FreeLibrary.
    EXPECT_EQ(plat::loader::LoadCount(L"vendor.dll"), 2u);

    auto seven = reinterpret_cast<int (*)()>(GetProcAddress(a, "Seven"));
    ASSERT_NE(seven, nullptr);
    EXPECT_EQ(seven(), 7);

    // Misses: (call result is null, last error, wanted error).
    struct Miss {
        const char* what;
        bool null;
        DWORD error;
        DWORD want;
    };
    // The call under test is an argument, so it has finished before the body runs and GetLastError
    // reads the error it left.
    auto miss = [](const char* what, const void* result, DWORD want) {
        return Miss{what, result == nullptr, GetLastError(), want};
    };
    // A braced list is evaluated from left to right, so each row stores its error before the next
    // row's call can overwrite it. The checks wait until all rows are taken.
    const Miss misses[] = {
        miss("wrong case", reinterpret_cast<void*>(GetProcAddress(a, "seven")), ERROR_PROC_NOT_FOUND),
        miss("ordinal", reinterpret_cast<void*>(GetProcAddress(a, reinterpret_cast<LPCSTR>(uintptr_t(1)))),
             ERROR_PROC_NOT_FOUND),
        miss("trailing dot means no extension", LoadLibraryW(L"vendor."), ERROR_MOD_NOT_FOUND),
        miss("unknown module", LoadLibraryW(L"missing.dll"), ERROR_MOD_NOT_FOUND),
        miss("empty name", LoadLibraryW(L""), ERROR_INVALID_PARAMETER),
        miss("file handle", LoadLibraryExW(L"vendor.dll", reinterpret_cast<HANDLE>(1), 0), ERROR_INVALID_PARAMETER),
    };
    for (const Miss& m : misses) {
        EXPECT_TRUE(m.null) << m.what;
        EXPECT_EQ(m.error, m.want) << m.what;
    }

    // Replacing the entry points keeps the handle and its references.
    ASSERT_TRUE(plat::loader::RegisterModule(L"VENDOR.dll", {plat::loader::MakeExport("Seven", &Eight)}));
    // The pointer is looked up again through the old handle. "Seven" now leads to Eight, hence 8.
    EXPECT_EQ(reinterpret_cast<int (*)()>(GetProcAddress(a, "Seven"))(), 8);

    wchar_t path[MAX_PATH];
    // A module registered without a folder reports one under System32, spelled as in the latest
    // registration. The count is 20 characters of folder and 10 of name, without the closing zero.
    EXPECT_EQ(GetModuleFileNameW(a, path, MAX_PATH), wcslen(L"C:\\Windows\\System32\\VENDOR.dll"));
    EXPECT_STREQ(path, L"C:\\Windows\\System32\\VENDOR.dll");

    // Each reference is freed once; without references the handle answers no more.
    EXPECT_TRUE(FreeLibrary(a));
    EXPECT_TRUE(FreeLibrary(b));
    EXPECT_EQ(plat::loader::LoadCount(L"vendor.dll"), 0u);
    // Two loads were made and two references freed, so a third free has nothing to give back. The
    // module itself is still registered: only its handle stopped answering.
    EXPECT_FALSE(FreeLibrary(a));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_MOD_NOT_FOUND));
    EXPECT_EQ(GetProcAddress(a, "Seven"), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_MOD_NOT_FOUND));

    // An unregistered module is gone, and its old handle is not taken for another.
    HMODULE c = LoadLibraryW(L"vendor.dll");
    ASSERT_TRUE(plat::loader::UnregisterModule(L"vendor.dll"));
    // c still holds a reference here, and that does not keep an unregistered module alive.
    EXPECT_EQ(GetProcAddress(c, "Seven"), nullptr);
    EXPECT_EQ(LoadLibraryW(L"vendor.dll"), nullptr);
    ASSERT_TRUE(plat::loader::RegisterModule(L"C:\\Vendor\\vendor.dll", {}));
    HMODULE d = LoadLibraryW(L"vendor.dll");
    // If the new module got the old handle value, a caller still holding c would reach the wrong
    // module without noticing.
    EXPECT_NE(d, c);
    // Registered with a folder, the module reports that path and not the System32 one.
    EXPECT_EQ(GetModuleFileNameW(d, path, MAX_PATH), wcslen(L"C:\\Vendor\\vendor.dll"));
}

TEST_F(LoaderTest, PowerProfileModuleIsBuiltIn) {
    // No RegisterModule comes first: the table starts out with this module.
    HMODULE h = LoadLibraryW(L"Powrprof.dll");
    ASSERT_NE(h, nullptr);
    using Register = HRESULT (*)(ULONG, EFFECTIVE_POWER_MODE_CALLBACK*, VOID*, VOID**);
    using Unregister = HRESULT (*)(VOID*);
    auto reg = reinterpret_cast<Register>(GetProcAddress(h, "PowerRegisterForEffectivePowerModeNotifications"));
    auto unreg = reinterpret_cast<Unregister>(GetProcAddress(h, "PowerUnregisterFromEffectivePowerModeNotifications"));
    ASSERT_NE(reg, nullptr);
    ASSERT_NE(unreg, nullptr);
    void* registration = nullptr;
    ASSERT_EQ(reg(EFFECTIVE_POWER_MODE_V2, [](EFFECTIVE_POWER_MODE, VOID*) {}, nullptr, &registration), S_OK);
    // The count rises only if the pointer from the table leads to the real registration code, not
    // to a stub that returns S_OK.
    EXPECT_EQ(plat::power::EffectivePowerModeRegistrationCount(), 1u);
    EXPECT_EQ(unreg(registration), S_OK);
    EXPECT_TRUE(FreeLibrary(h));

    // A machine without it.
    ASSERT_TRUE(plat::loader::UnregisterModule(L"powrprof"));
    EXPECT_EQ(LoadLibraryW(L"Powrprof.dll"), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_MOD_NOT_FOUND));
    // Reset brings back the built-in module that was unregistered above.
    plat::loader::Reset();
    EXPECT_NE(LoadLibraryW(L"Powrprof.dll"), nullptr);
}

TEST_F(LoaderTest, ModuleOfAnAddress) {
    // An address in the test program gives the program's own file.
    HMODULE self = nullptr;
    // With the FROM_ADDRESS flag the name argument is read as an address. UNCHANGED_REFCOUNT takes
    // no reference, so no FreeLibrary is owed.
    ASSERT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                   reinterpret_cast<LPCWSTR>(&Seven), &self));
    Dl_info info{};
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&Seven), &info), 0);
    // The handle of a loaded file is its base address, the same value dladdr reports.
    EXPECT_EQ(static_cast<void*>(self), info.dli_fbase);
    wchar_t path[PATH_MAX];
    const DWORD n = GetModuleFileNameW(self, path, PATH_MAX);
    const std::wstring exe = Widen(RealPath("/proc/self/exe"));
    EXPECT_EQ(std::wstring(path, n), exe);
    // A null handle stands for the program itself.
    EXPECT_EQ(GetModuleFileNameW(nullptr, path, PATH_MAX), exe.size());

    // An address in the platform library gives that library, and its symbols.
    HMODULE lib = nullptr;
    ASSERT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                   reinterpret_cast<LPCWSTR>(&LoadLibraryW), &lib));
    EXPECT_NE(lib, self);
    char narrow[PATH_MAX];
    const DWORD len = GetModuleFileNameA(lib, narrow, PATH_MAX);
    ASSERT_GT(len, 0u);
    EXPECT_EQ(narrow[0], '/');
    EXPECT_NE(std::string(narrow).find("libqsplatform"), std::string::npos) << narrow;
    EXPECT_TRUE(FreeLibrary(lib));  // not counted: does nothing
    EXPECT_TRUE(DisableThreadLibraryCalls(lib));

    // A shared object's handle answers for its C symbols.
    void* getpidAddress = dlsym(RTLD_DEFAULT, "getpid");
    ASSERT_NE(getpidAddress, nullptr);
    HMODULE libc = nullptr;
    ASSERT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                   static_cast<LPCWSTR>(getpidAddress), &libc));
    // The symbol must come back at the address the handle was found from, which closes the circle.
    EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(libc, "getpid")), getpidAddress);
    EXPECT_EQ(GetProcAddress(libc, "NoSuchSymbolHere"), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_PROC_NOT_FOUND));

    // A heap address is in no module.
    auto heap = std::make_unique<int>(0);
    // A non-null start value shows that the failing call itself clears the output.
    HMODULE none = reinterpret_cast<HMODULE>(1);
    EXPECT_FALSE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(heap.get()),
                                    &none));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_MOD_NOT_FOUND));
    EXPECT_EQ(none, nullptr);
}

TEST_F(LoaderTest, FileNameTruncation) {
    ASSERT_TRUE(plat::loader::RegisterModule(L"C:\\\u00dcber\\x.dll", {}));  // "C:\Über\x.dll", 13 characters
    HMODULE h = LoadLibraryW(L"x.dll");
    ASSERT_NE(h, nullptr);

    // When the text is cut, the call returns the buffer size, and the buffer holds size - 1
    // characters and a zero. Sizes 14 and 13 both return 13, so only the last error tells a full
    // path from a cut one.
    struct Case {
        DWORD size;
        DWORD want;
        const wchar_t* text;
        DWORD error;
    } wide[] = {
        {14, 13, L"C:\\\u00dcber\\x.dll", ERROR_SUCCESS},
        {13, 13, L"C:\\\u00dcber\\x.dl", ERROR_INSUFFICIENT_BUFFER},
        {5, 5, L"C:\\\u00dc", ERROR_INSUFFICIENT_BUFFER},
        {1, 1, L"", ERROR_INSUFFICIENT_BUFFER},
    };
    for (const auto& c : wide) {
        wchar_t buf[32];
        // The filler leaves no zero in the buffer, so the text comparison depends on the
        // terminator written by the call.
        std::fill(std::begin(buf), std::end(buf), L'#');
        EXPECT_EQ(GetModuleFileNameW(h, buf, c.size), c.want) << c.size;
        EXPECT_STREQ(buf, c.text) << c.size;
        EXPECT_EQ(GetLastError(), c.error) << c.size;
    }
    // With size 0 there is no room even for the terminator, so nothing may be written.
    wchar_t untouched = L'#';
    EXPECT_EQ(GetModuleFileNameW(h, &untouched, 0), 0u);
    EXPECT_EQ(untouched, L'#');

    // In UTF-8 "Ü" takes two bytes, and a cut never splits them.
    char buf[32];
    EXPECT_EQ(GetModuleFileNameA(h, buf, sizeof buf), 14u);
    // The literal is split after \x9c because "b" and "e" are hex digits and would otherwise join
    // the escape.
    EXPECT_STREQ(buf, "C:\\\xc3\x9c" "ber\\x.dll");
    EXPECT_EQ(GetModuleFileNameA(h, buf, 5), 5u);  // room for 4 bytes: "C:\" and not half of "Ü"
    EXPECT_STREQ(buf, "C:\\");
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));

    // The address of a local variable stands in for a handle that belongs to no module.
    EXPECT_EQ(GetModuleFileNameW(reinterpret_cast<HMODULE>(&untouched), &untouched, 1), 0u);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_MOD_NOT_FOUND));
}

}  // namespace
