/*
 * Emulates the serial controller ports, with up to eight pads on two multitaps, around one shared
 * state record. Host input lands in live pad words; a strobe or an auto-read freezes them into
 * latched words, which games then shift out bit by bit or read as whole registers. Each port has a
 * read position for both select levels, so a multitap's two pad pairs advance independently.
 * Without multitaps the machine's own pad words are the source and its serial fields are kept in
 * step. Pads and multitaps should therefore be set before the strobe that is to see them.
 */
#include "runtime/joypad.h"

#include <bit>

#include "core/snapshot_stream.h"
#include "runtime/snes.h"

// The digest hashes the record as it lies in memory; that equals the stream form only on a
// little-endian host.
static_assert(std::endian::native == std::endian::little, "joypad blob is the little-endian block");

// Pad and latched words hold 12 bits, a rule kept by the setters, the latch and the loader. The
// bytes of this record are also the digest input, so a change of layout changes digests.
JoypadState g_jp;

static bool any_multitap() {
    return g_jp.multitap[0] || g_jp.multitap[1];
}

// The player a port without multitap carries: port 1 player 0; port 2 player 1, or player 4
// when port 1 holds a multitap (players 0-3 sit on it).
static int single_player(int port) {
    return port == 0 ? 0 : (g_jp.multitap[0] ? 4 : 1);
}

// Players on data lines d0 and d1 of a multitap port at a select level.
static void multitap_players(int port, bool select_high, int* d0, int* d1) {
    // With multitaps on both ports, port 1 at low select gives players 6 and 7. With one on the
    // second port only, the base is 1 and low select gives players 3 and 4.
    const int base = port == 0 ? 0 : (g_jp.multitap[0] ? 4 : 1);
    *d0 = base + (select_high ? 0 : 2);
    *d1 = *d0 + 1;
}

// Yields 0 to 3, two positions per port. A game can switch the select line and read the other pair
// without losing its place in the first; a port without a multitap stays on its even index.
static int counter_index(int port) {
    const int level = (g_jp.multitap[port] && !g_jp.io_select[port]) ? 1 : 0;
    return port * 2 + level;
}

// `last` is an inclusive player index. Flags are only raised here, so a player beyond the new
// range keeps its earlier flag.
static void apply_connection_defaults() {
    int last;
    if (g_jp.multitap[0] && g_jp.multitap[1]) {
        last = 7;
    } else if (any_multitap()) {
        last = 4;
    } else {
        last = 1;
    }
    for (int p = 0; p <= last; p++) g_jp.connected[p] = 1;
}

// Without multitaps the machine's words overwrite players 0 and 1, so a value given only to
// joypad_set_pad is lost here. With any multitap, the pads in g_jp are the source.
static void latch(Snes* machine) {
    if (!any_multitap() && machine) {
        g_jp.pads[0] = machine->pad1 & 0xFFF;
        g_jp.pads[1] = machine->pad2 & 0xFFF;
    }
    for (int p = 0; p < 8; p++) g_jp.latched[p] = g_jp.pads[p];
    // All four positions restart, including those of the select level not in use now.
    for (int i = 0; i < 4; i++) g_jp.serial_pos[i] = 0;
    if (machine) {
        machine->serial_latch1 = g_jp.latched[0];
        machine->serial_latch2 = g_jp.latched[1];
        machine->serial_count1 = 0;
        machine->serial_count2 = 0;
    }
}

// The multitap setup survives because it describes attached hardware. The connection flags depend
// on it, so they are rebuilt after the record is cleared.
void joypad_reset_state() {
    const uint8_t mt0 = g_jp.multitap[0];
    const uint8_t mt1 = g_jp.multitap[1];
    g_jp = JoypadState{};
    g_jp.multitap[0] = mt0;
    g_jp.multitap[1] = mt1;
    apply_connection_defaults();
}

int joypad_player_count() {
    if (g_jp.multitap[0] && g_jp.multitap[1]) return 8;
    return any_multitap() ? 5 : 2;
}

void joypad_set_pad(int player, uint16_t word) {
    if (player >= 0 && player < 8) g_jp.pads[player] = word & 0xFFF;
}

// Writes both copies so that the value holds with or without a multitap. The machine has words for
// players 0 and 1 only.
void joypad_set_machine_pad(Snes* machine, int player, uint16_t word) {
    joypad_set_pad(player, word);
    if (!machine) return;
    if (player == 0) machine->pad1 = word & 0xFFF;
    if (player == 1) machine->pad2 = word & 0xFFF;
}

uint16_t joypad_get_pad(int player) {
    return (player >= 0 && player < 8) ? g_jp.pads[player] : 0;
}

void joypad_set_connected(int player, bool flag) {
    if (player >= 0 && player < 8) g_jp.connected[player] = flag ? 1 : 0;
}

bool joypad_get_connected(int player) {
    return player >= 0 && player < 8 && g_jp.connected[player];
}

void joypad_set_multitap(int port, bool on) {
    if (port != 0 && port != 1) return;
    const uint8_t v = on ? 1 : 0;
    // Leaving early on an unchanged setting keeps connection flags that the host has cleared from
    // being raised again.
    if (g_jp.multitap[port] == v) return;
    g_jp.multitap[port] = v;
    apply_connection_defaults();
}

bool joypad_get_multitap(int port) {
    return (port == 0 || port == 1) && g_jp.multitap[port];
}

// Latches on each write with bit 0 set and once more when the line falls, so the pads at the
// moment of release are what gets read. Writing 0 while the line is already low leaves the read
// positions alone.
void joypad_write_strobe(Snes* machine, uint8_t value) {
    const bool was_high = machine && machine->strobe;
    if ((value & 1) || was_high) latch(machine);
    if (machine) machine->strobe = value & 1;
}

// Bit 0 of the result is data line d0 and bit 1 is d1, which only a multitap drives. A missing
// machine or an invalid port reads as 1.
uint8_t joypad_read_port(Snes* machine, int port) {
    if (!machine || (port != 0 && port != 1)) return 1;
    if (machine->strobe) {
        // With the latch held open the pad keeps presenting B of its live state.
        if (g_jp.multitap[port]) return 2;
        // Takes the same source that latch would use, but without freezing it or moving a read
        // position.
        const uint16_t live =
            any_multitap() ? g_jp.pads[single_player(port)] : (port == 0 ? machine->pad1 : machine->pad2);
        return live & 1;
    }
    const int idx = counter_index(port);
    uint8_t c = g_jp.serial_pos[idx];
    uint8_t result;
    if (g_jp.multitap[port]) {
        int d0, d1;
        multitap_players(port, g_jp.io_select[port] != 0, &d0, &d1);
        // Bit c of both pads goes out together, lowest first. Bits 12 to 15 read as 0, as the
        // words hold 12 bits; if both pads have bit 0 set, the first read gives 3.
        if (c < 16) {
            result =
                static_cast<uint8_t>(((g_jp.latched[d0] >> c) & 1) | (((g_jp.latched[d1] >> c) & 1) << 1));
            c++;
        } else if (c == 16) {
            // The multitap's signature: which of the two pads is present.
            result = static_cast<uint8_t>((g_jp.connected[d0] ? 1 : 0) | (g_jp.connected[d1] ? 2 : 0));
            c = 17;
        } else {
            result = 3;
            // Stops at 255, because a wrap to 0 would send the buttons again.
            if (c != 255) c++;
        }
    } else {
        const int player = single_player(port);
        if (c < 16) {
            result = (g_jp.latched[player] >> c) & 1;
            c++;
        } else if (c == 16) {
            result = 1;
            c = 17;
        } else {
            result = 1;
            if (c != 255) c++;
        }
        uint8_t* count = port == 0 ? &machine->serial_count1 : &machine->serial_count2;
        // The machine's counter stops at 16, while serial_pos goes on counting the reads after the
        // data.
        if (*count < 16) (*count)++;
    }
    g_jp.serial_pos[idx] = c;
    return result;
}

uint8_t joypad_read_serial(Snes* machine, int port) {
    return joypad_read_port(machine, port) & 1;
}

void joypad_write_iobit(Snes*, uint8_t value) {
    // Bit 6 belongs to the first port and bit 7 to the second: $80 sets the second port's select
    // high and the first's low.
    g_jp.io_select[0] = (value >> 6) & 1;
    g_jp.io_select[1] = (value >> 7) & 1;
}

uint8_t joypad_read_iobit() {
    return static_cast<uint8_t>((g_jp.io_select[1] ? 0x80 : 0) | (g_jp.io_select[0] ? 0x40 : 0));
}

// Acts as if all 16 bits had been clocked out, so a manual read that follows starts at the
// signature bit. Only the positions of the current select level move; latch left the others at 0.
void joypad_auto_read(Snes* machine) {
    latch(machine);
    g_jp.serial_pos[counter_index(0)] = 16;
    g_jp.serial_pos[counter_index(1)] = 16;
    // -1 marks a port without a second data line, whose register then reads 0.
    int p1d0 = single_player(0), p1d1 = -1;
    int p2d0 = single_player(1), p2d1 = -1;
    if (g_jp.multitap[0]) multitap_players(0, g_jp.io_select[0] != 0, &p1d0, &p1d1);
    if (g_jp.multitap[1]) multitap_players(1, g_jp.io_select[1] != 0, &p2d0, &p2d1);
    g_jp.auto_regs[0] = joypad_auto_read_word(g_jp.latched[p1d0]);
    g_jp.auto_regs[1] = joypad_auto_read_word(g_jp.latched[p2d0]);
    // The registers are ordered by data line and then by port: d0 of both ports first, d1 of both
    // after.
    g_jp.auto_regs[2] = p1d1 >= 0 ? joypad_auto_read_word(g_jp.latched[p1d1]) : 0;
    g_jp.auto_regs[3] = p2d1 >= 0 ? joypad_auto_read_word(g_jp.latched[p2d1]) : 0;
    g_jp.auto_valid = 1;
    if (machine) {
        machine->serial_count1 = 16;
        machine->serial_count2 = 16;
    }
}

uint8_t joypad_auto_read_reg_addr(Snes* machine, uint16_t addr) {
    if (addr < 0x4218 || addr > 0x421F) return 0;
    // Two bytes form a register, low byte first: $421B gives register 1 and its high byte.
    const int r = (addr - 0x4218) / 2;
    const int odd = addr & 1;
    if (any_multitap()) {
        if (!g_jp.auto_valid) return 0;
        const uint16_t w = g_jp.auto_regs[r];
        return static_cast<uint8_t>(odd ? w >> 8 : w);
    }
    // Without multitaps the registers show the live pads; no auto-read has to run first.
    if (!machine || r > 1) return 0;
    return joypad_auto_read_reg(r == 0 ? machine->pad1 : machine->pad2, odd);
}

// Stored words keep the order in which bits are shifted out, so they are rearranged here for the
// registers.
uint16_t joypad_auto_read_word(uint16_t word) {
    return SwapInputBits(word);
}

uint8_t joypad_auto_read_reg(uint16_t word, int odd) {
    const uint16_t w = joypad_auto_read_word(word);
    return static_cast<uint8_t>(odd ? w >> 8 : w);
}

// The order of the fields is the snapshot format, shared by saving and loading; moving one breaks
// snapshots already written.
void joypad_saveload(SnapshotStream* stream) {
    if (!stream) return;
    for (auto& w : g_jp.pads) snapshot_stream_u16(stream, &w);
    for (auto& b : g_jp.connected) snapshot_stream_bool(stream, &b);
    for (auto& b : g_jp.multitap) snapshot_stream_bool(stream, &b);
    for (auto& b : g_jp.io_select) snapshot_stream_bool(stream, &b);
    for (auto& w : g_jp.latched) snapshot_stream_u16(stream, &w);
    for (auto& b : g_jp.serial_pos) snapshot_stream_u8(stream, &b);
    for (auto& w : g_jp.auto_regs) snapshot_stream_u16(stream, &w);
    snapshot_stream_bool(stream, &g_jp.auto_valid);
    snapshot_stream_u8(stream, &g_jp.reserved);
    if (!snapshot_stream_saving(stream)) {
        // Words beyond 12 bits never come from the host; keep the invariant for crafted blocks.
        for (auto& w : g_jp.pads) w &= 0xFFF;
        for (auto& w : g_jp.latched) w &= 0xFFF;
        // Zeroed so that a loaded value can't alter the digest.
        g_jp.reserved = 0;
    }
}

// Points at the live record, not a copy, so the bytes change with later joypad calls and must be
// used before them.
const uint8_t* joypad_state_blob(size_t* out_length) {
    if (out_length) *out_length = sizeof g_jp;
    return reinterpret_cast<const uint8_t*>(&g_jp);
}
