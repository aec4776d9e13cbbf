// Memory hints: how the host should back large blocks the caller is about to fill.
#pragma once

#include <cstddef>

// Asks the host to back the whole pages inside [block, block + bytes) with huge pages where it
// can. A large block first touched page by page pays one page fault per 4 KiB, which on a
// virtual machine costs several microseconds each; with huge pages it pays one per 2 MiB. Only
// a hint: nothing changes in the memory's contents, and a host without the feature ignores it.
void platform_mem_prefer_huge_pages(void* block, size_t bytes);
