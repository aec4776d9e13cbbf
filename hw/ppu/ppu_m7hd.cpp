#include "hw/ppu/ppu_render.h"

// The Mode 7 HD surface is not drawn yet: a bound surface keeps whatever it holds.
void PpuDrawMode7HdLine(Ppu* /*ppu*/, int /*line*/) {}
