// A second process of the program for the session tests: asks for a token
// (refreshing it when due) and prints what it got.
#include <cstdio>

#include <QCoreApplication>

#include "service/account.h"

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const auto record = snaplark::account::current();
    if (!record)
        return 2;
    const auto token = snaplark::account::access_token(*record);
    if (!token)
        return 3;
    std::printf("%s\n", qPrintable(*token));
    return 0;
}
