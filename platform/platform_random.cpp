#include "platform/platform_random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>

int platform_random_bytes(void* buffer, size_t length) {
    auto* p = static_cast<uint8_t*>(buffer);
    while (length > 0) {
        // getrandom hands out at most 33,554,431 bytes per call; loop over larger requests.
        const ssize_t n = getrandom(p, length, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        p += n;
        length -= static_cast<size_t>(n);
    }
    return 0;
}
