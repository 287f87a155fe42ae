/*
 * Hashes data, checks signatures and draws random bytes through a table of libcrypto function
 * pointers. The table is filled once, from the linked functions on Windows and from the shared
 * library elsewhere, and the public functions fail with false or an empty result when it is
 * unavailable. A `Sha256` keeps a context only if its setup worked, so its other methods test the
 * context, not the library.
 */
#include "crypto.h"

#include <memory>
#include <mutex>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include "logger.h"
#include "shared_library.h"

namespace snaplark::crypto {

namespace {

// Each entry point once: field name, libcrypto's name.
#define SNAPLARK_CRYPTO_ENTRY_POINTS(X)                           \
    X(rand_bytes, RAND_bytes)                                     \
    X(digest, EVP_Digest)                                         \
    X(sha256, EVP_sha256)                                         \
    X(md_ctx_new, EVP_MD_CTX_new)                                 \
    X(md_ctx_free, EVP_MD_CTX_free)                               \
    X(digest_init, EVP_DigestInit_ex)                             \
    X(digest_update, EVP_DigestUpdate)                            \
    X(digest_final, EVP_DigestFinal_ex)                           \
    X(pkey_new_raw_public_key, EVP_PKEY_new_raw_public_key)       \
    X(pkey_free, EVP_PKEY_free)                                   \
    X(digest_verify_init, EVP_DigestVerifyInit)                   \
    X(digest_verify, EVP_DigestVerify)

struct Api {
// decltype takes each pointer's type from the OpenSSL headers without needing the function at link
// time.
#define SNAPLARK_CRYPTO_FIELD(field, name) decltype(&::name) field = nullptr;
    SNAPLARK_CRYPTO_ENTRY_POINTS(SNAPLARK_CRYPTO_FIELD)
#undef SNAPLARK_CRYPTO_FIELD
};

struct Loaded {
    Api api{};
    bool ok = false;
    QString error;
};

Loaded load()
{
    Loaded result;
#ifdef Q_OS_WIN
#define SNAPLARK_CRYPTO_LINKED(field, name) result.api.field = &::name;
    SNAPLARK_CRYPTO_ENTRY_POINTS(SNAPLARK_CRYPTO_LINKED)
#undef SNAPLARK_CRYPTO_LINKED
#else
    void *library = shared_library::open("libcrypto.so.3", result.error);
    // `ok` is still false here, so the table counts as unavailable.
    if (!library)
        return result;
// All lookups share one error text. If any of them leaves a message, `ok` stays false and the
// whole table goes unused, so no caller meets a null entry.
#define SNAPLARK_CRYPTO_RESOLVE(field, name) \
    shared_library::resolve(library, result.api.field, #name, "libcrypto", result.error);
    SNAPLARK_CRYPTO_ENTRY_POINTS(SNAPLARK_CRYPTO_RESOLVE)
#undef SNAPLARK_CRYPTO_RESOLVE
#endif
    result.ok = result.error.isEmpty();
    return result;
}

const Loaded &loaded()
{
    static Loaded library;
    static std::once_flag once;
    // Threads that arrive during the first load wait for it. A failure is final for the process
    // and logged once; later calls do not try again.
    std::call_once(once, [] {
        library = load();
        if (!library.ok)
            logger::get_logger(QStringLiteral("crypto")).error(
                QStringLiteral("libcrypto nicht geladen: %1").arg(library.error));
    });
    return library;
}

// Null when the library is not available.
const Api *api()
{
    const Loaded &library = loaded();
    return library.ok ? &library.api : nullptr;
}

}  // namespace

bool random_bytes(unsigned char *out, int count)
{
    const Api *crypto = api();
    // RAND_bytes answers 1 only on success; on false the contents of `out` must not be used.
    return crypto && crypto->rand_bytes(out, count) == 1;
}

QByteArray sha256(const QByteArray &data)
{
    const Api *crypto = api();
    // Room for libcrypto's largest digest; for SHA-256 `size` comes back as 32, and just those
    // bytes are returned.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (!crypto
        || crypto->digest(data.constData(), static_cast<size_t>(data.size()), digest, &size, crypto->sha256(), nullptr)
               != 1)
        return {};
    return QByteArray(reinterpret_cast<const char *>(digest), static_cast<int>(size));
}

Sha256::Sha256()
{
    const Api *crypto = api();
    if (!crypto)
        return;
    EVP_MD_CTX *context = crypto->md_ctx_new();
    // A context that cannot be started is freed at once and left null, which is what `valid`
    // reports.
    if (context && crypto->digest_init(context, crypto->sha256(), nullptr) != 1) {
        crypto->md_ctx_free(context);
        context = nullptr;
    }
    _context = context;
}

Sha256::~Sha256()
{
    // Only the constructor sets the context, and only with the library loaded, so `api()` cannot
    // be null here or in the methods below.
    if (_context)
        api()->md_ctx_free(static_cast<EVP_MD_CTX *>(_context));
}

void Sha256::add(const char *data, size_t length)
{
    if (_context)
        api()->digest_update(static_cast<EVP_MD_CTX *>(_context), data, length);
}

QByteArray Sha256::result()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (!_context || api()->digest_final(static_cast<EVP_MD_CTX *>(_context), digest, &size) != 1)
        return {};
    return QByteArray(reinterpret_cast<const char *>(digest), static_cast<int>(size));
}

// The lengths are fixed and not checked: the caller must pass 32 readable bytes as `key` and 64 as
// `signature`.
bool ed25519_verify(const unsigned char *key, const unsigned char *signature, const QByteArray &body)
{
    const Api *crypto = api();
    if (!crypto)
        return false;
    std::unique_ptr<EVP_PKEY, decltype(crypto->pkey_free)> pkey(
        crypto->pkey_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key, 32), crypto->pkey_free);
    if (!pkey)
        return false;
    std::unique_ptr<EVP_MD_CTX, decltype(crypto->md_ctx_free)> context(crypto->md_ctx_new(), crypto->md_ctx_free);
    // No digest is named because Ed25519 does its own hashing; libcrypto refuses one here.
    if (!context || crypto->digest_verify_init(context.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
        return false;
    // Compared with 1 because libcrypto may answer a negative number on an error, which would
    // count as true on its own.
    return crypto->digest_verify(context.get(), signature, 64, reinterpret_cast<const unsigned char *>(body.constData()),
                                 static_cast<size_t>(body.size()))
           == 1;
}

}  // namespace snaplark::crypto
