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
#define SNAPLARK_CURL_LINKED(field, name) result.api.field = &::name;
    SNAPLARK_CURL_ENTRY_POINTS(SNAPLARK_CURL_LINKED)
#undef SNAPLARK_CURL_LINKED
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
#define SNAPLARK_CURL_RESOLVE(field, name) resolve(result.api.field, #name);
    SNAPLARK_CURL_ENTRY_POINTS(SNAPLARK_CURL_RESOLVE)
#undef SNAPLARK_CURL_RESOLVE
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
