#pragma once

#include <optional>
#include <utility>

#include <QString>
#include <QVariantMap>

#include "errors.h"
#include "http.h"

namespace snaplark::uploader {

inline const QString NOT_SIGNED_IN = QStringLiteral("Nicht angemeldet. Bitte in Snaplark Desktop mit Fotarra anmelden.");
// Compared by callers to recognise a lost sign-in; returned unchanged.
inline const QString REVOKED = QStringLiteral("Anmeldung abgelaufen oder Gerät getrennt. Bitte neu anmelden.");

// A failed settings call; `revoked` when the sign-in is gone.
class SettingsError : public ::snaplark::Error
{
public:
    explicit SettingsError(const QString &message, bool revoked = false) : Error(message), _revoked(revoked) {}
    bool revoked() const { return _revoked; }

private:
    bool _revoked;
};

// (success, link) or (false, message for the user).
using UploadResult = std::pair<bool, QString>;

class FileUploader
{
public:
    // Never throws; the file is neither moved nor deleted. The service gets
    // it under `upload_name` (the file's own name when empty).
    UploadResult upload_file(const QString &file_path, const std::optional<QVariantMap> &record,
                             bool direct = false, const QString &upload_name = QString()) const;
};

// The first http:// or https:// link in `text`; empty when there is none.
QString first_link(const QString &text);

// Reads the account's upload settings, or changes the given ones and returns the new state.
QVariantMap upload_settings(const QVariantMap &record, const std::optional<QString> &domain = std::nullopt,
                            const std::optional<int> &retention_days = std::nullopt);

// The body of an account-settings call's answer (none: no token), or
// SettingsError with the service's own text.
QVariantMap _settings_answer(const std::optional<http::Response> &response);

}  // namespace snaplark::uploader
