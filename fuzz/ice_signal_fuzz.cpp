// ICE signal texts from the other peer (descriptions and trickled candidates), as the agent and
// its text helpers take them: line walking always moves on and stays inside the text; stripping
// to relay candidates and fitting a description into signals cut no line, drop only what they
// say they drop, and stay within the buffers they are given (exactly that size here); a live
// agent takes any of it as a remote description or candidate, in plain and force-relay mode.
//
// Input: a flag byte (bit 0: the force-relay agent; bits 1-7 size the helpers' buffers), then
// the text.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "netplay/vnet/vnet_ice_agent.h"
#include "netplay/vnet/vnet_ice_state.h"

namespace {

void drop_signal(const VNetIceSignal*, void*) {}

VNetIceAgent* agent(bool force_relay) {
    static VNetIceAgent* agents[2] = {};
    VNetIceAgent*& a = agents[force_relay ? 1 : 0];
    if (!a) {
        VNetIceConfig config{};
        config.bind_address = "127.0.0.1";
        if (force_relay) {
            // A relay nobody answers: the agent is in force-relay mode with TURN configured.
            config.turn_host = "127.0.0.1";
            config.turn_port = 9;
            config.turn_user = "fuzz";
            config.turn_pass = "fuzz";
            config.force_relay = 1;
        }
        a = vnet_ice_agent_create(&config, drop_signal, nullptr);
        FUZZ_CHECK(a != nullptr);
    }
    return a;
}

std::vector<std::string> lines_of(const char* text) {
    std::vector<std::string> lines;
    for (const char* s = text; *s;) {
        const size_t n = vnet_ice_line_length(s);
        FUZZ_CHECK(n <= std::strlen(s));
        const char* next = vnet_ice_line_next(s, n);
        FUZZ_CHECK(next > s && next <= s + std::strlen(s));
        lines.emplace_back(s, n);
        s = next;
    }
    return lines;
}

bool candidate(const std::string& line) {
    return vnet_ice_line_is_candidate(line.c_str(), line.size()) != 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > 3 * VNET_ICE_SIGNAL_TEXT) return 0;
    const uint8_t flags = data[0];
    // The texts are terminated strings: what follows a NUL is not part of them.
    const std::string text(std::string(reinterpret_cast<const char*>(data + 1), size - 1).c_str());
    const char* c = text.c_str();
    FuzzGuard guard(1u << 20);

    const std::vector<std::string> lines = lines_of(c);
    for (const std::string& line : lines) {
        (void)vnet_ice_candidate_address_class(line.c_str());
        (void)vnet_ice_line_is_relay(line.c_str());
    }

    // Stripping keeps exactly the lines that are no candidates or are relay candidates.
    const int capacity = 1 + (flags >> 1) * 37;
    std::vector<char> stripped(static_cast<size_t>(capacity));
    if (vnet_ice_strip_non_relay(c, stripped.data(), capacity) == 0) {
        FUZZ_CHECK(std::memchr(stripped.data(), 0, stripped.size()) != nullptr);
        std::vector<std::string> expected;
        for (const std::string& line : lines)
            if (!line.empty() && (!candidate(line) || vnet_ice_line_is_relay(line.c_str())))
                expected.push_back(line);
        std::vector<std::string> kept;
        for (const std::string& line : lines_of(stripped.data()))
            if (!line.empty()) kept.push_back(line);
        FUZZ_CHECK(kept == expected);
    }

    // Fitting: the head is whole lines of the text, the rest whole candidate lines of it.
    std::vector<char> head(static_cast<size_t>(capacity)), rest(static_cast<size_t>(capacity) * 3);
    const int fitted = vnet_ice_description_fit(c, head.data(), capacity, rest.data(), capacity * 3);
    FUZZ_CHECK(fitted >= -1);
    if (fitted >= 0) FUZZ_CHECK(std::memchr(head.data(), 0, head.size()) != nullptr);
    if (fitted >= 0 && text.size() < static_cast<size_t>(capacity))
        FUZZ_CHECK(fitted == 0 && text == head.data());
    const char* r = rest.data();
    for (int i = 0; i < fitted; i++) {
        const size_t room = rest.size() - static_cast<size_t>(r - rest.data());
        const char* end = static_cast<const char*>(std::memchr(r, 0, room));
        FUZZ_CHECK(end != nullptr);
        const std::string line(r, end);
        FUZZ_CHECK(candidate(line) && text.find(line) != std::string::npos);
        r = end + 1;
    }

    // The live agent, as a remote description and then line by line as trickled candidates.
    VNetIceAgent* a = agent(flags & 1);
    VNetIceSignal signal{};
    signal.type = VNET_ICE_SIGNAL_REMOTE_DESCRIPTION;
    signal.sender = VNET_ICE_SENDER_UNKNOWN;
    std::strncpy(signal.text, c, sizeof signal.text - 1);
    vnet_ice_agent_push_signal(a, &signal);
    signal.type = VNET_ICE_SIGNAL_REMOTE_CANDIDATE;
    for (size_t i = 0; i < lines.size() && i < 8; i++) {
        std::strncpy(signal.text, lines[i].c_str(), sizeof signal.text - 1);
        vnet_ice_agent_push_signal(a, &signal);
    }
    vnet_ice_agent_poll(a);
    FUZZ_CHECK(vnet_ice_agent_state(a) <= 5);
    return 0;
}
