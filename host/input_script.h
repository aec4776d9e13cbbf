// Input scripts: a text file of commands that drives the game without a player (buttons held for
// some frames, waits, state loads, resets, work-RAM pokes, waits for a RAM value, state dumps,
// turbo, quit), read once at start-up and advanced by the main loop once per simulated frame.
#pragma once

#include <cstddef>
#include <cstdint>

// The kind of a script entry sits in the high bits of its flags; an entry with none of them is
// a press, and its flags are the pad mask (player 1 in bits 0-11, player 2 in bits 12-23).
constexpr uint32_t SCRIPT_LOADSTATE = 1u << 31;  // slot in bits 0-3
constexpr uint32_t SCRIPT_POKE = 1u << 30;
constexpr uint32_t SCRIPT_FORCEPOKE = 1u << 29;
constexpr uint32_t SCRIPT_RESET = 1u << 28;
constexpr uint32_t SCRIPT_UNTIL = 1u << 27;
constexpr uint32_t SCRIPT_DUMP = 1u << 26;
constexpr uint32_t SCRIPT_QUIT = 1u << 25;
constexpr uint32_t SCRIPT_TURBO = 1u << 24;  // bit 0: on
constexpr uint32_t SCRIPT_KIND_MASK = 0xFF000000u;

// Work-RAM offsets a script may name: 0..SCRIPT_WRAM_BYTES - 1.
constexpr uint32_t SCRIPT_WRAM_BYTES = 0x20000;
constexpr int32_t SCRIPT_DEFAULT_TIMEOUT = 36000;
// The longest line the reader takes, in characters (its newline not counted): room for a poke
// of the whole of work RAM with its words and a comment. A longer line is refused unread.
constexpr size_t SCRIPT_LINE_MAX_CHARS = 2 * SCRIPT_WRAM_BYTES + 4096;

// ---- input_script.cpp --------------------------------------------------------------------
// Bit 0: some entry presses a player-1 button; bit 1: player 2. The main loop reports those
// controllers as present.
extern uint8_t g_script_controllers;
// Set when the script ends the run; g_script_failed also when it failed (an until that timed
// out, a bad turbo line, a dump that could not be written, a slot that could not be loaded).
extern uint8_t g_script_quit;
extern uint8_t g_script_failed;

// Reads the script at `path`, replacing any earlier one. False (with a message naming the file
// and the system's reason) when the file cannot be opened: a run without the script it was
// given would play on without its input. Lines are read whole up to SCRIPT_LINE_MAX_CHARS; each
// line that is refused (a longer one too, quoting only its start), or taken otherwise than
// written, is reported with the file and the line number, and reading goes on with the next.
bool LoadInputScript(const char* path);
// Forgets the script, its force pokes and its flags.
void InputScriptClear(void);
// Advances the script by one simulated frame; the buttons to hold in it (0 for none).
uint32_t TickScript(void);
// Writes every force poke into work RAM again (the main loop calls it right after each frame).
void ScriptApplyForcePokes(void);
// Entries read from the current script.
int32_t InputScriptEntryCount(void);
// The run's exit reason for a failed script: "script dump failed" when a dump could not be
// written, "script loadstate failed" when a slot could not be loaded, else "script until timed
// out".
const char* InputScriptFailureReason(void);

// Pad mask of a button text: one name or names joined by '+', ',' or '|', each optionally
// prefixed "p1:" or "p2:". 0 when a part is empty or longer than 31 characters; an unknown name
// adds nothing. Both are reported.
uint32_t ParseButtonMask(const char* text);
// The bytes of a hexadecimal text (an even, non-zero number of digits) that fit at `address`
// below SCRIPT_WRAM_BYTES, in a buffer the caller frees with std::free; null otherwise.
uint8_t* ParseHexBytes(uint32_t address, const char* text, int32_t* length);
