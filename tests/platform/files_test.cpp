// Folder listings, folder creation and file writing through the drive mapping.
#include <fileapi.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "plat/paths.h"
#include "support/ScopedEnv.h"

namespace {

namespace fs = std::filesystem;

struct Listed {
    std::wstring name;
    bool dir;
};

// Lists a pattern; the error of the first call when it fails.
std::vector<Listed> List(const wchar_t* pattern, DWORD* error = nullptr) {
    std::vector<Listed> out;
    WIN32_FIND_DATAW d{};
    HANDLE h = FindFirstFileW(pattern, &d);
    if (h == INVALID_HANDLE_VALUE) {
        if (error) *error = GetLastError();
        return out;
    }
    do {
        out.push_back({d.cFileName, (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0});
    } while (FindNextFileW(h, &d));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_MORE_FILES));
    EXPECT_TRUE(FindClose(h));
    if (error) *error = ERROR_SUCCESS;
    return out;
}

std::vector<std::wstring> Names(const std::vector<Listed>& listed) {
    std::vector<std::wstring> names;
    for (const auto& l : listed) names.push_back(l.name);
    return names;
}

// Drive C: mapped to a fresh folder for the test.
class FilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(m_dir.Path().empty());
        root_ = m_dir.Path();
        m_driveC.emplace("QSDMFT_DRIVE_C", root_.string());
        fs::create_directories(root_ / "HLK/JobsWorkingDir/JobRuns");
        fs::create_directories(root_ / "Empty");
    }
    void TearDown() override { m_driveC.reset(); }
    void Touch(const fs::path& rel, size_t bytes = 0) { std::ofstream(root_ / rel) << std::string(bytes, 'x'); }
    qstest::TempDir m_dir{"qs_files_"};
    fs::path root_;
    std::optional<qstest::ScopedEnv> m_driveC;
};

TEST_F(FilesTest, JobFolderProbe) {
    const wchar_t* pattern = L"C:\\HLK\\JobsWorkingDir\\JobRuns\\*.*";
    EXPECT_EQ(Names(List(pattern)), (std::vector<std::wstring>{L".", L".."}));

    fs::create_directories(root_ / "HLK/JobsWorkingDir/JobRuns/Job1");
    Touch("HLK/JobsWorkingDir/JobRuns/a.txt", 5);
    Touch("HLK/JobsWorkingDir/JobRuns/README");
    const auto listed = List(pattern);
    ASSERT_EQ(Names(listed), (std::vector<std::wstring>{L".", L"..", L"a.txt", L"Job1", L"README"}));
    EXPECT_TRUE(listed[0].dir);
    EXPECT_FALSE(listed[2].dir);
    EXPECT_TRUE(listed[3].dir);

    // Either separator, any case of the pattern.
    EXPECT_EQ(Names(List(L"c:/HLK/JobsWorkingDir/JobRuns/JOB?")), (std::vector<std::wstring>{L"Job1"}));
    EXPECT_EQ(Names(List(L"C:\\HLK\\JobsWorkingDir\\JobRuns\\*.TXT")), (std::vector<std::wstring>{L"a.txt"}));

    WIN32_FIND_DATAW d{};
    HANDLE h = FindFirstFileW(L"C:\\HLK\\JobsWorkingDir\\JobRuns\\a.txt", &d);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(d.nFileSizeLow, 5u);
    EXPECT_EQ(d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
    EXPECT_TRUE(FindClose(h));
    EXPECT_FALSE(FindClose(h));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(FindNextFileW(h, &d));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
}

TEST_F(FilesTest, FailuresAndRoot) {
    Touch("top.bin");
    // The drive's root has no "." and "..".
    const auto root = Names(List(L"C:\\*"));
    EXPECT_EQ(root, (std::vector<std::wstring>{L"Empty", L"HLK", L"top.bin"}));

    struct Case {
        const wchar_t* pattern;
        DWORD want;
    } cases[] = {
        {L"C:\\Data\\Test\\Bin\\WTT\\JobsWorkingDir\\JobRuns\\*.*", ERROR_PATH_NOT_FOUND},
        {L"C:\\Empty\\*.txt", ERROR_FILE_NOT_FOUND},
        {L"HLK\\JobsWorkingDir\\*.*", ERROR_INVALID_NAME},  // relative
        {L"C:\\..\\*", ERROR_INVALID_NAME},                 // above the drive's root
        {L"C:HLK\\*", ERROR_INVALID_NAME},                  // relative to the drive
        {L"*.*", ERROR_INVALID_NAME},
    };
    for (const auto& c : cases) {
        DWORD error = 0;
        EXPECT_TRUE(List(c.pattern, &error).empty()) << c.pattern;
        EXPECT_EQ(error, c.want);
    }
    WIN32_FIND_DATAW d{};
    EXPECT_EQ(FindFirstFileW(nullptr, &d), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
}

}  // namespace

namespace {

// Creating folders and writing files: the owner-only modes, the dispositions, links never
// followed with FILE_FLAG_OPEN_REPARSE_POINT, and the attributes of what was made.
TEST_F(FilesTest, FoldersAndFilesAreMadeOwnerOnly) {
    EXPECT_TRUE(CreateDirectoryW(L"C:\\Made", nullptr));
    EXPECT_FALSE(CreateDirectoryW(L"C:/made/../Made", nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
    EXPECT_FALSE(CreateDirectoryW(L"C:\\Missing\\Made", nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_PATH_NOT_FOUND));
    EXPECT_EQ(fs::status(root_ / "Made").permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(GetFileAttributesW(L"C:\\Made"), DWORD(FILE_ATTRIBUTE_DIRECTORY));

    HANDLE f = CreateFileW(L"C:\\Made\\a.bin", GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(f, "abcdef", 6, &written, nullptr));
    EXPECT_EQ(written, 6u);
    EXPECT_TRUE(CloseHandle(f));
    EXPECT_EQ(fs::file_size(root_ / "Made/a.bin"), 6u);
    EXPECT_EQ(fs::status(root_ / "Made/a.bin").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(CreateFileW(L"C:\\Made\\a.bin", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_EXISTS));
    f = CreateFileW(L"C:\\Made\\a.bin", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
    EXPECT_TRUE(CloseHandle(f));
    EXPECT_EQ(fs::file_size(root_ / "Made/a.bin"), 0u);  // replaced
    f = CreateFileW(L"C:\\Made\\a.bin", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(WriteFile(f, "x", 1, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(CloseHandle(f));

    // A link in a file's place: followed without the flag, refused with it.
    fs::create_symlink(root_ / "Made/a.bin", root_ / "Made/link.bin");
    EXPECT_EQ(GetFileAttributesW(L"C:\\Made\\link.bin"), DWORD(FILE_ATTRIBUTE_REPARSE_POINT));
    EXPECT_EQ(CreateFileW(L"C:\\Made\\link.bin", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_FLAG_OPEN_REPARSE_POINT,
                          nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    EXPECT_EQ(GetFileAttributesW(L"C:\\Made\\none"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(WriteFile(nullptr, "x", 1, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
}

TEST_F(FilesTest, AMappedFolderTakesItsPathsAheadOfTheDrive) {
    qstest::TempDir elsewhere{"qs_files_mapped_"};
    ASSERT_TRUE(plat::MapFolder("C:\\Dumps", elsewhere.Path()));
    EXPECT_EQ(plat::MapWindowsPath(std::wstring_view(L"c:/dumps/x/y.bin")), elsewhere.Path() + "/x/y.bin");
    EXPECT_EQ(plat::MapWindowsPath(std::wstring_view(L"C:\\Dumps")), elsewhere.Path());
    EXPECT_EQ(plat::MapWindowsPath(std::wstring_view(L"C:\\DumpsX\\a")), root_.string() + "/DumpsX/a");
    EXPECT_EQ(plat::MapWindowsPath(std::wstring_view(L"C:\\Dumps\\..\\a")), root_.string() + "/a");
    EXPECT_FALSE(plat::MapFolder("C:\\", elsewhere.Path()));
    EXPECT_FALSE(plat::MapFolder("Dumps", elsewhere.Path()));
    plat::ClearFolderMappings();
    EXPECT_EQ(plat::MapWindowsPath(std::wstring_view(L"C:\\Dumps\\a")), root_.string() + "/Dumps/a");
}

}  // namespace
