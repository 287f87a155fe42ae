#include "secret_scan.h"

#include <QElapsedTimer>
#include <QThread>

#include "logger.h"
#include "ocr.h"

namespace snaplark::secrets {

namespace {

// Below this mean grey level the picture is mostly dark: light text on it.
constexpr int DARK_BELOW = 110;
// Pictures that recognition takes as they are (full screens) are doubled
// too when their longer side is below this: small interface text is read
// far better so.
constexpr int ENLARGE_BELOW = 2560;
// The side of the squares whose brightest pixel stands for the background.
constexpr int TILE = 16;

const logger::Logger &log()
{
    static const logger::Logger instance = logger::get_logger(QStringLiteral("guard"));
    return instance;
}

int mean_grey(const QImage &grey)
{
    qint64 sum = 0;
    qint64 count = 0;
    // Every fourth pixel of every fourth row tells the brightness well enough.
    for (int y = 0; y < grey.height(); y += 4) {
        const uchar *line = grey.constScanLine(y);
        for (int x = 0; x < grey.width(); x += 4) {
            sum += line[x];
            ++count;
        }
    }
    return count > 0 ? static_cast<int>(sum / count) : 255;
}


// Every pixel divided by the brightest one around it, so panels, fields and
// bars of any shade turn white and only the text stays dark: tesseract
// thresholds a page once, and between two shades of background it loses the
// text on the darker one.
void flatten_background(QImage &grey)
{
    const int columns = (grey.width() + TILE - 1) / TILE;
    const int rows = (grey.height() + TILE - 1) / TILE;
    QVector<uchar> brightest(columns * rows, 0);
    for (int y = 0; y < grey.height(); ++y) {
        const uchar *line = grey.constScanLine(y);
        uchar *tiles = brightest.data() + (y / TILE) * columns;
        for (int x = 0; x < grey.width(); ++x)
            tiles[x / TILE] = std::max(tiles[x / TILE], line[x]);
    }
    // A tile full of ink takes the background of its neighbours.
    QVector<int> factor(columns * rows);
    for (int ty = 0; ty < rows; ++ty)
        for (int tx = 0; tx < columns; ++tx) {
            int around = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int x = tx + dx, y = ty + dy;
                    if (x >= 0 && y >= 0 && x < columns && y < rows)
                        around = std::max<int>(around, brightest[y * columns + x]);
                }
            factor[ty * columns + tx] = (255 << 16) / std::max(around, 32);
        }
    for (int y = 0; y < grey.height(); ++y) {
        uchar *line = grey.scanLine(y);
        const int *row = factor.constData() + (y / TILE) * columns;
        for (int x = 0; x < grey.width(); ++x)
            line[x] = static_cast<uchar>(std::min(255, (line[x] * row[x / TILE]) >> 16));
    }
}

// English alone where installed: secrets and their labels are written in
// Latin letters without accents, and a second language model would run
// every line twice, which the doubled picture cannot afford.
QString scan_languages()
{
    const QStringList installed = ocr::tesseract_languages().split(QLatin1Char('+'));
    return installed.contains(QLatin1String("eng")) ? QStringLiteral("eng") : QString();
}

}  // namespace

bool available()
{
    static const bool answer = ocr::find_tesseract().has_value();
    return answer;
}

QImage prepare_for_scan(const QImage &image)
{
    QImage prepared = ocr::prepare(image);
    const int longer = std::max(prepared.width(), prepared.height());
    if (prepared.size() == image.size() && longer < ENLARGE_BELOW)
        prepared = prepared.scaled(prepared.width() * 2, prepared.height() * 2, Qt::IgnoreAspectRatio,
                                   Qt::SmoothTransformation);
    if (prepared.format() != QImage::Format_Grayscale8)
        prepared = prepared.convertToFormat(QImage::Format_Grayscale8);
    if (mean_grey(prepared) < DARK_BELOW)
        prepared.invertPixels();
    flatten_background(prepared);
    return prepared;
}

QVector<Finding> scan(const QImage &image, const std::atomic_bool *cancel, std::chrono::milliseconds timeout)
{
    if (image.isNull() || image.width() <= 0 || image.height() <= 0)
        return {};
    QElapsedTimer clock;
    clock.start();
    const QImage prepared = prepare_for_scan(image);
    if (cancel && cancel->load())
        throw ocr::OcrCancelled(QStringLiteral("Texterkennung abgebrochen."));
    const double scale = double(prepared.width()) / image.width();  // boxes back to the picture's pixels
    const QByteArray table = ocr::recognize_words(prepared, timeout, cancel, scan_languages());
    QVector<Finding> findings = find_secrets(parse_tsv(table, scale));
    for (Finding &f : findings)
        f.rect = f.rect.intersected(image.rect());
    findings.erase(std::remove_if(findings.begin(), findings.end(), [](const Finding &f) { return f.rect.isEmpty(); }),
                   findings.end());
    // Kinds and counts only: what was found stays out of the log.
    log().info(QStringLiteral("Prüfung auf Geheimnisse: %1 (%2 ms)").arg(summary(findings)).arg(clock.elapsed()));
    return findings;
}

SecretScanner::SecretScanner(QObject *parent) : QObject(parent)
{
    qRegisterMetaType<QVector<snaplark::secrets::Finding>>();
}

SecretScanner::~SecretScanner()
{
    if (_running.thread) {
        _running.cancel->store(true);
        _running.thread->wait();
        delete _running.thread;
    }
}

quint64 SecretScanner::scan(const QImage &image, const QRect &region)
{
    cancel();
    const quint64 request = ++_request;
    _pending = true;
    _findings.clear();
    const QRect area = region.isEmpty() ? image.rect() : region.intersected(image.rect());
    Request next{request, area == image.rect() ? image : image.copy(area), area.topLeft()};
    // One scan at a time: a newer one starts when the cancelled one has ended,
    // which is a tenth of a second at most; requests in between are skipped.
    if (_running.thread)
        _next = std::move(next);
    else
        _start(next);
    return request;
}

void SecretScanner::cancel()
{
    if (_running.thread)
        _running.cancel->store(true);
    _next.reset();
    // Whatever still comes for older requests is dropped by its number.
    ++_request;
    _pending = false;
}

void SecretScanner::_start(const Request &request)
{
    auto cancelled = std::make_shared<std::atomic_bool>(false);
    QThread *thread = QThread::create([this, request, cancelled] {
        const quint64 id = request.id;
        try {
            QVector<Finding> found = secrets::scan(request.picture, cancelled.get());
            for (Finding &f : found)
                f.rect.translate(request.offset);
            QMetaObject::invokeMethod(this, [this, id, found] { _deliver(id, found); }, Qt::QueuedConnection);
        } catch (const ocr::OcrCancelled &) {
        } catch (const Error &e) {
            const QString message = e.message();
            QMetaObject::invokeMethod(this, [this, id, message] { _fail(id, message); }, Qt::QueuedConnection);
        } catch (const std::exception &e) {
            logger::log_unhandled(e);
            const QString message = QStringLiteral("Die Prüfung auf Geheimnisse ist fehlgeschlagen.");
            QMetaObject::invokeMethod(this, [this, id, message] { _fail(id, message); }, Qt::QueuedConnection);
        }
    });
    connect(thread, &QThread::finished, this, &SecretScanner::_ended);
    _running = {thread, cancelled};
    thread->start(QThread::LowPriority);
}

void SecretScanner::_ended()
{
    if (!_running.thread)
        return;
    _running.thread->deleteLater();
    _running = {};
    if (_next) {
        const Request next = std::move(*_next);
        _next.reset();
        _start(next);
    }
}

void SecretScanner::_deliver(quint64 request, const QVector<Finding> &findings)
{
    if (request != _request)
        return;
    _pending = false;
    _findings = findings;
    emit findings_ready(request, findings);
}

void SecretScanner::_fail(quint64 request, const QString &message)
{
    if (request != _request)
        return;
    _pending = false;
    log().warning(QStringLiteral("Prüfung auf Geheimnisse nicht möglich: %1").arg(message));
    emit scan_failed(request, message);
}

}  // namespace snaplark::secrets
