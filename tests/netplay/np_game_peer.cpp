// np_game_peer: one peer of a game netplay match in its own process, driven as the desktop host
// drives a session (the barrier per due step with the pad from an input file, the frame, the
// finish, the catch-up frames), on a test ROM under the interpreter. It prints "FRAME CRC" for
// every frame (the work RAM's CRC-32 after that tick as it was finally run) and ends with an exit
// code per ending. With --solo it runs the same ROM alone from two input files, the reference a
// match must equal. With --lobby it meets its peer through a lobby service first, as an online
// match does, so that the session can take the ICE path over the lobby's signalling.
// With --trace-inputs it also prints, per tick, the word the machine consumed in the tick's final
// run and the row this seat put on the wire (with the tick it was sampled at), so a match that ends
// elsewhere than its reference shows the first tick whose inputs were wrong.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "../test_wait.h"
#include "host/launcher_records.h"
#include "host/savestate_menu.h"
#include "netplay/snes_host_app.h"
#include "netplay/snes_host_session.h"
#include "netplay/snes_netplay.h"
#include "netplay/snes_netplay_internal.h"
#include "netplay/snes_netplay_rb.h"
#include "netplay/snes_netplay_state.h"
#include "netplay/vnet/vnet_session.h"
#include "netplay/vnet_lobby_client.h"
#include "np_launch_file.h"
#include "platform/platform_fs.h"
#include "platform/platform_time.h"
#include "runtime/beam_frame_driver.h"
#include "runtime/checksum.h"
#include "runtime/common_rtl.h"
#include "runtime/cpu_state.h"
#include "runtime/rtl_machine.h"

namespace {

const char kUsage[] =
    "usage: np_game_peer --rom FILE --frames N [--inputs FILE] [--launch FILE] [--dir DIR]\n"
    "                    [--frame-ms MS] [--connect-timeout MS] [--quit-at FRAME:CODE]\n"
    "                    [--fault-frame N] [--multitap] [--linger-ms MS]\n"
    "                    [--at FRAME:COMMAND[=SLOT]]... [--sram-fill BYTE] [--load-fails]\n"
    "                    [--clock-x FACTOR] [--trace-inputs] [--earlier-goodbye]\n"
    "                    [--hold-first-frame FILE]\n"
    "                    [--lobby URL [--join LOBBY_ID | --lobby-alone]]\n"
    "       np_game_peer --solo FILE0 FILE1 --delay D --rom FILE --frames N\n"
    "Without --launch the session is configured from SNES_NETPLAY and SNES_NET_*; a launch file\n"
    "holds key=value lines of the launch record (valid, local_slot, input_player, bind, peer,\n"
    "session_number, input_delay, input_prediction, rollback, lan_hub, force_input_relay,\n"
    "spectator, spectator_wire_seat).\n"
    "--lobby connects to the lobby service at URL before the session starts: without --join it\n"
    "opens a room, prints \"LOBBY id\" and waits until a guest's seat has pinged through the room\n"
    "(--lobby-alone: it does not wait); --join enters the room named.\n"
    "--at runs a command once FRAME frames ran: save, load (the host's synced save or load of\n"
    "SLOT), seed (SLOT's file replaced by bytes no peer has), menu-open, menu-cursor, menu-save,\n"
    "menu-load, menu-close (the shared menu's operations; save, load and close wait until the menu\n"
    "takes them), delay (the host asks the session for input delay SLOT). --sram-fill fills the\n"
    "SRAM before the match; --load-fails refuses every synced load; --clock-x runs the state clock\n"
    "FACTOR times as fast. The shared menu's changes on this peer's screen are printed as they\n"
    "happen: \"MENU open SLOT\", \"MENU cursor SLOT\", \"MENU closed\". At the end: \"SRAM crc\",\n"
    "\"SLOT n path\" per slot file, \"E epoch tick crc\" per tick below N after a load (after the\n"
    "tick's final run); with --trace-inputs \"IN tick word\" (the 24-bit pad word of the tick's final\n"
    "run) and \"SENT tick pass sim staged pad\" (this seat's wire row of the tick: the barrier\n"
    "pass that sampled it, counted from 1, the tick admitted in that pass, the tick whose pad the\n"
    "pass staged, and the row's pad).\n"
    "--earlier-goodbye leaves a delay-sync match that this peer refuses as a build that predates\n"
    "the goodbye's reason does: a goodbye naming none, then the program ends (status 10).\n"
    "--hold-first-frame stops this peer before its first frame, once it has sent what the other\n"
    "peers need to run theirs (in delay-sync every row of tick 0 is here, so its confirm went out;\n"
    "under rollback its first frame was admitted): it prints \"HOLD admitted=0|1\", then neither\n"
    "reads nor sends anything until FILE exists, or at most the tests' patience (60 s; then it\n"
    "prints \"HOLD not let go\" and goes on), so that a peer whose test is gone ends by itself.\n"
    "Exit status: 0 all frames ran (under rollback: and the match drained after them, asked by\n"
    "either peer); 10 the match ended by the peer (left, gone, drained before the last frame,\n"
    "or refused); 11 connect time-out; 12 window closed; 13 Escape; 3 the session did not start;\n"
    "2 usage.\n";

constexpr int EXIT_PEER_ENDED = 10;
constexpr int EXIT_CONNECT_TIMEOUT = 11;
constexpr int EXIT_SDL_QUIT = 12;
constexpr int EXIT_ESCAPE = 13;
constexpr int EXIT_NO_START = 3;
constexpr int EXIT_USAGE = 2;

struct Command {
    uint32_t frame;
    std::string name;
    int32_t slot;
};

// How a wire row of this seat was sampled: in which staging pass (counted from 1), while the
// driver admitted which tick, with the pad of which tick.
struct SentRow {
    uint32_t pass, sim, staged;
    uint16_t pad;
};

struct Peer {
    std::vector<uint16_t> pads;
    uint32_t frames_run = 0;  // live frames
    // How many ticks of the first epoch have run, live or replayed: a follower's replay can run
    // ticks past those this peer had played live, which it then never plays live.
    uint32_t ticks_reached = 0;
    int quit_frame = -1;
    int quit_code = 0;
    int timeout_hook_calls = 0;
    int fault_frame = -1;
    std::map<uint32_t, uint32_t> crc;  // tick -> work RAM CRC after it
    uint32_t episodes = 0;
    std::vector<Command> script;
    size_t next_command = 0;
    // Frames after the first state replacement, by epoch and session tick: the CRC of the tick's
    // final run (a rollback replay's, when one ran it again).
    uint32_t epoch = 0;
    uint32_t last_tick = 0;
    uint32_t last_episodes = 0;  // the rollback driver's episodes when the last live frame began
    uint32_t replays = 0;        // ticks run again by the rollback driver
    uint32_t last_replays = 0;   // those when the last live frame began
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> epoch_crc;
    bool first_frame_seen = false;
    uint32_t first_frame_sram = 0;
    // The shared menu as this peer's screen showed it last.
    bool menu_open = false;
    int32_t menu_cursor = -1;
    bool trace_inputs = false;
    uint32_t staged_sim = 0;                // the tick whose pad was staged last
    uint32_t passes = 0;                    // pads staged so far
    std::map<uint32_t, uint32_t> consumed;  // tick -> pad word of its final run
    std::map<uint32_t, SentRow> sent;       // tick -> how its wire row was sampled
};
Peer s_peer;
RtlGameInfo kGameInfo;
int s_soft_resets = 0;

uint32_t wram_crc(void) {
    return crc32_compute(g_ram, 0x20000);
}

uint32_t sram_crc(void) {
    return g_sram && g_sram_size > 0 ? crc32_compute(g_sram, static_cast<size_t>(g_sram_size)) : 0;
}

uint32_t s_clock_x = 1;

uint32_t fast_clock(void) {
    return static_cast<uint32_t>(platform_ticks_ms() * s_clock_x);
}

bool refuse_load(const void*, size_t) {
    return false;
}

bool parse_command(const char* text, Command* out) {
    unsigned frame = 0;
    char name[32] = {};
    int slot = 0;
    const int n = std::sscanf(text, "%u:%31[a-z-]=%d", &frame, name, &slot);
    if (n < 2) return false;
    out->frame = frame;
    out->name = name;
    out->slot = n == 3 ? slot : 0;
    static const char* const known[] = {"save",      "load",      "seed",       "menu-open", "menu-cursor",
                                        "menu-save", "menu-load", "menu-close", "delay"};
    for (const char* k : known)
        if (out->name == k) return true;
    return false;
}

// 1 when the command is done, 0 when it is to be tried again on the next pass.
int run_command(const Command& c) {
    if (c.name == "save") return snes_netplay_request_save(c.slot), 1;
    if (c.name == "load") return snes_netplay_request_load(c.slot), 1;
    if (c.name == "seed") {
        const std::vector<uint8_t> junk(1000, 0xA5);
        return snes_netplay_slot_write(c.slot, junk.data(), junk.size()), 1;
    }
    if (c.name == "menu-open") return snes_netplay_menu_open() ? 1 : 0;
    if (c.name == "menu-cursor") return snes_netplay_menu_cursor(c.slot), 1;
    if (c.name == "menu-save") return snes_netplay_menu_save(static_cast<uint32_t>(c.slot));
    if (c.name == "menu-load") return snes_netplay_menu_load(static_cast<uint32_t>(c.slot));
    if (c.name == "delay") return vnet_session_request_delay_change(g_snes_netplay.session, c.slot), 1;
    return snes_netplay_menu_close();
}

// Commands whose frame came, in order; one waiting for the menu holds back those after it.
void run_script(void) {
    while (s_peer.next_command < s_peer.script.size()) {
        const Command& c = s_peer.script[s_peer.next_command];
        if (s_peer.frames_run < c.frame || !run_command(c)) return;
        std::printf("AT %u %s %d\n", s_peer.frames_run, c.name.c_str(), c.slot);
        std::fflush(stdout);
        s_peer.next_command++;
    }
}

// The shared menu's changes on screen since the last look: each pump handles at most one of the
// host's commands, so a look after every pump sees them in the order they came.
void watch_menu(void) {
    const bool open = snes_savestate_menu_is_open() != 0;
    const int32_t cursor = snes_savestate_menu_selected();
    if (open && !s_peer.menu_open) {
        std::printf("MENU open %d\n", static_cast<int>(cursor));
    } else if (open && cursor != s_peer.menu_cursor) {
        std::printf("MENU cursor %d\n", static_cast<int>(cursor));
    } else if (!open && s_peer.menu_open) {
        std::printf("MENU closed\n");
    }
    std::fflush(stdout);
    s_peer.menu_open = open;
    s_peer.menu_cursor = cursor;
}

void pump(void) {
    snes_netplay_pump();
    watch_menu();
}

std::vector<uint16_t> read_pads(const char* path) {
    std::vector<uint16_t> pads;
    FILE* f = std::fopen(path, "r");
    if (!f) return pads;
    char line[64];
    while (std::fgets(line, sizeof line, f))
        pads.push_back(static_cast<uint16_t>(std::strtoul(line, nullptr, 16)));
    std::fclose(f);
    return pads;
}

// The pad of the tick about to run: the input file is indexed by tick.
uint16_t sample_pad(void*) {
    const uint32_t i = snes_netplay_active() ? snes_netplay_sim_tick() : s_peer.frames_run;
    s_peer.staged_sim = i;
    s_peer.passes++;
    return i < s_peer.pads.size() ? s_peer.pads[i] : 0;
}

void poll_quit(void*, int* code) {
    *code = 0;
    if (s_peer.quit_frame >= 0 && s_peer.frames_run >= static_cast<uint32_t>(s_peer.quit_frame))
        *code = s_peer.quit_code;
}

void on_connect_timeout(void*) {
    s_peer.timeout_hook_calls++;
    std::printf("TIMEOUT_HOOK\n");
    std::fflush(stdout);
}

void run_tick(uint32_t inputs, uint32_t tick) {
    if (s_peer.fault_frame >= 0 && tick == static_cast<uint32_t>(s_peer.fault_frame)) g_ram[0x1F00] ^= 0x5A;
    RtlRunFrame(inputs);
    s_peer.crc[tick] = wram_crc();
    if (s_peer.epoch == 0 && tick >= s_peer.ticks_reached) s_peer.ticks_reached = tick + 1;
    if (s_peer.trace_inputs) s_peer.consumed[tick] = inputs & 0xFFFFFFu;
}

// The rows of this seat that appeared in the session during the last admission: the session
// samples the staged pad into every missing row from the admitted tick up to it plus the input
// delay (more than one row when the delay grew), so each new row holds the pad staged last. The
// admitted tick is the driver's tick after the poll, which need not be the one whose pad was
// staged before it: a poll that replays an episode moves the tick to the end of its span first,
// back below our tip (a follow that loads earlier) or past it (a span that ends past our tip).
void note_sent_rows(void) {
    if (!s_peer.trace_inputs || !snes_netplay_active()) return;
    constexpr uint32_t LOOKAHEAD = 32;  // above the session's largest input delay
    const int seat = snes_netplay_local_slot();
    const uint32_t now = snes_netplay_sim_tick();
    const uint32_t from = now < s_peer.staged_sim ? now : s_peer.staged_sim;
    for (uint32_t tick = from; seat >= 0 && tick < from + LOOKAHEAD; tick++) {
        VNetInputRow row;
        if (s_peer.sent.count(tick) || !vnet_session_peek_input(g_snes_netplay.session, seat, tick, &row) ||
            !row.valid)
            continue;
        const uint16_t pad =
            row.payload_length >= 2 ? static_cast<uint16_t>(row.payload[0] | row.payload[1] << 8) : 0;
        s_peer.sent[tick] = {s_peer.passes, now, s_peer.staged_sim, pad};
    }
}

// Delay-sync: every seat's row of tick 0 is here. The barrier call that found them so built this
// seat's confirm of the tick and sent it, so the other seats can run their tick 0 without it.
bool has_every_row_of_tick_0(void) {
    if (snes_netplay_rollback_active() || !g_snes_netplay.session) return false;
    const int seats = g_snes_netplay.seat_count;
    for (int seat = 0; seat < seats; seat++) {
        VNetInputRow row;
        if (!vnet_session_peek_input(g_snes_netplay.session, seat, 0, &row) || !row.valid) return false;
    }
    return seats > 0;
}

// Whether every one of the match's first `frames` ticks has run here (under rollback some of them
// may have run only in a replay).
bool all_frames_ran(uint32_t frames) {
    return s_peer.frames_run >= frames || s_peer.ticks_reached >= frames;
}

int replay_frame(uint32_t inputs, uint32_t tick) {
    s_peer.replays++;
    run_tick(inputs, tick);
    if (s_peer.epoch) s_peer.epoch_crc[{s_peer.epoch, tick}] = s_peer.crc[tick];
    return 0;
}

void run_live_frame(void) {
    const uint32_t session_tick = snes_netplay_sim_tick();
    if (!s_peer.first_frame_seen) {
        s_peer.first_frame_seen = true;
        s_peer.first_frame_sram = sram_crc();
    }
    // A replaced machine state restarts the session's ticks from 0: a new epoch. A rollback
    // episode since the last live frame may also have taken the ticks back (a follower's tip
    // returns to the episode's end), and so may an episode's span extended while it ran, which
    // opens no new episode but runs its ticks again: those ticks run again in the same epoch, and
    // never from tick 0. A restarted driver counts its episodes from zero.
    const uint32_t episodes = snes_netplay_rollback_active() ? snes_netplay_rb_episode_count() : 0;
    const bool rewound = episodes > s_peer.last_episodes || s_peer.replays > s_peer.last_replays;
    s_peer.last_episodes = episodes;
    s_peer.last_replays = s_peer.replays;
    if (s_peer.frames_run > 0 && session_tick < s_peer.last_tick && (session_tick == 0 || !rewound))
        s_peer.epoch++;
    s_peer.last_tick = session_tick;
    const uint32_t tick = snes_netplay_rollback_active() ? session_tick : s_peer.frames_run;
    run_tick(snes_netplay_published_inputs() | snes_netplay_active_mask(), tick);
    if (s_peer.epoch) s_peer.epoch_crc[{s_peer.epoch, session_tick}] = wram_crc();
    snes_netplay_finish_frame();
    if (s_peer.frames_run++ == 0) {
        std::printf("RUNNING\n");
        std::fflush(stdout);
    }
    const uint32_t e = snes_netplay_rb_episode_count();
    if (e > s_peer.episodes) s_peer.episodes = e;
}

bool start_machine(const char* rom_path, Snes** machine, std::vector<uint8_t>* rom) {
    FILE* f = std::fopen(rom_path, "rb");
    if (!f) return false;
    uint8_t chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) rom->insert(rom->end(), chunk, chunk + n);
    std::fclose(f);
    kGameInfo = *snes_beam_frame_driver_game_info("np_mix");
    kGameInfo.soft_reset = [] { s_soft_resets++; };
    RtlMachineStart start;
    start.rom = rom->data();
    start.rom_size = rom->size();
    start.rom_path = rom_path;
    start.game = &kGameInfo;
    start.program = RTL_MACHINE_PROGRAM_INTERPRETED;
    *machine = rtl_machine_start(&start, nullptr);
    return *machine != nullptr;
}

// Pumps the lobby client until `done` holds; false when `deadline` (ms) passed first.
bool pump_lobby_until(bool (*done)(void), uint64_t deadline) {
    for (;;) {
        vnet_lobby_pump();
        if (done()) return true;
        if (platform_ticks_ms() >= deadline) return false;
        platform_sleep_ms(5);
    }
}

// The lobby meeting before an online match. The host opens a room and, unless `alone`, waits
// until its guest's seat has pinged through it: the service hands the host's unaddressed ICE
// signals to the guest that pinged last. The guest enters the room named. False after a line on
// standard error.
bool meet_in_lobby(const char* url, const char* join_id, bool alone) {
    const uint64_t deadline = platform_ticks_ms() + PELLORY_TEST_PATIENCE_MS;
    if (vnet_lobby_connect(url) != 0 || !pump_lobby_until([] { return vnet_lobby_ready() != 0; }, deadline)) {
        std::fprintf(stderr, "np_game_peer: no lobby at %s\n", url);
        return false;
    }
    if (join_id) {
        if (vnet_lobby_join(join_id, nullptr, "") != 0 ||
            !pump_lobby_until([] { return vnet_lobby_in_lobby() && vnet_lobby_host_player_id()[0]; },
                              deadline)) {
            std::fprintf(stderr, "np_game_peer: cannot join %s\n", join_id);
            return false;
        }
        return true;
    }
    if (vnet_lobby_create("np_game_peer", nullptr, nullptr, nullptr, "", nullptr, 2) != 0 ||
        !pump_lobby_until([] { return vnet_lobby_in_lobby() != 0; }, deadline)) {
        std::fprintf(stderr, "np_game_peer: cannot open a room\n");
        return false;
    }
    std::printf("LOBBY %s\n", vnet_lobby_join_info()->lobby_id);
    std::fflush(stdout);
    if (alone) return true;
    if (!pump_lobby_until(
            [] { return vnet_lobby_member_count() >= 2 && vnet_lobby_member_latency_ms(1) >= 0; },
            deadline)) {
        std::fprintf(stderr, "np_game_peer: no guest pinged through the room\n");
        return false;
    }
    return true;
}

void print_crcs(uint32_t frames) {
    for (uint32_t t = 0; t < frames; t++) {
        const auto it = s_peer.crc.find(t);
        if (it == s_peer.crc.end()) break;
        std::printf("%u %08x\n", t, it->second);
    }
    std::fflush(stdout);
}

void print_inputs(uint32_t frames) {
    for (const auto& [tick, word] : s_peer.consumed)
        if (tick < frames) std::printf("IN %u %06x\n", tick, word);
    for (const auto& [tick, row] : s_peer.sent)
        if (tick < frames)
            std::printf("SENT %u %u %u %u %03x\n", tick, row.pass, row.sim, row.staged, row.pad);
    std::fflush(stdout);
}

int run_solo(const char* file0, const char* file1, uint32_t delay, uint32_t frames) {
    const std::vector<uint16_t> p0 = read_pads(file0), p1 = read_pads(file1);
    auto pad = [](const std::vector<uint16_t>& p, uint32_t i) -> uint32_t {
        return i < p.size() ? p[i] & 0xFFF : 0;
    };
    for (uint32_t t = 0; t < frames; t++) {
        const uint32_t word = t < delay ? 0 : pad(p0, t - delay) | pad(p1, t - delay) << 12;
        run_tick(word | 0xC0000000u, t);
    }
    print_crcs(frames);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const char* rom = nullptr;
    const char* inputs = nullptr;
    const char* launch_file = nullptr;
    const char* dir = nullptr;
    const char* solo0 = nullptr;
    const char* solo1 = nullptr;
    const char* lobby_url = nullptr;
    const char* join_id = nullptr;
    bool lobby_alone = false;
    uint32_t frames = 0, frame_ms = 16, connect_timeout = 30000, delay = 2, linger_ms = 500;
    bool multitap = false;
    bool earlier_goodbye = false;
    const char* hold_file = nullptr;
    bool load_fails = false;
    int sram_fill = -1;
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        const bool more = i + 1 < argc;
        if (a == "--rom" && more)
            rom = argv[++i];
        else if (a == "--frames" && more)
            frames = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
        else if (a == "--inputs" && more)
            inputs = argv[++i];
        else if (a == "--launch" && more)
            launch_file = argv[++i];
        else if (a == "--dir" && more)
            dir = argv[++i];
        else if (a == "--frame-ms" && more)
            frame_ms = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
        else if (a == "--connect-timeout" && more)
            connect_timeout = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
        else if (a == "--linger-ms" && more)
            linger_ms = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
        else if (a == "--quit-at" && more) {
            if (std::sscanf(argv[++i], "%d:%d", &s_peer.quit_frame, &s_peer.quit_code) != 2) {
                std::fputs(kUsage, stderr);
                return EXIT_USAGE;
            }
        } else if (a == "--fault-frame" && more)
            s_peer.fault_frame = std::atoi(argv[++i]);
        else if (a == "--at" && more) {
            Command c;
            if (!parse_command(argv[++i], &c)) {
                std::fputs(kUsage, stderr);
                return EXIT_USAGE;
            }
            s_peer.script.push_back(c);
        } else if (a == "--sram-fill" && more)
            sram_fill = static_cast<int>(std::strtol(argv[++i], nullptr, 0));
        else if (a == "--load-fails")
            load_fails = true;
        else if (a == "--clock-x" && more)
            s_clock_x = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
        else if (a == "--lobby" && more)
            lobby_url = argv[++i];
        else if (a == "--join" && more)
            join_id = argv[++i];
        else if (a == "--lobby-alone")
            lobby_alone = true;
        else if (a == "--multitap")
            multitap = true;
        else if (a == "--trace-inputs")
            s_peer.trace_inputs = true;
        else if (a == "--earlier-goodbye")
            earlier_goodbye = true;
        else if (a == "--hold-first-frame" && more)
            hold_file = argv[++i];
        else if (a == "--solo" && i + 2 < argc) {
            solo0 = argv[++i];
            solo1 = argv[++i];
        } else if (a == "--delay" && more)
            delay = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
        else {
            std::fputs(kUsage, stderr);
            return EXIT_USAGE;
        }
    }
    if (!rom || !frames) {
        std::fputs(kUsage, stderr);
        return EXIT_USAGE;
    }
    if (dir && !platform_set_cwd(dir)) {
        std::fprintf(stderr, "np_game_peer: cannot enter %s\n", dir);
        return EXIT_USAGE;
    }
    Snes* machine = nullptr;
    std::vector<uint8_t> rom_bytes;
    if (!start_machine(rom, &machine, &rom_bytes)) {
        std::fprintf(stderr, "np_game_peer: cannot start %s\n", rom);
        return EXIT_USAGE;
    }
    if (solo0) return run_solo(solo0, solo1, delay, frames);
    if (inputs) s_peer.pads = read_pads(inputs);
    if (multitap) RtlSetMultitap(1, 1);
    if (sram_fill >= 0 && g_sram && g_sram_size > 0)
        std::memset(g_sram, sram_fill & 0xFF, static_cast<size_t>(g_sram_size));
    if (load_fails) snes_netplay_state_set_snapshot_loader(refuse_load);
    if (s_clock_x > 1) snes_netplay_state_set_clock(fast_clock);
    std::printf("SRAM_START %08x\n", sram_crc());

    SnesNetplayConfig config;
    int from_lobby = 0;
    if (launch_file) {
        VantrelLauncherCNetplayLaunch launch;
        if (!np_read_launch_file(launch_file, &launch)) {
            std::fprintf(stderr, "np_game_peer: cannot read %s\n", launch_file);
            return EXIT_USAGE;
        }
        SnesHostLaunchPlan plan;
        snes_host_app_apply_launch(&launch, &plan);
        config = plan.config;
        from_lobby = plan.from_lobby;
    } else {
        snes_netplay_config_defaults(&config);
        snes_netplay_apply_env(&config);
    }
    if (lobby_url && !meet_in_lobby(lobby_url, join_id, lobby_alone)) {
        vnet_lobby_disconnect();
        rtl_machine_stop(machine);
        return EXIT_NO_START;
    }
    snes_netplay_install_core_hooks();
    snes_netplay_rb_set_replay_frame(replay_frame);
    const int started = snes_netplay_start(&config);
    if (started != SNES_NETPLAY_START_OK) {
        std::fprintf(stderr, "np_game_peer: start failed (%d)\n", started);
        vnet_lobby_disconnect();
        rtl_machine_stop(machine);
        return EXIT_NO_START;
    }

    SnesHostBarrierHooks hooks{};
    hooks.sample_pad = sample_pad;
    hooks.poll_quit = poll_quit;
    hooks.connect_timeout_ms = connect_timeout;
    hooks.on_connect_timeout = on_connect_timeout;
    int running = 1;
    int code = 0;
    uint64_t next_due = platform_ticks_ms();
    bool quiescing = false;
    while (running) {
        pump();
        if (snes_netplay_rollback_active() && all_frames_ran(frames) && !quiescing &&
            snes_netplay_rb_confirmed_through() >= frames) {
            vnet_rb_driver_request_quiesce(snes_netplay_rb_driver());
            quiescing = true;
        }
        // The peer may ask first (its inputs confirmed sooner): a drain once every frame ran here
        // ends this peer's match as normally as its own request would.
        if ((snes_netplay_draining() || snes_netplay_quiesced()) && all_frames_ran(frames)) quiescing = true;
        if (!snes_netplay_rollback_active() && s_peer.frames_run >= frames) break;
        const uint64_t now = platform_ticks_ms();
        if (now < next_due) {
            platform_sleep_ms(1);
            continue;
        }
        run_script();
        if (earlier_goodbye && snes_netplay_return_to_lobby_requested()) {
            vnet_session_send_bye(g_snes_netplay.session);
            std::printf("END frames=%u episodes=%u\n", s_peer.frames_run, s_peer.episodes);
            std::fflush(stdout);
            std::fflush(stderr);
            std::_Exit(EXIT_PEER_ENDED);
        }
        const int admitted = snes_host_barrier_admit(from_lobby, &running, &hooks);
        watch_menu();
        if (!running) break;
        note_sent_rows();
        if (hold_file && s_peer.frames_run == 0 && (admitted || has_every_row_of_tick_0())) {
            std::printf("HOLD admitted=%d\n", admitted ? 1 : 0);
            std::fflush(stdout);
            const char* release = hold_file;
            if (!pellory_test_wait_until([release] { return platform_file_exists(release); },
                                         PELLORY_TEST_PATIENCE_MS, 1)) {
                std::printf("HOLD not let go\n");
                std::fflush(stdout);
            }
            hold_file = nullptr;
        }
        if (!admitted) {
            next_due = platform_ticks_ms();
            platform_sleep_ms(1);
            continue;
        }
        run_live_frame();
        const int budget = snes_host_catchup_budget();
        for (int extra = 0; extra < budget; extra++) {
            snes_netplay_stage_local(sample_pad(nullptr));
            const int more = snes_netplay_poll_admit();
            note_sent_rows();
            if (!more) break;
            run_live_frame();
        }
        next_due += frame_ms;
    }
    if (running) {
        // The last inputs still travel to the peer; then the goodbye.
        const uint64_t until = platform_ticks_ms() + linger_ms;
        while (platform_ticks_ms() < until) {
            pump();
            platform_sleep_ms(1);
        }
        snes_netplay_shutdown();
    } else if (s_peer.quit_frame >= 0 && s_peer.frames_run >= static_cast<uint32_t>(s_peer.quit_frame)) {
        code = s_peer.quit_code == 2 ? EXIT_SDL_QUIT : EXIT_ESCAPE;
    } else if (s_peer.timeout_hook_calls) {
        code = EXIT_CONNECT_TIMEOUT;
    } else if (!(quiescing && all_frames_ran(frames))) {
        code = EXIT_PEER_ENDED;
    }
    print_crcs(all_frames_ran(frames) ? frames : s_peer.frames_run);
    print_inputs(frames);
    // As the ticks' CRCs, only those of the run: a rollback match drained after it may have run a
    // few ticks more on inputs the peers never exchanged.
    for (const auto& e : s_peer.epoch_crc)
        if (e.first.second < frames) std::printf("E %u %u %08x\n", e.first.first, e.first.second, e.second);
    if (s_peer.first_frame_seen) std::printf("SRAM_FIRST_FRAME %08x\n", s_peer.first_frame_sram);
    std::printf("SRAM %08x\n", sram_crc());
    for (int32_t slot = 0; slot < NP_SLOT_COUNT; slot++) {
        char path[128];
        std::vector<uint8_t> bytes;
        if (snes_netplay_slot_path(slot, path, sizeof path) && snes_netplay_slot_read(slot, &bytes))
            std::printf("SLOT %d %s\n", static_cast<int>(slot), path);
    }
    std::printf("END frames=%u episodes=%u\n", s_peer.frames_run, s_peer.episodes);
    std::fflush(stdout);
    vnet_lobby_disconnect();
    rtl_machine_stop(machine);
    return code;
}
