#pragma once

#include <exception>
#include <functional>

#include <QString>

namespace snaplark::logger {

enum class Level { Debug = 10, Info = 20, Warning = 30, Error = 40, Critical = 50 };

inline constexpr qint64 MAX_BYTES = 1000000;
inline constexpr int BACKUP_COUNT = 3;

QString level_name(Level level);

// A named logger; every logger feeds the same sinks and the name does not
// appear in the lines.
class Logger
{
public:
    explicit Logger(QString name = {}) : _name(std::move(name)) {}
    const QString &name() const { return _name; }

    void debug(const QString &message) const { log(Level::Debug, message); }
    void info(const QString &message) const { log(Level::Info, message); }
    void warning(const QString &message) const { log(Level::Warning, message); }
    void error(const QString &message) const { log(Level::Error, message); }
    void critical(const QString &message) const { log(Level::Critical, message); }
    // The message followed by the error's call trace (when it carries one).
    void exception(Level level, const QString &message, const std::exception &e) const;
    void log(Level level, const QString &message, const QString &trace = {}) const;

private:
    QString _name;
};

// Installs the file and standard-error sinks and the handlers for uncaught
// errors; a repeated call adds no second sink.
Logger setup_logging(Level level = Level::Info);
Logger get_logger(const QString &name);

// Logs "Unbehandelter Fehler" at CRITICAL with the error's type, text and trace.
void log_unhandled(const std::exception &e);
void log_unhandled_unknown();

// Runs a worker body; an escaping error is logged as unhandled and the body ends.
void guarded(const std::function<void()> &body);

// Drops the installed sinks (tests only: simulates a fresh process).
void reset_for_tests();

}  // namespace snaplark::logger
