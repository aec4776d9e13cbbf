// Guards the crash path's system layer against wrong civil dates (leap years, centuries, times
// before 1970), numbers formatted wrongly without stdio, copies that replace an existing file,
// leave temporaries behind or half a file, a second report stream opened over the first, and
// threads, modules or frames that the report would name wrongly.
#include "platform/platform_crash.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cerrno>
#include <climits>
#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform_fs.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

// Uses the C library's gmtime_r as the reference for each second count, so no expected dates are
// stored here. The first mismatch ends the test, and the streamed count tells which second to
// replay.
TEST(PlatformCrashTime, CivilDateMatchesTheCLibrary) {
    const int64_t k_seconds[] = {
        0,   // 1970-01-01
        -1,  // 1969-12-31 23:59:59
        -86400LL * 366 - 5,
        951782400,     // 2000-02-29
        951868800,     // 2000-03-01
        4107542400,    // 2100-03-01 (2100 is no leap year)
        4107456000,    // 2100-02-28
        1709251199,    // 2024-02-29 23:59:59
        253402300799,  // 9999-12-31 23:59:59
        -62135596800,  // 0001-01-01
    };
    std::vector<int64_t> seconds(std::begin(k_seconds), std::end(k_seconds));
    // The step is 977 days less 977 seconds, so each sample lands on another date and 16 min 17 s
    // earlier in the day. The sweep starts below zero, so negative counts get the same coverage as
    // positive ones.
    for (int64_t s = -2000000000; s < 4000000000; s += 86399 * 977) seconds.push_back(s);
    for (int64_t s : seconds) {
        PlatformUtcTime ours;
        platform_crash_utc_from_seconds(s, &ours);
        const time_t t = static_cast<time_t>(s);
        struct tm want;
        ASSERT_NE(gmtime_r(&t, &want), nullptr);
        // struct tm counts years from 1900 and months from 0, while PlatformUtcTime holds the
        // calendar numbers, hence the two offsets.
        ASSERT_EQ(ours.year, want.tm_year + 1900) << s;
        ASSERT_EQ(ours.month, want.tm_mon + 1) << s;
        ASSERT_EQ(ours.day, want.tm_mday) << s;
        ASSERT_EQ(ours.hour, want.tm_hour) << s;
        ASSERT_EQ(ours.minute, want.tm_min) << s;
        ASSERT_EQ(ours.second, want.tm_sec) << s;
    }
    PlatformUtcTime now;
    ASSERT_TRUE(platform_crash_utc_now(&now));
    EXPECT_GE(now.year, 2024);
}

TEST(PlatformCrashText, NumbersAndLimits) {
    // The text is a character array inside PlatformCrashText, so a Case keeps its own characters
    // after the temporary that built them is gone.
    struct Case {
        PlatformCrashText text;
        const char* want;
    };
    // The width is a minimum that pads with zeros and never cuts: 0xB at width 8 gives 0000000B,
    // while 0x12345 at width 2 keeps all five digits. INT64_MIN is listed because its magnitude
    // does not fit in int64_t, so plain negation would overflow.
    Case cases[] = {
        {PlatformCrashText().dec(-42), "-42"},
        {PlatformCrashText().dec(INT64_MIN), "-9223372036854775808"},
        {PlatformCrashText().udec(UINT64_MAX), "18446744073709551615"},
        {PlatformCrashText().udec(0), "0"},
        {PlatformCrashText().hex(0xB, 8), "0000000B"},
        {PlatformCrashText().hex(0x12345, 2), "12345"},
        {PlatformCrashText().hex(0xABCDEF, 1, true), "abcdef"},
        {PlatformCrashText().ptr(0), "0x0000000000000000"},
        {PlatformCrashText().ptr(0x7FFFDEADBEEF), "0x00007fffdeadbeef"},
        {PlatformCrashText().dec0(7, 4).str("-").dec0(12345, 2), "0007-12345"},
        {PlatformCrashText().str(nullptr), "(null)"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(c.text.text, c.want);
        EXPECT_EQ(c.text.length, std::string(c.want).size());
    }
    PlatformCrashText full;
    const std::string long_text(3000, 'x');
    // The 3000 characters overfill the buffer, so the first call must cut them to its size less
    // one byte for the terminator, and the second must then add nothing.
    full.str(long_text.c_str()).str("tail");
    EXPECT_EQ(full.length, sizeof full.text - 1);
    EXPECT_EQ(std::string(full.text), long_text.substr(0, sizeof full.text - 1));
}

class PlatformCrashFiles : public ::testing::Test {
   protected:
    void SetUp() override { m_dir = pellory_test_temp_dir("platform_crash"); }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        // The callback has no captures, so the vector travels through the user pointer. push_back
        // makes a std::string of each name, so the result does not depend on how long the name
        // pointer stays valid.
        platform_crash_list_dir(
            m_dir.c_str(),
            [](const char* name, void* user) {
                static_cast<std::vector<std::string>*>(user)->push_back(name);
            },
            &out);
        // Directory order is unspecified, and callers compare the result with a fixed list.
        std::sort(out.begin(), out.end());
        return out;
    }
    std::string m_dir;
};

TEST_F(PlatformCrashFiles, StreamWritesOneFileAtATime) {
    const std::string path = m_dir + "/report.json";
    FILE* file = platform_crash_file_create(path.c_str());
    ASSERT_NE(file, nullptr);
    errno = 0;
    // The path differs from the open one, so the refusal comes from the stream being in use and
    // not from a clash of file names.
    EXPECT_EQ(platform_crash_file_create((m_dir + "/other.json").c_str()), nullptr);
    EXPECT_EQ(errno, EBUSY);
    // More than the stream's buffer, so that it flushes on the way.
    std::string body;
    for (int i = 0; i < 5000; i++) body += "line " + std::to_string(i) + "\n";
    std::fputs(body.c_str(), file);
    std::fprintf(file, "%d %s\n", 42, "end");
    // The file is read back only after the close, since buffered output may not have reached it
    // before then.
    ASSERT_TRUE(platform_crash_file_close(file));
    EXPECT_EQ(pellory_test_read_file(path), body + "42 end\n");

    // Closed, the stream serves the next file, which replaces an old one of that name.
    file = platform_crash_file_create(path.c_str());
    ASSERT_NE(file, nullptr);
    std::fputs("second\n", file);
    ASSERT_TRUE(platform_crash_file_close(file));
    EXPECT_EQ(pellory_test_read_file(path), "second\n");

    errno = 0;
    EXPECT_EQ(platform_crash_file_create((m_dir + "/missing/report.json").c_str()), nullptr);
    EXPECT_EQ(errno, ENOENT);
    // A failed create leaves the stream free.
    file = platform_crash_file_create(path.c_str());
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(platform_crash_file_close(file));
}

TEST_F(PlatformCrashFiles, CopyNeverReplacesAndLeavesNoTemporary) {
    const std::string from = m_dir + "/from.json";
    std::string body;
    // 10000 bytes make two full chunks and 1808 more. 26 does not divide 4096, so a chunk repeated
    // or out of place would change the letters.
    for (int i = 0; i < 10000; i++) body += static_cast<char>('a' + i % 26);  // crosses 4 KiB chunks
    ASSERT_TRUE(platform_write_file_atomic(from.c_str(), body.data(), body.size()));

    const std::string to = m_dir + "/to.json";
    ASSERT_TRUE(platform_crash_copy_file(from.c_str(), to.c_str()));
    EXPECT_EQ(pellory_test_read_file(to), body);

    // The source now differs from the earlier copy, so a replaced target would show up in the
    // content check below.
    ASSERT_TRUE(platform_write_file_atomic(from.c_str(), "new", 3));
    errno = 0;
    EXPECT_FALSE(platform_crash_copy_file(from.c_str(), to.c_str()));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(pellory_test_read_file(to), body);

    // The listing that follows covers the two refused copies as well as the good one: neither
    // x.json nor a leftover temporary may appear.
    EXPECT_FALSE(platform_crash_copy_file((m_dir + "/missing").c_str(), (m_dir + "/x.json").c_str()));
    EXPECT_EQ(names(), (std::vector<std::string>{"from.json", "to.json"}));
    EXPECT_STREQ(platform_crash_error_text(ENOENT), "No such file or directory");
}

TEST(PlatformCrashProcess, NamedThreadIsListed) {
    std::mutex lock;
    std::condition_variable cv;
    bool named = false, done = false;
    // The worker names itself before it sets the flag, then waits for done. It is therefore alive
    // and already named while the main thread takes the list.
    std::thread worker([&] {
        pthread_setname_np(pthread_self(), "listed-worker");
        std::unique_lock<std::mutex> hold(lock);
        named = true;
        cv.notify_all();
        cv.wait(hold, [&] { return done; });
    });
    {
        std::unique_lock<std::mutex> hold(lock);
        // The predicate covers a worker that notified before this wait began.
        cv.wait(hold, [&] { return named; });
    }
    PlatformThreadEntry threads[256];
    const int count = platform_crash_threads(threads, 256);
    {
        std::lock_guard<std::mutex> hold(lock);
        done = true;
    }
    cv.notify_all();
    // The join comes before the first ASSERT, which returns from the test on failure; destroying a
    // thread that is still joinable would terminate the whole program.
    worker.join();
    ASSERT_GE(count, 2);
    bool saw_self = false, saw_worker = false;
    for (int i = 0; i < count; i++) {
        saw_self |= threads[i].tid == platform_crash_thread_id();
        saw_worker |= std::string(threads[i].name) == "listed-worker";
    }
    EXPECT_TRUE(saw_self);
    EXPECT_TRUE(saw_worker);
    EXPECT_EQ(platform_crash_threads(threads, 0), -1);
}

// Kept out of line so that the walk has a frame of its own to return into.
__attribute__((noinline)) int walk_from_here(uint64_t* pcs, int capacity) {
    const int n = platform_crash_backtrace(pcs, capacity, 0);
    asm volatile("" ::: "memory");  // keeps the call from becoming a jump
    return n;
}

TEST(PlatformCrashProcess, ModulesAndFramesNameTheProgram) {
    // Refreshed before the module list is read and before any address is turned into a name.
    platform_crash_refresh_modules();
    const PlatformModule* modules;
    const int count = platform_crash_modules(&modules);
    ASSERT_GT(count, 1);
    char exe[PLATFORM_CRASH_PATH_BYTES];
    ASSERT_TRUE(platform_exe_path(exe, sizeof exe));
    const PlatformModule* program = nullptr;
    for (int i = 0; i < count; i++) {
        if (std::string(modules[i].path) == exe) program = &modules[i];
    }
    ASSERT_NE(program, nullptr);

    uint64_t pcs[8];
    const int frames = walk_from_here(pcs, 8);
    ASSERT_GE(frames, 2);
    // The first frame is the return into walk_from_here, inside the program.
    EXPECT_GE(pcs[0], program->base);
    // Subtracting the base avoids the overflow that base plus size could have. An address below
    // the base would wrap to a huge value and fail here too.
    EXPECT_LT(pcs[0] - program->base, program->size);
    char name[256];
    ASSERT_TRUE(platform_crash_module_name(pcs[0], name, sizeof name));
    char want[256];
    // The expected form is file name plus offset in lowercase hex: with base 0x1000, an address of
    // 0x1a2b ends in +0xa2b.
    std::snprintf(want, sizeof want, "%s+0x%llx", fs::path(exe).filename().c_str(),
                  static_cast<unsigned long long>(pcs[0] - program->base));
    EXPECT_STREQ(name, want);
    // An address outside the modules returns false but still fills the buffer, so a caller can
    // print the name without checking the result.
    EXPECT_FALSE(platform_crash_module_name(8, name, sizeof name));
    EXPECT_STREQ(name, "?");
    // A frame given as the fault's own instruction starts the walk there, or alone.
    uint64_t alone[4];
    EXPECT_EQ(platform_crash_backtrace(alone, 4, 0x1234), 1);
    EXPECT_EQ(alone[0], 0x1234u);

    PlatformOsInfo os;
    platform_crash_os_info(&os);
    EXPECT_STREQ(os.platform, "linux");
    EXPECT_GT(os.version[0], 0u);
#if defined(__x86_64__)
    EXPECT_EQ(os.arch, 9u);
#endif
    EXPECT_GT(os.cpus, 0u);
    EXPECT_GE(os.ram_total_mb, os.ram_avail_mb);
}

}  // namespace
