/*
 * Keeps the first output failure of a run as text for whoever ends the run to ask about, and
 * appends to files so that a failed write leaves no partial data behind.
 */
#include "host/host_outputs.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>

#include "platform/platform_fs.h"

namespace {

char s_failure[HOST_OUTPUT_FAILURE_BYTES];
bool s_failed = false;

}  // namespace

void host_output_failed(const char* fmt, ...) {
    if (s_failed) return;
    s_failed = true;
    s_failure[0] = 0;
    if (fmt) {
        va_list args;
        va_start(args, fmt);
        std::vsnprintf(s_failure, sizeof s_failure, fmt, args);
        va_end(args);
    }
    // A null or empty text still has to read as a failure with a name.
    if (!s_failure[0]) std::snprintf(s_failure, sizeof s_failure, "%s", "an output");
}

bool host_output_append(FILE* file, const void* data, size_t size, uint64_t* written) {
    if (std::fwrite(data, 1, size, file) != size) {
        const int error = errno;
        // Truncating can change errno, which the caller may still want for its message.
        platform_file_truncate(file, *written);
        errno = error;
        return false;
    }
    *written += size;
    return true;
}

const char* host_output_failure(void) {
    return s_failed ? s_failure : nullptr;
}

void host_output_failure_reset(void) {
    s_failed = false;
    s_failure[0] = 0;
}
