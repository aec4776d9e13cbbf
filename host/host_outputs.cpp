#include "host/host_outputs.h"

#include <cstdio>

namespace {

char s_failure[HOST_OUTPUT_FAILURE_BYTES];
bool s_failed = false;

}  // namespace

void host_output_failed(const char* what) {
    if (s_failed) return;
    s_failed = true;
    std::snprintf(s_failure, sizeof s_failure, "%s", what && *what ? what : "an output");
}

const char* host_output_failure(void) {
    return s_failed ? s_failure : nullptr;
}

void host_output_failure_reset(void) {
    s_failed = false;
    s_failure[0] = 0;
}
