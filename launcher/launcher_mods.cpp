/*
 * Decides which mod features and packages a mod screen shows, from the flags in each feature row
 * and the provider's conceal_features setting. The package and count queries walk the provider's
 * rows by index through fetch, once can_fetch has shown that both callbacks exist. Nothing is
 * cached, so every query reads the provider afresh.
 */
#include "launcher/launcher_mods.h"

#include <cstring>

namespace {

bool can_fetch(const VantrelLauncherCModProvider* provider) {
    return provider && provider->feature_count && provider->feature_get;
}

// Rows are a few kilobytes; one is reused and zeroed before each fetch, so nothing of a previous
// row shows through a provider that fills only part of it.
bool fetch(const VantrelLauncherCModProvider* provider, int index, VantrelLauncherCModFeature* row) {
    std::memset(row, 0, sizeof *row);
    if (!provider->feature_get(provider->user_data, index, row)) return false;
    // The comparison in launcher_mod_package_listed needs an end within the array, even when a
    // provider fills it completely.
    row->package_id[sizeof row->package_id - 1] = 0;
    return true;
}

}  // namespace

int launcher_mod_feature_concealed(const VantrelLauncherCModProvider* provider,
                                   const VantrelLauncherCModFeature* feature) {
    return provider && feature && feature->concealed && provider->conceal_features ? 1 : 0;
}

int launcher_mod_feature_listed(const VantrelLauncherCModProvider* provider,
                                const VantrelLauncherCModFeature* feature) {
    if (!feature) return 0;
    if (!feature->concealed) return 1;
    if (provider && provider->conceal_features) return 0;
    return feature->enabled ? 1 : 0;
}

int launcher_mod_package_listed(const VantrelLauncherCModProvider* provider, const char* package_id) {
    // Listed is the default answer: with hiding off, no row could change it, so none is fetched.
    if (!can_fetch(provider) || !package_id || !provider->conceal_features) return 1;
    const int count = provider->feature_count(provider->user_data);
    bool concealed_seen = false;
    VantrelLauncherCModFeature row;
    for (int i = 0; i < count; i++) {
        // A row that fails to fetch counts as no evidence, just like a row of another package.
        if (!fetch(provider, i, &row) || std::strcmp(row.package_id, package_id) != 0) continue;
        // One visible feature settles it, so the remaining rows are not read.
        if (!row.concealed) return 1;
        concealed_seen = true;
    }
    return concealed_seen ? 0 : 1;
}

int launcher_mod_listed_feature_count(const VantrelLauncherCModProvider* provider) {
    if (!can_fetch(provider)) return 0;
    const int count = provider->feature_count(provider->user_data);
    int listed = 0;
    VantrelLauncherCModFeature row;
    // With one plain, one concealed but enabled and one concealed, disabled feature, this counts
    // 2, or 1 when the provider hides concealed features.
    for (int i = 0; i < count; i++)
        if (fetch(provider, i, &row) && launcher_mod_feature_listed(provider, &row)) listed++;
    return listed;
}
