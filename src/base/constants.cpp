/*
 * Turns the build settings into Qt values and decides by its scheme whether an address may be
 * used.
 */
#include "constants.h"

#include <QUrl>

#include "build_config.h"

namespace snaplark::constants {

QString service_origin() { return QStringLiteral(SNAPLARK_SERVICE_ORIGIN); }

// The host alone, without scheme or port.
QString service_domain() { return QUrl(service_origin()).host(); }

QString update_base() { return QStringLiteral(SNAPLARK_UPDATE_BASE); }

QStringList update_keys()
{
    // Skips empty parts: "a;;b;" gives two keys, not four.
    return QStringLiteral(SNAPLARK_UPDATE_KEYS).split(QLatin1Char(';'), Qt::SkipEmptyParts);
}

bool release_build() { return SNAPLARK_RELEASE != 0; }

bool system_package() { return SNAPLARK_SYSTEM_PACKAGE != 0; }

bool address_allowed(const QString &url, bool release)
{
    if (url.startsWith(QLatin1String("https://")))
        return true;
    return !release && url.startsWith(QLatin1String("http://"));
}

}  // namespace snaplark::constants
