#pragma once

#include <optional>

#include <QString>
#include <QVariantMap>

// The update banner's texts, apart from the widgets.
namespace snaplark::app::update_texts {

// Rich text: "{Version|PTB-Version} {version} ist da." highlighted, then "Du nutzt …".
QString offer(const QString &version, const QString &channel, const QString &running);
// "Lade Update … {percent} % ({done} von {total} MB)".
QString progress(qint64 done, qint64 total);
QString up_to_date(const QString &channel, const QString &running);
// The changelog on the signed-in account's service, else the default one.
QString release_notes_url(const std::optional<QVariantMap> &account);

}  // namespace snaplark::app::update_texts
