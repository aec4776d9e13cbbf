// Replays of the fuzz targets' committed corpora.
#include "corpus_replay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Holds its own copy of the target record. That copy is shallow: the name and the folder path are
// still the caller's pointers, so they must stay valid until the test has run.
class CorpusReplay : public testing::Test {
   public:
    explicit CorpusReplay(const FuzzReplayTarget& target) : m_target(target) {}

    void TestBody() override {
        const std::filesystem::path dir = m_target.corpus_dir;
        // A failed ASSERT leaves TestBody, so the iterator below, which throws on a missing
        // folder, is not reached.
        ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;
        size_t files = 0;
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            if (!entry.is_regular_file()) continue;
            std::ifstream in(entry.path(), std::ios::binary);
            std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                       std::istreambuf_iterator<char>());
            SCOPED_TRACE(entry.path().filename().string());
            // Exactly the file's size on the heap, so a read one past the end is caught.
            auto* copy = new uint8_t[bytes.size() ? bytes.size() : 1];
            std::copy(bytes.begin(), bytes.end(), copy);
            // An empty file is passed as a null pointer with size 0. EXPECT does not return on
            // failure, so the copy is still freed and the remaining files still run.
            EXPECT_EQ(m_target.run(bytes.empty() ? nullptr : copy, bytes.size()), 0);
            delete[] copy;
            files++;
        }
        EXPECT_GT(files, 0u) << "empty corpus in " << dir;
    }

   private:
    FuzzReplayTarget m_target;
};

}  // namespace

void fuzz_replay_register(const FuzzReplayTarget& target) {
    const std::string suite = std::string("fuzz_") + target.name;
    // The factory runs long after this call returns, so the lambda takes the target by value; a
    // reference could point at a temporary.
    testing::RegisterTest(suite.c_str(), "EveryInputRunsClean", nullptr, nullptr, __FILE__, __LINE__,
                          [target]() -> testing::Test* { return new CorpusReplay(target); });
}
