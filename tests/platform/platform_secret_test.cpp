// Guards the credential store: a secret read back under another name or location, one left behind
// after deleting, a failure reported as success, and (against a real Secret Service on a private
// session bus) the same through libsecret.
#include "platform/platform_secret.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/platform_fs.h"
#include "platform/platform_process.h"
#include "test_support.h"

namespace {

// The tests make the same calls against three setups: an in-memory store, no reachable session
// bus, and a real service used by a child process. The memory store and its failure mode are
// switched by plain calls rather than scoped objects, so the first test turns both off itself
// before the others need the real backend. The last test sees only the child's exit status and
// captured output.
TEST(PlatformSecret, MemoryStoreKeepsOneSecretPerNameAndLocation) {
    platform_secret_use_memory(true);
    std::string v;
    EXPECT_TRUE(platform_secret_available());
    EXPECT_EQ(platform_secret_load("netplay_secret", "", &v), PLATFORM_SECRET_NOT_FOUND);
    EXPECT_EQ(platform_secret_store("netplay_secret", "", "l", "a 1"), PLATFORM_SECRET_OK);
    EXPECT_EQ(platform_secret_store("netplay_secret", "/other", "l", "b 2"), PLATFORM_SECRET_OK);
    // A second store under the same name and location replaces the value: "a 1" becomes "a 3",
    // while "/other" keeps "b 2".
    EXPECT_EQ(platform_secret_store("netplay_secret", "", "l", "a 3"), PLATFORM_SECRET_OK);
    EXPECT_EQ(platform_secret_load("netplay_secret", "", &v), PLATFORM_SECRET_OK);
    EXPECT_EQ(v, "a 3");
    EXPECT_EQ(platform_secret_delete("netplay_secret", ""), PLATFORM_SECRET_OK);
    EXPECT_EQ(platform_secret_load("netplay_secret", "", &v), PLATFORM_SECRET_NOT_FOUND);
    // v still held "a 3" from the earlier load, so a load that finds nothing must clear it.
    EXPECT_EQ(v, "");
    EXPECT_EQ(platform_secret_load("netplay_secret", "/other", &v), PLATFORM_SECRET_OK);
    EXPECT_EQ(v, "b 2");
    // A locked keyring: every call fails and nothing changes.
    platform_secret_memory_fail(true);
    EXPECT_EQ(platform_secret_store("netplay_secret", "/other", "l", "c"), PLATFORM_SECRET_FAILED);
    EXPECT_EQ(platform_secret_load("netplay_secret", "/other", &v), PLATFORM_SECRET_FAILED);
    EXPECT_EQ(platform_secret_delete("netplay_secret", "/other"), PLATFORM_SECRET_FAILED);
    platform_secret_memory_fail(false);
    // Reading "b 2" again shows that neither the refused store of "c" nor the refused delete took
    // effect.
    EXPECT_EQ(platform_secret_load("netplay_secret", "/other", &v), PLATFORM_SECRET_OK);
    EXPECT_EQ(v, "b 2");
    platform_secret_use_memory(false);
}

TEST(PlatformSecret, WithoutASessionBusNothingIsStored) {
    PelloryScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", nullptr);
    // With the address unset, a D-Bus client may still look for a bus socket in the runtime
    // directory, so both variables have to be overridden.
    PelloryScopedEnv runtime("XDG_RUNTIME_DIR", "/nonexistent-runtime-dir");
    std::string v = "stale";
    EXPECT_FALSE(platform_secret_available());
    EXPECT_EQ(platform_secret_store("netplay_secret", "", "l", "x y"), PLATFORM_SECRET_UNAVAILABLE);
    EXPECT_EQ(platform_secret_load("netplay_secret", "", &v), PLATFORM_SECRET_UNAVAILABLE);
    EXPECT_EQ(v, "");
}

TEST(PlatformSecret, SecretServiceRoundTrip) {
    std::string session_runner, keyring;
    const char* path = "/usr/bin:/bin:/usr/sbin:/sbin";
    if (!platform_find_in_path("dbus-run-session", path, &session_runner) ||
        !platform_find_in_path("gnome-keyring-daemon", path, &keyring))
        PELLORY_TEST_NEEDS("dbus-run-session or gnome-keyring-daemon is not installed");
    const std::string out = pellory_test_temp_dir("secret_service") + "/out.txt";
    const int status = platform_run_process(
        {"/usr/bin/timeout", "60", session_runner, "--", "/bin/sh",
         std::string(PELLORY_TEST_SOURCE_DIR) + "/platform/secret_service_session.sh", PELLORY_SECRET_PROBE},
        out);
    const std::string text = pellory_test_read_file(out);
    // The probe returns 77 when no service answers, so this case is sorted out before any other
    // nonzero status counts as a failure.
    if (status == 77) PELLORY_TEST_NEEDS("no Secret Service could be started: " << text);
    EXPECT_EQ(status, 0) << text;
    // The probe prints "ok" only after its last step, so a zero status without it does not pass.
    EXPECT_NE(text.find("ok\n"), std::string::npos) << text;
}

}  // namespace
