// Preference sync: reading stored values by their defaults, the fingerprint,
// the decisions on an answer, and the call against the real local service.
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include "config.h"
#include "logger.h"
#include "service/prefsync.h"
#include "service/uploader.h"
#include "signin.h"
#include "storage.h"
#include "support/testenv.h"

using namespace snaplark;
using testing::DevServer;
using uploader::SettingsError;

namespace {

// The faults are set on this path and requests are counted by it, so it must stay the path that
// prefsync::request calls. Otherwise a planned fault would not hit the call.
const QString PREFS_PATH = QStringLiteral("/api/client/prefs");

// Clears every synced key and the sync state of the test's settings store.
void clear_sync_settings()
{
    config::Config store;
    for (const QString &key : prefsync::synced_keys())
        store.remove(key);
    // decide answers UNCHANGED when an answer carries the stored stamp. An "s1" left over from one
    // case would therefore stop the next case that uses "s1" from applying anything.
    store.remove(prefsync::STAMP_KEY);
    store.remove(prefsync::HASH_KEY);
    // Not a synced key, so the loop above does not reach it, yet several cases store it to show
    // that it stays out of the sync.
    store.remove(QStringLiteral("hotkey_0"));
}

// Reads through a new Config instead of the case's own object and gives the value as text, so
// false reads as "false" and 9 as "9". An absent key and an empty value both read as an empty
// string; cases that must tell them apart use contains().
QString stored(const QString &key) { return config::Config().get(key, QVariant()).toString(); }

// Builds a map with the same two fields as the result of prefsync::request, so decide and remember
// can be driven without the server. An invalid QVariant as stamp stands for an account that has
// none.
QVariantMap answer(const QVariantMap &prefs, const QVariant &stamp)
{
    return {{prefsync::PREFS, prefs}, {prefsync::UPDATED_AT, stamp}};
}

// The message of the SettingsError that `call` raises, with its revoked flag.
template <class F>
std::pair<QString, bool> settings_error(F call)
{
    // Other exceptions, such as http::TransportError, pass through and are not reported as a
    // message.
    try {
        call();
    } catch (const SettingsError &e) {
        return {e.message(), e.revoked()};
    }
    // Equal to none of the expected messages, so a call that raises nothing fails at the
    // comparison of the texts.
    return {QStringLiteral("(kein Fehler)"), false};
}

}  // namespace

// Checks the sync in two ways: hand-built answers go straight to decide, remember and apply, while
// other cases sign in and fetch answers with request from one server shared by the whole class.
// Before each case and each data row, init resets the settings and the server, so none depends on
// the one before. A case that stops the server must start it again.
class TestPrefsync : public QObject
{
    Q_OBJECT

    DevServer server;
    // The signed-in account that request needs. Cases that talk to the service sign in again
    // first, so no case uses the record of an earlier one.
    QVariantMap record;

private slots:
    void initTestCase()
    {
        // The cases on refused values read their warnings back from the log file, so logging has
        // to be set up before they run.
        logger::setup_logging();
        QVERIFY(server.start({QStringLiteral("--auto-approve")}));
    }

    // QtTest calls this before every test function and, for a function with data, before every
    // row.
    void init()
    {
        clear_sync_settings();
        QVERIFY(server.admin(QStringLiteral("clear")));
    }

    void synced_keys_in_order()
    {
        const QStringList keys = prefsync::synced_keys();
        // The keys/ block takes positions 0 to 22 and the editor/ block 23 to 39. A new synced key
        // changes these counts and may move the positions checked below.
        QCOMPARE(keys.size(), 23 + 17);
        QCOMPARE(keys.first(), QStringLiteral("keys/tool_move"));
        QCOMPARE(keys.at(21), QStringLiteral("keys/wheel_modifier"));
        QCOMPARE(keys.at(22), QStringLiteral("keys/drag_modifier"));
        QCOMPARE(keys.at(23), QStringLiteral("editor/tool"));
        QCOMPARE(keys.last(), QStringLiteral("editor/redact_strength"));
        QVERIFY(!keys.contains(QStringLiteral("hotkey_0")));
    }

    void typed_data()
    {
        // The columns are QVariant so that each row can bring its own types; the type of the
        // fallback decides how the stored text is read.
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QVariant>("fallback");
        QTest::addColumn<QVariant>("expected");
        QTest::newRow("True is a flag") << QVariant("True") << QVariant(false) << QVariant(true);
        QTest::newRow("TRUE") << QVariant("TRUE") << QVariant(false) << QVariant(true);
        // A flag does not return to its fallback on unreadable text as a number does: "1" gives
        // false although the fallback is true.
        QTest::newRow("1 is no flag") << QVariant("1") << QVariant(true) << QVariant(false);
        QTest::newRow("false") << QVariant("false") << QVariant(true) << QVariant(false);
        QTest::newRow("number text") << QVariant("15") << QVariant(6) << QVariant(15);
        QTest::newRow("abc reads as default") << QVariant("abc") << QVariant(6) << QVariant(6);
        QTest::newRow("empty reads as default") << QVariant("") << QVariant(6) << QVariant(6);
        QTest::newRow("fraction reads as default") << QVariant("6.5") << QVariant(6) << QVariant(6);
        QTest::newRow("text stays text") << QVariant("#00ff00") << QVariant("#ff3b30") << QVariant("#00ff00");
        // The text fallback "V" keeps "12" as text. The type comes from the default, not from what
        // the value looks like.
        QTest::newRow("number-like text key") << QVariant("12") << QVariant("V") << QVariant("12");
    }
    void typed()
    {
        QFETCH(QVariant, stored);
        QFETCH(QVariant, fallback);
        QFETCH(QVariant, expected);
        const QVariant value = prefsync::_typed(stored, fallback);
        // QVariant counts numbers of different types as equal, for example 9.0 and 9, so the type
        // needs a check of its own.
        QCOMPARE(value.userType(), expected.userType());
        QCOMPARE(value, expected);
    }

    // The digest a peer computes over the same map: sorted keys, ", " and
    // ": ", every character outside printable ASCII as \u escape (a
    // surrogate pair for one beyond the basic plane).
    void fingerprint_known_digest()
    {
        // QVariantMap orders by key, so "keys/undo" stands first here but last in the text. The
        // escape \x7f ends at the backslash of \n; a hex digit directly after it would be read as
        // part of the same character.
        const QVariantMap values = {
            {QStringLiteral("keys/undo"), QStringLiteral("Ctrl+Z")},
            {QStringLiteral("editor/pen_width"), 6},
            {QStringLiteral("editor/bold"), true},
            {QStringLiteral("editor/font_family"), QString::fromUtf8("Bücher “Ä” ✓ 😀\x7f\n\"\\")},
        };
        // Comparing the text before the digest shows which character differs, which a digest
        // cannot. The emoji is U+1F600: less 0x10000 that leaves 0xF600, whose upper ten bits 0x3D
        // give d83d and whose lower ten bits 0x200 give de00.
        QCOMPARE(prefsync::_json_text(values),
                 QByteArray("{\"editor/bold\": true, \"editor/font_family\": \"B\\u00fccher \\u201c\\u00c4\\u201d "
                            "\\u2713 \\ud83d\\ude00\\u007f\\n\\\"\\\\\", \"editor/pen_width\": 6, "
                            "\"keys/undo\": \"Ctrl+Z\"}"));
        // A single changed space in the text gives another digest. Fingerprints already stored
        // would then no longer match, and untouched settings would count as changed.
        QCOMPARE(prefsync::fingerprint(values),
                 QStringLiteral("c3df28ce1d5871ca3da51badac7adccd6f2bdc39520a44d4336c624b0991deb1"));
        // An empty map still has a full digest, not an empty string.
        QCOMPARE(prefsync::fingerprint({}),
                 QStringLiteral("44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a"));
    }

    // Only keys with a stored value, each in the type of its default.
    void collect_types_stored_values()
    {
        config::Config store;
        store.set(QStringLiteral("editor/pen_width"), QStringLiteral("12"));
        store.set(QStringLiteral("editor/bold"), QStringLiteral("False"));
        // Not a number, so the default 32 is collected. The key stays in the result because
        // something is stored for it.
        store.set(QStringLiteral("editor/font_size"), QStringLiteral("groß"));
        // An empty text is a stored value too and is collected as such.
        store.set(QStringLiteral("keys/undo"), QString());
        store.set(QStringLiteral("hotkey_0"), QStringLiteral("print_screen"));
        const QVariantMap values = prefsync::collect(store);
        // keys() is sorted by name, so this is neither the order of the set calls nor that of
        // synced_keys().
        QCOMPARE(values.keys(), (QStringList{QStringLiteral("editor/bold"), QStringLiteral("editor/font_size"),
                                             QStringLiteral("editor/pen_width"), QStringLiteral("keys/undo")}));
        QCOMPARE(values.value(QStringLiteral("editor/pen_width")), QVariant(12));
        QCOMPARE(values.value(QStringLiteral("editor/bold")), QVariant(false));
        QCOMPARE(values.value(QStringLiteral("editor/font_size")), QVariant(32));
        QCOMPARE(values.value(QStringLiteral("keys/undo")), QVariant(QString()));
    }

    // The first sync of a device with changed values and an account without
    // stored preferences: pull says push, the push's stamp is kept.
    void first_sync_pushes_local_values()
    {
        config::Config store;
        // With nothing stored locally and nothing in the account there is nothing to send.
        QCOMPARE(prefsync::decide(store, answer({}, QVariant())), prefsync::UNCHANGED);
        store.set(QStringLiteral("editor/pen_color"), QStringLiteral("#34c759"));
        QVERIFY(prefsync::changed_since_sync(store));
        QCOMPARE(prefsync::decide(store, answer({}, QVariant())), prefsync::PUSH);
        // An answer that lacks the stamp field altogether is treated like one whose stamp is null.
        QCOMPARE(prefsync::decide(store, {{prefsync::PREFS, QVariantMap()}}), prefsync::PUSH);
        // The answer's prefs are empty here, yet the hash checked below is that of the local
        // values: remember takes the stamp from the answer and the fingerprint from the store.
        prefsync::remember(store, answer({}, QStringLiteral("s1")));
        QCOMPARE(stored(prefsync::STAMP_KEY), QStringLiteral("s1"));
        QCOMPARE(stored(prefsync::HASH_KEY), prefsync::fingerprint(prefsync::collect(store)));
        QVERIFY(!prefsync::changed_since_sync(store));
        // A push answer without a stamp keeps the one before.
        prefsync::remember(store, answer({}, QVariant()));
        QCOMPARE(stored(prefsync::STAMP_KEY), QStringLiteral("s1"));
    }

    void decide_on_answers()
    {
        config::Config store;
        store.set(QStringLiteral("editor/pen_color"), QStringLiteral("#34c759"));
        store.set(QStringLiteral("keys/redo"), QStringLiteral("Ctrl+Shift+Y"));
        store.set(QStringLiteral("hotkey_0"), QStringLiteral("print_screen"));
        // Sets the starting point, stamp "s1" and the fingerprint of the local values, against
        // which the answers below are judged.
        prefsync::remember(store, answer({}, QStringLiteral("s1")));
        const QString hash = stored(prefsync::HASH_KEY);
        const QVariantMap service = {
            {QStringLiteral("editor/pen_color"), QStringLiteral("#0a84ff")},
            {QStringLiteral("editor/pen_width"), 9.0},  // JSON numbers arrive as doubles
            {QStringLiteral("editor/bold"), false},
            {QStringLiteral("keys/undo"), QStringLiteral("Ctrl+Shift+Z")},
            {QStringLiteral("hotkey_0"), QStringLiteral("f9")},
            {QStringLiteral("other"), QStringLiteral("x")},
        };

        // The same stamp, and a service without the interface: nothing changes.
        QCOMPARE(prefsync::decide(store, answer(service, QStringLiteral("s1"))), prefsync::UNCHANGED);
        // "s9" differs from the stored "s1" and would be applied on its own, so this shows that
        // the unsupported flag outweighs a new stamp.
        QVariantMap unsupported = answer(service, QStringLiteral("s9"));
        unsupported.insert(prefsync::UNSUPPORTED, true);
        QCOMPARE(prefsync::decide(store, unsupported), prefsync::UNCHANGED);
        QCOMPARE(stored(QStringLiteral("editor/pen_color")), QStringLiteral("#34c759"));
        QCOMPARE(stored(prefsync::HASH_KEY), hash);

        // A new stamp: synced keys taken over, others ignored, keys the
        // service lacks kept, stamp and new fingerprint stored.
        QCOMPARE(prefsync::decide(store, answer(service, QStringLiteral("s2"))), prefsync::APPLY);
        QCOMPARE(stored(QStringLiteral("editor/pen_color")), QStringLiteral("#0a84ff"));
        QCOMPARE(config::Config().number(QStringLiteral("editor/pen_width")), 9);
        // The default's whole-number type turns the 9.0 of the answer into "9" before it is
        // stored.
        QCOMPARE(stored(QStringLiteral("editor/pen_width")), QStringLiteral("9"));
        QCOMPARE(stored(QStringLiteral("editor/bold")), QStringLiteral("false"));
        QCOMPARE(stored(QStringLiteral("keys/undo")), QStringLiteral("Ctrl+Shift+Z"));
        QCOMPARE(stored(QStringLiteral("keys/redo")), QStringLiteral("Ctrl+Shift+Y"));
        QCOMPARE(stored(QStringLiteral("hotkey_0")), QStringLiteral("print_screen"));
        // Uses contains() because stored() would give an empty string here either way.
        QVERIFY(!config::Config().contains(QStringLiteral("other")));
        QCOMPARE(stored(prefsync::STAMP_KEY), QStringLiteral("s2"));
        // The fingerprint covers the merged local state, including keys/redo, which the answer
        // lacks. One taken over the answer alone would differ and make the device look changed
        // right after the pull.
        QCOMPARE(stored(prefsync::HASH_KEY), prefsync::fingerprint(prefsync::collect(store)));
        QVERIFY(!prefsync::changed_since_sync(store));
    }

    // Values the editor could not read in their type are not stored at all.
    void apply_counts_what_it_stores()
    {
        config::Config store;
        store.set(QStringLiteral("editor/pen_width"), 7);
        const QVariantMap service = {
            {QStringLiteral("editor/pen_width"), 6.5},
            {QStringLiteral("editor/arrow_width"), QStringLiteral("11")},
            {QStringLiteral("editor/italic"), QStringLiteral("TRUE")},
            {QStringLiteral("editor/tool"), QVariantMap()},
            {QStringLiteral("keys/copy"), 3},
            {QStringLiteral("keys/ocr"), QVariant()},
            {QStringLiteral("keys/cancel"), QStringLiteral("Shift+Esc")},
            {QStringLiteral("hotkey_1"), QStringLiteral("f8")},
        };
        // Of the eight entries, the arrow width, the italic flag and the cancel key are stored. A
        // fraction for a whole number, a map or a number for a text, a null and an unsynced key
        // are not counted.
        QCOMPARE(prefsync::apply(store, service), 3);
        // The local 7 stays; a refused value does not put the default in its place.
        QCOMPARE(stored(QStringLiteral("editor/pen_width")), QStringLiteral("7"));
        QCOMPARE(stored(QStringLiteral("editor/arrow_width")), QStringLiteral("11"));
        // The flag is stored in its normal spelling, not as the "TRUE" that arrived.
        QCOMPARE(stored(QStringLiteral("editor/italic")), QStringLiteral("true"));
        QCOMPARE(stored(QStringLiteral("keys/cancel")), QStringLiteral("Shift+Esc"));
        for (const char *untouched : {"editor/tool", "keys/copy", "keys/ocr", "hotkey_1"})
            QVERIFY2(!config::Config().contains(QString::fromLatin1(untouched)), untouched);
    }

    void pulled_values_are_checked_like_the_settings_data()
    {
        QTest::addColumn<QString>("key");
        // Raw JSON that goes into the answer as it stands, so a row can send any type; texts
        // therefore carry their own quotes.
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("reason");
        // The same answer also gives Ctrl+Z to keys/undo, which makes this the second use.
        QTest::newRow("binding twice") << "keys/redo" << "\"Ctrl+Z\"" << "doppelt belegt";
        QTest::newRow("no key name") << "keys/copy" << "\"Strg+Nirgendwo\"" << "keine Tastenkombination";
        QTest::newRow("two keys") << "keys/ocr" << "\"Ctrl+A, Ctrl+B\"" << "keine Tastenkombination";
        QTest::newRow("modifier") << "keys/wheel_modifier" << "\"hyper\"" << "keine Zusatztaste";
        // No other modifier is stored here or sent in the answer, so the clash has to be found
        // against a default.
        QTest::newRow("same modifiers") << "keys/drag_modifier" << "\"ctrl\"" << "doppelt belegt";
        // The reason gives the length instead of the text, which keeps the refused value itself
        // out of this log line.
        QTest::newRow("300 kB text") << "editor/font_family" << "\"" + QString(300000, QLatin1Char('x')) + "\""
                                     << "zu lang (300000 Zeichen)";
        QTest::newRow("wrong type") << "editor/bold" << "[1, 2]" << "falscher Typ";
        QTest::newRow("width out of range") << "editor/pen_width" << "100000" << "außerhalb von 1 bis 120";
        QTest::newRow("colour") << "editor/text_color" << "\"red\"" << "keine Farbe der Form #rrggbb";
        QTest::newRow("tool") << "editor/tool" << "\"laser\"" << "kein Werkzeug";
        QTest::newRow("redaction") << "editor/redact_mode" << "\"swirl\"" << "keine Art des Unkenntlichmachens";
    }

    // Refused values keep their local ones, each refusal is logged by name
    // and reason; the good values of the same answer are taken.
    void pulled_values_are_checked_like_the_settings()
    {
        QFETCH(QString, key);
        QFETCH(QString, json);
        QFETCH(QString, reason);
        config::Config store;
        store.set(QStringLiteral("keys/undo"), QStringLiteral("Ctrl+Z"));
        // Gives the key a local value that the refusal must leave in place.
        store.set(key, prefsync::_default_of(key));
        const QString before = stored(key);
        // Passing both values to one arg() call fills the two places in a single pass, so a
        // percent sign inside the JSON is not taken for a placeholder.
        const QString prefs = QStringLiteral("{\"%1\": %2, \"keys/undo\": \"Ctrl+Z\", "
                                             "\"editor/pen_color\": \"#0A84FF\"}")
                                  .arg(key, json);
        QFile canned(testing::test_home() + QStringLiteral("/prefs.json"));
        QVERIFY(canned.open(QIODevice::WriteOnly | QIODevice::Truncate));
        canned.write(QStringLiteral("{\"prefs\": %1, \"updated_at\": \"s7\"}").arg(prefs).toUtf8());
        // Closing writes out the buffered content before the server is given the file's name.
        canned.close();
        QVERIFY(server.admin(QStringLiteral("fault"), {{QStringLiteral("path"), PREFS_PATH},
                                                       {QStringLiteral("body"), QStringLiteral("canned")},
                                                       {QStringLiteral("content_file"), canned.fileName()}}));
        account::sign_out(false);
        record = account::sign_in(testing::browser_token_result(server));
        // One refused value does not turn the answer down: the result is still APPLY.
        QCOMPARE(prefsync::decide(store, prefsync::request(record)), prefsync::APPLY);
        QCOMPARE(stored(key), before);
        // The colour arrived as #0A84FF and is stored in lower case.
        QCOMPARE(stored(QStringLiteral("editor/pen_color")), QStringLiteral("#0a84ff"));
        // The stamp moves on despite the refusal, so the next pull with "s7" is UNCHANGED and does
        // not go through the same values again.
        QCOMPARE(stored(prefsync::STAMP_KEY), QStringLiteral("s7"));
        // The fingerprint is that of the values actually kept, so the refused one does not make
        // the device push.
        QVERIFY(!prefsync::changed_since_sync(store));
        QFile log(storage::log_path());
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(log.readAll());
        // init does not empty the log, so lines of earlier rows are still in it; each row has its
        // own key, which tells its line apart.
        const QString line = QStringLiteral(" - WARNING - Wert vom Konto nicht übernommen: %1 (%2)\n").arg(key, reason);
        QVERIFY2(text.contains(line), qPrintable(text.right(2000)));
        QVERIFY(text.size() < (1 << 20));
    }

    // An answer beyond any sensible size is not read to its end.
    void oversized_answer_fails_the_pull()
    {
        QVERIFY(server.admin(QStringLiteral("fault"), {{QStringLiteral("path"), PREFS_PATH},
                                                       {QStringLiteral("body"), QStringLiteral("canned")},
                                                       {QStringLiteral("filler"), QStringLiteral("20000000")}}));
        account::sign_out(false);
        record = account::sign_in(testing::browser_token_result(server));
        try {
            prefsync::request(record);
            // Reached only when request returns normally, which would mean that the whole answer
            // had been accepted.
            QFAIL("no error");
        } catch (const http::TransportError &e) {
            QCOMPARE(int(e.kind()), int(http::TransportError::Kind::TooLarge));
        }
    }

    // Upload and read back through the real service; each upload gets a new
    // stamp, and the field holds the map in synced-key order.
    void request_round_trip()
    {
        account::sign_out(false);
        record = account::sign_in(testing::browser_token_result(server));
        // Drops the calls made by the sign-in, so that the list and the count below begin with the
        // first pull.
        QVERIFY(server.admin(QStringLiteral("requests/clear")));
        const QVariantMap empty = prefsync::request(record);
        QCOMPARE(empty.value(prefsync::PREFS).toMap(), QVariantMap());
        QVERIFY(empty.contains(prefsync::UPDATED_AT));
        // The field is present but holds no stamp, which _stamp reports as an empty optional.
        QVERIFY(!prefsync::_stamp(empty));

        const QVariantMap values = {{QStringLiteral("editor/pen_color"), QStringLiteral("#34c759")},
                                    {QStringLiteral("editor/bold"), false},
                                    {QStringLiteral("editor/pen_width"), 12},
                                    {QStringLiteral("keys/undo"), QString::fromUtf8("Strg+Ü")}};
        // With a key list, the text follows that list: keys/undo comes first, whereas the sorted
        // text of the fingerprint would begin with editor/. The 16 characters end at the S, before
        // the part with the umlaut.
        QCOMPARE(prefsync::_json_text(values, prefsync::synced_keys()).left(16), QByteArray("{\"keys/undo\": \"S"));
        const QVariantMap first = prefsync::request(record, values);
        const auto stamp = prefsync::_stamp(first);
        QVERIFY(stamp);
        // A number may come back in another numeric type than int; the comparison accepts that,
        // since QVariant compares numbers by value.
        QCOMPARE(first.value(prefsync::PREFS).toMap(), values);
        const QVariantMap second = prefsync::request(record, values);
        // The second upload carries the same values, so the stamp marks the upload and not the
        // content.
        QVERIFY(prefsync::_stamp(second) != stamp);
        const QVariantMap read = prefsync::request(record);
        QCOMPARE(prefsync::_stamp(read), prefsync::_stamp(second));
        QCOMPARE(read.value(prefsync::PREFS).toMap(), values);
        // One pull, two uploads and one pull.
        QCOMPARE(server.count(PREFS_PATH), 4);
        // Reading sends no field; uploading sends "prefs".
        const QJsonArray calls = server.requests();
        QCOMPARE(calls.at(0).toObject().value(QStringLiteral("fields")).toArray().size(), 0);
        QCOMPARE(calls.at(1).toObject().value(QStringLiteral("fields")).toArray().at(0).toString(),
                 QStringLiteral("prefs"));
    }

    void request_failures_data()
    {
        // Names the state that request_failures sets up before the call; the message is compared
        // word for word.
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("revoked");
        QTest::newRow("500 with description") << "fault" << "Geplanter Fehler (HTTP 500)." << false;
        // An HTML body offers no description to show, so the message falls back to a general text
        // with the status.
        QTest::newRow("500 as HTML") << "fault-html" << "Unerwartete Antwort vom Server (HTTP 500)." << false;
        // Success as a status is not enough: a body that is not JSON raises the error as well.
        QTest::newRow("200 not JSON") << "garbage" << "Unerwartete Antwort vom Server (HTTP 200)." << false;
        QTest::newRow("401 after refresh") << "refuse"
                                           << "Die Anmeldung ist abgelaufen oder das Gerät wurde getrennt." << true;
        QTest::newRow("no token") << "signed-out" << "Nicht angemeldet." << true;
    }
    void request_failures()
    {
        QFETCH(QString, setup);
        QFETCH(QString, message);
        QFETCH(bool, revoked);
        account::sign_out(false);
        // Signing in comes before the fault is set, so the failure meets the request and not the
        // sign-in.
        record = account::sign_in(testing::browser_token_result(server));
        // QVERIFY expands to a single statement, which is why these branches work without braces.
        // A setup name that matches no branch leaves the server as it is, and the row then fails
        // at the message.
        if (setup == QLatin1String("fault"))
            QVERIFY(server.fault(PREFS_PATH, 500));
        else if (setup == QLatin1String("fault-html"))
            QVERIFY(server.fault(PREFS_PATH, 500, 1, QStringLiteral("html")));
        else if (setup == QLatin1String("garbage"))
            QVERIFY(server.admin(QStringLiteral("prefs"), {{QStringLiteral("answer"), QStringLiteral("garbage")}}));
        else if (setup == QLatin1String("refuse"))
            QVERIFY(server.admin(QStringLiteral("refuse-tokens"), {{QStringLiteral("times"), QStringLiteral("-1")}}));
        else if (setup == QLatin1String("signed-out"))
            account::sign_out(false);
        // For "signed-out" the record is still at hand although its sign-in has ended; request has
        // to notice that and raise the error.
        const auto [text, lost] = settings_error([&] { prefsync::request(record); });
        QCOMPARE(text, message);
        QCOMPARE(lost, revoked);
    }

    // A server without the interface, and one whose "prefs" is no map.
    void request_odd_answers()
    {
        account::sign_out(false);
        record = account::sign_in(testing::browser_token_result(server));
        QVERIFY(server.admin(QStringLiteral("prefs"), {{QStringLiteral("answer"), QStringLiteral("missing")}}));
        // An upload to such a server raises no error; the result carries the unsupported flag with
        // an empty map and no stamp.
        const QVariantMap missing = prefsync::request(record, QVariantMap{{QStringLiteral("keys/undo"), QStringLiteral("Z")}});
        QVERIFY(missing.value(prefsync::UNSUPPORTED).toBool());
        QCOMPARE(missing.value(prefsync::PREFS).toMap(), QVariantMap());
        QVERIFY(!prefsync::_stamp(missing));
        config::Config store;
        store.set(QStringLiteral("editor/pen_color"), QStringLiteral("#34c759"));
        // The changed colour would lead to PUSH with an ordinary empty answer. The flag prevents
        // that, so the device does not keep uploading to a service that cannot take the values.
        QCOMPARE(prefsync::decide(store, missing), prefsync::UNCHANGED);
        QVERIFY(!store.contains(prefsync::STAMP_KEY));

        QVERIFY(server.admin(QStringLiteral("prefs"), {{QStringLiteral("answer"), QStringLiteral("not_map")}}));
        const QVariantMap not_map = prefsync::request(record, QVariantMap{{QStringLiteral("keys/undo"), QStringLiteral("Z")}});
        // toMap() gives an empty map for a value of another type too, so the type is checked
        // before the content.
        QCOMPARE(not_map.value(prefsync::PREFS).userType(), int(QMetaType::QVariantMap));
        QCOMPARE(not_map.value(prefsync::PREFS).toMap(), QVariantMap());
        QVERIFY(prefsync::_stamp(not_map));
    }

    // Nothing listens: the transport error reaches the caller.
    void request_unreachable()
    {
        account::sign_out(false);
        record = account::sign_in(testing::browser_token_result(server));
        // Stopped after the sign-in, which itself needs the server.
        server.stop();
        bool transport = false;
        try {
            prefsync::request(record);
        } catch (const http::TransportError &) {
            transport = true;
        }
        // Started again before the result is checked: a failing QVERIFY leaves the function at
        // once, and any case run afterwards would find no server.
        QVERIFY(server.start({QStringLiteral("--auto-approve")}));
        QVERIFY(transport);
    }
};

// Runs the cases with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestPrefsync)
#include "test_prefsync.moc"
