#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

#include <QImage>
#include <QObject>
#include <QRect>
#include <QVector>

#include "secrets.h"

class QThread;

// The privacy guard's scan: one recognition run of the picture with word
// boxes, then the secrets among the words. Nothing leaves the machine.
namespace snaplark::secrets {

// Whether scans can run at all: they need tesseract, whose word boxes the
// system's own engine on Windows does not give. Decided once per process.
bool available();

// Every secret in `image`, rectangles in its pixels. Blocks for one
// tesseract run. Throws ocr::OcrError when recognition is impossible or
// fails, ocr::OcrCancelled when `cancel` turned true meanwhile.
QVector<Finding> scan(const QImage &image, const std::atomic_bool *cancel = nullptr,
                      std::chrono::milliseconds timeout = std::chrono::seconds(30));

// What recognition gets for the scan: ocr::prepare's picture, turned light
// on dark into dark on light, which tesseract reads far better.
QImage prepare_for_scan(const QImage &image);

// Scans on a worker thread, one request at a time that counts: a newer
// request cancels the running one, whose result is never reported. At most
// one scan runs, however fast requests come.
//
//   SecretScanner scanner;
//   connect(&scanner, &SecretScanner::findings_ready, this, [](quint64, const QVector<Finding> &found) {...});
//   scanner.scan(picture, selection);   // again whenever the selection changes
class SecretScanner : public QObject
{
    Q_OBJECT

public:
    explicit SecretScanner(QObject *parent = nullptr);
    // Cancels what runs and waits for it (a cancelled run ends within a
    // tenth of a second).
    ~SecretScanner() override;

    // Starts scanning `region` of `image` (all of it when `region` is
    // empty); rectangles come back in pixels of `image`. Returns the
    // request's number, the one findings_ready will carry.
    quint64 scan(const QImage &image, const QRect &region = {});
    // Drops the current request: nothing more is reported for it.
    void cancel();

    // A request was made and its answer has not come yet.
    bool pending() const { return _pending; }
    // The answer to the latest request that finished, empty before any.
    const QVector<Finding> &findings() const { return _findings; }

signals:
    void findings_ready(quint64 request, const QVector<snaplark::secrets::Finding> &findings);
    // German text for the user; the scan could not run (no tesseract, a failed run).
    void scan_failed(quint64 request, const QString &message);

private:
    struct Job {
        QThread *thread = nullptr;
        std::shared_ptr<std::atomic_bool> cancel;
    };
    struct Request {
        quint64 id = 0;
        QImage picture;  // the region only
        QPoint offset;   // of the region in the whole picture
    };
    void _start(const Request &request);
    void _ended();
    void _deliver(quint64 request, const QVector<Finding> &findings);
    void _fail(quint64 request, const QString &message);

    Job _running;
    std::optional<Request> _next;
    quint64 _request = 0;
    bool _pending = false;
    QVector<Finding> _findings;
};

}  // namespace snaplark::secrets
