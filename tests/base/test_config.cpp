/*
 * Checks the Config settings store against real files or the registry: copying of legacy settings,
 * typed reads with fallbacks, writes that reach the disk at once, and a store that refuses writes.
 * The tests share the stored settings on disk, so init() empties both the current and the legacy
 * store before each one. Many tests write through one Config in an inner scope and read through a
 * second, so a value has to survive the trip through the store and not just sit in memory.
 */
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QtTest>

#include <sys/stat.h>

#include "config.h"
#include "logger.h"
#include "storage.h"

using snaplark::config::Config;

class TestConfig : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before every test function and every data row. Clearing also removes the
    // migration_checked mark, without which the migration tests would depend on what ran before
    // them.
    void init()
    {
        // The temporary QSettings writes the cleared state out when it is destroyed at the end of
        // the statement.
        QSettings(QSettings::NativeFormat, QSettings::UserScope, snaplark::storage::SETTINGS_ORG,
                  snaplark::storage::SETTINGS_APP)
            .clear();
        QSettings(QSettings::NativeFormat, QSettings::UserScope, snaplark::storage::LEGACY_ORG,
                  snaplark::storage::LEGACY_APP)
            .clear();
    }

    // Three steps: legacy values are copied when a Config is first opened, later changes win over
    // them, and legacy values added afterwards are ignored.
    void migration_copies_legacy_once()
    {
        {
            // The scope matters: the destructor flushes the legacy values to disk before Config
            // looks for them.
            QSettings legacy(QSettings::NativeFormat, QSettings::UserScope, snaplark::storage::LEGACY_ORG,
                             snaplark::storage::LEGACY_APP);
            legacy.setValue(QStringLiteral("hotkey_0"), QStringLiteral("ctrl+shift+s"));
            legacy.setValue(QStringLiteral("editor/pen_width"), 9);
        }
        {
            Config config;
            QCOMPARE(config.text(QStringLiteral("hotkey_0")), QStringLiteral("ctrl+shift+s"));
            QCOMPARE(config.number(QStringLiteral("editor/pen_width")), 9LL);
            QVERIFY(config.flag(QStringLiteral("migration_checked")));
            // Changed from ctrl+shift+s to f9, so a second copy would show up by bringing the old
            // value back.
            config.set(QStringLiteral("hotkey_0"), QStringLiteral("f9"));
        }
        {
            QSettings legacy(QSettings::NativeFormat, QSettings::UserScope, snaplark::storage::LEGACY_ORG,
                             snaplark::storage::LEGACY_APP);
            // Added after the mark was set; finding hotkey_1 in the next Config would mean the
            // legacy store was read again.
            legacy.setValue(QStringLiteral("hotkey_1"), QStringLiteral("f10"));
        }
        Config later;
        QCOMPARE(later.text(QStringLiteral("hotkey_0")), QStringLiteral("f9"));
        QVERIFY(!later.contains(QStringLiteral("hotkey_1")));
    }

    void migration_without_legacy_marks_checked()
    {
        Config config;
        QVERIFY(config.flag(QStringLiteral("migration_checked")));
        // The mark is the only key stored. The values checked below are built-in defaults,
        // answered without being written.
        QCOMPARE(config.all_keys(), QStringList{QStringLiteral("migration_checked")});
        QCOMPARE(config.number(QStringLiteral("magnifier_pixel_count")), 15LL);
        QCOMPARE(config.text(QStringLiteral("mode")), QStringLiteral("Bereich auswählen"));
        QVERIFY(config.flag(QStringLiteral("show_magnifier")));
        QVERIFY(!config.flag(QStringLiteral("direct_link")));
        // The store holds it as soon as it was opened (a file here, the
        // registry on Windows), for any other handle to read.
        QVERIFY(QSettings(config.store().fileName(), QSettings::NativeFormat)
                    .contains(QStringLiteral("migration_checked")));
    }

    // Only a real true or the word "true" in any case counts as set; everything else listed, "1"
    // included, reads as false.
    void flag_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<bool>("expected");
        QTest::newRow("true") << QVariant(QStringLiteral("true")) << true;
        QTest::newRow("True") << QVariant(QStringLiteral("True")) << true;
        QTest::newRow("TRUE") << QVariant(QStringLiteral("TRUE")) << true;
        QTest::newRow("bool") << QVariant(true) << true;
        QTest::newRow("1") << QVariant(QStringLiteral("1")) << false;
        QTest::newRow("empty") << QVariant(QString()) << false;
        QTest::newRow("false") << QVariant(false) << false;
    }

    void flag()
    {
        QFETCH(QVariant, stored);
        QFETCH(bool, expected);
        {
            Config writer;
            writer.set(QStringLiteral("notifications"), stored);
        }
        Config reader;  // read back through the file, as the next start would
        QCOMPARE(reader.flag(QStringLiteral("notifications")), expected);
    }

    void number_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<long long>("expected");
        QTest::newRow("15") << QVariant(QStringLiteral("15")) << 15LL;
        QTest::newRow("int") << QVariant(7) << 7LL;
        // Text that is no whole number gives the caller's fallback, 3 here. "2.5" is not cut to 2,
        // while "-4" is a valid number and is not clamped.
        QTest::newRow("abc") << QVariant(QStringLiteral("abc")) << 3LL;
        QTest::newRow("empty") << QVariant(QString()) << 3LL;
        QTest::newRow("fraction") << QVariant(QStringLiteral("2.5")) << 3LL;
        QTest::newRow("negative") << QVariant(QStringLiteral("-4")) << -4LL;
    }

    void number()
    {
        QFETCH(QVariant, stored);
        QFETCH(long long, expected);
        {
            Config writer;
            writer.set(QStringLiteral("delay"), stored);
        }
        Config reader;
        QCOMPARE(reader.number(QStringLiteral("delay"), 3), expected);
    }

    void choice_falls_back_to_first()
    {
        const QStringList modes{QStringLiteral("Bereich auswählen"), QStringLiteral("Vollbild"),
                                QStringLiteral("Aktuelles Fenster")};
        Config config;
        // The stored value is deliberately not the first choice, or the fallback could pass for a
        // correct read.
        config.set(QStringLiteral("mode"), QStringLiteral("Vollbild"));
        QCOMPARE(config.choice(QStringLiteral("mode"), modes), QStringLiteral("Vollbild"));
        // "Region" is not in the list, so the first entry comes back.
        config.set(QStringLiteral("mode"), QStringLiteral("Region"));
        QCOMPARE(config.choice(QStringLiteral("mode"), modes), modes.first());
    }

    void set_is_on_disk_at_once()
    {
        Config writer;
        // The writer stays alive during the check, so its destructor cannot be what puts the value
        // on disk.
        writer.set(QStringLiteral("last_url"), QStringLiteral("https://example.invalid/i/abc"));
        // A second handle (as another process would) sees the value without any sync of the first.
        QSettings other(writer.store().fileName(), QSettings::NativeFormat);
        QCOMPARE(other.value(QStringLiteral("last_url")).toString(), QStringLiteral("https://example.invalid/i/abc"));
    }


    // Many values are one write of the file; values the file already holds, as
    // read back from it or as set in this process, none.
    void set_many_writes_once_and_only_changes()
    {
#ifdef Q_OS_WIN
        QSKIP("the registry has no file to replace");
#endif
        // The first three entries are single values and are set again below through mid(0, 3); the
        // list entry is only part of the first write.
        const Config::Values values{{QStringLiteral("editor/pen_width"), 7},
                                    {QStringLiteral("editor/bold"), true},
                                    {QStringLiteral("editor/tool"), QStringLiteral("arrow")},
                                    {QStringLiteral("editor/list"), QStringList{QStringLiteral("a")}}};
        // The store replaces the file on every write.
        auto inode = [](const QString &path) {
            // A file that cannot be examined counts as inode 0.
            struct stat st {};
            return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : ino_t(0);
        };
        QString path;
        {
            Config writer;
            // Puts the file on disk first, so `before` is a real inode to compare with.
            writer.set(QStringLiteral("last_url"), QString());
            path = writer.store().fileName();
            const auto before = inode(path);
            writer.set_many(values);
            const auto first = inode(path);
            QVERIFY(first != before);
            writer.set_many(values.mid(0, 3));
            QCOMPARE(inode(path), first);
        }
        {
            // The file holds text, so 7 and true come back as strings; they must still count as
            // equal to the int and bool being set.
            Config reader;  // values as read back from the file
            QCOMPARE(reader.number(QStringLiteral("editor/pen_width")), 7LL);
            QVERIFY(reader.flag(QStringLiteral("editor/bold")));
            const auto read_back = inode(path);
            reader.set_many(values.mid(0, 3));
            QCOMPARE(inode(path), read_back);
            // The counter-check: one changed value, 7 to 8, has to replace the file again.
            reader.set_many({{QStringLiteral("editor/pen_width"), 8}});
            QVERIFY(inode(path) != read_back);
        }
        QCOMPARE(QSettings(path, QSettings::IniFormat).value(QStringLiteral("editor/pen_width")).toInt(), 8);
    }

    // A store that takes no write says so and logs it; what was set holds
    // for this handle and reaches the disk once the store takes writes again.
    void unwritable_store_is_reported()
    {
#ifdef Q_OS_WIN
        QSKIP("the registry has no file to put a folder in the place of");
#endif
        // Logging has to be running before the failing writes, since the log file is read back
        // further down.
        snaplark::logger::setup_logging();
        Config config;
        // Creates the file that is removed next, and leaves 1 on disk as the value the later 3
        // must replace.
        QVERIFY(config.set(QStringLiteral("delay"), 1));
        const QString file = config.store().fileName();
        // A folder where the file goes: no write gets through, not even root's.
        QVERIFY(QFile::remove(file));
        QVERIFY(QDir().mkdir(file));
        QVERIFY(!config.set(QStringLiteral("delay"), 3));
        QVERIFY(!config.set(QStringLiteral("mode"), QStringLiteral("Vollbild")));
        // The refused value is still the one this handle answers with.
        QCOMPARE(config.number(QStringLiteral("delay")), 3LL);
        QVERIFY(config.unsaved_message().contains(file));
        QFile log(snaplark::storage::log_path());
        QVERIFY(log.open(QIODevice::ReadOnly));
        QVERIFY(QString::fromUtf8(log.readAll())
                    .contains(QStringLiteral("ERROR - Einstellung delay nicht gespeichert: %1 ist nicht beschreibbar").arg(file)));

        // rmdir removes only an empty folder, so this also shows that nothing was written into it.
        QVERIFY(QDir().rmdir(file));
        // Setting a third key carries the two refused ones along; the fresh Config below finds
        // delay 3 and the mode on disk.
        QVERIFY(config.set(QStringLiteral("notifications"), false));
        const Config later;
        QCOMPARE(later.number(QStringLiteral("delay")), 3LL);
        QCOMPARE(later.text(QStringLiteral("mode")), QStringLiteral("Vollbild"));
        QCOMPARE(later.flag(QStringLiteral("notifications")), false);
    }

    void data_dir_follows_xdg_config_home()
    {
#ifdef Q_OS_WIN
        const char *const variable = "APPDATA";
        const QString name = QStringLiteral("/Snaplark");
#else
        const char *const variable = "XDG_CONFIG_HOME";
        const QString name = QStringLiteral("/snaplark");
#endif
        const QByteArray saved = qgetenv(variable);
        const QString base = QDir::temp().filePath(QStringLiteral("xdg-probe/nested"));
        // Starts without the folder, so data_dir() has to create the nested path itself.
        QDir(base).removeRecursively();
        qputenv(variable, base.toLocal8Bit());
        const QString dir = snaplark::storage::data_dir();
        // Restored before the comparisons, because a failing QCOMPARE returns from the function at
        // once and would leave the variable changed for later tests.
        qputenv(variable, saved);
        QCOMPARE(dir, base + name);
        QVERIFY(QFileInfo(dir).isDir());
    }
};

QTEST_GUILESS_MAIN(TestConfig)
#include "test_config.moc"
