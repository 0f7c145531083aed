// Frame dumps: the name and bytes of a dumped sample by format, and the dump folder's safety (an
// owner-only folder; a linked or foreign folder, or a link in a file's place, is never written
// through). Drive C: maps to a folder of the test's own.
#include <gtest/gtest.h>
#include <windows.h>
#include <mfapi.h>
#include <mferror.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/FrameDump.h"
#include "module/module_test_util.h"
#include "outpin/OutPin.h"
#include "support/ScopedEnv.h"

namespace {

namespace fs = std::filesystem;
using Microsoft::WRL::ComPtr;

class FrameDumpTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(m_root.Path().empty()); }

    fs::path Folder() const { return fs::path(m_root.Path()) / "QsDMFT"; }

    // An output pin whose current type is `subtype` at 1280x720.
    ComPtr<COutPin> Pin(const GUID& subtype) {
        ComPtr<IMFMediaType> type;
        EXPECT_EQ(MFCreateMediaType(&type), S_OK);
        EXPECT_EQ(type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video), S_OK);
        EXPECT_EQ(type->SetGUID(MF_MT_SUBTYPE, subtype), S_OK);
        EXPECT_EQ(MFSetAttributeSize(type.Get(), MF_MT_FRAME_SIZE, 1280, 720), S_OK);
        ComPtr<COutPin> pin(new COutPin(0, nullptr, nullptr));
        pin->SetMediaType(type.Get());
        return pin;
    }
    // A sample whose buffer holds `bytes` as its current length, inside a larger capacity.
    static ComPtr<IMFSample> Sample(const std::vector<BYTE>& bytes, std::optional<LONGLONG> time) {
        ComPtr<IMFSample> sample;
        EXPECT_EQ(MFCreateSample(&sample), S_OK);
        ComPtr<IMFMediaBuffer> buffer;
        EXPECT_EQ(MFCreateMemoryBuffer(DWORD(bytes.size() + 64), &buffer), S_OK);
        BYTE* data = nullptr;
        EXPECT_EQ(buffer->Lock(&data, nullptr, nullptr), S_OK);
        std::copy(bytes.begin(), bytes.end(), data);
        std::fill(data + bytes.size(), data + bytes.size() + 64, BYTE(0xEE));
        EXPECT_EQ(buffer->Unlock(), S_OK);
        EXPECT_EQ(buffer->SetCurrentLength(DWORD(bytes.size())), S_OK);
        EXPECT_EQ(sample->AddBuffer(buffer.Get()), S_OK);
        if (time) {
            EXPECT_EQ(sample->SetSampleTime(*time), S_OK);
        }
        return sample;
    }
    static std::vector<BYTE> Read(const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        return std::vector<BYTE>(std::istreambuf_iterator<char>(in), {});
    }
    std::vector<std::string> DumpFiles() const {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(Folder(), ec)) names.push_back(e.path().filename().string());
        return names;
    }

    qstest::ScopedStateDir m_state{"qsdmft-dump-state-"};
    qstest::TempDir m_root{"qsdmft-drive-c-"};
    qstest::ScopedEnv m_drive{"QSDMFT_DRIVE_C", m_root.Path()};
    moduletest::TraceCapture m_trace;
};

std::vector<BYTE> Pattern(size_t n) {
    std::vector<BYTE> bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = BYTE(i * 7 + 3);
    return bytes;
}

TEST_F(FrameDumpTest, AnNv12SampleIsWrittenByteForByteUnderItsName) {
    const std::vector<BYTE> frame = Pattern(1280 * 720 * 3 / 2);
    ComPtr<COutPin> pin = Pin(MFVideoFormat_NV12);
    EXPECT_EQ(SaveSampleToFile(Sample(frame, 500000).Get(), pin.Get(), "Input"), S_OK);
    EXPECT_EQ(DumpFiles(), std::vector<std::string>{"Input_NV12_1280x720_500000.yuv"});
    EXPECT_EQ(Read(Folder() / "Input_NV12_1280x720_500000.yuv"), frame);
    EXPECT_TRUE(m_trace.Logged("save Input_NV12_1280x720_500000.yuv success.\n"));
    EXPECT_TRUE(m_trace.Logged("Sample Flag: Input"));
    // The folder is the process user's alone, and so is the file.
    struct stat st {};
    ASSERT_EQ(::stat(Folder().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((Folder() / "Input_NV12_1280x720_500000.yuv").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0077, 0u);

    // The same name again replaces the file.
    const std::vector<BYTE> shorter = Pattern(100);
    EXPECT_EQ(SaveSampleToFile(Sample(shorter, 500000).Get(), pin.Get(), "Input"), S_OK);
    EXPECT_EQ(Read(Folder() / "Input_NV12_1280x720_500000.yuv"), shorter);
}

TEST_F(FrameDumpTest, TheFormatWordAndExtensionFollowTheSubtype) {
    // One JPEG image: start and end markers, nothing that looks like another marker in between.
    const std::vector<BYTE> jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 0x12, 0x34, 0xFF, 0xD9};
    struct Case {
        GUID subtype;
        const char* tag;
        LONGLONG time;
        const char* file;
    };
    const Case cases[] = {
        {MFVideoFormat_MJPG, "Output", 333333, "Output_MJPEG_1280x720_333333.bmp"},
        {MFVideoFormat_YUY2, "Input", 1, "Input_YUY2_1280x720_1.yuv"},
        {MFVideoFormat_RGB24, "Output", -5, "Output_Image_1280x720_-5.bmp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(SaveSampleToFile(Sample(jpeg, c.time).Get(), Pin(c.subtype).Get(), c.tag), S_OK);
        EXPECT_EQ(Read(Folder() / c.file), jpeg);
    }
    EXPECT_EQ(m_trace.Count("SOI(FFD8) Count:1, EOI(FFD9) Count:1\n"), 1u);  // counted for MJPEG only
}

TEST_F(FrameDumpTest, ASampleWithoutTimeIsWrittenAtTimeZero) {
    const std::vector<BYTE> frame = Pattern(64);
    EXPECT_EQ(SaveSampleToFile(Sample(frame, std::nullopt).Get(), Pin(MFVideoFormat_YUY2).Get(), "Input"),
              MF_E_NO_SAMPLE_TIMESTAMP);
    EXPECT_EQ(Read(Folder() / "Input_YUY2_1280x720_0.yuv"), frame);
}

TEST_F(FrameDumpTest, AnEmptyOrMissingBufferWritesNothing) {
    ComPtr<IMFSample> empty;
    ASSERT_EQ(MFCreateSample(&empty), S_OK);
    ComPtr<COutPin> pin = Pin(MFVideoFormat_YUY2);
    EXPECT_EQ(SaveSampleToFile(empty.Get(), pin.Get(), "Input"), E_FAIL);
    EXPECT_EQ(SaveSampleToFile(Sample({}, 1).Get(), pin.Get(), "Input"), E_FAIL);
    EXPECT_TRUE(m_trace.Logged("GetCurrentLength failure, hRet 0, dwMediaBufLen 0\n"));
    EXPECT_FALSE(fs::exists(Folder()));
}

TEST_F(FrameDumpTest, AFolderThatCannotBeMadeIsLogged) {
    // The drive's root is a file: nothing can be made under it.
    ASSERT_TRUE(fs::remove(m_root.Path()));
    { std::ofstream(m_root.Path()) << "x"; }
    SaveImageDataToFile(Pattern(8).data(), 8, "Input_YUY2_1280x720_1.yuv");
    EXPECT_TRUE(m_trace.Logged("SaveImageDataToFile Exception: cannot create the folder, error 3\n"));
    fs::remove(m_root.Path());
    fs::create_directory(m_root.Path());
}

TEST_F(FrameDumpTest, ALinkedOrForeignFolderIsRefused) {
    const fs::path elsewhere = fs::path(m_root.Path()) / "elsewhere";
    fs::create_directory(elsewhere);
    fs::create_directory_symlink(elsewhere, Folder());
    SaveImageDataToFile(Pattern(8).data(), 8, "Input_YUY2_1280x720_1.yuv");
    EXPECT_TRUE(fs::is_empty(elsewhere));
    EXPECT_TRUE(m_trace.Logged("SaveImageDataToFile Exception: the folder is a link\n"));
    fs::remove(Folder());

    if (::geteuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root";
    fs::create_directory(Folder());
    ASSERT_EQ(::chown(Folder().c_str(), 65534, 65534), 0);
    SaveImageDataToFile(Pattern(8).data(), 8, "Input_YUY2_1280x720_1.yuv");
    EXPECT_TRUE(fs::is_empty(Folder()));
    EXPECT_TRUE(m_trace.Logged("SaveImageDataToFile Exception: the folder belongs to another user\n"));
}

TEST_F(FrameDumpTest, ALinkInAFilesPlaceIsNotWrittenThrough) {
    fs::create_directory(Folder());
    ::chmod(Folder().c_str(), 0700);
    const fs::path target = fs::path(m_root.Path()) / "target";
    { std::ofstream(target) << "keep"; }
    fs::create_symlink(target, Folder() / "Input_YUY2_1280x720_1.yuv");
    SaveImageDataToFile(Pattern(8).data(), 8, "Input_YUY2_1280x720_1.yuv");
    EXPECT_TRUE(m_trace.Logged("Cannot open file.\n"));
    EXPECT_EQ(Read(target), (std::vector<BYTE>{'k', 'e', 'e', 'p'}));
}

}  // namespace
