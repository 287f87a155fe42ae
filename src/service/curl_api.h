#pragma once

// libcurl's entry points as used by the HTTP layer. On Linux the library and
// its chain (TLS, Kerberos, LDAP, SSH, IDN: some 25 shared objects) are
// loaded on the first transfer instead of at every start of the program.
#include <QString>

#include <curl/curl.h>

namespace snaplark::http {

struct CurlApi {
    CURLcode (*global_init)(long flags);
    CURL *(*easy_init)();
    CURLcode (*easy_setopt)(CURL *handle, CURLoption option, ...);
    CURLcode (*easy_perform)(CURL *handle);
    CURLcode (*easy_getinfo)(CURL *handle, CURLINFO info, ...);
    void (*easy_cleanup)(CURL *handle);
    const char *(*easy_strerror)(CURLcode code);
    curl_slist *(*slist_append)(curl_slist *list, const char *text);
    void (*slist_free_all)(curl_slist *list);
    curl_mime *(*mime_init)(CURL *handle);
    void (*mime_free)(curl_mime *mime);
    curl_mimepart *(*mime_addpart)(curl_mime *mime);
    CURLcode (*mime_name)(curl_mimepart *part, const char *name);
    CURLcode (*mime_filename)(curl_mimepart *part, const char *name);
    CURLcode (*mime_type)(curl_mimepart *part, const char *type);
    CURLcode (*mime_data)(curl_mimepart *part, const char *data, size_t size);
    CURLcode (*mime_data_cb)(curl_mimepart *part, curl_off_t size, curl_read_callback read,
                             curl_seek_callback seek, curl_free_callback free, void *arg);
};

// Loaded and globally initialised once, thread-safe. Null when the library
// cannot be loaded; `error` then tells why.
const CurlApi *curl_api(QString *error = nullptr);

}  // namespace snaplark::http
