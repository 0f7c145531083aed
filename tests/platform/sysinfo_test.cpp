// Drive paths, version resources, firmware tables, the Windows version and machine fixtures.
#include <elf.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "plat/machine.h"
#include "plat/paths.h"
#include "plat/registry.h"
#include "plat/version_resource.h"
#include "support/ScopedEnv.h"

namespace {

namespace fs = std::filesystem;

using qstest::ScopedEnv;
using qstest::TempDir;

// Creates the parent folders first, since an ofstream does not make them. An existing file is
// truncated, so a loop can write the same name again with new bytes. The stream is a temporary
// that closes at the end of the statement, so the bytes are on disk before the function returns.
void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// The build folder: QS_BUILD_DIR, else the folder above the test program's own (build/tests/x).
std::string BuildDir() {
    // A variable that is set but empty counts as unset and falls through to the executable's own
    // location.
    if (const char* dir = std::getenv("QS_BUILD_DIR"); dir && *dir) return dir;
    std::error_code ec;
    // The error_code overload keeps a failed read from throwing; the caller then gets an empty
    // string. Two parent steps turn /work/build/tests/x into /work/build.
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : exe.parent_path().parent_path().string();
}

// The default is relative, so without QS_TEST_DATA the tests have to start in the folder that
// holds tests/data.
std::string MachinesDir() {
    const char* data = std::getenv("QS_TEST_DATA");
    return std::string(data ? data : "tests/data") + "/machines";
}

// ---------------------------------------------------------------------------------------------
// Drive paths

TEST(DrivePaths, MapUnderTheDriveRoot) {
    // The root carries two trailing slashes on purpose: the expected paths hold a single one, so
    // the mapping has to trim the setting before it joins.
    ScopedEnv c("QSDMFT_DRIVE_C", "/srv/c//");
    // Both separators are accepted and may be mixed; doubled ones, "." parts and a trailing one
    // disappear. A ".." may cancel a folder already named, as in C:\a\..\b, but may not climb
    // above the drive root: C:\a\..\..\etc\passwd goes up once too often and is refused.
    // Drive-relative, driveless and UNC paths have no root to map to.
    struct Case {
        const wchar_t* windows;
        const char* linux;  // "" = refused
    } const cases[] = {
        {L"C:\\Windows\\System32\\QsDMFTNB.dll", "/srv/c/Windows/System32/QsDMFTNB.dll"},
        {L"c:/QsDMFT/dump", "/srv/c/QsDMFT/dump"},
        {L"C:\\a\\\\b\\.\\c\\", "/srv/c/a/b/c"},
        {L"C:/a\\mixed/sep", "/srv/c/a/mixed/sep"},
        {L"C:\\a\\..\\b", "/srv/c/b"},
        {L"C:", "/srv/c"},
        {L"C:\\", "/srv/c"},
        {L"C:\\a\\..\\..\\etc\\passwd", ""},
        {L"C:\\..", ""},
        {L"C:relative", ""},
        {L"Windows\\System32", ""},
        {L"\\\\server\\share\\x", ""},
        {L"1:\\x", ""},
        {L"", ""},
        {L"C:\\caf\u00e9", "/srv/c/caf\xc3\xa9"},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(plat::MapWindowsPath(std::wstring_view(k.windows)), k.linux) << std::string(k.linux);
    }
    // The narrow overload follows the same rules as the wide one.
    EXPECT_EQ(plat::MapWindowsPath(std::string_view("C:\\x\\..\\y")), "/srv/c/y");
    // The explicit length of 6 keeps the zero character and the b inside the view. Built from the
    // bare literal, the view would end at the zero and the path would map as plain C:\a.
    EXPECT_EQ(plat::MapWindowsPath(std::wstring_view(L"C:\\a\0b", 6)), "");
    EXPECT_EQ(plat::MapWindowsPath(std::wstring_view(L"C:\\\xD800")), "");  // lone surrogate
}

TEST(DrivePaths, DefaultRootIsUnderTheStateFolder) {
    TempDir state;
    // With the drive's own setting removed below, the root falls back to drive_<letter> in the
    // state folder, with the letter in lower case whichever case was asked for.
    ScopedEnv s("QSDMFT_STATE_DIR", state.Path());
    ::unsetenv("QSDMFT_DRIVE_D");
    EXPECT_EQ(plat::DriveRoot(L'd'), state.Path() + "/drive_d");
    EXPECT_EQ(plat::DriveRoot(L'D'), state.Path() + "/drive_d");
    EXPECT_EQ(plat::MapWindowsPath(std::wstring_view(L"d:\\x")), state.Path() + "/drive_d/x");
    EXPECT_EQ(plat::DriveRoot(L'#'), "");

    // Takes effect on the next call, although the same path was already mapped above: the setting
    // is looked up per call and not remembered.
    ScopedEnv d("QSDMFT_DRIVE_D", "/mnt/d");  // the upper-case setting serves both cases
    EXPECT_EQ(plat::MapWindowsPath(std::wstring_view(L"d:\\x")), "/mnt/d/x");
}

// ---------------------------------------------------------------------------------------------
// Version resources

// A minimal ELF64 file: header, the section's bytes, the section-name table, three section
// headers (null, the section, the name table).
struct ElfImage {
    // The references handed out below point into this vector, so they are valid only as long as it
    // is not resized.
    std::vector<uint8_t> bytes;
    // Kept apart from the header's own e_shoff. A test can put a bad offset in the header and
    // section() still finds the real section table.
    size_t shoff = 0;

    Elf64_Ehdr& header() { return *reinterpret_cast<Elf64_Ehdr*>(bytes.data()); }
    // Doesn't check the index; MakeElf lays out entries 0 to 2.
    Elf64_Shdr& section(size_t i) { return *reinterpret_cast<Elf64_Shdr*>(bytes.data() + shoff + i * sizeof(Elf64_Shdr)); }
};

// Builds an image that is valid in every field the tests later spoil, so that one edit is enough
// to cause one particular error. Passing another name gives a well-formed file whose block sits in
// a section the lookup doesn't want.
ElfImage MakeElf(const std::vector<uint8_t>& data, const char* name = ".qsversion") {
    // Section names are stored as offsets into this table, and offset 0 must be the empty name.
    // For .qsversion the table is 1 + 10 + 1 + 9 + 1 = 22 bytes, with the names at offsets 1 and
    // 12. The zeros are added as characters because a C string would end at the first of them.
    const std::string names = std::string(1, '\0') + name + '\0' + ".shstrtab" + '\0';
    ElfImage img;
    const size_t dataOff = sizeof(Elf64_Ehdr);
    const size_t namesOff = dataOff + data.size();
    // Rounds up to a multiple of 8, the alignment the 64-bit section headers need when accessed
    // through a cast pointer. With 92 data bytes the names start at 64 + 92 = 156 and end at 178,
    // so the headers go to 184.
    img.shoff = (namesOff + names.size() + 7) & ~size_t(7);
    // The zero fill also supplies the null section header at index 0 and the padding before the
    // table.
    img.bytes.assign(img.shoff + 3 * sizeof(Elf64_Shdr), 0);
    std::copy(data.begin(), data.end(), img.bytes.begin() + long(dataOff));
    std::copy(names.begin(), names.end(), img.bytes.begin() + long(namesOff));

    Elf64_Ehdr& eh = img.header();
    std::memcpy(eh.e_ident, ELFMAG, SELFMAG);
    eh.e_ident[EI_CLASS] = ELFCLASS64;
    eh.e_ident[EI_DATA] = ELFDATA2LSB;
    eh.e_ident[EI_VERSION] = EV_CURRENT;
    eh.e_type = ET_DYN;
    eh.e_machine = EM_X86_64;
    eh.e_version = EV_CURRENT;
    eh.e_ehsize = sizeof(Elf64_Ehdr);
    eh.e_shoff = img.shoff;
    eh.e_shentsize = sizeof(Elf64_Shdr);
    eh.e_shnum = 3;
    // Index of the name table among the three headers; it must agree with section(2) below.
    eh.e_shstrndx = 2;

    Elf64_Shdr& s = img.section(1);
    s.sh_name = 1;
    s.sh_type = SHT_PROGBITS;
    s.sh_flags = SHF_ALLOC;
    s.sh_offset = dataOff;
    s.sh_size = data.size();
    Elf64_Shdr& n = img.section(2);
    // Skips the leading zero, the first name and its terminator: 1 + 10 + 1 = 12 for the default
    // name.
    n.sh_name = uint32_t(1 + std::strlen(name) + 1);
    n.sh_type = SHT_STRTAB;
    n.sh_offset = namesOff;
    n.sh_size = names.size();
    return img;
}

// Takes the block's memory image as it stands, so the section holds exactly sizeof(VersionBlock)
// bytes.
std::vector<uint8_t> BlockBytes(const plat::VersionBlock& b) {
    const auto* p = reinterpret_cast<const uint8_t*>(&b);
    // Pointers do not convert to uint8_t, so the braces pick the iterator-range constructor and
    // not a two-element list.
    return {p, p + sizeof(b)};
}

// Points drive T: at a temporary folder. A test writes a file through its Linux path and hands the
// matching Windows path to the API, so the calls go through the drive mapping as well.
class VersionResource : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so no file is written below an empty
    // root path.
    void SetUp() override { ASSERT_FALSE(m_root.Path().empty()); }
    // Writes the file at T:\mods\<name> and gives its Windows path.
    std::wstring Place(const std::string& name, const std::vector<uint8_t>& bytes) {
        WriteFile(m_root.Path() + "/mods/" + name, bytes);
        // Widens character by character, which is right for ASCII names only.
        return L"T:\\mods\\" + std::wstring(name.begin(), name.end());
    }

    // Must be declared before m_drive, whose initializer reads its path. Members are destroyed in
    // reverse order, so the drive setting goes before the folder does.
    TempDir m_root;
    ScopedEnv m_drive{"QSDMFT_DRIVE_T", m_root.Path()};
};

TEST_F(VersionResource, ReadsTheFixedInformationOfAModule) {
    const std::wstring path = Place("ok.dll", MakeElf(BlockBytes(plat::MakeVersionBlock(2, 5, 1234, 7, VFT_DLL, 0))).bytes);
    // Starts at a nonzero value so that the zero expected below proves the call wrote it.
    DWORD handle = 99;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
    ASSERT_EQ(size, sizeof(plat::VersionBlock));
    EXPECT_EQ(handle, 0u);

    std::vector<uint8_t> block(size);
    SetLastError(0);
    EXPECT_FALSE(GetFileVersionInfoW(path.c_str(), 0, size - 1, block.data()));  // cut copies are refused
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, block.data()));

    VS_FIXEDFILEINFO* info = nullptr;
    UINT len = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<LPVOID*>(&info), &len));
    ASSERT_EQ(len, sizeof(VS_FIXEDFILEINFO));
    // The result points into the caller's block and is not a copy, so it lives no longer than the
    // block. Offset 40 is three 16-bit fields (6 bytes), the 16-character key in 2-byte units (32
    // bytes) and 2 bytes of padding to a 4-byte boundary.
    EXPECT_EQ(reinterpret_cast<uint8_t*>(info), block.data() + 40);
    EXPECT_EQ(info->dwSignature, VS_FFI_SIGNATURE);
    // Each half packs two parts, the first in the high 16 bits: 2.5 gives 0x00020005 and 1234.7
    // gives 0x04D20007.
    EXPECT_EQ(info->dwProductVersionMS, (2u << 16) | 5u);
    EXPECT_EQ(info->dwProductVersionLS, (1234u << 16) | 7u);

    LPVOID other = nullptr;
    // Only the root block can be queried here; a string-table path fails even on a valid block.
    EXPECT_FALSE(VerQueryValueW(block.data(), L"\\StringFileInfo\\040904B0\\ProductVersion", &other, &len));
    // Right size but no valid header: the query has to check the block's content before it returns
    // a pointer into it.
    std::vector<uint8_t> junk(sizeof(plat::VersionBlock), 0x5C);
    EXPECT_FALSE(VerQueryValueW(junk.data(), L"\\", &other, &len));
}

// Runs the lookup on a library from the real build, whose section order and offsets are not those
// MakeElf chooses.
TEST_F(VersionResource, FindsTheBlockInTheBuiltFixtureLibrary) {
    std::ifstream in(BuildDir() + "/fixtures/libQsVersionFixture.so", std::ios::binary);
    ASSERT_TRUE(in) << "the fixture library is built with the tree";
    // The extra parentheses round the first argument keep the line from being parsed as a function
    // declaration.
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::wstring path = Place("fixture.so", bytes);
    // The handle argument is optional and may be null.
    ASSERT_EQ(GetFileVersionInfoSizeW(path.c_str(), nullptr), sizeof(plat::VersionBlock));
}

TEST_F(VersionResource, RefusesMissingTruncatedAndHostileFiles) {
    const std::vector<uint8_t> good = MakeElf(BlockBytes(plat::MakeVersionBlock(1, 0, 0, 1, VFT_DLL, 0))).bytes;
    using Mutate = void (*)(ElfImage&);
    // One spoiled field per case. The lambdas capture nothing, so they convert to the plain
    // function pointer type.
    struct Case {
        const char* what;
        Mutate mutate;
        // Tells which layer refused the file. Bad headers, tables or section bounds give
        // ERROR_BAD_FORMAT; a section name that isn't found gives ERROR_RESOURCE_TYPE_NOT_FOUND; a
        // section that is found but holds a malformed block gives ERROR_INVALID_DATA. The wrapping
        // cases defeat a plain sum: offset 2^64 - 17 plus 3 headers of 64 bytes comes out as 175,
        // which lies inside the file. Byte 64 is where the block starts, right after the ELF
        // header.
        DWORD error;
    } const cases[] = {
        {"not ELF", [](ElfImage& e) { e.bytes[0] = 'M'; }, ERROR_BAD_FORMAT},
        {"32-bit class", [](ElfImage& e) { e.bytes[EI_CLASS] = ELFCLASS32; }, ERROR_BAD_FORMAT},
        {"headers past the end", [](ElfImage& e) { e.header().e_shoff = e.bytes.size() - 8; }, ERROR_BAD_FORMAT},
        {"header offset wraps", [](ElfImage& e) { e.header().e_shoff = ~uint64_t(0) - 16; }, ERROR_BAD_FORMAT},
        {"too many sections", [](ElfImage& e) { e.header().e_shnum = 0xFFFF; }, ERROR_BAD_FORMAT},
        {"no sections", [](ElfImage& e) { e.header().e_shnum = 0; }, ERROR_BAD_FORMAT},
        {"name table index", [](ElfImage& e) { e.header().e_shstrndx = 3; }, ERROR_BAD_FORMAT},
        {"odd entry size", [](ElfImage& e) { e.header().e_shentsize = 40; }, ERROR_BAD_FORMAT},
        {"name table past the end", [](ElfImage& e) { e.section(2).sh_size = 1u << 20; }, ERROR_BAD_FORMAT},
        {"name table wraps", [](ElfImage& e) { e.section(2).sh_offset = ~uint64_t(0); }, ERROR_BAD_FORMAT},
        {"name past the table", [](ElfImage& e) { e.section(1).sh_name = 0x7FFFFFFF; }, ERROR_RESOURCE_TYPE_NOT_FOUND},
        {"name cut by the table end",
         [](ElfImage& e) {
             // With a 22-byte table the offset becomes 19, which is still inside it. The
             // comparison must therefore stop at the table's end and not just check where the name
             // starts.
             e.section(1).sh_name = uint32_t(e.section(2).sh_size - 3);  // "ab\0" cannot hold the name
         },
         ERROR_RESOURCE_TYPE_NOT_FOUND},
        {"section past the end", [](ElfImage& e) { e.section(1).sh_size = e.bytes.size(); }, ERROR_BAD_FORMAT},
        {"section without bytes", [](ElfImage& e) { e.section(1).sh_type = SHT_NOBITS; }, ERROR_BAD_FORMAT},
        {"section too short", [](ElfImage& e) { e.section(1).sh_size = 60; }, ERROR_INVALID_DATA},
        {"block longer than section", [](ElfImage& e) { e.bytes[64] = 200; }, ERROR_INVALID_DATA},
        {"block shorter than its root", [](ElfImage& e) { e.bytes[64] = 20; }, ERROR_INVALID_DATA},
        {"bad signature", [](ElfImage& e) { e.bytes[64 + 40] ^= 0xFF; }, ERROR_INVALID_DATA},
        {"bad key", [](ElfImage& e) { e.bytes[64 + 6] = 'X'; }, ERROR_INVALID_DATA},
        {"bad value length", [](ElfImage& e) { e.bytes[64 + 2] = 48; }, ERROR_INVALID_DATA},
    };
    for (const Case& k : cases) {
        // A fresh image for each case, since the mutation edits it in place.
        ElfImage img = MakeElf(BlockBytes(plat::MakeVersionBlock(1, 0, 0, 1, VFT_DLL, 0)));
        k.mutate(img);
        const std::wstring path = Place("hostile.dll", img.bytes);
        // Clears the code left by the previous case, so the value checked below must come from
        // this call.
        SetLastError(0);
        EXPECT_EQ(GetFileVersionInfoSizeW(path.c_str(), nullptr), 0u) << k.what;
        EXPECT_EQ(GetLastError(), k.error) << k.what;
    }

    // Every cut of a good file fails cleanly.
    for (size_t cut = 0; cut < good.size(); cut += 7) {
        // The cuts run from an empty file upward in steps of 7 and stay shorter than the whole.
        // The section headers are the last thing in the image, so even the longest cut loses part
        // of them.
        const std::wstring path = Place("cut.dll", std::vector<uint8_t>(good.begin(), good.begin() + long(cut)));
        EXPECT_EQ(GetFileVersionInfoSizeW(path.c_str(), nullptr), 0u) << cut;
    }

    // The block itself is valid here and only the section's name differs, which shows that the
    // search goes by name and not by content.
    const std::wstring other = Place("other.dll", MakeElf(BlockBytes(plat::MakeVersionBlock(1, 0, 0, 1, VFT_DLL, 0)), ".data").bytes);
    EXPECT_EQ(GetFileVersionInfoSizeW(other.c_str(), nullptr), 0u);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_RESOURCE_TYPE_NOT_FOUND));
    EXPECT_EQ(GetFileVersionInfoSizeW(L"T:\\mods\\absent.dll", nullptr), 0u);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
    // The folder exists, because the Place calls above created it.
    EXPECT_EQ(GetFileVersionInfoSizeW(L"T:\\mods", nullptr), 0u);  // a folder
    // Climbs above the drive root, so the path fails in the mapping with ERROR_INVALID_NAME,
    // before a file could be reported as not found.
    EXPECT_EQ(GetFileVersionInfoSizeW(L"T:\\..\\x.dll", nullptr), 0u);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_NAME));
}

// ---------------------------------------------------------------------------------------------
// Firmware tables and the Windows version

class SimulatedMachine : public ::testing::Test {
protected:
    // The simulated machine is shared by the whole process. Resetting on both sides keeps these
    // tests independent of what ran before and leaves nothing set for what runs after.
    void SetUp() override { plat::ResetMachine(); }
    void TearDown() override { plat::ResetMachine(); }
};

constexpr DWORD kRsmb = 0x52534D42;  // 'RSMB'

// The return value has two meanings: the bytes copied when the buffer is large enough, or the size
// needed when it is not. A caller has to compare it with the size it passed; zero means there is
// no table or the request was refused.
TEST_F(SimulatedMachine, FirmwareTableFollowsTheSizeConvention) {
    SetLastError(0);
    EXPECT_EQ(GetSystemFirmwareTable(kRsmb, 0, nullptr, 0), 0u);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_FOUND));

    // An 8-byte header whose bytes 4 to 7 hold the length of the rest, little-endian, here 6. The
    // rest is one structure: type 127, length 4, handle 0xFFFF, then two zeros that close an empty
    // string list.
    const std::vector<uint8_t> raw = {0, 3, 4, 0, 6, 0, 0, 0, 127, 4, 0xFF, 0xFF, 0, 0};
    plat::SetMachineSmbios(raw);
    EXPECT_EQ(GetSystemFirmwareTable(kRsmb, 0, nullptr, 0), raw.size());
    std::vector<uint8_t> buf(raw.size(), 0xEE);
    // Offers 13 bytes for a table of 14; the answer is still 14, the size needed.
    EXPECT_EQ(GetSystemFirmwareTable(kRsmb, 0, buf.data(), DWORD(raw.size() - 1)), raw.size());
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(buf[0], 0xEE);  // a short buffer is not written
    EXPECT_EQ(GetSystemFirmwareTable(kRsmb, 0, buf.data(), DWORD(buf.size())), raw.size());
    EXPECT_EQ(buf, raw);
    EXPECT_EQ(GetSystemFirmwareTable(0x41435049 /* 'ACPI' */, 0, buf.data(), DWORD(buf.size())), 0u);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));

    DWORD id = 7;
    // One table with ID 0 is listed, so the result is the size of one DWORD; the 7 must be
    // overwritten.
    EXPECT_EQ(EnumSystemFirmwareTables(kRsmb, &id, sizeof(id)), sizeof(DWORD));
    EXPECT_EQ(id, 0u);
}

TEST_F(SimulatedMachine, SmbiosTextBuildsTheRawTable) {
    std::vector<uint8_t> raw;
    std::string error;
    ASSERT_TRUE(plat::BuildSmbiosFromText("# comment\nsmbios 3.6\nstructure 11 0x0B\nbytes 02\n"
                                          "string CAM_ST_ME\nstring x\nstructure 127 0xFFFF\n",
                                          &raw, &error))
        << error;
    // The length byte of a structure counts its 4-byte header and its data but not its strings: 4
    // + 1 = 5. The first structure takes 5 + 10 + 2 + 1 = 18 bytes with its strings and the
    // closing zero, the second 4 + 2 = 6, which makes the 24 in the header.
    const std::vector<uint8_t> want = {0, 3, 6, 0, 24, 0, 0, 0,                                       // header
                                       11, 5, 0x0B, 0, 2, 'C', 'A', 'M', '_', 'S', 'T', '_', 'M', 'E', 0, 'x', 0, 0,  //
                                       127, 4, 0xFF, 0xFF, 0, 0};
    EXPECT_EQ(raw, want);

    // In order: data before any structure, no handle, a byte of three digits, a string without
    // text, a version that isn't a number, a type above 255, an unknown keyword. The message has
    // to name the line.
    for (const char* bad : {"bytes 01\n", "structure 11\n", "structure 1 2\nbytes 1FF\n", "structure 1 2\nstring\n",
                            "smbios three\n", "structure 300 0\n", "frobnicate\n"}) {
        EXPECT_FALSE(plat::BuildSmbiosFromText(bad, &raw, &error)) << bad;
        EXPECT_NE(error.find("line"), std::string::npos) << bad;
    }
}

// The caller's size field selects how much is filled in: the basic record or the extended one. A
// size that matches neither is refused, and so is a null pointer.
TEST_F(SimulatedMachine, GetVersionExChecksTheRecordSize) {
    plat::WindowsVersion v;
    v.build = 22631;
    v.csdVersion = L"Service Pack 9";
    plat::SetMachineWindowsVersion(v);

    OSVERSIONINFOEXW ex{};
    ex.dwOSVersionInfoSize = sizeof(ex);
    ASSERT_TRUE(GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&ex)));
    EXPECT_EQ(ex.dwMajorVersion, 10u);
    EXPECT_EQ(ex.dwBuildNumber, 22631u);
    EXPECT_EQ(ex.dwPlatformId, DWORD(VER_PLATFORM_WIN32_NT));
    EXPECT_EQ(ex.wProductType, VER_NT_WORKSTATION);
    EXPECT_STREQ(ex.szCSDVersion, L"Service Pack 9");

    OSVERSIONINFOEXW basic{};
    // Declares only the basic part of a larger record; the mark in wSuiteMask lies beyond that
    // size and shows whether the call wrote past it.
    basic.dwOSVersionInfoSize = sizeof(OSVERSIONINFOW);
    basic.wSuiteMask = 0xABCD;
    ASSERT_TRUE(GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&basic)));
    EXPECT_EQ(basic.dwBuildNumber, 22631u);
    EXPECT_EQ(basic.wSuiteMask, 0xABCD);  // the extended part is not the caller's record

    OSVERSIONINFOW wrong{};
    wrong.dwOSVersionInfoSize = 148;  // the size of the record on a 2-byte WCHAR platform
    EXPECT_FALSE(GetVersionExW(&wrong));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_FALSE(GetVersionExW(nullptr));
}

// Gives 0 when the key or the value can't be read, so a stored 0 can be told from a failure only
// through *status.
DWORD QueryDword(const wchar_t* key, const wchar_t* name, LSTATUS* status) {
    HKEY h = nullptr;
    DWORD v = 0, size = sizeof(v), type = 0;
    *status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &h);
    if (*status == ERROR_SUCCESS) {
        *status = RegQueryValueExW(h, name, nullptr, &type, reinterpret_cast<LPBYTE>(&v), &size);
        // Closed only when the open succeeded; otherwise h is still null.
        RegCloseKey(h);
    }
    return v;
}

// Puts failures into the text itself, so a failed comparison shows whether the key or just the
// value could not be read.
std::wstring QueryText(const wchar_t* key, const wchar_t* name) {
    HKEY h = nullptr;
    wchar_t text[128] = {};
    // Holds back one character of the zeroed array, so the text stays terminated even when the
    // stored value fills the remaining 127.
    DWORD size = sizeof(text) - sizeof(wchar_t);
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &h) != ERROR_SUCCESS) return L"<no key>";
    const LSTATUS st = RegQueryValueExW(h, name, nullptr, nullptr, reinterpret_cast<LPBYTE>(text), &size);
    RegCloseKey(h);
    return st == ERROR_SUCCESS ? std::wstring(text) : L"<no value>";
}

constexpr const wchar_t* kCurrentVersion = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

TEST_F(SimulatedMachine, FixtureSeedsRegistryVersionAndSmbios) {
    // Comes before the fixture is loaded, because loading writes the registry values that the
    // queries below read.
    plat::registry::ScopedMemoryStore store;
    std::string error;
    ASSERT_TRUE(plat::LoadMachineFixture(MachinesDir() + "/win11-26100", &error)) << error;

    LSTATUS st;
    EXPECT_EQ(QueryDword(kCurrentVersion, L"CurrentMajorVersionNumber", &st), 10u);
    EXPECT_EQ(QueryDword(kCurrentVersion, L"CurrentMinorVersionNumber", &st), 0u);
    EXPECT_EQ(QueryDword(kCurrentVersion, L"UBR", &st), 1234u);
    EXPECT_EQ(QueryText(kCurrentVersion, L"CurrentBuildNumber"), L"26100");
    EXPECT_EQ(QueryText(kCurrentVersion, L"DisplayVersion"), L"24H2");  // from the seed
    EXPECT_EQ(QueryText(L"HARDWARE\\DESCRIPTION\\System\\BIOS", L"BIOSVendor"), L"Pelkar");

    OSVERSIONINFOEXW ex{};
    ex.dwOSVersionInfoSize = sizeof(ex);
    ASSERT_TRUE(GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&ex)));
    EXPECT_EQ(ex.dwBuildNumber, 26100u);

    const UINT size = GetSystemFirmwareTable(kRsmb, 0, nullptr, 0);
    // More than the 8-byte header, so raw[8], the first structure's type byte, exists.
    ASSERT_GT(size, 8u);
    std::vector<uint8_t> raw(size);
    ASSERT_EQ(GetSystemFirmwareTable(kRsmb, 0, raw.data(), size), size);
    EXPECT_EQ(raw[8], 11);  // this machine's table starts with its OEM strings
    // Puts the little-endian length together from bytes 4 to 7. The top byte is widened to
    // uint32_t first, because a value of 0x80 or more shifted by 24 would not fit a signed int.
    EXPECT_EQ(uint32_t(raw[4] | raw[5] << 8 | raw[6] << 16 | uint32_t(raw[7]) << 24), size - 8);

    // A machine without an update revision leaves no "UBR" behind from the one before.
    ASSERT_TRUE(plat::LoadMachineFixture(MachinesDir() + "/win10-19040", &error)) << error;
    // Only the status matters. The second load goes into the same store as the first, so a UBR
    // that wasn't removed would still read as 1234.
    QueryDword(kCurrentVersion, L"UBR", &st);
    EXPECT_EQ(st, ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(QueryText(kCurrentVersion, L"CurrentBuildNumber"), L"19040");
    // Reuses ex, whose size field is still set from the first call.
    ASSERT_TRUE(GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&ex)));
    EXPECT_EQ(ex.dwBuildNumber, 19040u);
}

// Loading is all or nothing. The first machine.ini is readable and names build 30000, but the
// SMBIOS text it refers to is broken, so every input has to be parsed before any of it is applied.
TEST_F(SimulatedMachine, BrokenFixtureChangesNothing) {
    plat::registry::ScopedMemoryStore store;
    TempDir dir;
    // The temporary stream closes at the end of the statement, so the loader sees the complete
    // file.
    std::ofstream(dir.Path() + "/machine.ini") << "[windows]\nmajor = 10\nminor = 0\nbuild = 30000\n"
                                                  "[files]\nsmbios = smbios.txt\n";
    std::ofstream(dir.Path() + "/smbios.txt") << "structure 11 0x0B\nbytes zz\n";
    std::string error;
    EXPECT_FALSE(plat::LoadMachineFixture(dir.Path(), &error));
    EXPECT_NE(error.find("smbios.txt"), std::string::npos) << error;
    EXPECT_FALSE(plat::LoadMachineFixture(dir.Path() + "/absent", &error));

    // Replaces the earlier file. This one has no [files] section, leaves out minor and adds a key
    // that isn't known; it is refused as well.
    std::ofstream(dir.Path() + "/machine.ini") << "[windows]\nmajor = 10\nbuild = 30000\nbiuld = 1\n";
    EXPECT_FALSE(plat::LoadMachineFixture(dir.Path(), &error));

    OSVERSIONINFOW v{};
    v.dwOSVersionInfoSize = sizeof(v);
    ASSERT_TRUE(GetVersionExW(&v));
    // Compared with a default-constructed version, so a build of 30000 here would mean that part
    // of a refused fixture got through.
    EXPECT_EQ(v.dwBuildNumber, plat::WindowsVersion{}.build);
    EXPECT_EQ(GetSystemFirmwareTable(kRsmb, 0, nullptr, 0), 0u);
    // The key itself must be absent; a load that created it and then gave up would show "<no
    // value>" or a build number.
    EXPECT_EQ(QueryText(kCurrentVersion, L"CurrentBuildNumber"), L"<no key>");
}

}  // namespace
