/*
 * Keeps named secrets in the desktop's Secret Service, or in a process-wide map when a test has
 * asked for that. Store, load and delete follow one path: under the lock they see whether the map
 * is selected and, if so, finish there; otherwise they check that a session bus is announced and
 * make a blocking libsecret call. The lock is released before that call, so a slow keyring does
 * not hold up other threads. The schema and the name and location pair must agree between the
 * three calls, or an item stored by one is not found by the others.
 */
#include "platform/platform_secret.h"

#include <libsecret/secret.h>

#include <map>
#include <mutex>
#include <utility>

#include "platform/platform_env.h"
#include "platform/platform_fs.h"

namespace {

// Guards the three variables below; they are read and written only while it is held.
std::mutex s_memory_lock;
bool s_memory = false;
bool s_memory_fail = false;
std::map<std::pair<std::string, std::string>, std::string> s_memory_items;

// With SECRET_SCHEMA_NONE libsecret matches the schema's name as well as the attributes, so
// another name here would hide items already stored. The null name ends the attribute list.
const SecretSchema* schema(void) {
    static const SecretSchema s_schema = {"org.pellory.Secret",
                                          SECRET_SCHEMA_NONE,
                                          {{"name", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                           {"location", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                           {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                          0,
                                          nullptr,
                                          nullptr,
                                          nullptr,
                                          nullptr,
                                          nullptr,
                                          nullptr,
                                          nullptr};
    return &s_schema;
}

// GLib would start a bus of its own (through dbus-launch) when none is announced; a missing bus
// means no store instead.
bool session_bus_announced(void) {
    if (platform_env_has_value("DBUS_SESSION_BUS_ADDRESS")) return true;
    const char* runtime = platform_env_get("XDG_RUNTIME_DIR");
    return runtime && *runtime && platform_file_exists((std::string(runtime) + "/bus").c_str());
}

// A null becomes the empty string, so both give the same key, and no std::string is built from a
// null pointer.
const char* text(const char* s) {
    return s ? s : "";
}

}  // namespace

bool platform_secret_available(void) {
    {
        std::lock_guard<std::mutex> lock(s_memory_lock);
        if (s_memory) return true;
    }
    if (!session_bus_announced()) return false;
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (error) g_error_free(error);
    if (!service) return false;
    g_object_unref(service);
    return true;
}

int platform_secret_store(const char* name, const char* location, const char* label,
                          const std::string& value) {
    {
        std::lock_guard<std::mutex> lock(s_memory_lock);
        if (s_memory) {
            if (s_memory_fail) return PLATFORM_SECRET_FAILED;
            s_memory_items[{text(name), text(location)}] = value;
            return PLATFORM_SECRET_OK;
        }
    }
    if (!session_bus_announced()) return PLATFORM_SECRET_UNAVAILABLE;
    GError* error = nullptr;
    // The null after the last pair ends libsecret's variable argument list; the pairs must name
    // attributes of the schema.
    const gboolean stored =
        secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, text(label), value.c_str(), nullptr,
                                   &error, "name", text(name), "location", text(location), nullptr);
    if (error) g_error_free(error);
    return stored ? PLATFORM_SECRET_OK : PLATFORM_SECRET_FAILED;
}

int platform_secret_load(const char* name, const char* location, std::string* value) {
    // Cleared first, so a result other than PLATFORM_SECRET_OK leaves it empty.
    if (value) value->clear();
    {
        std::lock_guard<std::mutex> lock(s_memory_lock);
        if (s_memory) {
            if (s_memory_fail) return PLATFORM_SECRET_FAILED;
            const auto it = s_memory_items.find({text(name), text(location)});
            if (it == s_memory_items.end()) return PLATFORM_SECRET_NOT_FOUND;
            if (value) *value = it->second;
            return PLATFORM_SECRET_OK;
        }
    }
    if (!session_bus_announced()) return PLATFORM_SECRET_UNAVAILABLE;
    GError* error = nullptr;
    gchar* found = secret_password_lookup_sync(schema(), nullptr, &error, "name", text(name), "location",
                                               text(location), nullptr);
    if (error) {
        g_error_free(error);
        if (found) secret_password_free(found);
        return PLATFORM_SECRET_FAILED;
    }
    // No error and no secret means nothing matched, which is why the error is tested first.
    if (!found) return PLATFORM_SECRET_NOT_FOUND;
    if (value) *value = found;
    secret_password_free(found);  // wipes the copy libsecret made
    return PLATFORM_SECRET_OK;
}

int platform_secret_delete(const char* name, const char* location) {
    {
        std::lock_guard<std::mutex> lock(s_memory_lock);
        if (s_memory) {
            if (s_memory_fail) return PLATFORM_SECRET_FAILED;
            s_memory_items.erase({text(name), text(location)});
            return PLATFORM_SECRET_OK;
        }
    }
    if (!session_bus_announced()) return PLATFORM_SECRET_UNAVAILABLE;
    GError* error = nullptr;
    secret_password_clear_sync(schema(), nullptr, &error, "name", text(name), "location", text(location),
                               nullptr);
    // The call's own result is also false when nothing matched, so only an error counts as
    // failure.
    if (error) {
        g_error_free(error);
        return PLATFORM_SECRET_FAILED;
    }
    return PLATFORM_SECRET_OK;
}

// Each switch, on or off, starts from an empty map without a simulated failure, so
// platform_secret_memory_fail has to be called after this.
void platform_secret_use_memory(bool on) {
    std::lock_guard<std::mutex> lock(s_memory_lock);
    s_memory = on;
    s_memory_fail = false;
    s_memory_items.clear();
}

void platform_secret_memory_fail(bool on) {
    std::lock_guard<std::mutex> lock(s_memory_lock);
    s_memory_fail = on;
}
