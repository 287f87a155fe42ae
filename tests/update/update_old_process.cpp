// The running program's side of a self-update: finds the release, downloads
// it next to its AppImage, hands over, and then stays alive until its
// standard input closes, as the quitting program would for a moment.
#include <cstdio>
#include <iostream>
#include <string>

#include <QCoreApplication>

#include "update/update.h"

using namespace snaplark;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    try {
        const auto release = update::fetch_latest(QStringLiteral("stable"));
        if (!release) {
            std::printf("no release\n");
            return 2;
        }
        update::install(update::download(*release));
    } catch (const std::exception &e) {
        std::printf("failed: %s\n", e.what());
        return 1;
    }
    std::printf("installed\n");
    std::fflush(stdout);
    std::string line;
    std::getline(std::cin, line);
    return 0;
}
