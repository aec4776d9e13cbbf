// The user's ROM image: the one rule for a copier header in front of it (shared by ROM
// resolution, the launcher's media checks and the mod store's digests), loading it, checking it
// against the game's expected identity, and finding it: from the command line, else from the
// path remembered in rom.cfg, else from the desktop's open-file dialog.
//
// Messages go to the diagnostics sink with the tag "[Launcher]"; a failed identity check also
// shows the "Wrong ROM" box. Paths that do not fit their buffer are failures, never cut.
#pragma once

#include <cstddef>
#include <cstdint>

// The largest ROM data (without its copier header) that is loaded, as the cartridge takes it.
inline constexpr uint64_t ROM_IMAGE_MAX_SIZE = uint64_t{1} << 30;
// rom.cfg's own path: beside the executable when that path fits, else in the working folder.
inline constexpr size_t ROM_CACHE_PATH_BYTES = 512;
// The most of rom.cfg that is ever read: a first line that runs on past it is no path.
inline constexpr size_t ROM_CACHE_FILE_CAP = 64u << 10;

// A loaded ROM file. Digests are always taken over `data`, never over the copier header.
struct RomImage {
    uint8_t* file;        // the whole file (heap), null when nothing is loaded
    const uint8_t* data;  // the ROM data inside `file`
    size_t size;          // bytes of data
};

// ---- rom_resolve.cpp: ROM images ------------------------------------------------------------
// Bytes of copier header in front of a ROM image in a file of `file_size` bytes: 512 when the
// size is 512 more than a multiple of 1,024, else 0.
uint32_t rom_image_copier_header_size(uint64_t file_size);
// Loads a regular file of ROM data (after the copier header) of 1 byte to 1 GiB. False, with
// `image` empty, for anything else: missing, unreadable, a folder, empty, too large, short read.
bool rom_image_load(const char* path, RomImage* image);
// Frees the file and empties the record; an empty record is fine.
void rom_image_free(RomImage* image);
// The SHA-256 of the ROM data in a file's bytes (after its copier header) as 64 lower-case
// hexadecimal digits and a terminator: the digest a program that names no game keeps each ROM's
// saves by. False, with an empty text, for a file of no ROM data.
bool rom_image_sha256_hex(const uint8_t* file, size_t file_size, char hex[65]);
// The path names a regular file that opens for reading.
bool pellory_rom_is_readable(const char* path);
// Whether the file at `path` can be the game's ROM image: a regular file that opens, holding
// CART_ROM_MIN_BYTES to CART_ROM_MAX_BYTES of ROM data after a copier header. When it cannot,
// false with the reason for the user in `reason` ("the file is empty", "it is a folder, not a
// ROM image", ...); nothing is read from anything but a regular file.
bool pellory_rom_check(const char* path, char* reason, size_t size);

// ---- rom_resolve.cpp: identity checks ------------------------------------------------------------
// The image's SHA-256 equals the 32 bytes of `expected`; a null `expected` accepts any path
// without reading it. A mismatch is printed and shown in the "Wrong ROM" box.
bool pellory_rom_verify_sha256(const char* path, const uint8_t* expected);
// The same with the CRC-32; 0 accepts any path without reading it.
bool pellory_rom_verify_crc32(const char* path, uint32_t expected);
// Index of the first of `count` digests equal to the image's SHA-256, or -1 (unloadable image,
// or no match, which is printed).
int pellory_rom_match_sha256(const char* path, const uint8_t (*digests)[32], size_t count);

// ---- rom_resolve.cpp: rom.cfg -----------------------------------------------------------------
// The remembered path: rom.cfg's first line without trailing CR and LF. False when rom.cfg is
// missing or its line is empty, holds a control character or does not fit `size`.
bool pellory_rom_cache_read(char* out, size_t size);
// Replaces rom.cfg with `path` and a newline; a rom.cfg that holds them already is left as it
// is, and a replaced one keeps its permissions. False for a null or empty path, one holding a
// control character (it could not be read back), or when the file cannot be written whole.
bool pellory_rom_cache_write(const char* path);
// Where rom.cfg lives from now on (for hosts that keep it elsewhere, and tests); null returns to
// the default place.
void pellory_rom_cache_use_path(const char* path);
// The launcher remembers the ROM it hands over (and its setup steps the ROM they work on) in
// rom.cfg, here and in the working folder, before the host has loaded it. pellory_rom_cache_hold
// keeps what those files hold before a launcher opens; pellory_rom_cache_forget(rom), for a ROM
// that failed to load (or is yet to load in a program started anew), gives each of them that
// names `rom` back what it held, when that named another ROM, or removes it: a ROM that has not
// loaded is never the one started or offered next time, and the last one that loaded stays
// remembered. pellory_rom_cache_give_back, for a launcher closed without playing, whose pick has
// not loaded, gives each of them that names a ROM other than the one it named at the hold what it
// held, or removes it when it held nothing, and ends the hold; without a hold it changes nothing.
// It says nothing of a file it leaves as it stood at the hold: only of one that could not be
// given back what it held. pellory_rom_cache_held says whether a hold stands: a launcher that
// quits under one leaves rom.cfg to the give-back and remembers nothing there itself.
void pellory_rom_cache_hold(void);
void pellory_rom_cache_forget(const char* rom);
void pellory_rom_cache_give_back(void);
bool pellory_rom_cache_held(void);

// ---- rom_resolve.cpp: the dialog and resolution -------------------------------------------------
// Asks the user for a ROM file ("Select SNES ROM"); false when cancelled or no dialog is there.
bool pellory_pick_rom_file(char* out, size_t size);

// Resolution: `argv` holds the program's arguments (argv[0] is skipped; null: none); the first
// argument that is not empty and does not start with '-' is the command-line ROM. `out`
// receives the chosen path, empty on failure; a null `out` or zero `size` fails at once.
// A command-line ROM is always taken (a failed check only warns); a cached or picked one must
// pass the check, else the dialog asks again. rom.cfg remembers checked choices only; with a
// `remember` that is not null it is left alone and *remember says whether the choice is one to
// remember, for a caller that writes rom.cfg only once the ROM has loaded.
bool pellory_launcher_resolve_rom_sha256(int argc, const char* const* argv, char* out, size_t size,
                                         const uint8_t* expected, bool* remember = nullptr);
bool pellory_launcher_resolve_rom(int argc, const char* const* argv, char* out, size_t size,
                                  uint32_t expected_crc32);
// Takes any readable image and only warns when it matches none of `count` digests (count 0:
// no check).
bool pellory_launcher_resolve_rom_sha256_multi(int argc, const char* const* argv, char* out, size_t size,
                                               const uint8_t (*digests)[32], size_t count);
