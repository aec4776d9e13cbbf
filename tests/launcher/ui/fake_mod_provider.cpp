/*
 * Answers a launcher's mod provider calls from vectors that a test fills. The table builders store
 * the fake's address as user data, and the static slot functions they install turn it back into
 * the object with `of`. Such a slot first goes through `called`, which logs it and applies the
 * scripted failures, then finds its package or feature by id and copies a row out. The setter
 * slots write into the same vectors the getters read, so a later get shows the change. Because the
 * table points back at the fake, the fake has to stay at the same address for as long as the table
 * is used.
 */
#include "fake_mod_provider.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

namespace {

// Keeps a null argument apart from an empty one in the log: null becomes "(null)", "" stays "".
std::string arg(const char* text) {
    return text ? text : "(null)";
}

template <size_t N>
void set(char (&field)[N], const std::string& text) {
    // Cuts a text that is too long instead of running over: a field of N bytes takes at most N - 1
    // characters and a terminator. A raw hook that wants the last byte filled must write it
    // itself.
    std::snprintf(field, N, "%s", text.c_str());
}

// A row's id as the launcher reads it: never past the array's last byte.
template <size_t N>
bool same(const char (&id)[N], const char* b) {
    // An id that fills its array without a terminator can still be compared: with a 4-byte array
    // holding "abcd" the scan stops after 3 bytes and the id counts as "abc". A null `b` matches
    // nothing, so callers need not check it first.
    return b && std::string(id, strnlen(id, N - 1)) == b;
}
bool same(const std::string& a, const char* b) {
    return b && a == b;
}

}  // namespace

// The log entry is made before the failure script is looked at, so a call that is made to fail is
// still recorded. Slots that ignore the result, such as the count slots, `commit` and `prepare`,
// answer as usual but still use up one scripted failure.
bool FakeModProvider::called(const char* slot, std::vector<std::string> args) {
    calls.push_back(Call{slot, std::move(args)});
    auto it = fail.find(slot);
    if (it == fail.end() || it->second == 0) return true;
    // A count of 2 fails two calls, reaches 0 and then lets calls through. A negative count is
    // never changed and so fails without end.
    if (it->second > 0) it->second--;
    return false;
}

std::vector<FakeModProvider::Call> FakeModProvider::calls_of(const std::string& slot) const {
    std::vector<Call> out;
    // Compares with the name given to `called`, which is the table's slot name and not always the
    // function's: `resource_get` logs as "feature_resource_get", `failure_get` as
    // "load_failure_get" and `error_text` as "error".
    for (const Call& c : calls)
        if (c.slot == slot) out.push_back(c);
    return out;
}

int FakeModProvider::count(const std::string& slot) const {
    return static_cast<int>(calls_of(slot).size());
}

// The texts become std::string on the way into the row, so none of them may be null. Value
// initialization leaves fields not set here at zero, among them `choice_count`, which
// `choice_option` fills in afterwards.
VantrelLauncherCModOption FakeModProvider::option_row(const char* id, const char* label, int type,
                                                      const char* value, int64_t min, int64_t max,
                                                      int64_t step) {
    VantrelLauncherCModOption row{};
    set(row.id, id);
    set(row.label, label);
    set(row.value, value);
    row.type = type;
    row.min = min;
    row.max = max;
    row.step = step;
    return row;
}

FakeModProvider::Option FakeModProvider::option(const char* id, const char* label, int type,
                                                const char* value, int64_t min, int64_t max, int64_t step) {
    Option o;
    o.row = option_row(id, label, type, value, min, max, step);
    return o;
}

FakeModProvider::Option FakeModProvider::choice_option(
    const char* id, const char* label, const char* value,
    std::vector<std::pair<const char*, const char*>> choices) {
    // Type 1 is what this fake gives an option with a choice list. The numeric range stays at the
    // defaults of 0.
    Option o = option(id, label, 1, value);
    for (const auto& [v, l] : choices) {
        VantrelLauncherCModChoice c{};
        set(c.value, v);
        set(c.label, l);
        o.choices.push_back(c);
    }
    // Taken from the list once, here. A test that adds choices to the option later has to update
    // the count itself, and turning on `endless_choices` does not change it either.
    o.row.choice_count = static_cast<int32_t>(o.choices.size());
    return o;
}

FakeModProvider::Resource FakeModProvider::resource(const char* id, const char* label, bool required,
                                                    const char* path, const char* patterns,
                                                    const char* format, const char* file_description) {
    Resource r;
    set(r.row.id, id);
    set(r.row.label, label);
    set(r.row.path, path);
    set(r.row.file_patterns, patterns);
    set(r.row.format, format);
    set(r.row.file_description, file_description);
    r.row.required = required;
    // Validity depends only on whether there is a path, and no file is opened. The status text
    // stays empty at this point; `resource_set_path` is what fills it.
    r.row.valid = path[0] != '\0';
    return r;
}

FakeModProvider::Feature* FakeModProvider::feature(const std::string& package_id,
                                                   const std::string& feature_id) {
    // Needs both ids to match, as two packages may have features of the same id. The first match
    // wins, and the pointer refers into the vector, so adding or removing features can invalidate
    // it.
    for (Feature& f : features)
        if (f.package_id == package_id && f.id == feature_id) return &f;
    return nullptr;
}

FakeModProvider::Package* FakeModProvider::package(const std::string& package_id) {
    // The returned pointer refers into `packages`; adding a package or a successful `remove` can
    // invalidate it.
    for (Package& p : packages)
        if (p.id == package_id) return &p;
    return nullptr;
}

FakeModProvider::Option* FakeModProvider::feature_option(const char* package_id, const char* feature_id,
                                                         const char* option_id) {
    // The null check comes before the lookup because `feature` takes std::string references, which
    // cannot be built from a null pointer.
    Feature* f = package_id && feature_id ? feature(package_id, feature_id) : nullptr;
    if (!f) return nullptr;
    for (Option& o : f->options)
        if (same(o.row.id, option_id)) return &o;
    return nullptr;
}

FakeModProvider::Option* FakeModProvider::package_option(const char* package_id, const char* option_id) {
    Package* p = package_id ? package(package_id) : nullptr;
    if (!p) return nullptr;
    for (Option& o : p->options)
        if (same(o.row.id, option_id)) return &o;
    return nullptr;
}

// The lowest of three layers: `full` adds to it and `table` adds to `full`. Slots that are not set
// stay null through the value initialization, which is how a test presents a provider without
// those functions.
VantrelLauncherCModProvider FakeModProvider::plain() {
    VantrelLauncherCModProvider p{};
    p.user_data = this;
    p.commit = commit;
    p.error = error_text;
    return p;
}

VantrelLauncherCModProvider FakeModProvider::full() {
    // Starts from `plain`, so user data, commit and error come along. The package slots stay null
    // here.
    VantrelLauncherCModProvider p = plain();
    p.feature_count = feature_count;
    p.feature_get = feature_get;
    p.feature_option_get = feature_option_get;
    p.feature_enable = feature_enable;
    p.feature_set_option = feature_set_option;
    p.load_failure_count = failure_count;
    p.load_failure_get = failure_get;
    return p;
}

VantrelLauncherCModProvider FakeModProvider::table() {
    // Adds the package, choice, diagnostic, resource and preparation slots to `full`. The
    // extension and the filter label are string literals, so their pointers stay good after the
    // fake is gone.
    VantrelLauncherCModProvider p = full();
    p.package_count = package_count;
    p.package_get = package_get;
    p.option_get = option_get;
    p.choice_get = choice_get;
    p.version_count = version_count;
    p.version_get = version_get;
    p.install = install;
    p.remove = remove;
    p.enable = enable;
    p.select = select;
    p.set_option = set_option;
    p.feature_choice_get = feature_choice_get;
    p.diagnostic_count = diagnostic_count;
    p.diagnostic_get = diagnostic_get;
    p.extension = ".snesmod";
    p.filter_label = "Mod packages";
    p.feature_resource_count = resource_count;
    p.feature_resource_get = resource_get;
    p.feature_resource_set_path = resource_set_path;
    p.prepare = prepare;
    p.prepare_token = prepare_token;
    return p;
}

// ---- packages ----

int FakeModProvider::package_count(void* u) {
    FakeModProvider& f = of(u);
    // The result is ignored: a count has no failure answer of its own, so a scripted failure here
    // is used up without changing the number.
    f.called("package_count", {});
    return static_cast<int>(f.packages.size());
}

int FakeModProvider::package_get(void* u, int index, VantrelLauncherCModPackage* out) {
    FakeModProvider& f = of(u);
    // The failure check comes before the index check, so a request past the end is logged too and
    // can use up a scripted failure.
    if (!f.called("package_get", {std::to_string(index)})) return 0;
    if (index < 0 || index >= static_cast<int>(f.packages.size())) return 0;
    const Package& p = f.packages[index];
    *out = VantrelLauncherCModPackage{};
    set(out->id, p.id);
    set(out->name, p.name);
    set(out->version, p.version);
    set(out->author, p.author);
    set(out->description, p.description);
    set(out->status, p.status);
    out->enabled = p.enabled;
    out->removable = p.removable;
    out->needs_attention = p.needs_attention;
    out->option_count = static_cast<int32_t>(p.options.size());
    // Runs after all fields are set, so the hook can overwrite any of them, for instance with an
    // `option_count` that differs from the real list or a text without a terminator.
    if (p.raw) p.raw(out);
    return 1;
}

int FakeModProvider::option_get(void* u, const char* package_id, int index, VantrelLauncherCModOption* out) {
    FakeModProvider& f = of(u);
    if (!f.called("option_get", {arg(package_id), std::to_string(index)})) return 0;
    // An unknown package and an index out of range both answer 0 and leave `out` untouched.
    const Package* p = package_id ? f.package(package_id) : nullptr;
    if (!p || index < 0 || index >= static_cast<int>(p->options.size())) return 0;
    *out = p->options[index].row;
    return 1;
}

// Shared by the package and feature choice slots. A null option, meaning the lookup found nothing,
// answers 0. With two listed choices and `endless_choices` set, indexes 0 and 1 come from the list
// and index 2 gives value "c2" and label "Choice 2", so a caller that reads until 0 has to bring
// its own limit.
static int answer_choice(const FakeModProvider::Option* o, int index, VantrelLauncherCModChoice* out) {
    if (!o || index < 0) return 0;
    if (index < static_cast<int>(o->choices.size())) {
        *out = o->choices[index];
        return 1;
    }
    if (!o->endless_choices) return 0;
    *out = VantrelLauncherCModChoice{};
    std::snprintf(out->value, sizeof out->value, "c%d", index);
    std::snprintf(out->label, sizeof out->label, "Choice %d", index);
    return 1;
}

int FakeModProvider::choice_get(void* u, const char* package_id, const char* option_id, int index,
                                VantrelLauncherCModChoice* out) {
    FakeModProvider& f = of(u);
    if (!f.called("choice_get", {arg(package_id), arg(option_id), std::to_string(index)})) return 0;
    return answer_choice(f.package_option(package_id, option_id), index, out);
}

int FakeModProvider::version_count(void* u, const char* package_id) {
    FakeModProvider& f = of(u);
    f.called("version_count", {arg(package_id)});
    const Package* p = package_id ? f.package(package_id) : nullptr;
    // An unknown or null package counts as having no versions.
    return p ? static_cast<int>(p->versions.size()) : 0;
}

int FakeModProvider::version_get(void* u, const char* package_id, int index,
                                 VantrelLauncherCModVersion* out) {
    FakeModProvider& f = of(u);
    if (!f.called("version_get", {arg(package_id), std::to_string(index)})) return 0;
    const Package* p = package_id ? f.package(package_id) : nullptr;
    if (!p || index < 0 || index >= static_cast<int>(p->versions.size())) return 0;
    *out = VantrelLauncherCModVersion{};
    set(out->version, p->versions[index].version);
    out->selected = p->versions[index].selected;
    out->inactive = p->versions[index].inactive;
    return 1;
}

int FakeModProvider::install(void* u, const char* archive_path) {
    // Only logs and answers; no package is added to the list. A test that wants one to appear
    // after an install adds it itself.
    return of(u).called("install", {arg(archive_path)}) ? 1 : 0;
}

int FakeModProvider::remove(void* u, const char* package_id, const char* version) {
    FakeModProvider& f = of(u);
    if (!f.called("remove", {arg(package_id), arg(version)})) return 0;
    // Drops the whole package whatever `version` says; the version only goes into the log.
    // Returning straight after the erase matters, since the positions behind it have moved.
    for (size_t i = 0; i < f.packages.size(); i++)
        if (same(f.packages[i].id, package_id)) {
            f.packages.erase(f.packages.begin() + static_cast<std::ptrdiff_t>(i));
            return 1;
        }
    return 0;
}

int FakeModProvider::enable(void* u, const char* package_id, int on) {
    FakeModProvider& f = of(u);
    if (!f.called("enable", {arg(package_id), std::to_string(on)})) return 0;
    // The feature counterpart `feature_enable` answers 1 for an unknown id, while this slot
    // answers 0.
    Package* p = package_id ? f.package(package_id) : nullptr;
    if (!p) return 0;
    p->enabled = on != 0;
    return 1;
}

int FakeModProvider::select(void* u, const char* package_id, const char* version) {
    FakeModProvider& f = of(u);
    if (!f.called("select", {arg(package_id), arg(version)})) return 0;
    Package* p = package_id ? f.package(package_id) : nullptr;
    if (!p || !version) return 0;
    bool found = false;
    for (Version& v : p->versions) {
        // The loop has no early exit because it also clears the flag of the version selected
        // before. With versions 1.0 (selected) and 2.0, choosing "2.0" turns the first off and the
        // second on.
        v.selected = v.version == version;
        found = found || v.selected;
    }
    // The package's shown version follows the selection, so the next `package_get` reports it. A
    // text that matches no version leaves it as it was.
    if (found) p->version = version;
    return found ? 1 : 0;
}

int FakeModProvider::set_option(void* u, const char* package_id, const char* option_id, const char* value) {
    FakeModProvider& f = of(u);
    if (!f.called("set_option", {arg(package_id), arg(option_id), arg(value)})) return 0;
    Option* o = f.package_option(package_id, option_id);
    // The value is not checked against the option's type, range or choices; a test sees what the
    // caller sent, cut to the field's size.
    if (!o || !value) return 0;
    set(o->row.value, value);
    return 1;
}

int FakeModProvider::commit(void* u, const char* rom) {
    FakeModProvider& f = of(u);
    f.called("commit", {arg(rom)});
    // Counted apart from the log, so it still holds the total after a test clears `calls`. The
    // answer is `commit_result` alone; a failure scripted for "commit" does not alter it.
    f.commit_calls++;
    f.committed_path = rom ? rom : "(null)";
    return f.commit_result;
}

const char* FakeModProvider::error_text(void* u) {
    FakeModProvider& f = of(u);
    f.called("error", {});
    // Points into the fake's own string, so the text is good only until `error` is changed.
    return f.error.c_str();
}

// ---- features ----

int FakeModProvider::feature_count(void* u) {
    FakeModProvider& f = of(u);
    f.called("feature_count", {});
    return static_cast<int>(f.features.size());
}

int FakeModProvider::feature_get(void* u, int index, VantrelLauncherCModFeature* out) {
    FakeModProvider& f = of(u);
    if (!f.called("feature_get", {std::to_string(index)})) return 0;
    if (index < 0 || index >= static_cast<int>(f.features.size())) return 0;
    const Feature& s = f.features[index];
    *out = VantrelLauncherCModFeature{};
    set(out->name, s.name);
    set(out->id, s.id);
    set(out->package_id, s.package_id);
    set(out->package_name, s.package_name);
    set(out->package_version, s.package_version);
    set(out->group, s.group);
    set(out->author, s.author);
    set(out->description, s.description);
    set(out->status, s.status);
    out->enabled = s.enabled;
    out->concealed = s.concealed;
    out->maturity = s.maturity;
    out->needs_attention = s.needs_attention;
    out->option_count = static_cast<int32_t>(s.options.size());
    // As with packages, the hook has the last word on the row, after the texts were cut to fit.
    if (s.raw) s.raw(out);
    return 1;
}

// Answers 0 without logging or using up a scripted failure. None of the table builders install it;
// a test puts it in place of `feature_get` to have features counted but not readable.
int FakeModProvider::feature_get_nothing(void*, int, VantrelLauncherCModFeature*) {
    return 0;
}

int FakeModProvider::feature_option_get(void* u, const char* package_id, const char* feature_id, int index,
                                        VantrelLauncherCModOption* out) {
    FakeModProvider& f = of(u);
    if (!f.called("feature_option_get", {arg(package_id), arg(feature_id), std::to_string(index)})) return 0;
    const Feature* s = package_id && feature_id ? f.feature(package_id, feature_id) : nullptr;
    if (!s || index < 0 || index >= static_cast<int>(s->options.size())) return 0;
    *out = s->options[index].row;
    return 1;
}

int FakeModProvider::feature_choice_get(void* u, const char* package_id, const char* feature_id,
                                        const char* option_id, int index, VantrelLauncherCModChoice* out) {
    FakeModProvider& f = of(u);
    if (!f.called("feature_choice_get",
                  {arg(package_id), arg(feature_id), arg(option_id), std::to_string(index)}))
        return 0;
    return answer_choice(f.feature_option(package_id, feature_id, option_id), index, out);
}

int FakeModProvider::feature_enable(void* u, const char* package_id, const char* feature_id, int on) {
    FakeModProvider& f = of(u);
    if (!f.called("feature_enable", {arg(package_id), arg(feature_id), std::to_string(on)})) return 0;
    Feature* s = package_id && feature_id ? f.feature(package_id, feature_id) : nullptr;
    if (s) s->enabled = on != 0;
    // The features of the frame composition's tests carry no ids: taken as done.
    return 1;
}

int FakeModProvider::feature_set_option(void* u, const char* package_id, const char* feature_id,
                                        const char* option_id, const char* value) {
    FakeModProvider& f = of(u);
    if (!f.called("feature_set_option", {arg(package_id), arg(feature_id), arg(option_id), arg(value)}))
        return 0;
    // An unknown option or a null value changes nothing but still answers 1, whereas `set_option`
    // answers 0 for both.
    Option* o = f.feature_option(package_id, feature_id, option_id);
    if (o && value) set(o->row.value, value);
    return 1;
}

int FakeModProvider::diagnostic_count(void* u, const char* package_id, const char* feature_id) {
    FakeModProvider& f = of(u);
    f.called("diagnostic_count", {arg(package_id), arg(feature_id)});
    const Feature* s = package_id && feature_id ? f.feature(package_id, feature_id) : nullptr;
    // A feature that cannot be found reports no diagnostics, the same answer as one that has none.
    return s ? static_cast<int>(s->diagnostics.size()) : 0;
}

int FakeModProvider::diagnostic_get(void* u, const char* package_id, const char* feature_id, int index,
                                    VantrelLauncherCModDiagnostic* out) {
    FakeModProvider& f = of(u);
    if (!f.called("diagnostic_get", {arg(package_id), arg(feature_id), std::to_string(index)})) return 0;
    const Feature* s = package_id && feature_id ? f.feature(package_id, feature_id) : nullptr;
    if (!s || index < 0 || index >= static_cast<int>(s->diagnostics.size())) return 0;
    *out = s->diagnostics[index];
    return 1;
}

int FakeModProvider::resource_count(void* u, const char* package_id, const char* feature_id) {
    FakeModProvider& f = of(u);
    f.called("feature_resource_count", {arg(package_id), arg(feature_id)});
    const Feature* s = package_id && feature_id ? f.feature(package_id, feature_id) : nullptr;
    return s ? static_cast<int>(s->resources.size()) : 0;
}

int FakeModProvider::resource_get(void* u, const char* package_id, const char* feature_id, int index,
                                  VantrelLauncherCModResource* out) {
    FakeModProvider& f = of(u);
    if (!f.called("feature_resource_get", {arg(package_id), arg(feature_id), std::to_string(index)}))
        return 0;
    const Feature* s = package_id && feature_id ? f.feature(package_id, feature_id) : nullptr;
    if (!s || index < 0 || index >= static_cast<int>(s->resources.size())) return 0;
    *out = s->resources[index].row;
    return 1;
}

int FakeModProvider::resource_set_path(void* u, const char* package_id, const char* feature_id,
                                       const char* resource_id, const char* path) {
    FakeModProvider& f = of(u);
    if (!f.called("feature_resource_set_path",
                  {arg(package_id), arg(feature_id), arg(resource_id), arg(path)}))
        return 0;
    Feature* s = package_id && feature_id ? f.feature(package_id, feature_id) : nullptr;
    // A null path is refused, while an empty one is a valid request that clears the resource.
    if (!s || !path) return 0;
    for (Resource& r : s->resources) {
        if (!same(r.row.id, resource_id)) continue;
        set(r.row.path, path);
        // Storing a path makes the resource valid and shows its `verified_status`; storing ""
        // makes it invalid and blanks the status. For example "a.bin" leaves "Verified" by
        // default.
        r.row.valid = path[0] != '\0';
        set(r.row.status, path[0] ? r.verified_status : std::string());
        return 1;
    }
    return 0;
}

int FakeModProvider::failure_count(void* u) {
    FakeModProvider& f = of(u);
    f.called("load_failure_count", {});
    return static_cast<int>(f.failures.size());
}

int FakeModProvider::failure_get(void* u, int i, VantrelLauncherCModDiagnostic* out) {
    FakeModProvider& f = of(u);
    if (!f.called("load_failure_get", {std::to_string(i)})) return 0;
    if (i < 0 || i >= static_cast<int>(f.failures.size())) return 0;
    // These refusals belong to an index and last for the whole test, unlike `fail`, which counts
    // calls. With three failures and 1 in the list, the count stays 3 and only index 1 answers 0,
    // which lets a test check that a caller carries on past a gap.
    for (int bad : f.failing_gets)
        if (bad == i) return 0;
    *out = VantrelLauncherCModDiagnostic{};
    std::snprintf(out->key, sizeof out->key, "%s", f.failures[i].first.c_str());
    std::snprintf(out->message, sizeof out->message, "%s", f.failures[i].second.c_str());
    return 1;
}

int FakeModProvider::prepare(void* u, const char* rom) {
    FakeModProvider& f = of(u);
    f.called("prepare", {arg(rom)});
    // Answers the scripted result even when "prepare" is listed in `fail`; to make a preparation
    // fail, a test sets `prepare_result`.
    return f.prepare_result;
}

uint64_t FakeModProvider::prepare_token(void* u) {
    FakeModProvider& f = of(u);
    f.called("prepare_token", {});
    // The token stays the same until the test changes it, so preparing again does not produce a
    // new one by itself.
    return f.token;
}
