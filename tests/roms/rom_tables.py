#!/usr/bin/env python3
"""Writes the large data tables of the test ROMs as binary files for .incbin.

The assembler builds long generated tables one directive at a time, which took it tens of
seconds per ROM; the same bytes come from here in milliseconds.

Usage: rom_tables.py OUT_DIR
"""
import os
import sys


def xorshift16_words(seed, count):
    """count little-endian words of xorshift16 (shifts 7, 9, 8), each taken after its step."""
    out = bytearray()
    for _ in range(count):
        seed ^= (seed << 7) & 0xFFFF
        seed ^= seed >> 9
        seed ^= (seed << 8) & 0xFFFF
        out += bytes((seed & 0xFF, seed >> 8))
    return out


def layout_pattern():
    """64 KiB: byte (lo * 7 + hi * 13 + (lo / 16) * 3) & $FF at offset hi * 256 + lo."""
    return bytes((lo * 7 + hi * 13 + (lo // 16) * 3) & 0xFF for hi in range(256) for lo in range(256))


TABLES = {
    "ref_random.bin": lambda: xorshift16_words(0xACE1, 0x2000),
    "game_layout_pattern.bin": layout_pattern,
}


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out_dir = sys.argv[1]
    os.makedirs(out_dir, exist_ok=True)
    for name, make in TABLES.items():
        data = bytes(make())
        path = os.path.join(out_dir, name)
        try:
            with open(path, "rb") as f:
                if f.read() == data:
                    continue  # unchanged: keep the time stamp, so no ROM assembles again
        except FileNotFoundError:
            pass
        with open(path + ".tmp", "wb") as f:
            f.write(data)
        os.replace(path + ".tmp", path)


if __name__ == "__main__":
    main()
