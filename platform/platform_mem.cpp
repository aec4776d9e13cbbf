#include "platform/platform_mem.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

void platform_mem_prefer_huge_pages(void* block, size_t bytes) {
#ifdef MADV_HUGEPAGE
    if (!block || bytes == 0) return;
    const long page_size = sysconf(_SC_PAGESIZE);
    if (page_size <= 0) return;
    const uintptr_t page = static_cast<uintptr_t>(page_size);
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(block) + page - 1) & ~(page - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(block) + bytes) & ~(page - 1);
    if (end <= begin) return;
    // A refusal (no transparent huge pages, a block from the heap's shared pages) is harmless.
    (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)block;
    (void)bytes;
#endif
}
