// `qscam selfcheck`: what a host can see of this machine and of the module: the platform (its
// startup, a machine fixture in a private registry), the registry (a value written, read back and
// removed), the module's exports (it loads and its entry points resolve) and a transform created
// through its class factory and released, after which the module lets itself be unloaded. The
// module's own services are checked by its unit tests, not here.
#include <mfapi.h>
#include <mfidl.h>
#include <mftransform.h>
#include <windows.h>
#include <wrl/client.h>

#include <plat/machine.h>
#include <plat/registry.h>

#include <string>

#include "ModuleLoader.h"
#include "qscam_errors.h"
#include "qscam_session.h"

namespace qscam {
namespace {

struct Checker {
    FILE* out;
    int failures = 0;
    bool operator()(bool ok, const std::string& what) {
        std::fprintf(out, "  %-52s %s\n", what.c_str(), ok ? "ok" : "FAILED");
        if (!ok) ++failures;
        return ok;
    }
};

std::string HrNote(HRESULT hr) { return " (" + HrText(hr) + ")"; }

// The machine fixture, and the Windows product it names, read as any host reads it.
void CheckMachine(const std::string& machine, Checker& check) {
    std::string error;
    check(plat::LoadMachineFixture(machine, &error), "machine fixture loaded " + error);
    HKEY key = nullptr;
    wchar_t product[128] = {};
    DWORD type = 0, bytes = sizeof(product) - sizeof(wchar_t);
    LSTATUS status =
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", 0, KEY_READ, &key);
    if (status == ERROR_SUCCESS) {
        status = RegQueryValueExW(key, L"ProductName", nullptr, &type, reinterpret_cast<BYTE*>(product), &bytes);
        RegCloseKey(key);
    }
    if (check(status == ERROR_SUCCESS && type == REG_SZ, "Windows product name read from the registry"))
        std::fprintf(check.out, "  Windows product: %ls\n", product);
}

// A value of the host's own written, read back and removed with its key (in the private store).
void CheckRegistry(Checker& check) {
    static constexpr wchar_t kKey[] = L"SOFTWARE\\QsCam\\SelfCheck";
    HKEY key = nullptr;
    check(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) ==
              ERROR_SUCCESS,
          "registry key created");
    if (!key) return;
    const ULONGLONG written = 5ull | (2ull << 32);
    ULONGLONG read = 0;
    DWORD type = 0, bytes = sizeof(read);
    const bool ok =
        RegSetValueExW(key, L"Value", 0, REG_QWORD, reinterpret_cast<const BYTE*>(&written), sizeof(written)) ==
            ERROR_SUCCESS &&
        RegQueryValueExW(key, L"Value", nullptr, &type, reinterpret_cast<BYTE*>(&read), &bytes) == ERROR_SUCCESS &&
        type == REG_QWORD && bytes == sizeof(read) && read == written;
    check(ok, "registry value read back");
    RegCloseKey(key);
    check(RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\QsCam") == ERROR_SUCCESS, "registry key removed");
}

// The module as the camera pipeline finds it: loaded with its exports, a transform created through
// the class factory and released, and then free to unload.
void CheckModule(const std::string& path, Checker& check) {
    sim::ModuleLoader loader;
    std::fprintf(check.out, "  module %s\n", path.c_str());
    const HRESULT loaded = loader.Load(path);
    if (!check(SUCCEEDED(loaded), "module loaded, its exports resolved")) {
        std::fprintf(check.out, "  %s%s\n", loader.LastError().c_str(), HrNote(loaded).c_str());
        return;
    }
    {
        Microsoft::WRL::ComPtr<IMFDeviceTransform> transform;
        const HRESULT hr = loader.CreateInstance(sim::kDeviceTransformClsid, IID_PPV_ARGS(&transform));
        check(SUCCEEDED(hr) && transform, "device transform created" + (SUCCEEDED(hr) ? "" : HrNote(hr)));
    }
    check(loader.CanUnloadNow() == S_OK, "module free to unload after the release");
    check(loader.Unload() == S_OK, "module unloaded");
}

}  // namespace

int RunSelfCheck(const Options& options, FILE* out, FILE* err) {
    const std::string machine = MachineFolder(options);
    std::fprintf(out, "qscam self-check (machine fixture %s)\n", machine.c_str());
    Checker check{out};

    plat::registry::ScopedMemoryStore registry;
    const HRESULT started = MFStartup(MF_VERSION);
    check(SUCCEEDED(started), "platform started" + (SUCCEEDED(started) ? "" : HrNote(started)));
    CheckMachine(machine, check);
    CheckRegistry(check);
    CheckModule(ModulePath(options), check);
    if (SUCCEEDED(started)) MFShutdown();
    plat::ResetMachine();

    std::fprintf(out, "qscam self-check: %s\n", check.failures ? "FAILED" : "passed");
    if (check.failures) std::fprintf(err, "qscam: the self-check found %d failure(s)\n", check.failures);
    return check.failures ? kExitFailed : kExitOk;
}

}  // namespace qscam
