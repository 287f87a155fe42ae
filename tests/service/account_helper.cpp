// A second process of the program for the session and token store tests:
// without arguments it asks for a token (refreshing it when due) and prints
// it; with "--store REF TOKEN" it saves a token and prints what it loads back
// ("--store-times N REF TOKEN": saves TOKEN1 … TOKENN first; "--load REF":
// only loads);
// with "--sign-out-in-background" it signs out that way and ends at once.
#include <cstdio>

#include <QCoreApplication>

#include "logger.h"
#include "service/account.h"

using namespace snaplark;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    logger::setup_logging();
    if (argc == 3 && QByteArray(argv[1]) == "--load") {
        std::printf("%s\n", qPrintable(account::load_token(QString::fromUtf8(argv[2])).value_or(QStringLiteral("<keiner>"))));
        return 0;
    }
    if (argc == 4 && QByteArray(argv[1]) == "--store") {
        const QString ref = QString::fromUtf8(argv[2]);
        account::save_token(ref, QString::fromUtf8(argv[3]));
        std::printf("%s\n", qPrintable(account::load_token(ref).value_or(QStringLiteral("<keiner>"))));
        return 0;
    }
    if (argc == 5 && QByteArray(argv[1]) == "--store-times") {
        const QString ref = QString::fromUtf8(argv[3]);
        for (int i = 1; i <= QByteArray(argv[2]).toInt(); ++i)
            account::save_token(ref, QString::fromUtf8(argv[4]) + QString::number(i));
        std::printf("%s\n", qPrintable(account::load_token(ref).value_or(QStringLiteral("<keiner>"))));
        return 0;
    }
    if (argc == 2 && QByteArray(argv[1]) == "--sign-out-in-background") {
        account::sign_out(true, true);
        return 0;  // straight out: the revocation must still finish
    }
    const auto record = account::current();
    if (!record)
        return 2;
    const auto token = account::access_token(*record);
    if (!token)
        return 3;
    std::printf("%s\n", qPrintable(*token));
    return 0;
}
