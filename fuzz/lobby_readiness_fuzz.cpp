// A lobby member's readiness text, as another player's client reports it: "package/feature"
// entries separated by ';'. Naming its files never reads past the text and never names a file twice.
//
// Input: the readiness text. Features whose id starts with 'r' have one required resource
// labelled with the id reversed; the others have none and are named by their id.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz/fuzz_support.h"
#include "launcher/launcher_model.h"
#include "launcher/ui/lobby_mod_files.h"

namespace {

int resource_count(void*, const char*, const char* feature_id) {
    return feature_id && feature_id[0] == 'r' ? 1 : 0;
}

int resource_get(void*, const char*, const char* feature_id, int index, VantrelLauncherCModResource* out) {
    if (!feature_id || feature_id[0] != 'r' || index != 0) return 0;
    std::memset(out, 0, sizeof *out);
    std::string label(feature_id);
    std::reverse(label.begin(), label.end());
    std::snprintf(out->label, sizeof out->label, "%s", label.c_str());
    out->required = 1;
    return 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzGuard guard(64 * 1024 + 16 * size);
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string bounded = text.c_str();  // what a terminated readiness field holds

    // Each label costs at most its entry, so the names never outgrow the text; naming the same
    // entries twice names nothing new.
    const std::string bare = lobby_files_labels(nullptr, text.c_str());
    FUZZ_CHECK(bare.size() <= bounded.size());
    const std::string twice = bounded + ";" + bounded;
    FUZZ_CHECK(lobby_files_labels(nullptr, twice.c_str()) == bare);

    static VantrelLauncherCModProvider provider{};
    provider.feature_resource_count = resource_count;
    provider.feature_resource_get = resource_get;
    static const std::unique_ptr<LauncherModel> model = std::make_unique<LauncherModel>();
    model->mod_provider = &provider;
    const std::string named = lobby_files_labels(model.get(), text.c_str());
    FUZZ_CHECK(lobby_files_labels(model.get(), twice.c_str()) == named);
    return 0;
}
