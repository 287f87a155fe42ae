#include "token_store.h"

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <QUuid>

#include <qt5keychain/keychain.h>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#else
#include <QSaveFile>
#endif

#include "logger.h"
#include "storage.h"

namespace snaplark::account {

namespace {

constexpr int KEYRING_TIMEOUT_MS = 10000;

const logger::Logger &log()
{
    static const logger::Logger instance = logger::get_logger(QStringLiteral("account"));
    return instance;
}

// One read-modify-write of tokens.json at a time within the process.
std::mutex &file_lock()
{
    static std::mutex lock;
    return lock;
}

struct JobResult {
    QString problem;  // empty on success
    QString text;
};

// Every keychain job runs on this one thread, never on the caller's: a nested
// event loop on the caller's thread could re-enter code that waits for the
// token lock this thread may hold. One thread for all of them, since the
// secret-store library stays bound to the event loop of the thread that first
// used it: jobs on later threads never finish.
QObject &keychain_context()
{
    static QObject *context = [] {
        auto *thread = new QThread;  // lives to the end of the process, like the library's state
        thread->setObjectName(QStringLiteral("keychain"));
        thread->start();
        auto *object = new QObject;
        object->moveToThread(thread);
        return object;
    }();
    return *context;
}

// Runs a keychain job on the keychain thread and waits at most
// KEYRING_TIMEOUT_MS for it, without processing events here.
template <typename Job>
JobResult run_job(const QString &ref, const std::function<void(Job &)> &prepare)
{
    struct Shared {
        std::mutex lock;
        std::condition_variable finished;
        bool done = false;
        JobResult result;
    };
    auto shared = std::make_shared<Shared>();
    QMetaObject::invokeMethod(&keychain_context(), [shared, ref, prepare] {
        auto *job = new Job(SERVICE_NAME);
        job->setAutoDelete(true);
        job->setKey(ref);
        prepare(*job);
        QObject::connect(job, &QKeychain::Job::finished, job, [shared, job] {
            JobResult result;
            if (job->error() != QKeychain::NoError)
                result.problem = job->errorString();
            if constexpr (std::is_same_v<Job, QKeychain::ReadPasswordJob>)
                result.text = job->textData();
            std::lock_guard<std::mutex> guard(shared->lock);
            shared->result = result;
            shared->done = true;
            shared->finished.notify_all();
        });
        job->start();
    }, Qt::QueuedConnection);
    std::unique_lock<std::mutex> guard(shared->lock);
    if (!shared->finished.wait_for(guard, std::chrono::milliseconds(KEYRING_TIMEOUT_MS), [&] { return shared->done; }))
        return {QStringLiteral("Zeitüberschreitung"), {}};
    return shared->result;
}

QJsonObject read_file_store()
{
    QFile file(tokens_path());
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly)) {
        log().error(QStringLiteral("Token-Datei nicht lesbar: %1").arg(file.errorString()));
        return {};
    }
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError) {
        log().error(QStringLiteral("Token-Datei nicht lesbar: %1").arg(error.errorString()));
        return {};
    }
    return doc.object();  // valid JSON that is no object counts as empty
}

bool write_file_store(const QJsonObject &tokens)
{
    const QString problem =
        write_atomically(tokens_path(), QJsonDocument(tokens).toJson(QJsonDocument::Compact), true);
    if (!problem.isEmpty())
        log().error(QStringLiteral("Token-Datei nicht schreibbar: %1").arg(problem));
    return problem.isEmpty();
}

}  // namespace

bool keyring_chosen()
{
    const QByteArray choice = qgetenv("SNAPLARK_TOKEN_STORE");
    return choice.isNull() || choice == "keyring";
}

QString tokens_path() { return QDir(storage::data_dir()).filePath(QStringLiteral("tokens.json")); }

QString write_atomically(const QString &path, const QByteArray &data, bool owner_only)
{
#ifdef Q_OS_UNIX
    const QByteArray target = QFile::encodeName(path);
    QByteArray temp;
    int fd = -1;
    if (owner_only) {
        // mkstemp creates the file with mode 0600 whatever the umask.
        temp = target + ".XXXXXX";
        fd = ::mkostemp(temp.data(), O_CLOEXEC);
    } else {
        // The umask applies as to any new file; it is never changed for a
        // moment, as other threads may create files meanwhile.
        do {
            temp = target + '.' + QUuid::createUuid().toByteArray(QUuid::Id128).left(12);
            fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        } while (fd < 0 && errno == EEXIST);
    }
    if (fd < 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    const auto fail = [&](int error) {
        ::close(fd);
        ::unlink(temp.constData());
        return QString::fromLocal8Bit(std::strerror(error));
    };
    qint64 written = 0;
    while (written < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + written, static_cast<size_t>(data.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return fail(n < 0 ? errno : ENOSPC);
        written += n;
    }
    if (::fsync(fd) != 0)
        return fail(errno);
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temp.constData());
        return QString::fromLocal8Bit(std::strerror(error));
    }
    // Replaces what is at the path, a link too, without following it.
    if (::rename(temp.constData(), target.constData()) != 0) {
        const int error = errno;
        ::unlink(temp.constData());
        return QString::fromLocal8Bit(std::strerror(error));
    }
    return {};
#else
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    if (owner_only)
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    file.write(data);
    return file.commit() ? QString() : file.errorString();
#endif
}

bool save_token(const QString &ref, const QString &token)
{
    if (keyring_chosen()) {
        const QString problem =
            run_job<QKeychain::WritePasswordJob>(ref, [&](auto &job) { job.setTextData(token); }).problem;
        if (problem.isEmpty()) {
            // A copy left in the file from a time the secret store failed
            // would be read after its next failure: a spent refresh token,
            // after which the service disconnects the device.
            std::lock_guard<std::mutex> guard(file_lock());
            QJsonObject tokens = read_file_store();
            if (tokens.contains(ref)) {
                tokens.remove(ref);
                write_file_store(tokens);
            }
            return true;
        }
        log().warning(
            QStringLiteral("Schlüsselbund nicht verfügbar, Token wird in einer Datei abgelegt: %1").arg(problem));
    }
    std::lock_guard<std::mutex> guard(file_lock());
    QJsonObject tokens = read_file_store();
    tokens.insert(ref, token);
    return write_file_store(tokens);
}

std::optional<QString> load_token(const QString &ref)
{
    if (ref.isEmpty())
        return std::nullopt;
    if (keyring_chosen()) {
        const JobResult read = run_job<QKeychain::ReadPasswordJob>(ref, [](auto &) {});
        if (read.problem.isEmpty() && !read.text.isEmpty())
            return read.text;
        if (!read.problem.isEmpty())
            log().debug(QStringLiteral("Schlüsselbund nicht lesbar: %1").arg(read.problem));
    }
    std::lock_guard<std::mutex> guard(file_lock());
    const QJsonValue value = read_file_store().value(ref);
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

void delete_token(const QString &ref)
{
    if (ref.isEmpty())
        return;
    if (keyring_chosen()) {
        run_job<QKeychain::DeletePasswordJob>(ref, [](auto &) {});  // failures ignored
    }
    std::lock_guard<std::mutex> guard(file_lock());
    QJsonObject tokens = read_file_store();
    if (!tokens.contains(ref))
        return;
    tokens.remove(ref);
    write_file_store(tokens);
}

}  // namespace snaplark::account
