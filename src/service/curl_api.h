#pragma once

// libcurl's entry points as used by the HTTP layer. On Linux the library and
// its chain (TLS, Kerberos, LDAP, SSH, IDN: some 25 shared objects) are
// loaded on the first transfer instead of at every start of the program.
#include <QString>

#include <curl/curl.h>

namespace snaplark::http {

// Each entry point once: field name, libcurl's name.
#define SNAPLARK_CURL_ENTRY_POINTS(X)                 \
    X(global_init, curl_global_init)                  \
    X(easy_init, curl_easy_init)                      \
    X(easy_setopt, curl_easy_setopt)                  \
    X(easy_perform, curl_easy_perform)                \
    X(easy_getinfo, curl_easy_getinfo)                \
    X(easy_cleanup, curl_easy_cleanup)                \
    X(easy_strerror, curl_easy_strerror)              \
    X(slist_append, curl_slist_append)                \
    X(slist_free_all, curl_slist_free_all)            \
    X(mime_init, curl_mime_init)                      \
    X(mime_free, curl_mime_free)                      \
    X(mime_addpart, curl_mime_addpart)                \
    X(mime_name, curl_mime_name)                      \
    X(mime_filename, curl_mime_filename)              \
    X(mime_type, curl_mime_type)                      \
    X(mime_data, curl_mime_data)                      \
    X(mime_data_cb, curl_mime_data_cb)

struct CurlApi {
// decltype of the declared function, not of curl.h's type-checking macros.
#define SNAPLARK_CURL_FIELD(field, name) decltype(&::name) field = nullptr;
    SNAPLARK_CURL_ENTRY_POINTS(SNAPLARK_CURL_FIELD)
#undef SNAPLARK_CURL_FIELD
};

// Loaded and globally initialised once, thread-safe. Null when the library
// cannot be loaded; `error` then tells why.
const CurlApi *curl_api(QString *error = nullptr);

}  // namespace snaplark::http
