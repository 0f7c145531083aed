// Shared scaffolding of the module tests: a private machine per test (state folder, in-memory
// registry, Windows version, power state, device tree, module table) and a capture of the
// module's trace text.
#pragma once
#include <gtest/gtest.h>
#include <windows.h>
#include <ksmedia.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "QsDMFT.h"
#include "common/TraceLog.h"
#include "plat/cm.h"
#include "plat/loader.h"
#include "plat/machine.h"
#include "plat/power.h"
#include "plat/registry.h"
#include "plat/trace.h"
#include "support/ScopedEnv.h"

namespace moduletest {

// A camera-control or video-proc-amp request as an application sends it: the KS header of the
// set, id and flags, and the value with manual flags (the 40-byte layout both sets share).
inline KSPROPERTY_CAMERACONTROL_S ControlRequest(const GUID& set, ULONG id, ULONG flags, LONG value = 0) {
    KSPROPERTY_CAMERACONTROL_S r{};
    r.Property.Set = set;
    r.Property.Id = id;
    r.Property.Flags = flags;
    r.Value = value;
    r.Flags = KSPROPERTY_CAMERACONTROL_FLAGS_MANUAL;
    return r;
}

using qstest::ScopedStateDir;

// The machine's Windows version for the scope.
class ScopedWindowsBuild {
public:
    explicit ScopedWindowsBuild(DWORD build, DWORD major = 10, DWORD minor = 0) {
        plat::WindowsVersion v;
        v.major = major;
        v.minor = minor;
        v.build = build;
        plat::SetMachineWindowsVersion(v);
    }
    ~ScopedWindowsBuild() { plat::ResetMachine(); }
    ScopedWindowsBuild(const ScopedWindowsBuild&) = delete;
    ScopedWindowsBuild& operator=(const ScopedWindowsBuild&) = delete;
};

// A session that captures the module's information and error text while it lives. The test
// program's own copy of the trace front-ends registers its provider for the scope.
class TraceCapture {
public:
    TraceCapture() {
        RegisterTraceProvider();
        m_session = std::make_unique<plat::TraceSession>();
        m_session->AttachSink(m_sink);
        m_session->EnableProvider(QsTraceControlGuid, TRACE_FLAG_INFO | TRACE_FLAG_ERROR, TRACE_LEVEL_VERBOSE);
    }
    ~TraceCapture() {
        m_session.reset();
        UnregisterTraceProvider();
    }
    TraceCapture(const TraceCapture&) = delete;
    TraceCapture& operator=(const TraceCapture&) = delete;

    // Narrow information and error lines so far.
    std::vector<std::string> Lines() const {
        std::vector<std::string> lines = m_sink->Strings(QsTraceLogMessageGuid, TRACE_MSG_INFO);
        for (std::string& s : m_sink->Strings(QsTraceLogMessageGuid, TRACE_MSG_ERROR)) lines.push_back(std::move(s));
        return lines;
    }
    bool Logged(const std::string& line) const {
        for (const std::string& s : Lines())
            if (s == line) return true;
        return false;
    }
    size_t Count(const std::string& line) const {
        size_t n = 0;
        for (const std::string& s : Lines()) n += (s == line);
        return n;
    }
    bool LoggedWide(const std::wstring& line) const {
        for (const plat::TraceRecord& r : m_sink->Records(QsTraceLogMessageGuid, TRACE_MSG_INFO_WIDE))
            if (r.ArgWide(0) == line) return true;
        return false;
    }
    void Clear() { m_sink->Clear(); }

private:
    std::shared_ptr<plat::TraceCaptureSink> m_sink = std::make_shared<plat::TraceCaptureSink>();
    std::unique_ptr<plat::TraceSession> m_session;
};

// A private machine for one test: state folder, registry, power state, device tree and module
// table, all back to their defaults at the end.
class MachineScope {
public:
    MachineScope() = default;
    MachineScope(const MachineScope&) = delete;
    MachineScope& operator=(const MachineScope&) = delete;

private:
    ScopedStateDir m_stateDir{"qsdmft-module-"};
    plat::registry::ScopedMemoryStore m_registry;
    plat::power::ScopedPowerState m_power;
    plat::cm::ScopedDeviceTree m_deviceTree;
    plat::loader::ScopedModuleTable m_modules;
};

// A transform built through the module's create function, with its one reference held here.
inline Microsoft::WRL::ComPtr<IMFDeviceTransform> NewTransform() {
    Microsoft::WRL::ComPtr<IMFDeviceTransform> transform;
    EXPECT_EQ(CreateDMFTInstance(IID_PPV_ARGS(&transform)), S_OK);
    return transform;
}
inline CQsDMFT* AsDMFT(const Microsoft::WRL::ComPtr<IMFDeviceTransform>& transform) {
    return static_cast<CQsDMFT*>(transform.Get());
}

}  // namespace moduletest
