#include "curl_api.h"

#include <mutex>
#include <type_traits>

#ifndef Q_OS_WIN
#include <dlfcn.h>
#endif

namespace snaplark::http {

namespace {

struct Loaded {
    CurlApi api{};
    bool ok = false;
    QString error;
};

#ifdef Q_OS_WIN
Loaded load()
{
    Loaded result;
    result.api = {&curl_global_init, &curl_easy_init,     &curl_easy_setopt,   &curl_easy_perform,
                  &curl_easy_getinfo, &curl_easy_cleanup, &curl_easy_strerror, &curl_slist_append,
                  &curl_slist_free_all, &curl_mime_init,  &curl_mime_free,     &curl_mime_addpart,
                  &curl_mime_name,    &curl_mime_filename, &curl_mime_type,    &curl_mime_data,
                  &curl_mime_data_cb};
    result.ok = true;
    return result;
}
#else
Loaded load()
{
    Loaded result;
    void *library = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        result.error = QString::fromLocal8Bit(dlerror());
        return result;
    }
    const auto resolve = [&](auto &slot, const char *name) {
        void *symbol = dlsym(library, name);
        if (!symbol && result.error.isEmpty())
            result.error = QStringLiteral("%1 fehlt in libcurl").arg(QLatin1String(name));
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(symbol);
    };
    CurlApi &api = result.api;
    resolve(api.global_init, "curl_global_init");
    resolve(api.easy_init, "curl_easy_init");
    resolve(api.easy_setopt, "curl_easy_setopt");
    resolve(api.easy_perform, "curl_easy_perform");
    resolve(api.easy_getinfo, "curl_easy_getinfo");
    resolve(api.easy_cleanup, "curl_easy_cleanup");
    resolve(api.easy_strerror, "curl_easy_strerror");
    resolve(api.slist_append, "curl_slist_append");
    resolve(api.slist_free_all, "curl_slist_free_all");
    resolve(api.mime_init, "curl_mime_init");
    resolve(api.mime_free, "curl_mime_free");
    resolve(api.mime_addpart, "curl_mime_addpart");
    resolve(api.mime_name, "curl_mime_name");
    resolve(api.mime_filename, "curl_mime_filename");
    resolve(api.mime_type, "curl_mime_type");
    resolve(api.mime_data, "curl_mime_data");
    resolve(api.mime_data_cb, "curl_mime_data_cb");
    // The library stays loaded for the rest of the process, also after a
    // failure: its handles may be referenced nowhere else, but unloading
    // TLS libraries with thread-exit handlers is not safe.
    result.ok = result.error.isEmpty();
    return result;
}
#endif

}  // namespace

const CurlApi *curl_api(QString *error)
{
    static Loaded loaded;
    static std::once_flag once;
    std::call_once(once, [] {
        loaded = load();
        if (loaded.ok && loaded.api.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
            loaded.ok = false;
            loaded.error = QStringLiteral("libcurl nicht initialisiert");
        }
    });
    if (!loaded.ok && error)
        *error = loaded.error;
    return loaded.ok ? &loaded.api : nullptr;
}

}  // namespace snaplark::http
