// A mod catalogue as a player might have it installed, for the mod pages' pictures and timing:
// four packages (one with two versions, one built in), features in groups with badges, files and
// folders, validation findings and options.
#pragma once

#include "fake_mod_provider.h"

// Fills `mods` with the catalogue and `extra` more features ("Extra feature N" in five groups).
// The feature with files, findings and options is index 1; the package with two versions is 0.
void mod_catalogue_fill(FakeModProvider& mods, int extra = 0);
