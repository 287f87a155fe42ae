#pragma once

#include <optional>

#include <QDateTime>
#include <QList>
#include <QString>

// Captures whose upload failed, kept owner-only in the data directory until
// they are uploaded or discarded, across restarts. Only the newest LIMIT stay.
namespace snaplark::kept_captures {

constexpr int LIMIT = 10;

struct Kept {
    QString path;
    QDateTime taken;  // when the capture was made
    QString thumb;    // a small preview beside it; may be missing
};

// The folder, created owner-only; empty when it cannot be one of the user's
// own (a link, someone else's folder).
QString dir();

// Moves the capture file into the folder (mode 0600) with a small preview,
// and drops the oldest beyond LIMIT. The kept path, or empty when the file
// could not be taken over (it then stays where it was). Any thread.
QString keep(const QString &file, const QDateTime &taken = QDateTime::currentDateTime());

// Newest first.
QList<Kept> list();
std::optional<Kept> find(const QString &path);
bool is_kept(const QString &path);

// Removes the capture and its preview.
void discard(const QString &path);

}  // namespace snaplark::kept_captures
