// The corpus of real compressed frames (JPEG and H.264 files from public projects), which lives
// outside the repository in ../shared/corpus relative to its root. Tests that need it skip, saying
// why, when it is absent.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace qstest {

inline std::filesystem::path CorpusDir() {
    return std::filesystem::path(QS_TEST_DATA_DIR) / ".." / ".." / ".." / "shared" / "corpus";
}

// The bytes of a corpus file ("folder/name"); empty when it cannot be read.
inline std::vector<uint8_t> ReadCorpusFile(const std::string& name) {
    std::ifstream f(CorpusDir() / name, std::ios::binary);
    if (!f) return {};
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Every file of one corpus folder, by name, in name order.
inline std::vector<std::string> CorpusFolder(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(CorpusDir() / folder, ec))
        if (e.is_regular_file()) names.push_back(folder + "/" + e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace qstest

// Skips the test when the corpus is not there.
#define QS_REQUIRE_CORPUS()                                                                                  \
    do {                                                                                                     \
        if (!std::filesystem::exists(qstest::CorpusDir() / "MANIFEST.md"))                                   \
            GTEST_SKIP() << "no decode corpus at " << qstest::CorpusDir().string() << " (../shared/corpus)"; \
    } while (0)
