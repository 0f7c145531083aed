// The transform's crash-health record. Minimal declaration: the transform holds one, built empty.
#pragma once
#include <windows.h>

class CrashDataManager {
public:
    CrashDataManager() = default;
    virtual ~CrashDataManager() = default;
    CrashDataManager(const CrashDataManager&) = delete;
    CrashDataManager& operator=(const CrashDataManager&) = delete;
};
