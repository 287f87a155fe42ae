/*
 * Exercises the program's HTTP client against live servers that run inside the test process. One
 * plain server is started before the tests and shared by them through its URLs, while the TLS test
 * starts a second server of its own with the same routes. The routes produce the conditions the
 * client must cope with: echoed requests, slow or trickling bodies, endless ones and error
 * statuses. The tests then check the response, or the kind and German message of the thrown
 * transport error. Two tests look at the separate helper process by its pid and skip when calls
 * run in this process.
 */
#include <signal.h>

#include <atomic>
#include <optional>
#include <thread>

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <httplib.h>

#include "service/http.h"
#include "service/http_helper.h"
#include "useragent.h"

using namespace snaplark;

namespace {

// A real HTTP(S) server on 127.0.0.1 in this process, serving until destroyed.
class LocalServer
{
public:
    // Takes over a server whose routes are already registered. The parameter shadows the member
    // and is empty after the move, hence this-> in the body.
    explicit LocalServer(std::unique_ptr<httplib::Server> server) : server(std::move(server))
    {
        // Binding happens here and not on the thread, so the port is known as soon as the
        // constructor returns and url() can be used at once.
        port = this->server->bind_to_any_port("127.0.0.1");
        // Listening blocks until the server is stopped, so it needs its own thread. The lambda
        // holds this, which ties the thread to this object's address.
        thread = std::thread([this] { this->server->listen_after_bind(); });
    }
    ~LocalServer()
    {
        // The order matters: stop() makes the listening call return, and only then can join()
        // finish. Without the join, destroying a running std::thread would terminate the process.
        server->stop();
        thread.join();
    }
    QString url(const char *scheme, const char *path) const
    {
        return QStringLiteral("%1://127.0.0.1:%2%3").arg(QLatin1String(scheme)).arg(port).arg(QLatin1String(path));
    }

    std::unique_ptr<httplib::Server> server;
    std::thread thread;
    int port = 0;
};

// Takes the base class, so the plain and the TLS server get identical routes. It is called before
// the server is handed to LocalServer, which begins to serve at once.
void add_routes(httplib::Server &server)
{
    server.Post("/echo", [](const httplib::Request &request, httplib::Response &response) {
        // Sends back what arrived on the wire, so a test can check the request from its response.
        // A header that is missing shows up as an empty string, not as a missing key.
        QJsonObject seen{{QStringLiteral("agent"), QString::fromStdString(request.get_header_value("User-Agent"))},
                         {QStringLiteral("auth"), QString::fromStdString(request.get_header_value("Authorization"))},
                         {QStringLiteral("type"), QString::fromStdString(request.get_header_value("Content-Type"))},
                         {QStringLiteral("body"), QString::fromStdString(request.body)}};
        // True only for a multipart request with a part named "file"; a form post leaves these
        // three keys out.
        if (request.has_file("file")) {
            const auto file = request.get_file_value("file");
            seen.insert(QStringLiteral("file_name"), QString::fromStdString(file.filename));
            // Only the size goes back, which keeps the answer small for a large upload.
            seen.insert(QStringLiteral("file_size"), static_cast<int>(file.content.size()));
            seen.insert(QStringLiteral("note"), QString::fromStdString(request.get_file_value("note").content));
        }
        response.set_content(QJsonDocument(seen).toJson().toStdString(), "application/json");
    });
    // Takes its time, but keeps sending: 20 pieces 100 ms apart.
    server.Get("/trickle", [](const httplib::Request &, httplib::Response &response) {
        // The offset counts the bytes sent so far: 0, 1000, up to 19000 each send a piece, and
        // 20000 ends the body. That makes at least 2 seconds in total, with gaps of about 100 ms.
        response.set_chunked_content_provider("application/octet-stream", [](size_t offset, httplib::DataSink &sink) {
            if (offset >= 20 * 1000) {
                sink.done();
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const std::string piece(1000, 't');
            return sink.write(piece.data(), piece.size());
        });
    });
    // One byte every 200 ms, for half a minute.
    server.Get("/drip", [](const httplib::Request &, httplib::Response &response) {
        response.set_chunked_content_provider("application/octet-stream", [](size_t offset, httplib::DataSink &sink) {
            // 150 bytes at 200 ms each make the 30 seconds, a rate of about 5 bytes per second.
            if (offset >= 150) {
                sink.done();
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            return sink.write("d", 1);
        });
    });
    server.Get("/fail", [](const httplib::Request &, httplib::Response &response) {
        response.status = 500;
        response.set_header("X-Reason", "broken");
        response.set_content("<html>kaputt</html>", "text/html");
    });
    // Stays silent for 3 seconds before any part of the answer goes out. That is longer than the
    // 300 and 700 ms time-outs used against it, so those calls must give up first.
    const auto late = [](const httplib::Request &, httplib::Response &response) {
        std::this_thread::sleep_for(std::chrono::seconds(3));
        response.set_content("late", "text/plain");
    };
    server.Get("/slow", late);
    server.Post("/slow", late);
    // A body that never ends.
    server.Get("/endless", [](const httplib::Request &, httplib::Response &response) {
        // Never calls done(), so the response ends only when a write fails because the client has
        // gone, or when the server stops.
        response.set_chunked_content_provider("application/json", [](size_t, httplib::DataSink &sink) {
            // Static, so the 64 KiB block is built once and not for every piece.
            static const std::string piece(64 * 1024, ' ');
            return sink.write(piece.data(), piece.size());
        });
    });
    server.Get("/stream", [](const httplib::Request &, httplib::Response &response) {
        // Exactly 1048576 bytes with a known length, which lets the tests set a bound right at the
        // size and one byte below it.
        response.set_content(std::string(1 << 20, 'z'), "application/octet-stream");
    });
}

}  // namespace

// Qt Test runs the private slots in the order they are declared, with initTestCase first. A slot
// ending in _data fills the table for the slot of the same name, which then runs once per row.
class TestHttp : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        auto plain = std::make_unique<httplib::Server>();
        add_routes(*plain);
        // The routes must be in place by now, as serving starts inside this constructor.
        server = std::make_unique<LocalServer>(std::move(plain));
    }

    void form_post_carries_agent_bearer_and_fields()
    {
        http::Options options;
        options.bearer = QStringLiteral("abc");
        const http::Response response = http::post_form(
            server->url("http", "/echo"),
            {{QStringLiteral("a"), QStringLiteral("1")}, {QStringLiteral("b"), QStringLiteral("x y&zß")}}, options);
        // Checked before the JSON is dereferenced below: a failed QCOMPARE leaves the function, so
        // an error answer does not get that far.
        QCOMPARE(response.status, 200);
        const QJsonObject seen = *response.json();
        QCOMPARE(seen.value(QStringLiteral("agent")).toString(), useragent::USER_AGENT);
        QVERIFY(useragent::USER_AGENT.startsWith(QLatin1String("Snaplark-Desktop/")));
        QCOMPARE(seen.value(QStringLiteral("auth")).toString(), QStringLiteral("Bearer abc"));
        QCOMPARE(seen.value(QStringLiteral("type")).toString(), QStringLiteral("application/x-www-form-urlencoded"));
        // A space becomes %20 and not a plus sign, & becomes %26 so that it cannot split the
        // value, and ß becomes its two UTF-8 bytes C3 9F.
        QCOMPARE(seen.value(QStringLiteral("body")).toString(), QStringLiteral("a=1&b=x%20y%26z%C3%9F"));
        // Without a token there is no Authorization header at all.
        const http::Response plain = http::post_form(server->url("http", "/echo"), {});
        // The echo turns a missing header into an empty string, and a null QString compares equal
        // to an empty one.
        QCOMPARE(plain.json()->value(QStringLiteral("auth")).toString(), QString());
    }

    // An HTTP error status comes back as an ordinary response with its body and headers;
    // exceptions are kept for failures of the transport.
    void every_status_is_a_result()
    {
        const http::Response response = http::get(server->url("http", "/fail"));
        QCOMPARE(response.status, 500);
        QCOMPARE(response.text(), QStringLiteral("<html>kaputt</html>"));
        // The server sent X-Reason, so this also shows that the lookup does not depend on upper or
        // lower case.
        QCOMPARE(response.header("x-reason"), QStringLiteral("broken"));
        QVERIFY(response.content_type().startsWith(QLatin1String("text/html")));
        // A body that is not JSON gives an empty result instead of an exception.
        QVERIFY(!response.json());
        // No route has this path, so the server itself answers 404.
        QCOMPARE(http::get(server->url("http", "/nothing")).status, 404);
    }

    // The user reads a German reason; curl's own words are kept for the log.
    void transport_failures_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<int>("timeout_ms");
        // The kind travels as an int and is cast the same way on both sides of the comparison.
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("transient");
        QTest::addColumn<QString>("reason");
        // Relies on nothing listening on port 1: the connection is refused at once, long before
        // the 5 seconds are up.
        QTest::newRow("refused") << QStringLiteral("http://127.0.0.1:1/") << 5000
                                 << int(http::TransportError::Kind::Connect) << true << "Keine Verbindung zum Server";
        // 300 ms against a route that is silent for 3 seconds. Both this row and the refused one
        // are transient, unlike the rows below.
        QTest::newRow("time-out") << server->url("http", "/slow") << 300 << int(http::TransportError::Kind::Timeout)
                                  << true << "Zeitüberschreitung";
        // The https scheme points at the plain server's port, so the TLS handshake fails and the
        // request never reaches the route.
        QTest::newRow("plain answer to TLS") << server->url("https", "/slow") << 5000
                                             << int(http::TransportError::Kind::Other) << false
                                             << "Sichere Verbindung fehlgeschlagen";
        // This row and the next share one message: a scheme the client does not take and a missing
        // host both count as an invalid address.
        QTest::newRow("other scheme") << QStringLiteral("ftp://127.0.0.1/") << 5000
                                      << int(http::TransportError::Kind::Other) << false << "Ungültige Adresse";
        QTest::newRow("no host") << QStringLiteral("http://") << 5000 << int(http::TransportError::Kind::Other)
                                 << false << "Ungültige Adresse";
    }

    void transport_failures()
    {
        QFETCH(QString, url);
        QFETCH(int, timeout_ms);
        QFETCH(int, kind);
        QFETCH(bool, transient);
        QFETCH(QString, reason);
        http::Options options;
        options.timeout = std::chrono::milliseconds(timeout_ms);
        try {
            http::get(url, options);
            // Reached only when the call returns normally. QFAIL records the failure and returns,
            // so the handler below does not swallow it.
            QFAIL("no error");
        } catch (const http::TransportError &e) {
            QCOMPARE(int(e.kind()), kind);
            QCOMPARE(e.transient(), transient);
            QCOMPARE(e.message(), reason);
            QVERIFY(!e.detail().isEmpty());
            // The log line is the user's reason followed by the technical detail in brackets.
            QCOMPARE(e.logged(), reason + QStringLiteral(" (") + e.detail() + QLatin1Char(')'));
        }
    }

    void answers_are_read_up_to_their_bound_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<qint64>("max_body");
        QTest::addColumn<bool>("taken");
        // No finite bound can hold this body, so the call has to stop reading by itself while data
        // is still coming.
        QTest::newRow("endless, default bound") << QByteArray("/endless") << http::DEFAULT_MAX_BODY << false;
        // The bound is inclusive: 1048576 bytes pass with a limit of 1048576, while the next row's
        // limit of 1048575 rejects the same body.
        QTest::newRow("1 MiB within 1 MiB") << QByteArray("/stream") << qint64(1 << 20) << true;
        QTest::newRow("1 MiB past 1 MiB - 1") << QByteArray("/stream") << qint64((1 << 20) - 1) << false;
    }

    void answers_are_read_up_to_their_bound()
    {
        QFETCH(QByteArray, path);
        QFETCH(qint64, max_body);
        QFETCH(bool, taken);
        http::Options options;
        options.max_body = max_body;
        try {
            const http::Response response = http::get(server->url("http", path.constData()), options);
            // Fails the rows that expect a refusal if the call returns after all; the handler
            // below does the reverse check.
            QVERIFY(taken);
            QCOMPARE(response.body.size(), 1 << 20);
        } catch (const http::TransportError &e) {
            QVERIFY2(!taken, qPrintable(e.message()));
            QCOMPARE(int(e.kind()), int(http::TransportError::Kind::TooLarge));
            QVERIFY(!e.transient());
            // Only the beginning is compared, because the amount that follows depends on the row's
            // bound.
            QVERIFY2(e.message().startsWith(QStringLiteral("Antwort zu groß (mehr als ")), qPrintable(e.message()));
        }
    }

    void multipart_streams_the_file()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("bild ü.png"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(300000, 'p'));
        // QFile buffers its writes, so the close() that follows is needed before the client reads
        // the file by its path.
        file.close();
        // The first part names a path and takes its content from that file; the second carries its
        // content inline. The umlaut appears in both the path and the sent file name, so both must
        // survive encoding.
        const http::Response response = http::post_multipart(
            server->url("http", "/echo"),
            {{QStringLiteral("file"), {}, path, QStringLiteral("bild ü.png"), QStringLiteral("image/png")},
             {QStringLiteral("note"), "hallo", {}, {}, {}}});
        const QJsonObject seen = *response.json();
        QCOMPARE(seen.value(QStringLiteral("file_size")).toInt(), 300000);
        QCOMPARE(seen.value(QStringLiteral("file_name")).toString(), QStringLiteral("bild ü.png"));
        QCOMPARE(seen.value(QStringLiteral("note")).toString(), QStringLiteral("hallo"));

        try {
            // An unreadable file is reported as a transport error too. The message shows just the
            // file name, not the temporary directory, and the system's own words go into the
            // detail.
            http::post_multipart(server->url("http", "/echo"),
                                 {{QStringLiteral("file"), {}, dir.filePath(QStringLiteral("fehlt.png")), {}, {}}});
            QFAIL("no error");
        } catch (const http::TransportError &e) {
            QCOMPARE(e.kind(), http::TransportError::Kind::Other);
            QCOMPARE(e.message(), QStringLiteral("Datei nicht lesbar: fehlt.png"));
            QVERIFY2(e.detail().contains(QLatin1String("No such file")), qPrintable(e.detail()));
        }
    }

    // Uploads and streams end when nothing moves for the time-out, not after
    // it in total: a long transfer that keeps moving is fine.
    void long_transfers_time_out_on_stalls_only()
    {
        http::Options options;
        // Chosen between the two times of the trickle: well above the 100 ms gap between pieces,
        // well below the 2 seconds of the whole transfer.
        options.timeout = std::chrono::milliseconds(700);
        QElapsedTimer clock;
        clock.start();
        qint64 total = 0;
        const http::Response response = http::get_stream(
            server->url("http", "/trickle"),
            [&](const char *, size_t size) {
                total += static_cast<qint64>(size);
                return true;
            },
            options);
        QCOMPARE(response.status, 200);
        QCOMPARE(total, qint64(20000));
        // 20 pieces after 100 ms each. This proves that the call ran far past its 700 ms time-out
        // without being cut off.
        QVERIFY(clock.elapsed() >= 2000);

        // A plain GET of the same is bounded as a whole.
        QVERIFY_EXCEPTION_THROWN(http::get(server->url("http", "/trickle"), options), http::TransportError);

        try {
            // The small upload is soon done, but then nothing moves for 3 seconds while the route
            // sleeps, so the 700 ms stall limit applies.
            http::post_multipart(server->url("http", "/slow"), {{QStringLiteral("file"), "x", {}, {}, {}}}, options);
            QFAIL("no time-out");
        } catch (const http::TransportError &e) {
            QCOMPARE(e.kind(), http::TransportError::Kind::Timeout);
        }
    }

    // A stream may be bounded as a whole as well, and a cancel from another
    // thread ends it while bytes only trickle in (no chunk handler says stop).
    void trickling_streams_end()
    {
        const http::ChunkHandler take_all = [](const char *, size_t) { return true; };
        http::Options bounded;
        // A byte arrives about every 200 ms, so this stall limit is not reached; the total of 1200
        // ms ends the call after roughly six bytes.
        bounded.timeout = std::chrono::milliseconds(700);
        bounded.total_timeout = std::chrono::milliseconds(1200);
        try {
            http::get_stream(server->url("http", "/drip"), take_all, bounded);
            QFAIL("no time-out");
        } catch (const http::TransportError &e) {
            QCOMPARE(e.kind(), http::TransportError::Kind::Timeout);
        }

        // Or by a lowest average speed: a trickle ends, unlike on the stall time-out alone.
        http::Options speed;
        // About 5 bytes per second arrive, below the 100 required, and that for longer than the
        // one second allowed. The 5 second stall limit plays no part, and the error is still of
        // kind Timeout.
        speed.timeout = std::chrono::milliseconds(5000);
        speed.min_bytes_per_s = 100;
        speed.slow_for = std::chrono::seconds(1);
        try {
            http::get_stream(server->url("http", "/drip"), take_all, speed);
            QFAIL("no time-out");
        } catch (const http::TransportError &e) {
            QCOMPARE(e.kind(), http::TransportError::Kind::Timeout);
        }

        // Both are atomic because the worker thread and the test thread use them at the same time.
        // The kind below is a plain optional, which works because it is read only after the worker
        // has ended.
        std::atomic_bool cancelled{false};
        std::atomic_int pieces{0};
        http::Options cancellable;
        // The options hold only a pointer, so the flag must outlive the call that watches it.
        cancellable.cancelled = &cancelled;
        std::optional<http::TransportError::Kind> kind;
        std::unique_ptr<QThread> thread(QThread::create([&] {
            try {
                http::get_stream(
                    server->url("http", "/drip"),
                    [&](const char *, size_t) {
                        ++pieces;
                        return true;
                    },
                    cancellable);
            } catch (const http::TransportError &e) {
                kind = e.kind();
            }
        }));
        thread->start();
        // Waits for the first byte, so that the cancel hits a running transfer and not one that
        // has yet to start.
        QTRY_VERIFY(pieces > 0);
        cancelled = true;
        // The drip lasts half a minute: only the cancel ends the call before.
        QVERIFY(thread->wait(20000));
        // Stays empty if the call returned without an exception, and an empty optional fails this
        // comparison.
        QCOMPARE(kind, std::optional(http::TransportError::Kind::Aborted));
    }

    void streaming_get_and_abort()
    {
        qint64 total = 0;
        const http::Response response = http::get_stream(server->url("http", "/stream"), [&](const char *, size_t size) {
            total += static_cast<qint64>(size);
            return true;
        });
        QCOMPARE(response.status, 200);
        QCOMPARE(total, qint64(1 << 20));
        // The bytes went to the handler alone; a streamed response carries status and headers but
        // no body.
        QVERIFY(response.body.isEmpty());

        int calls = 0;
        try {
            // The first call raises the counter to 1, and 1 < 1 is false, so the handler refuses
            // the very first chunk.
            http::get_stream(server->url("http", "/stream"), [&](const char *, size_t) { return ++calls < 1; });
            QFAIL("no error");
        } catch (const http::TransportError &e) {
            QCOMPARE(e.kind(), http::TransportError::Kind::Aborted);
        }
        // Once a handler has said stop, it is not called again, even though most of the 1 MiB may
        // still be outstanding.
        QCOMPARE(calls, 1);
    }

    // Through the network helper (the program's way on Linux): it ends when
    // idle, and a helper that dies fails its calls without taking the next ones.
    void helper_process_lifetime()
    {
        // Makes sure a helper is running where one is used, since a call starts it on demand.
        QCOMPARE(http::get(server->url("http", "/fail")).status, 500);
        // A pid of 0 means that no helper is running.
        const qint64 first = http::helper::running_pid();
        if (qEnvironmentVariableIsEmpty("SNAPLARK_NET_HELPER")) {
            QCOMPARE(first, qint64(0));  // test programs have none beside them
            QSKIP("calls run in this process");
        }
        QVERIFY(first > 0);
        // 500 ms falls inside the 3 seconds of the slow route, so the helper dies in the middle of
        // the call made below.
        std::thread killer([first] {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            ::kill(static_cast<pid_t>(first), SIGKILL);
        });
        try {
            http::get(server->url("http", "/slow"));
            QFAIL("no error");
        } catch (const http::TransportError &e) {
            QCOMPARE(e.kind(), http::TransportError::Kind::Other);
            QCOMPARE(e.message(), QStringLiteral("Netzwerkfehler"));
            QCOMPARE(e.detail(), QStringLiteral("Netzwerkhelfer beendet"));
        }
        killer.join();
        // The next call works without any repair by the caller: it gets a new helper, which the
        // differing pid below confirms.
        QCOMPARE(http::get(server->url("http", "/fail")).status, 500);
        const qint64 second = http::helper::running_pid();
        QVERIFY(second > 0 && second != first);
        // The extra 2 seconds leave room for the helper to shut down after its idle time has
        // passed.
        QTRY_COMPARE_WITH_TIMEOUT(http::helper::running_pid(), qint64(0), http::helper::IDLE_MS + 2000);
        // Ended and reaped, not left as a zombie.
        QTRY_VERIFY(::kill(static_cast<pid_t>(second), 0) != 0);
    }

    // Started ahead of a call, the helper outlasts its idle time for the
    // call that comes, which then finds it running; after that call the
    // idle time holds again.
    void helper_warmed_up_for_a_coming_call()
    {
        if (qEnvironmentVariableIsEmpty("SNAPLARK_NET_HELPER"))
            QSKIP("calls run in this process");
        // Earlier calls may have left a helper running. Waiting for it to go means that the pid
        // read below comes from the warm-up.
        QTRY_COMPARE_WITH_TIMEOUT(http::helper::running_pid(), qint64(0), http::helper::IDLE_MS + 2000);
        http::helper::warm_up(http::helper::IDLE_MS + 2000);
        const qint64 warmed = http::helper::running_pid();
        QVERIFY(warmed > 0);
        // This wait lies between the two limits: 500 ms past the normal idle time, but 1500 ms
        // short of the period asked for in the warm-up.
        QTest::qWait(http::helper::IDLE_MS + 500);  // what must not happen: its retirement
        QCOMPARE(http::helper::running_pid(), warmed);
        QCOMPARE(http::get(server->url("http", "/fail")).status, 500);
        // The same pid shows that the call used the warmed helper and did not start another.
        QCOMPARE(http::helper::running_pid(), warmed);
        QTRY_COMPARE_WITH_TIMEOUT(http::helper::running_pid(), qint64(0), http::helper::IDLE_MS + 2000);
    }

    // Certificates are always checked; a private CA works once configured.
    void tls_verification()
    {
        QTemporaryDir dir;
        const QString cert = dir.filePath(QStringLiteral("cert.pem"));
        const QString key = dir.filePath(QStringLiteral("key.pem"));
        QProcess openssl;
        // Makes a throwaway self-signed certificate. The key is left unencrypted so the server can
        // load it without a passphrase, and the IP address goes into subjectAltName because that
        // is where clients look for it when the URL has an IP as host.
        openssl.start(QStringLiteral("openssl"),
                      {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                       QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-days"),
                       QStringLiteral("1"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                       QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1"),
                       QStringLiteral("-keyout"), key, QStringLiteral("-out"), cert});
        QVERIFY(openssl.waitForFinished(60000));
        QCOMPARE(openssl.exitCode(), 0);
        auto tls = std::make_unique<httplib::SSLServer>(cert.toLocal8Bit().constData(), key.toLocal8Bit().constData());
        // The constructor does not throw on a bad certificate or key, so this is where such a
        // failure shows.
        QVERIFY(tls->is_valid());
        add_routes(*tls);
        // Declared after the directory, so at the end of the test the server stops before its
        // files are removed.
        LocalServer secure(std::move(tls));

        try {
            http::get(secure.url("https", "/fail"));
            QFAIL("a self-signed certificate was accepted");
        } catch (const http::TransportError &e) {
            QCOMPARE(e.kind(), http::TransportError::Kind::Other);
            QCOMPARE(e.message(), QStringLiteral("Sichere Verbindung fehlgeschlagen"));
        }
        // The setting lives outside the call's options, so it affects later calls as well. The
        // self-signed certificate serves as its own CA.
        http::set_ca_file(cert);
        // The 500 is the success here: it comes from the route, so the TLS handshake went through.
        QCOMPARE(http::get(secure.url("https", "/fail")).status, 500);
        // An empty path takes the setting back. The same address must then be refused again, so
        // nothing from the accepted call may carry over.
        http::set_ca_file({});
        QVERIFY_EXCEPTION_THROWN(http::get(secure.url("https", "/fail")), http::TransportError);
    }

private:
    // Created once in initTestCase and destroyed with the test object, which stops its thread.
    std::unique_ptr<LocalServer> server;
};

QTEST_GUILESS_MAIN(TestHttp)
#include "test_http.moc"
