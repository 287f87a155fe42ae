/*
 * Supplies the table of libcurl functions, linked directly on Windows and looked up in the shared
 * library elsewhere, and initialises libcurl once for all callers.
 */
#include "curl_api.h"

#include <mutex>

#include "shared_library.h"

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
    void *library = shared_library::open("libcurl.so.4", result.error);
    if (!library)
        return result;
// Each lookup reports into the same error text, so a single missing entry point makes the whole
// table count as not loaded.
#define SNAPLARK_CURL_RESOLVE(field, name) shared_library::resolve(library, result.api.field, #name, "libcurl", result.error);
    SNAPLARK_CURL_ENTRY_POINTS(SNAPLARK_CURL_RESOLVE)
#undef SNAPLARK_CURL_RESOLVE
    result.ok = result.error.isEmpty();
    return result;
}
#endif

}  // namespace

const CurlApi *curl_api(QString *error)
{
    static Loaded loaded;
    static std::once_flag once;
    // Concurrent first callers wait here until loading ends. A failure is final for the process:
    // later calls return null with the stored error.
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
