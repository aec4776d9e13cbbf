#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/codegen_host.h"
#include "platform/platform_env.h"
#include "platform/platform_fs.h"

namespace codegen_host {

namespace {

// Set to a value that does not begin with '0'.
bool switch_on(const char* name) {
    const char* v = platform_env_get(name);
    return v && *v && *v != '0';
}

}  // namespace

Handoff handoff_decision(const char* rebuilt, const char* running) {
    if (switch_on("PELLORY_NO_HANDOFF") || switch_on("PELLORY_SETUP_HANDOFF")) return Handoff::Switched;
    if (!rebuilt || !*rebuilt || !platform_regular_file_stat(rebuilt, nullptr, nullptr))
        return Handoff::NoTarget;
    if (!running || !*running) return Handoff::Start;
    if (platform_same_file(rebuilt, running)) return Handoff::SameFile;
    int64_t rebuilt_time = 0, running_time = 0;
    if (platform_regular_file_stat(rebuilt, nullptr, &rebuilt_time) &&
        platform_regular_file_stat(running, nullptr, &running_time) && running_time > rebuilt_time) {
        std::fprintf(
            stderr,
            "pellory-codegen: %s is newer than the rebuilt game in build/ \xE2\x80\x94 rebuild before "
            "playing, or the update does nothing\n",
            running);
        return Handoff::RunningNewer;
    }
    return Handoff::Start;
}

bool setup_wanted(const CodegenHostConfig* config) {
    const char* force = config && config->force_setup_env && *config->force_setup_env
                            ? config->force_setup_env
                            : "PELLORY_FORCE_SETUP";
    return pellory_codegen_host_sources_missing(config) == 1 || switch_on(force);
}

}  // namespace codegen_host

int pellory_codegen_host_sources_missing(const CodegenHostConfig* config) {
    using namespace codegen_host;
    if (!config || !config->cmake_target || !*config->cmake_target || !config->exe_name || !*config->exe_name)
        return 0;
    if (!g_project_root[0] && !discover_project_root()) return 0;
    const char* marker =
        config->sources_marker && *config->sources_marker ? config->sources_marker : "src/gen/dispatch_v2.c";
    std::string path = g_project_root;
    if (!path.empty() && path.back() != '/') path += '/';
    path += marker;
    if (path.size() > 1099) return 1;
    return platform_regular_file_stat(path.c_str(), nullptr, nullptr) ? 0 : 1;
}
