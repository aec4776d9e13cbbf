// A freshly formatted PlayStation memory card: 128 KiB in the plain raw format (no container
// header), 16 blocks of 64 frames of 128 bytes. Block 0 holds the header, the directory and
// the broken-sector list; blocks 1 to 15 are empty save blocks.
#pragma once

extern "C" {

enum { VANTRELUI_MEMCARD_BYTES = 131072 };

// ---- memcard.cpp ---------------------------------------------------------------------------
// Writes a formatted card at `path`: 0 when the whole image reached the disk, -1 for a null
// or empty path or any failed step. The image goes to a temporary file that replaces `path`
// only once it is complete, so a failure leaves any earlier card as it was.
int vantrelui_memcard_format_file(const char* path);

}  // extern "C"
