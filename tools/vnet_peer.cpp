// vnet_peer: plays one seat of a netplay session from the command line, so tests can run two to
// eight peers as separate processes (a test tool, not shipped). See --help.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "netplay/vnet/rbe_mono_ms.h"
#include "netplay/vnet/vnet_platform.h"
#include "netplay/vnet/vnet_protocol.h"
#include "netplay/vnet/vnet_rb_driver.h"
#include "netplay/vnet/vnet_session.h"
#include "rb_test_host.h"
#include "vnet_peer_runtime.h"

namespace {

// Joins a session as one seat and loops until the match ends: pump the network, admit at most one
// tick per frame interval, test the reasons to stop, wait briefly. In lockstep the session asks
// sample for this seat's input and hands every admitted tick to publish, which writes its digest.
// With --rollback the Rollback object runs the machine instead and writes all state digests at the
// end. Both paths share the Peer record, and its reported count reaching the wanted ticks is what
// tells main to say goodbye and linger. The exit status is worked out after the statistics are
// printed.
const char kUsage[] =
    "usage: vnet_peer --seats N --seat S --bind HOST:PORT [--peer HOST:PORT | --hub]\n"
    "                 [--delay D] [--redundancy R] [--ticks T] [--input-seed X] [--report FILE]\n"
    "                 [--rollback [--fault-tick F | --rom FILE]] [--timeout-ms M]\n"
    "\n"
    "Plays seat S of an N-seat session (2..8) over UDP and admits ticks 0..T-1 in lockstep.\n"
    "  --seats N         seats in the session\n"
    "  --seat S          this peer's seat; seat 0 is the host and starts the session\n"
    "  --bind HOST:PORT  local address to bind\n"
    "  --peer HOST:PORT  the peer (or the hub) to talk to; without it and without --hub the\n"
    "                    peer is learned from its first datagram\n"
    "  --hub             seat 0 only: forward between guests as the LAN hub\n"
    "  --delay D         input delay in ticks (default 2)\n"
    "  --redundancy R    ticks every input bundle repeats (default 3)\n"
    "  --ticks T         ticks to admit (default 300)\n"
    "  --input-seed X    seed of the inputs this seat plays (default 1); each seat's input of a\n"
    "                    tick is a pad word drawn from the seed, the seat and the tick\n"
    "  --report FILE     write one line \"TICK INPUT_DIGEST\" per admitted tick (decimal tick,\n"
    "                    eight hex digits of the FNV-1a digest of that tick's rows), then the\n"
    "                    final statistics as \"stats key=value ...\"\n"
    "\n"
    "  --rollback        play through the rollback driver over a deterministic toy machine; once\n"
    "                    every peer confirmed T ticks the peer quiesces, and the report then holds\n"
    "                    \"TICK STATE_DIGEST\" of ticks 0..T-1 (settings such as VNET_RB_LOCKSTEP\n"
    "                    come from the environment); a refused match fails\n"
    "  --fault-tick F    with --rollback: flip one byte of this peer's machine after tick F\n"
    "  --rom FILE        with --rollback: run this ROM in the runtime (interpreted, through the\n"
    "                    beam frame driver) instead of the toy machine; seats 0 and 1 are its pads\n"
    "  --timeout-ms M    give up after M ms without finishing (default 120000)\n"
    "  --key HEX         the match key (16 hex digits) both seats hold: a peer learned from its\n"
    "                    datagrams is taken only once it proves the key\n"
    "\n"
    "After the last tick the peer says BYE and stays until every peer said BYE (at most 5 s,\n"
    "15 s with --rollback), still admitting, so the others can finish; a rollback peer admits\n"
    "nothing once quiesced and only keeps its session going. A peer whose session ran and that\n"
    "hears nothing from some seat for 3 s before it finished prints \"vnet_peer: ended\n"
    "(peer_disconnect)\" with that seat. Exit status: 0 when every tick was admitted, 1 on a\n"
    "failure (no start, desynchronised inputs, the timeout without finishing), 10 when a seat was\n"
    "lost, 2 on bad usage.\n";

// How long a finished peer stays for the others; main triples it to 15 s for a rollback peer.
constexpr uint64_t kLingerMs = 5000;
// A seat heard before and silent this long is gone. A goodbye alone is not: a peer that finished
// says it and stays a while so the others can finish too.
constexpr int64_t kPeerSilenceMs = 3000;
// Distinct from 0, 1 and 2, so a test can tell a lost seat from a failure or bad usage.
constexpr int kExitPeerLost = 10;
// The shortest time between two admitted ticks in lockstep; the default 300 ticks take at least
// about 2.4 s.
constexpr uint64_t kFrameMs = 8;
constexpr uint64_t kRollbackFrameMs = 16;

// What the session callbacks need, passed to them as the user pointer, so it has to live as long
// as the session.
struct Peer {
    int seat = 0;
    uint32_t seed = 1;
    uint32_t ticks = 300;
    FILE* report = nullptr;
    // Ticks done with, whether or not a report file is open. Lockstep raises it one by one;
    // rollback moves it from 0 to ticks in a single step.
    uint32_t reported = 0;
    bool rollback = false;
};

// Gives the input of this seat for a tick. It depends only on seed, seat and tick, so asking again
// for a tick yields the same row and a run can be repeated.
void sample(uint32_t tick, VNetInputRow* row, void* user) {
    const Peer* p = static_cast<const Peer*>(user);
    if (p->rollback) {
        rb_test_row(rb_test_script_buttons(p->seed, p->seat, tick), row);
        return;
    }
    // The seat is multiplied before it meets the tick, to keep the seats apart. Plain seat ^ tick
    // would give seat 1 at tick 2 and seat 2 at tick 1 the same value, 3, and so the same pad. The
    // mask leaves the 12 buttons of one pad.
    const uint32_t pad =
        rb_test_mix(p->seed ^ rb_test_mix(static_cast<uint32_t>(p->seat) * 0x9E3779B9u ^ tick)) & 0x0FFFu;
    // The low byte goes first: pad 0x0ABC is sent as BC 0A.
    row->payload_length = 2;
    row->payload[0] = static_cast<uint8_t>(pad);
    row->payload[1] = static_cast<uint8_t>(pad >> 8);
}

// Writes the digest of one admitted tick's rows. Ticks from T on are dropped, because a finished
// peer goes on admitting for the others. Under rollback nothing is written here, as that report
// holds state digests instead.
void publish(uint32_t tick, const VNetInputRow* rows, int count, void* user) {
    Peer* p = static_cast<Peer*>(user);
    if (p->rollback || tick >= p->ticks) return;
    // The digest covers the tick in four little-endian bytes, then for each seat a length byte, a
    // zero and the payload. Two seats with two-byte rows make 4 + 2 * (2 + 2) = 12 bytes. Peers
    // compare these digests, so the layout has to be the same in all of them.
    uint8_t buf[4 + VNET_SESSION_SEATS * (2 + VNET_ROW_PAYLOAD_MAX)];
    int n = 0;
    for (int i = 0; i < 4; i++) buf[n++] = static_cast<uint8_t>(tick >> (8 * i));
    for (int seat = 0; seat < count; seat++) {
        buf[n++] = static_cast<uint8_t>(rows[seat].payload_length);
        buf[n++] = 0;
        std::memcpy(buf + n, rows[seat].payload, rows[seat].payload_length);
        n += rows[seat].payload_length;
    }
    if (p->report) std::fprintf(p->report, "%u %08x\n", tick, vnet_checksum(buf, n));
    // Counted without a report file too, since main waits for this number.
    p->reported++;
}

// Takes a whole number from 0 to max inclusive and leaves *out alone on failure. Base 0 accepts
// "0x10" as 16 and reads a leading zero as octal, so "010" is 8. A leading minus is refused
// because strtoul would wrap the value to a large positive one.
bool parse_uint(const char* text, uint32_t max, uint32_t* out) {
    if (!text || !*text) return false;
    char* end = nullptr;
    const unsigned long v = std::strtoul(text, &end, 0);
    if (*end || v > max || text[0] == '-') return false;
    *out = static_cast<uint32_t>(v);
    return true;
}

// Cut to 32 bits, the value wraps after about 49 days of milliseconds, so only differences between
// two readings mean anything.
uint32_t clock_ms(void*) {
    return static_cast<uint32_t>(rbe_mono_ms());
}

// The rollback side of a peer: the driver over the toy machine or the runtime.
struct Rollback {
    RbTestHost host;
    RbRuntimeHost runtime;
    // Tells which of the two hosts is in use; digest_of, frame and the destructor choose by it.
    bool on_runtime = false;
    // Set once the toy machine is initialised, so the destructor frees it only then.
    bool host_ready = false;
    VNetRbDriver* driver = nullptr;
    VNetSession* session = nullptr;
    // The driver configuration takes the addresses of session, seat, seats and delay, not their
    // values. They are members for that reason, and this object must stay where it is once start
    // has run.
    uint32_t seat = 0;
    int32_t seats = 2;
    int32_t delay = 2;

    // Prepares one of the two hosts and starts the driver over it. After a false return the
    // destructor releases whatever was set up so far, so the caller has nothing of this object to
    // undo.
    bool start(VNetSession* s, int seat_count, int local, int input_delay, int64_t fault_tick,
               const std::string& rom) {
        session = s;
        seat = static_cast<uint32_t>(local);
        seats = seat_count;
        delay = input_delay;
        VNetRbHost table;
        if (!rom.empty()) {
            std::string error;
            // Set before the start is tried, so the destructor stops the runtime even when
            // starting it failed.
            on_runtime = true;
            if (!rb_runtime_host_start(&runtime, rom, seat_count, 40, clock_ms, &error)) {
                std::fprintf(stderr, "vnet_peer: %s\n", error.c_str());
                return false;
            }
            table = rb_runtime_host_table(&runtime);
        } else {
            rb_test_host_init(&host, seat_count, 40, clock_ms, nullptr);
            // Main passes -1 when no fault is wanted, as 0 is a real tick.
            host.fault_tick = fault_tick;
            host_ready = true;
            table = rb_test_host_table(&host);
        }
        driver = vnet_rb_driver_create();
        VNetRbDriverConfig c{};
        c.session = &session;
        c.local_seat = &seat;
        c.seat_count = &seats;
        c.input_delay = &delay;
        c.part_names[0] = "wram";
        c.part_names[1] = "apu";
        c.part_names[2] = "ppu";
        // The same 40 that the host was given above; change them together.
        c.snap_depth = 40;
        c.log_tag = "vnet_peer";
        c.env_prefix = "SNES_RB";
        return driver && vnet_rb_driver_start(driver, &c, &table) == 1;
    }
    uint32_t digest_of(uint32_t tick) { return on_runtime ? runtime.digests[tick] : host.digests[tick]; }
    // Once T ticks are confirmed the peer quiesces; the report is written when no episode can
    // change a tick any more: the state digest of every tick 0..T-1 as this peer ran it last.
    // Quiesced (or timed out), the match is over for this peer, as for a game that leaves it then:
    // nothing more is admitted or judged, and the caller only keeps the session pumped while the
    // others finish.
    void frame(Peer* p) {
        // Relies on the order of the states: NONE comes before QUIESCED, and the ways a quiesce
        // can end lie at or above it.
        if (vnet_rb_driver_quiesce_state(driver) >= VNET_RB_QUIESCED) return;
        // An admitted tick has to be run by the host before finish_frame is called. If none is
        // admitted, the code below still goes on, so confirmations can advance while the machine
        // waits.
        if (vnet_rb_driver_poll_admit(driver) == 1) {
            const uint32_t tick = vnet_rb_driver_sim_tick(driver);
            if (on_runtime)
                rb_runtime_host_run(&runtime, tick);
            else
                rb_test_host_run(&host, tick);
            vnet_rb_driver_finish_frame(driver);
        }
        while (confirmed < p->ticks && rb_vt_hash_confirm_through(driver, confirmed)) confirmed++;
        // Asked for once only: after the request the state is no longer NONE.
        if (confirmed >= p->ticks && vnet_rb_driver_quiesce_state(driver) == VNET_RB_QUIESCE_NONE)
            vnet_rb_driver_request_quiesce(driver);
        if (p->reported < p->ticks && vnet_rb_driver_quiesce_state(driver) >= VNET_RB_QUIESCED) {
            for (uint32_t t = 0; t < p->ticks; t++)
                if (p->report) std::fprintf(p->report, "%u %08x\n", t, digest_of(t));
            // Marks every tick as reported in one go, which keeps the block from running twice and
            // lets main see that this peer is done.
            p->reported = p->ticks;
        }
    }
    bool refused() const { return vnet_rb_driver_refusal(driver) != nullptr; }
    // Ticks confirmed without a gap, counted from 0, and so also the next tick to test: 3 means
    // that 0, 1 and 2 are confirmed. The loop in frame stops at the first tick that is not.
    uint32_t confirmed = 0;
    // The driver goes first, because it works through a table made from the host that is released
    // after it.
    ~Rollback() {
        vnet_rb_driver_destroy(driver);
        if (host_ready) rb_test_host_free(&host);
        if (on_runtime) rb_runtime_host_stop(&runtime);
    }
};

// Exactly 16 hex digits, not all zero.
bool parse_key(const char* text, uint64_t* out) {
    if (!text || std::strlen(text) != 16) return false;
    char* end = nullptr;
    *out = std::strtoull(text, &end, 16);
    // strtoull accepts a sign, so "+" and 15 digits would have the right length; the sign tests
    // refuse it. Zero is refused because main uses it for a run without --key.
    return end && !*end && *out != 0 && text[0] != '-' && text[0] != '+';
}

int usage_error(const char* what) {
    std::fprintf(stderr, "vnet_peer: %s\n\n%s", what, kUsage);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    uint32_t seats = 0, seat = 0, delay = 2, redundancy = 3, ticks = 300, seed = 1, fault_tick = 0,
             timeout_ms = 120000;
    // Seat 0 is a valid seat, so the number alone cannot show whether --seat was given.
    bool have_seats = false, have_seat = false, hub = false, rollback = false, have_fault = false;
    std::string bind, peer, report, rom;
    uint64_t key = 0;
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (a == "--hub") {
            hub = true;
            continue;
        }
        if (a == "--rollback") {
            rollback = true;
            continue;
        }
        // The options without a value were handled above, so each one from here on uses up the
        // next argument.
        if (i + 1 >= argc) return usage_error(("missing value after " + a).c_str());
        const char* v = argv[++i];
        // The options that take text leave this true; only numbers and the key can be malformed.
        bool ok = true;
        if (a == "--seats")
            ok = have_seats = parse_uint(v, 8, &seats);
        else if (a == "--seat")
            ok = have_seat = parse_uint(v, 8, &seat);
        else if (a == "--bind")
            bind = v;
        else if (a == "--peer")
            peer = v;
        else if (a == "--delay")
            ok = parse_uint(v, 20, &delay);
        else if (a == "--redundancy")
            ok = parse_uint(v, 32, &redundancy);
        else if (a == "--ticks")
            ok = parse_uint(v, 10000000, &ticks);
        else if (a == "--input-seed")
            ok = parse_uint(v, 0xFFFFFFFFu, &seed);
        else if (a == "--report")
            report = v;
        else if (a == "--fault-tick")
            ok = have_fault = parse_uint(v, 10000000, &fault_tick);
        else if (a == "--rom")
            rom = v;
        else if (a == "--timeout-ms")
            ok = parse_uint(v, 600000, &timeout_ms);
        else if (a == "--key")
            ok = parse_key(v, &key);
        else
            return usage_error(("unknown option " + a).c_str());
        if (!ok) return usage_error(("bad value for " + a).c_str());
    }
    if (!have_seats || !have_seat || bind.empty())
        return usage_error("--seats, --seat and --bind are required");
    if (hub && (!peer.empty() || seat != 0)) return usage_error("--hub is for seat 0 without --peer");
    if (have_fault && !rollback) return usage_error("--fault-tick needs --rollback");
    // The fault is built into the toy machine only; start does not pass it to the runtime.
    if (!rom.empty() && (!rollback || have_fault))
        return usage_error("--rom needs --rollback and no --fault-tick");

    Peer p;
    p.seat = static_cast<int>(seat);
    p.seed = seed;
    p.ticks = ticks;
    p.rollback = rollback;
    if (!report.empty()) {
        p.report = std::fopen(report.c_str(), "w");
        if (!p.report) {
            std::fprintf(stderr, "vnet_peer: cannot write %s\n", report.c_str());
            return 1;
        }
        // Line by line, so that whoever watches the report sees each tick once it is admitted.
        std::setvbuf(p.report, nullptr, _IOLBF, 0);
    }
    VNetSessionConfig c{};
    c.seat_count = static_cast<uint8_t>(seats);
    c.local_seat = static_cast<uint8_t>(seat);
    c.input_delay = static_cast<uint8_t>(delay);
    c.input_redundancy = static_cast<uint8_t>(redundancy);
    // Every process started from this program uses the same number, so the peers of a test agree
    // on it without an option.
    c.session_number = 0x7EE75E55u;
    c.protocol_magic = VNET_PROTO_MAGIC;
    c.peer_key = key;
    // The hooks are installed for rollback as well: sample then builds its rows in the form the
    // test host uses, and publish returns at once.
    VNetSessionHooks h{};
    h.sample_local = sample;
    h.publish = publish;
    h.user = &p;
    VNetSession* s = vnet_session_create(&c, &h);
    // Parsing only limits both numbers to 8, so "--seats 2 --seat 5" gets this far and is reported
    // as bad usage here.
    if (!s) return usage_error("the seat count or seat is out of range");
    const int started = hub ? vnet_session_start_lan_hub(s, bind.c_str())
                            : vnet_session_start_lan(s, bind.c_str(), peer.c_str());
    if (started != 0) {
        std::fprintf(stderr, "vnet_peer: cannot start on %s\n", bind.c_str());
        vnet_session_destroy(s);
        return 1;
    }

    Rollback rb;
    if (rollback && !rb.start(s, static_cast<int>(seats), static_cast<int>(seat), static_cast<int>(delay),
                              have_fault ? static_cast<int64_t>(fault_tick) : -1, rom)) {
        std::fprintf(stderr, "vnet_peer: the rollback driver did not start\n");
        vnet_session_destroy(s);
        return 1;
    }

    const uint64_t t0 = vnet_os_monotonic_ms();
    // done_at is 0 until this peer finishes and then holds the time it did, from which the linger
    // is measured.
    uint64_t next_frame = t0, done_at = 0;
    // One bit for each seat but our own: seat 1 of 4 gives 1111 without 0010, that is 1101 in
    // binary.
    uint32_t peers_mask = ((1u << seats) - 1u) & ~(1u << seat);
    bool failed = false;
    int lost_seat = -1;
    for (;;) {
        const uint64_t now = vnet_os_monotonic_ms();
        // Runs before the admission, so a row that has just arrived can complete a tick in the
        // same turn.
        vnet_session_pump(s);
        // The next frame is counted from now and not from when this one was due, so a stall is not
        // followed by a burst of ticks. A lockstep frame due at 90 but reached at 100 puts the
        // next at 108.
        if (now >= next_frame) {
            // A rollback peer runs at the game's 60 Hz, which its snapshot ring's reach is sized for.
            next_frame = now + (rollback ? kRollbackFrameMs : kFrameMs);
            // In lockstep the tick advances only if it was admitted; otherwise the same tick is
            // tried again at the next interval.
            if (rollback)
                rb.frame(&p);
            else if (vnet_session_is_running(s) && vnet_session_try_admit(s, vnet_session_sim_tick(s)))
                vnet_session_advance(s);
        }
        // Leaving the loop here, as at the other stops, still prints the statistics, which name
        // the refusal.
        if (rollback && rb.refused()) {
            failed = true;
            break;
        }
        if (vnet_session_input_desync(s, nullptr, nullptr, nullptr)) {
            failed = true;
            break;
        }
        // Entered once, by either mode. With --ticks 0 it is true on the first turn.
        if (!done_at && p.reported >= ticks) {
            done_at = now;
            vnet_session_send_bye(s);
        }
        // A rollback peer may still need our rows and digests for 128 ticks to heal a lost one.
        if (done_at && ((vnet_session_peer_gone_mask(s) & peers_mask) == peers_mask ||
                        now - done_at > (rollback ? 3 * kLingerMs : kLingerMs)))
            break;
        // Skipped once this peer is done, as the others may then leave. The session must be
        // running, so a slow start does not count as a lost seat; only the timeout limits that.
        for (int other = 0; !done_at && other < static_cast<int>(seats); other++) {
            const int64_t age = vnet_session_peer_rx_age_ms(s, other);
            if (vnet_session_is_running(s) && age >= kPeerSilenceMs) {
                std::fprintf(stderr, "vnet_peer: ended (peer_disconnect): seat %d silent for %lld ms\n",
                             other, static_cast<long long>(age));
                lost_seat = other;
                break;
            }
        }
        if (lost_seat >= 0) break;
        // Measured from before the session ran, so waiting for the other seats counts. It comes
        // after the silence test, so when both apply the lost seat decides the exit status.
        if (!done_at && now - t0 > timeout_ms) {
            failed = true;
            break;
        }
        // Keeps the loop from spinning, yet is short enough to meet the frame interval.
        vnet_session_wait_recv(s, 1);
    }
    // Said again on leaving, because a UDP datagram can be lost and the first goodbye may not have
    // arrived.
    if (done_at) vnet_session_send_bye(s);

    // All figures are collected before the session is destroyed further down.
    VNetSessionStats st{};
    vnet_session_get_stats(s, &st);
    VNetRbDriverCounters rc{};
    vnet_rb_driver_counters(rb.driver, &rc);
    char line[768];
    // The same line goes to the screen and to the end of the report. Of the abort counters,
    // entries 0, 1 and 3 are printed, in that order.
    std::snprintf(
        line, sizeof line,
        "stats admitted_ticks=%u reported=%u stall_episodes=%u longest_stall_ms=%u datagrams_received=%u "
        "input_datagrams_sent=%u desync=%u input_delay=%u gone_mask=0x%x sim=%u invented=%u confirmed=%u "
        "episodes=%u replayed=%llu rb_desyncs=%u commits=%u aborts=%u/%u/%u quiesce=%d refusal=%s\n",
        st.admitted_ticks, p.reported, st.stall_episodes, st.longest_stall_ms, st.datagrams_received,
        st.input_datagrams_sent, st.desync, st.input_delay, st.gone_mask, vnet_rb_driver_sim_tick(rb.driver),
        vnet_rb_driver_invent_count(rb.driver), vnet_rb_driver_confirmed_through(rb.driver),
        vnet_rb_driver_episode_count(rb.driver),
        static_cast<unsigned long long>(vnet_rb_driver_resim_ticks(rb.driver)),
        vnet_rb_driver_desync_count(rb.driver), rc.commits, rc.aborts[0], rc.aborts[1], rc.aborts[3],
        vnet_rb_driver_quiesce_state(rb.driver),
        vnet_rb_driver_refusal(rb.driver) ? vnet_rb_driver_refusal(rb.driver) : "none");
    std::fputs(line, stdout);
    if (p.report) {
        std::fputs(line, p.report);
        std::fclose(p.report);
    }
    vnet_session_destroy(s);
    // A lost seat takes precedence over a failure. After that, too few reported ticks give 1 even
    // if no stop set failed.
    if (lost_seat >= 0) return kExitPeerLost;
    return failed || p.reported < ticks ? 1 : 0;
}
