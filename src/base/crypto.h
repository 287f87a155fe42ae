#pragma once

// SHA-256, Ed25519 signature checks and secure random bytes, all from the
// system's libcrypto. On Linux the library is loaded on first use: mapping
// and relocating it cost several milliseconds at every start otherwise.
#include <QByteArray>
#include <QString>

namespace snaplark::crypto {

// False when no secure random bytes could be had.
bool random_bytes(unsigned char *out, int count);

// The raw digest; empty when SHA-256 is not available.
QByteArray sha256(const QByteArray &data);

// SHA-256 over data that arrives in parts. Uses the processor's SHA
// instructions where it has them (Qt's own SHA-256 does not).
class Sha256
{
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256 &) = delete;
    Sha256 &operator=(const Sha256 &) = delete;

    // False when SHA-256 is not available; the other calls then do nothing.
    bool valid() const { return _context != nullptr; }
    void add(const char *data, size_t length);
    // The raw digest; ends the computation.
    QByteArray result();

private:
    void *_context = nullptr;
};

// The signature (64 bytes) of `body` under the Ed25519 public key (32 bytes),
// checked by the library; false also when the library is not available.
bool ed25519_verify(const unsigned char *key, const unsigned char *signature, const QByteArray &body);

}  // namespace snaplark::crypto
