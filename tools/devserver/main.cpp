// The local development service: a small real implementation of the image
// service's HTTP interface on 127.0.0.1, for `make run` and the tests.
#include <csignal>
#include <cstdio>
#include <thread>

#include <pthread.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>

#include "server.h"

using namespace snaplark::devserver;

// Exit status 2 means the command line was unusable (no --data, or a --fault that does not parse),
// 1 means the port could not be bound or run() returned false, and 0 is a normal stop. Both checks
// for status 2 come before State is built, so a mistyped command never gets as far as the data
// directory.
int main(int argc, char **argv)
{
    // Termination stop_signals are taken by one thread that stops the server cleanly.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    // A new thread inherits the mask of the thread that creates it, so this has to come before
    // other threads start. A thread with SIGINT or SIGTERM unblocked could receive it with the
    // default action, ending the process without service.stop().
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("snaplark-devserver"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Local development service for Snaplark Desktop"));
    parser.addHelpOption();
    const QCommandLineOption port_option(QStringLiteral("port"), QStringLiteral("Port on 127.0.0.1 (0: any free port)."),
                                         QStringLiteral("port"), QStringLiteral("8765"));
    const QCommandLineOption data_option(QStringLiteral("data"), QStringLiteral("Directory of the service's state."),
                                         QStringLiteral("dir"));
    const QCommandLineOption approve_option(QStringLiteral("auto-approve"),
                                            QStringLiteral("Approve every sign-in without asking."));
    const QCommandLineOption fault_option(
        QStringLiteral("fault"),
        QStringLiteral("Planned fault, e.g. path=/api/client/token,status=503,times=3 "
                       "(body=json|html|drop, delay_ms=N, times=-1 for always). Repeatable."),
        QStringLiteral("fault"));
    const QCommandLineOption refuse_option(QStringLiteral("refuse-tokens"),
                                           QStringLiteral("Refuse the next N bearer tokens (-1: all)."),
                                           QStringLiteral("n"));
    const QCommandLineOption lifetime_option(QStringLiteral("token-lifetime"),
                                             QStringLiteral("Seconds an access token lives."),
                                             QStringLiteral("s"), QStringLiteral("3600"));
    const QCommandLineOption interval_option(QStringLiteral("device-interval"),
                                             QStringLiteral("Seconds between device-code polls."),
                                             QStringLiteral("s"), QStringLiteral("5"));
    const QCommandLineOption account_option(QStringLiteral("account"), QStringLiteral("Display name of the account."),
                                            QStringLiteral("name"), QStringLiteral("Entwicklung"));
    const QCommandLineOption premium_option(QStringLiteral("premium"), QStringLiteral("The account is premium."));
    // The default is a string literal that the build must define as SNAPLARK_UPDATE_TEST_KEY.
    const QCommandLineOption update_key_option(QStringLiteral("update-key"),
                                               QStringLiteral("Ed25519 private key (PEM) that signs update manifests."),
                                               QStringLiteral("file"), QStringLiteral(SNAPLARK_UPDATE_TEST_KEY));
    parser.addOptions({port_option, data_option, approve_option, fault_option, refuse_option, lifetime_option,
                       interval_option, account_option, premium_option, update_key_option});
    // process() ends the program by itself for --help and for unknown options, so the code below
    // sees only option names it knows.
    parser.process(app);

    if (!parser.isSet(data_option)) {
        std::fprintf(stderr, "snaplark-devserver: --data DIR is required\n");
        return 2;
    }
    Options options;
    options.account = parser.value(account_option);
    options.token_lifetime = parser.value(lifetime_option).toInt();
    options.device_interval = parser.value(interval_option).toInt();
    options.premium = parser.isSet(premium_option);
    options.update_key = parser.value(update_key_option);

    Switches switches;
    switches.set_startup_auto_approve(parser.isSet(approve_option));
    if (parser.isSet(refuse_option))
        switches.refuse_tokens(parser.value(refuse_option).toInt());
    // values() returns each --fault in the order given, where value() would return just the last.
    // The first one that does not parse ends the program.
    for (const QString &fault_text : parser.values(fault_option)) {
        QString problem;
        const auto fault = parse_fault(fault_text, &problem);
        if (!fault) {
            std::fprintf(stderr, "snaplark-devserver: --fault %s: %s\n", qPrintable(fault_text), qPrintable(problem));
            return 2;
        }
        switches.add(*fault);
    }

    // A relative directory is resolved once, against the current one: "--data state" started in
    // /tmp/x becomes /tmp/x/state, and this is also the path printed below.
    const QString data = QDir(parser.value(data_option)).absolutePath();
    State state(data, options);
    Service service(state, switches);
    // Binding is separate from run() so that the port is known, and can be announced, before the
    // blocking call. The line below prints the returned number and not the option, which matters
    // for --port 0.
    const int port = service.bind(parser.value(port_option).toInt());
    if (port < 0) {
        std::fprintf(stderr, "snaplark-devserver: cannot listen on 127.0.0.1:%s\n",
                     qPrintable(parser.value(port_option)));
        return 1;
    }
    std::printf("snaplark-devserver: http://127.0.0.1:%d (data in %s)\n", port, qPrintable(data));
    // Into a pipe stdout is block-buffered and run() does not return for a long time, so without
    // the flush a parent process waiting for this line would not see it.
    std::fflush(stdout);

    std::thread stopper([&service, stop_signals] {
        int received = 0;
        sigwait(&stop_signals, &received);
        service.stop();
    });
    // If run() returns without a signal, this thread is still inside sigwait(), so a join would
    // hang, and destroying a joinable std::thread terminates the process.
    stopper.detach();
    return service.run() ? 0 : 1;
}
