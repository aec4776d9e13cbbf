// The netplay launch hand-off: a record file of any contents and a netplay host's refusal text
// of any bytes. The entry never opens a window for it, answers in one line that a peer can take
// apart again (the refusal comes back with control characters as spaces), leaves the settings
// block alone when the hand-off fails, and writes nothing but the reply beside the record.
//
// Input: a flags byte (bit 0 refuse, bit 1 let the fill fail, bit 2 no record file), the record,
// then "\n--8<--\n" and the refusal text.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "launcher/launcher_entry.h"
#include "platform/platform_env.h"

namespace {

struct Net {
    bool refuse;
    bool fill_fails;
    std::string refusal;
    std::string seen;
} s_net;

int accept_record(void*, const char* text, char* error, int capacity) {
    s_net.seen = text;
    if (!s_net.refuse) return 0;
    std::snprintf(error, static_cast<size_t>(capacity), "%s", s_net.refusal.c_str());
    return 1;
}
int fill(void*, VantrelLauncherCNetplayLaunch* out) {
    out->valid = 1;
    out->session_number = 5;
    return s_net.fill_fails ? 0 : 1;
}
int no_window(LauncherPlatform*, LauncherModel*, const char*) {
    fuzz_fail("the hand-off opened the launcher\n");
}

std::string read_file(const std::string& path) {
    std::string text;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
        std::fclose(f);
    }
    return text;
}

// The reply's text back, as a peer reads it.
bool unescape(const std::string& reply, std::string* why) {
    const std::string head = "{\"ok\":false,\"why\":\"";
    const std::string tail = "\"}\n";
    if (reply.size() < head.size() + tail.size() || reply.compare(0, head.size(), head) != 0 ||
        reply.compare(reply.size() - tail.size(), tail.size(), tail) != 0)
        return false;
    why->clear();
    for (size_t i = head.size(); i < reply.size() - tail.size(); i++) {
        char c = reply[i];
        if (static_cast<unsigned char>(c) < 32) return false;
        if (c == '"') return false;  // an unescaped quote ends the text early
        if (c == '\\') {
            if (++i >= reply.size() - tail.size()) return false;
            c = reply[i];
            if (c != '"' && c != '\\') return false;
        }
        *why += c;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t flags = data[0];
    const std::vector<std::string> parts = fuzz_split(data + 1, size - 1, "\n--8<--\n");
    s_net =
        Net{(flags & 1) != 0, (flags & 2) != 0, parts.size() > 1 ? parts[1] : std::string(), std::string()};
    fuzz_temp_clear();
    const std::string record = fuzz_temp_path("match.rec");
    if (!(flags & 4)) FUZZ_CHECK(fuzz_write_file(record, parts[0].data(), parts[0].size()));

    VantrelLauncherCNetplayCallbacks callbacks{};
    callbacks.accept_launch_record = accept_record;
    callbacks.fill_launch = fill;
    LauncherSystemDescriptor descriptor{};
    descriptor.console_name = "SUPER NINTENDO";
    descriptor.netplay_callbacks = &callbacks;
    auto settings = std::make_unique<LauncherSettings>();
    settings->window_scale = 3;
    const auto before = std::make_unique<LauncherSettings>(*settings);
    char out[64];

    FuzzInTempDir cwd;
    platform_env_set("VANTREL_NETPLAY_LAUNCH", record.c_str());
    launcher_entry_set_frame_loop(no_window);
    int result;
    {
        FuzzGuard guard(64 * 1024 + 4 * size);
        result = vantrel_launcher_run_window(nullptr, settings.get(), &descriptor, ".", "game.sfc", out,
                                             sizeof out);
    }
    launcher_entry_set_frame_loop(nullptr);
    const char* left = platform_env_get("VANTREL_NETPLAY_LAUNCH");
    FUZZ_CHECK(left && !*left);

    const std::string reply = read_file(record + ".status");
    const std::string text = parts[0].c_str();  // the netplay host reads a C string
    if (result == LAUNCHER_RESULT_PLAY) {
        FUZZ_CHECK(!(flags & 4) && !parts[0].empty() && !s_net.refuse && !s_net.fill_fails);
        FUZZ_CHECK(s_net.seen == text);
        FUZZ_CHECK(reply == "{\"ok\":true}\n");
        FUZZ_CHECK(settings->netplay_launch.session_number == 5);
        FUZZ_CHECK(std::strcmp(out, "game.sfc") == 0);
        return 0;
    }
    FUZZ_CHECK(result == LAUNCHER_RESULT_QUIT);
    FUZZ_CHECK(std::memcmp(settings.get(), before.get(), sizeof *before) == 0);
    std::string why;
    FUZZ_CHECK(unescape(reply, &why));
    if (!(flags & 4) && !parts[0].empty() && s_net.refuse) {
        std::string expected = s_net.refusal.substr(0, 511).c_str();
        for (char& c : expected)
            if (static_cast<unsigned char>(c) < 32) c = ' ';
        if (expected.empty()) expected = "the game refused the launch record";
        FUZZ_CHECK(why == expected);
    }
    return 0;
}
