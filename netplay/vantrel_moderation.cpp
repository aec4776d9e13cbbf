#include "netplay/vantrel_moderation.h"

// Nothing is read yet: the list stays empty.
int vantrel_moderation_load(const char* folder) {
    (void)folder;
    return 0;
}
