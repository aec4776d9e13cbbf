// The program's one copy of the stb image reader and writer (PNG screenshots, launcher
// textures); every other file includes the headers without the implementation switches.
// Images wider or taller than this are refused by the decoder before it allocates for them (a
// lookup texture of a shader preset naming absurd dimensions, say).
#define STBI_MAX_DIMENSIONS 16384
// No PNM pictures: this decoder's PNM reader overflows a signed integer on long header numbers and
// converts a 16-bit picture to four channels with its 8-bit converter, then reads past the buffer.
#define STBI_NO_PNM
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>
