// The one place that reads the process environment.
#include "platform/platform_env.h"

#include <langinfo.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

// Environment lookups go through a mutex-guarded map that fills itself from getenv on first use
// and keeps the answer, including "unset". The set, value and integer queries are built on that
// lookup, while the listing reads the process environment directly. Dropping remembered values
// also advances this counter, which tells each PlatformEnvSwitch that its copy is out of date. It
// starts at 1 because a switch holding 0 has never been read.
std::atomic<uint32_t> g_platform_env_generation{1};

namespace {

struct EnvCache {
    std::mutex mutex;
    // unique_ptr keeps each text where it is while the map grows.
    std::map<std::string, std::unique_ptr<std::optional<std::string>>, std::less<>> values;
};

EnvCache& cache() {
    static EnvCache c;
    return c;
}

}  // namespace

const char* platform_env_get(const char* name) {
    if (!name || !name[0]) return nullptr;
    EnvCache& c = cache();
    std::lock_guard<std::mutex> lock(c.mutex);
    auto it = c.values.find(std::string_view(name));
    if (it == c.values.end()) {
        // An unset name is stored as an empty optional, so a variable set later stays unseen until
        // its entry is dropped.
        auto value = std::make_unique<std::optional<std::string>>();
        if (const char* v = std::getenv(name)) *value = std::string(v);
        it = c.values.emplace(std::string(name), std::move(value)).first;
    }
    return it->second->has_value() ? (*it->second)->c_str() : nullptr;
}

const char* platform_env_get_fresh(const char* name) {
    if (!name || !name[0]) return nullptr;
    {
        // This scope must end before the final lookup, which locks the same non-recursive mutex
        // and would deadlock.
        EnvCache& c = cache();
        std::lock_guard<std::mutex> lock(c.mutex);
        auto it = c.values.find(std::string_view(name));
        if (it != c.values.end()) c.values.erase(it);
        // Switches of this name read it again at their next look.
        uint32_t next = g_platform_env_generation.load(std::memory_order_relaxed) + 1;
        // Wrapping past 4294967295 skips to 1, since 0 would look current to a switch never read.
        if (next == 0) next = 1;
        g_platform_env_generation.store(next, std::memory_order_relaxed);
    }
    return platform_env_get(name);
}

bool platform_env_is_set(const char* name) {
    return platform_env_get(name) != nullptr;
}

bool platform_env_has_value(const char* name) {
    const char* v = platform_env_get(name);
    return v && v[0];
}

int64_t platform_env_int(const char* name, int64_t fallback) {
    const char* v = platform_env_get(name);
    if (!v || !v[0]) return fallback;
    // Decimal, or hexadecimal after "0x"; a leading zero does not mean octal.
    const char* digits = v;
    if (*digits == '+' || *digits == '-') digits++;
    const int base = (digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) ? 16 : 10;
    errno = 0;
    char* end = nullptr;
    const long long n = std::strtoll(v, &end, base);
    // "0x1F" gives 31 and "010" gives 10; "12k", a bare "0x" or an out-of-range number gives the
    // fallback.
    if (errno != 0 || end == v || *end != '\0') return fallback;
    return n;
}

void PlatformEnvSwitch::reread(uint32_t g) {
    set = platform_env_has_value(name);
    present = platform_env_is_set(name);
    number = platform_env_int(name, 0);
    // Parsing with fallbacks 0 and 1 exposes a non-number: "abc" yields 0 and 1, while "1" yields
    // 1 twice.
    number_valid = set && platform_env_int(name, 1) == number;
    generation = g;
}

void platform_env_reset(void) {
    EnvCache& c = cache();
    std::lock_guard<std::mutex> lock(c.mutex);
    c.values.clear();
    // Load and store are separate steps; the mutex keeps two concurrent bumps from producing the
    // same number.
    uint32_t next = g_platform_env_generation.load(std::memory_order_relaxed) + 1;
    if (next == 0) next = 1;
    g_platform_env_generation.store(next, std::memory_order_relaxed);
}

int platform_env_set(const char* name, const char* value) {
    if (!name || !name[0] || std::strchr(name, '=')) return 0;
    const int rc = value ? setenv(name, value, 1) : unsetenv(name);
    platform_env_reset();
    return rc == 0 ? 1 : 0;
}

extern char** environ;

std::vector<std::string> platform_env_list(void) {
    std::vector<std::string> entries;
    // environ itself can be null, for instance after clearenv.
    for (char** e = environ; e && *e; e++) entries.emplace_back(*e);
    return entries;
}

static bool codeset_is_utf8(void) {
    const char* codeset = nl_langinfo(CODESET);
    return codeset && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
}

bool platform_use_utf8_text(void) {
    // A locale can be accepted yet not be UTF-8, so the codeset is checked each time; a rejected
    // name leaves the previous locale in force.
    if (std::setlocale(LC_CTYPE, "") && codeset_is_utf8()) return true;
    if (std::setlocale(LC_CTYPE, "C.UTF-8") && codeset_is_utf8()) return true;
    return std::setlocale(LC_CTYPE, "C.utf8") && codeset_is_utf8();
}
