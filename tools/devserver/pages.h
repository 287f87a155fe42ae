#pragma once

#include <QString>

namespace snaplark::devserver::pages {

QString escape(const QString &text);

// A whole page in the program's colours; `body` is markup already escaped.
QByteArray page(const QString &title, const QString &body);

QByteArray consent(const QString &device_name, const QString &account, const QString &consent_id);
QByteArray device(const QString &user_code);
QByteArray message(const QString &title, const QString &text);
QByteArray image(const QString &title, const QString &image_url);

}  // namespace snaplark::devserver::pages
