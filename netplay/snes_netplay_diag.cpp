// The netplay diagnostics log (SNES_NET_DIAG): one summary line of how the session was set up and
// then, at a fixed rate, one line of its live statistics, as JSON lines in
// "saves/netplay/net_diag.jsonl". It only observes the match.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "netplay/snes_netplay.h"
#include "netplay/snes_netplay_internal.h"
#include "netplay/snes_netplay_rb.h"
#include "netplay/vnet/vnet_ice_state.h"
#include "netplay/vnet/vnet_session.h"
#include "platform/platform_diag.h"
#include "platform/platform_env.h"
#include "platform/platform_fs.h"
#include "platform/platform_time.h"

namespace {

constexpr const char* DIAG_FOLDER = "saves/netplay";
constexpr const char* DIAG_PATH = "saves/netplay/net_diag.jsonl";
// Used when SNES_NET_DIAG_HZ is unset or empty: 500 ms gives at most two statistics lines a
// second.
constexpr uint32_t DEFAULT_INTERVAL_MS = 500;

// Two lifetimes share this struct. The settings and the folder flag are set once and then kept for
// the whole run, while the file, its generation, the write time and the summary flag belong to one
// session's log.
struct DiagLog {
    FILE* file;
    uint32_t generation;  // of the session the open file belongs to
    // Zero means nothing has been written yet, so a clock reading of 0 is stored as 1.
    uint64_t last_write_ms;
    int summary_written;
    int folders_made;
    int settings_read;
    int enabled;
    uint32_t interval_ms;
};
DiagLog s_diag;

// The environment is read on the first call only, so changing either variable later in the run has
// no effect.
void read_settings(void) {
    if (s_diag.settings_read) return;
    s_diag.settings_read = 1;
    const char* on = platform_env_get("SNES_NET_DIAG");
    // Only the first character counts: unset, empty or anything that starts with '0' leaves the
    // log off, and any other text turns it on.
    s_diag.enabled = on && *on && on[0] != '0';
    s_diag.interval_ms = DEFAULT_INTERVAL_MS;
    const char* hz = platform_env_get("SNES_NET_DIAG_HZ");
    if (hz && *hz) {
        char* end = nullptr;
        long rate = std::strtol(hz, &end, 10);
        // Text without a leading number, zero and negative rates all become one line a second,
        // which also keeps the division below from dividing by zero.
        if (end == hz || rate <= 0) rate = 1;
        if (rate > 30) rate = 30;
        // The rate is 1 to 30 here, so the interval stays between 1000 ms and 33 ms; a rate of 3
        // gives 333 ms by integer division.
        s_diag.interval_ms = static_cast<uint32_t>(1000 / rate);
    }
}

// The path as the ICE state and the selected pair give it.
const char* ice_path(const VNetSessionStats& st) {
    if (!g_snes_netplay.ice) return "lan";
    // Tested before the path, so a pair selected earlier is not reported once ICE has failed.
    if (st.ice_state == VNET_ICE_STATE_FAILED) return "failed";
    if (st.path[0] && std::strcmp(st.path, "pending") != 0 && std::strcmp(st.path, "unknown") != 0)
        return st.path;
    // ICE is up but the session names no usable path: "unknown" keeps this apart from "pending",
    // where the connection is still being made.
    if (st.ice_state == VNET_ICE_STATE_CONNECTED || st.ice_state == VNET_ICE_STATE_COMPLETED)
        return "unknown";
    return "pending";
}

// Expects the result of ice_path, which is why "lan" and "failed" are handled beside the candidate
// types. A relay pair counts as "turn", and both reflexive types count as "stun".
const char* ice_nat(const char* path) {
    if (std::strcmp(path, "lan") == 0) return "lan";
    if (!*path || std::strcmp(path, "pending") == 0) return "pending";
    if (std::strcmp(path, "failed") == 0) return "failed";
    if (std::strcmp(path, "relay") == 0) return "turn";
    if (std::strcmp(path, "srflx") == 0 || std::strcmp(path, "prflx") == 0) return "stun";
    if (std::strcmp(path, "host") == 0) return "host";
    return "unknown";
}

const char* ice_state_name(const VNetSessionStats& st) {
    if (!g_snes_netplay.ice) return "idle";
    return vnet_ice_state_name(static_cast<uint32_t>(st.ice_state));
}

void write_summary(FILE* f, uint32_t now, const VNetSessionStats& st) {
    const SnesNetplayGlue& g = g_snes_netplay;
    // Each buffer is one byte larger than the limit passed with it below, because
    // snes_netplay_diag_escape puts its terminator after up to that many characters.
    char server[279], lobby_id[79], bind[79], peer[79], stun[139], turn[139], local[119], remote[119];
    snes_netplay_diag_escape(g.lobby_url, server, 278);
    snes_netplay_diag_escape(g.lobby_id, lobby_id, 78);
    snes_netplay_diag_escape(g.bind, bind, 78);
    snes_netplay_diag_escape(g.peer, peer, 78);
    snes_netplay_diag_escape(g.stun_host, stun, 138);
    snes_netplay_diag_escape(g.turn_host, turn, 138);
    snes_netplay_diag_escape(g.ice ? st.local_address : "", local, 118);
    snes_netplay_diag_escape(g.ice ? st.remote_address : "", remote, 118);
    const char* path = ice_path(st);
    // The arguments must keep the order and types of the format's fields, so a new column has to
    // be added at the same position in both.
    std::fprintf(
        f,
        "{\"type\":\"summary\",\"t_ms\":%u,\"match\":\"%s\",\"lobby_server\":\"%s\",\"lobby_id\":\"%s\","
        "\"is_host\":%d,\"slot\":%d,\"session_id\":%u,\"input_delay\":%d,\"force_input_relay\":%d,"
        "\"transport\":\"%s\",\"bind\":\"%s\",\"peer\":\"%s\",\"turn_configured\":%d,\"stun_host\":\"%s\","
        "\"stun_port\":%u,\"turn_host\":\"%s\",\"turn_port\":%u,\"ice_state\":\"%s\",\"ice_path\":\"%s\","
        "\"ice_nat\":\"%s\",\"ice_local\":\"%s\",\"ice_remote\":\"%s\"}\n",
        now, g.match_kind[0] ? g.match_kind : "unknown", server, lobby_id, g.is_host,
        static_cast<int>(g.local_seat), g.session_id, g.input_delay, g.force_input_relay,
        g.ice ? "ice" : "lan", bind, peer, g.turn_configured, stun, static_cast<unsigned>(g.stun_port), turn,
        static_cast<unsigned>(g.turn_port), ice_state_name(st), path, ice_nat(path), local, remote);
}

// The stall columns: the session's admission, or under rollback the driver's, whose admissions
// the session never sees (its own record would say "ok" through every stall of the match).
struct StallView {
    const char* name;
    uint32_t ms, longest_ms, runs, consecutive, admitted;
};

// Picks one source for all the stall columns, so a line never mixes the session's figures with the
// rollback driver's.
StallView stall_view(const VNetSessionStats& st) {
    const SnesNetplayGlue& g = g_snes_netplay;
    if (!snes_netplay_rollback_active())
        return {vnet_admit_stall_name(st.admit_status),
                st.stall_ms,
                st.longest_stall_ms,
                st.stall_episodes,
                st.stall_count,
                st.admitted_ticks};
    const char* tag = snes_netplay_rb_stall_tag();
    // The driver's tag is used only while the current stall count is nonzero. A stall without a
    // tag reads "stalled", and a count of 0 reads "ok" whatever the tag still says.
    return {g.rb_stall_count && tag && *tag ? tag
            : g.rb_stall_count              ? "stalled"
                                            : "ok",
            g.rb_stall_ms,
            g.rb_longest_stall_ms,
            g.rb_stall_runs,
            g.rb_stall_count,
            g.rb_admitted};
}

void write_stats(FILE* f, uint32_t now, const VNetSessionStats& st) {
    const SnesNetplayGlue& g = g_snes_netplay;
    const StallView stall = stall_view(st);
    char local[119], remote[119];
    snes_netplay_diag_escape(g.ice ? st.local_address : "", local, 118);
    snes_netplay_diag_escape(g.ice ? st.remote_address : "", remote, 118);
    const char* path = ice_path(st);
    // Set only while the relay pair is in use: a failed session gives 0 even if its last path was
    // "relay".
    const int turn = g.ice && st.ice_state != VNET_ICE_STATE_FAILED && std::strcmp(st.path, "relay") == 0;
    std::fprintf(
        f,
        "{\"t_ms\":%u,\"slot\":%d,\"transport\":\"%s\",\"ice_state\":\"%s\",\"ice_path\":\"%s\","
        "\"ice_nat\":\"%s\",\"turn\":%d,\"ice_local\":\"%s\",\"ice_remote\":\"%s\",\"running\":%d,"
        "\"sim_tick\":%u,\"frames_finished\":%u,\"delay\":%u,\"stall\":\"%s\",\"stall_ms\":%u,"
        "\"stall_max_ms\":%u,\"stall_streaks\":%u,\"consec_stalls\":%u,\"admit_ok\":%u,\"remote_lead\":%d,"
        "\"remote_wire\":%u,\"peer_rx_age_ms\":%llu,\"peer_gone\":%d,\"desync\":%d,\"desync_tick\":%u,"
        "\"state_busy\":%d,\"state_op\":%u,\"pkts_rx\":%u,\"input_sends\":%u}\n",
        now, static_cast<int>(g.local_seat), snes_netplay_transport_name(), ice_state_name(st), path,
        ice_nat(path), turn, local, remote, st.running ? 1 : 0, st.tick, g.frames_finished,
        static_cast<unsigned>(st.input_delay), stall.name, stall.ms, stall.longest_ms, stall.runs,
        stall.consecutive, stall.admitted, st.remote_lead, st.remote_tip,
        static_cast<unsigned long long>(st.rx_age_ms), st.bye_received ? 1 : 0, st.desync ? 1 : 0,
        st.desync_tick, st.transfer_busy ? 1 : 0, static_cast<unsigned>(st.transfer_op),
        st.datagrams_received, st.input_datagrams_sent);
}

}  // namespace

// Makes text fit inside a JSON string. Control characters are dropped, and quotes and backslashes
// get a backslash in front. `limit` leaves out the terminator, so `out` needs limit + 1 bytes;
// null text gives an empty string.
void snes_netplay_diag_escape(const char* text, char* out, size_t limit) {
    size_t n = 0;
    for (const char* p = text ? text : ""; *p; p++) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20) continue;
        const bool escaped = c == '"' || c == '\\';
        // An escaped pair is written whole or not at all, since a lone backslash at the end would
        // escape the closing quote of the JSON string. With limit 3, the text ab"c stops after ab,
        // because the quote needs two places and only one is left.
        if (n + (escaped ? 2 : 1) > limit) break;
        if (escaped) out[n++] = '\\';
        out[n++] = static_cast<char>(c);
    }
    out[n] = 0;
}

// Also works with no file open. Clearing the time and the summary flag makes the next log begin
// with a summary again, without waiting out the interval.
void snes_netplay_diag_close(void) {
    if (s_diag.file) std::fclose(s_diag.file);
    s_diag.file = nullptr;
    s_diag.last_write_ms = 0;
    s_diag.summary_written = 0;
}

// Takes one snapshot of the statistics per call and builds every line of that call from it. Most
// calls return early, either waiting for ICE or because the interval has not passed.
void snes_netplay_diag_tick(void) {
    read_settings();
    const SnesNetplayGlue& g = g_snes_netplay;
    if (!s_diag.enabled || !g.enabled || !g.session) return;
    VNetSessionStats st;
    vnet_session_get_stats(g.session, &st);
    // The summary records the ICE path once, so it waits until ICE is connected or a path is
    // known. A LAN session has nothing to wait for, and a failed ICE session goes on so that the
    // failure is logged.
    if (!s_diag.summary_written && g.ice && st.ice_state != VNET_ICE_STATE_FAILED) {
        const bool connected =
            st.ice_state == VNET_ICE_STATE_CONNECTED || st.ice_state == VNET_ICE_STATE_COMPLETED;
        const bool known =
            st.path[0] && std::strcmp(st.path, "pending") != 0 && std::strcmp(st.path, "unknown") != 0;
        if (!connected && !known) return;
    }
    uint64_t now = platform_ticks_ms();
    if (!now) now = 1;
    // The interval applies only once the summary is out; at 500 ms, a call 499 ms after the last
    // write returns here and one at 500 ms writes.
    if (s_diag.last_write_ms && s_diag.summary_written && now - s_diag.last_write_ms < s_diag.interval_ms)
        return;
    s_diag.last_write_ms = now;
    if (!s_diag.folders_made) {
        platform_mkdir_recursive(DIAG_FOLDER);
        s_diag.folders_made = 1;
    }
    // A file left open from an earlier session is closed first, so that two sessions never share
    // one log.
    if (s_diag.file && s_diag.generation != g.generation) snes_netplay_diag_close();
    if (!s_diag.file) {
        // Mode "w" empties the file, so it holds only the latest session that was logged.
        s_diag.file = std::fopen(DIAG_PATH, "w");
        if (!s_diag.file) return;
        std::setvbuf(s_diag.file, nullptr, _IOLBF, 0);
        s_diag.generation = g.generation;
        s_diag.summary_written = 0;
        // Set again because snes_netplay_diag_close, if it ran just above, cleared it.
        s_diag.last_write_ms = now;
        platform_diag(nullptr, "snes_netplay: diag writing %s (SNES_NET_DIAG_HZ interval %ums)\n", DIAG_PATH,
                      s_diag.interval_ms);
    }
    // The logged time keeps the low 32 bits and wraps after about 49.7 days, while the interval
    // check above works on the full 64-bit value.
    const uint32_t t = static_cast<uint32_t>(now);
    if (!s_diag.summary_written) {
        write_summary(s_diag.file, t, st);
        s_diag.summary_written = 1;
    }
    // Runs in the summary's call too, so a log's first two lines carry the same t_ms.
    write_stats(s_diag.file, t, st);
}
