// The program's one copy of the stb image reader and writer (PNG screenshots, launcher
// textures); every other file includes the headers without the implementation switches.
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>
