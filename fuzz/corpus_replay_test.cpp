// Replays a fuzz target's committed corpus under the sanitizer build: any input the fuzzer once
// found interesting must still run without reading outside its buffer or tripping a check.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
// The target's committed corpus folder (corpus_dir.cpp, built into each replay program).
extern const char kFuzzCorpusDir[];

TEST(FuzzCorpus, EveryInputRunsClean) {
    const std::filesystem::path dir = kFuzzCorpusDir;
    ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        // Exactly the file's size on the heap, so a read one past the end is caught.
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        bytes.shrink_to_fit();
        SCOPED_TRACE(entry.path().filename().string());
        auto* copy = new uint8_t[bytes.size() ? bytes.size() : 1];
        std::copy(bytes.begin(), bytes.end(), copy);
        EXPECT_EQ(LLVMFuzzerTestOneInput(bytes.empty() ? nullptr : copy, bytes.size()), 0);
        delete[] copy;
        files++;
    }
    EXPECT_GT(files, 0u) << "empty corpus in " << dir;
}
