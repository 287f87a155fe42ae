#pragma once

#include <optional>

#include <QByteArray>
#include <QString>

namespace snaplark::account {

// Entries of the desktop's secret store are filed under this service name.
inline const QString SERVICE_NAME = QStringLiteral("Snaplark Desktop");

// The secret store is used unless SNAPLARK_TOKEN_STORE names something other
// than "keyring"; then tokens.json alone.
bool keyring_chosen();
QString tokens_path();

// False (logged) when the token is stored nowhere. Stored in the secret
// store, no older copy of it stays in the file.
bool save_token(const QString &ref, const QString &token);
std::optional<QString> load_token(const QString &ref);
void delete_token(const QString &ref);

// Replaces `path` with `data` through a temporary file in the same directory,
// so readers see the old or the new content, never a part. With
// `owner_only` the file has mode 0600 from its first byte, whatever the umask.
// Returns an error text, empty on success.
QString write_atomically(const QString &path, const QByteArray &data, bool owner_only);

}  // namespace snaplark::account
