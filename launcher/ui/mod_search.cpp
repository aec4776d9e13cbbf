/*
 * Decides which package and feature rows stay in a searched list. Each matcher lets a null or
 * empty query through before building anything, then joins the row's fields into one line and
 * passes it to haystack_holds, which folds its own copies of both sides and does a plain substring
 * search. Nothing is kept between calls.
 */
#include "launcher/ui/mod_search.h"

#include <cctype>
#include <initializer_list>
#include <string>
#include <utility>

#include "launcher/launcher_model.h"

namespace {

// In the "C" locale only A to Z change; the bytes of multi-byte characters stay as they are.
void fold(std::string& text) {
    // The cast to unsigned char is needed because std::tolower is undefined for negative values
    // other than EOF, which bytes from 0x80 up become where char is signed.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

bool haystack_holds(const char* query, std::string haystack) {
    std::string needle(query);
    fold(needle);
    fold(haystack);
    return haystack.find(needle) != std::string::npos;
}

std::string joined(std::initializer_list<std::string_view> fields) {
    std::string out;
    bool first = true;
    for (std::string_view field : fields) {
        if (!first) out += ' ';
        out.append(field.data(), field.size());
        first = false;
    }
    return out;
}

}  // namespace

bool mod_text_matches(const char* query, const VantrelLauncherCModPackage& package) {
    if (!query || !query[0]) return true;
    // The joining space is searchable: name "Blue Sky" and id "sky2" give "blue sky sky2 ...", so
    // the query "sky sky2" matches across two fields.
    return haystack_holds(query, joined({mod_text(package.name), mod_text(package.id),
                                         mod_text(package.author), mod_text(package.description)}));
}

bool mod_feature_text_matches(const char* query, const VantrelLauncherCModFeature& feature) {
    if (!query || !query[0]) return true;
    std::string haystack =
        joined({mod_text(feature.name), mod_text(feature.id), mod_text(feature.group),
                mod_text(feature.author), mod_text(feature.description), mod_text(feature.package_name),
                mod_text(feature.package_id), mod_text(feature.status)});
    // The badge word is added as launcher_i18n_text returns it, so a query is compared with that
    // text and not with the English key. Other maturity values add nothing.
    if (feature.maturity == 1) {
        haystack += ' ';
        haystack += launcher_i18n_text("EXPERIMENTAL");
    } else if (feature.maturity == 2) {
        haystack += ' ';
        haystack += launcher_i18n_text("DEVELOPER");
    }
    return haystack_holds(query, std::move(haystack));
}
