// A game host for runtime-menu tests: it keeps every value by item key, records what the menu
// asked of it and can be told to refuse.
#pragma once

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "launcher/runtime_ui.h"

struct FakeMenuHost {
    std::map<std::string, int32_t> values;
    std::map<std::string, std::string> texts;
    std::set<std::string> disabled;
    std::set<std::string> refuse_get;  // get_value / get_text fail for these keys
    std::set<std::string> refuse_set;  // set_value / set_text fail for these keys
    bool action_result = true;
    std::vector<std::string> actions;  // keys of the actions run
    std::vector<std::string> reads;    // keys of every get_value
    std::vector<int> open_events;
    int saved = 0;

    static std::string key(const VantrelRuntimeUiItem* item) { return item->key ? item->key : ""; }
    static FakeMenuHost& of(void* user) { return *static_cast<FakeMenuHost*>(user); }

    // A config with every callback installed.
    VantrelRuntimeUiConfig config(const VantrelRuntimeUiItem* items, uint64_t count) {
        VantrelRuntimeUiConfig c{};
        c.items = items;
        c.item_count = count;
        c.user = this;
        c.get_value = [](void* u, const VantrelRuntimeUiItem* item, int32_t* out) {
            FakeMenuHost& h = of(u);
            h.reads.push_back(key(item));
            if (h.refuse_get.count(key(item))) return false;
            *out = h.values[key(item)];
            return true;
        };
        c.set_value = [](void* u, const VantrelRuntimeUiItem* item, int32_t v) {
            FakeMenuHost& h = of(u);
            if (h.refuse_set.count(key(item))) return false;
            h.values[key(item)] = v;
            return true;
        };
        c.run_action = [](void* u, const VantrelRuntimeUiItem* item) {
            of(u).actions.push_back(key(item));
            return of(u).action_result;
        };
        c.is_enabled = [](void* u, const VantrelRuntimeUiItem* item) {
            return of(u).disabled.count(key(item)) == 0;
        };
        c.saved = [](void* u) { of(u).saved++; };
        c.open_changed = [](void* u, int open) { of(u).open_events.push_back(open); };
        c.get_text = [](void* u, const VantrelRuntimeUiItem* item, char* buf, size_t cap) {
            FakeMenuHost& h = of(u);
            if (h.refuse_get.count(key(item))) {
                std::memset(buf, 'x', cap);  // a host that scribbles and then fails
                return false;
            }
            const std::string& t = h.texts[key(item)];
            std::strncpy(buf, t.c_str(), cap);  // may leave no terminator: the menu must add it
            return true;
        };
        c.set_text = [](void* u, const VantrelRuntimeUiItem* item, const char* text) {
            FakeMenuHost& h = of(u);
            if (h.refuse_set.count(key(item))) return false;
            h.texts[key(item)] = text;
            return true;
        };
        return c;
    }
};

// Item builders for the tables of the tests.
inline VantrelRuntimeUiItem menu_item(const char* key, const char* section, int32_t kind, int32_t min = 0,
                                      int32_t max = 0, int32_t step = 0) {
    VantrelRuntimeUiItem it{};
    it.key = key;
    it.section = section;
    it.label = key;
    it.kind = kind;
    it.min = min;
    it.max = max;
    it.step = step;
    return it;
}
