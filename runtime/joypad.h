// Controller ports: the serial ports $4016/$4017 with the strobe latch, the I/O select bits of
// $4201/$4213, the auto-read registers $4218-$421F, and four-pad multitaps on either port.
//
// A controller word is 12 bits: B, Y, Select, Start, Up, Down, Left, Right, A, X, L, R from
// bit 0. The serial port shifts it out from bit 0; the auto-read registers hold it reversed.
#pragma once

#include <cstddef>
#include <cstdint>

struct Snes;
struct SnapshotStream;

// Module state; all 58 bytes are saved raw in snapshots and hashed by the netplay digest.
struct JoypadState {
    uint16_t pads[8];      // players 0-7 as the host set them
    uint8_t connected[8];  // player present
    uint8_t multitap[2];   // a multitap on port 1, port 2
    uint8_t io_select[2];  // WRIO bit 6 (port 1 select line), bit 7 (port 2)
    uint16_t latched[8];   // words latched at the last strobe or auto-read
    // Bits shifted: port 1 select high, port 1 select low, port 2 select high, port 2 select
    // low (a port without multitap uses its first counter). 16 = data out, 17 = past the
    // signature bit, 255 holds.
    uint8_t serial_pos[4];
    uint16_t auto_regs[4];  // JOY1-JOY4 of the last auto-read (multitap mode)
    uint8_t auto_valid;
    uint8_t reserved;
};
static_assert(sizeof(JoypadState) == 58, "joypad block is 58 bytes in snapshots");
static_assert(offsetof(JoypadState, connected) == 16 && offsetof(JoypadState, latched) == 28 &&
                  offsetof(JoypadState, serial_pos) == 44 && offsetof(JoypadState, auto_regs) == 48 &&
                  offsetof(JoypadState, auto_valid) == 56,
              "joypad block layout is a file format");

extern JoypadState g_jp;

// ---- joypad.cpp: host side ---------------------------------------------------------------
void joypad_reset_state();
int joypad_player_count();
void joypad_set_pad(int player, uint16_t word);
// The host's word for `player`, stored wherever the console reads it: `pads`, and for players 0
// and 1 also the machine's pad1 or pad2 (when `machine` is not null).
void joypad_set_machine_pad(Snes* machine, int player, uint16_t word);
uint16_t joypad_get_pad(int player);
void joypad_set_connected(int player, bool flag);
bool joypad_get_connected(int player);
void joypad_set_multitap(int port, bool on);
bool joypad_get_multitap(int port);

// ---- joypad.cpp: console side ------------------------------------------------------------
void joypad_write_strobe(Snes* machine, uint8_t value);
uint8_t joypad_read_port(Snes* machine, int port);
uint8_t joypad_read_serial(Snes* machine, int port);
void joypad_write_iobit(Snes* machine, uint8_t value);
uint8_t joypad_read_iobit();
void joypad_auto_read(Snes* machine);
uint8_t joypad_auto_read_reg_addr(Snes* machine, uint16_t addr);
uint16_t joypad_auto_read_word(uint16_t word);
uint8_t joypad_auto_read_reg(uint16_t word, int odd);

// ---- joypad.cpp: snapshots ---------------------------------------------------------------
void joypad_saveload(SnapshotStream* stream);
const uint8_t* joypad_state_blob(size_t* out_length);
