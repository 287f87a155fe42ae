/*
 * Pure decisions and texts for the main window: they take plain values and return a page, a delay,
 * a view or a string, and keep no state. Texts meant for rich text labels escape what they are
 * given.
 */
#include "window_rules.h"

#include <QSystemTrayIcon>

#include <algorithm>

#include "constants.h"
#include "theme.h"
#include "utils_env.h"

namespace snaplark::app::rules {

int page_for(bool signed_in) { return signed_in ? PAGE_MAIN : PAGE_LOGIN; }

int capture_delay_ms(long long delay_s, bool window_visible, bool live_region)
{
    // A negative delay counts as zero. Three seconds with a visible window and no live region give
    // 3250 ms. The sum is capped at one day, 86400000 ms, before it is narrowed to int.
    const long long ms = std::max(0LL, delay_s) * 1000 + (window_visible && !live_region ? 250 : 0);
    return static_cast<int>(std::min<long long>(ms, 24LL * 3600 * 1000));
}

bool server_usable(const QString &server, bool release)
{
    return constants::address_allowed(server, release);
}

QString text_preview(const QString &text)
{
    // A text of 121 characters becomes 117 plus the ellipsis, 118 in all.
    return text.size() <= 120 ? text : text.left(117) + QStringLiteral("…");
}

QString account_label(const QString &account, const QString &host)
{
    return QStringLiteral("<span style=\"color:%1\">%2</span> auf %3")
        .arg(theme::PAPER, account.toHtmlEscaped(), host.toHtmlEscaped());
}

QString code_message(const QString &uri)
{
    // Only an address the browser may get becomes a link; any other is shown as it is.
    const QString link = utils_env::browser_link(uri);
    // An empty link means the address may not be opened, so it appears as escaped text. Link and
    // label are filled in one `arg` call, so percent escapes in the address are not taken for
    // places.
    const QString shown = link.isEmpty() ? uri.toHtmlEscaped()
                                         : QStringLiteral("<a href=\"%1\">%2</a>").arg(link.toHtmlEscaped(), uri.toHtmlEscaped());
    return QStringLiteral("Öffne %1 auf einem Gerät mit Browser und bestätige diesen Code:").arg(shown);
}

SignInPage sign_in_page(bool running)
{
    SignInPage page;
    page.sign_in_enabled = !running;
    page.code_button_visible = !running;
    page.cancel_visible = running;
    return page;
}

StartView start_view(bool signed_in, bool tray_shown)
{
    if (!signed_in)
        return StartView::Window;
    return tray_shown ? StartView::Tray : StartView::Minimised;
}

bool close_to_tray(bool tray_setting, bool tray_shown) { return tray_setting && tray_shown; }

bool activation_shows_window(int activation_reason)
{
    // Other reasons, such as the context click that opens the menu, leave the window as it is.
    return activation_reason == QSystemTrayIcon::Trigger || activation_reason == QSystemTrayIcon::DoubleClick;
}

QString info_text(const QString &account_text, const QString &capture_text, const QString &platform)
{
    return QStringLiteral("%1 %2\n\nKonto: %3\nAufnahme: %4\nSystem: %5")
        .arg(constants::APP_NAME, constants::APP_VERSION, account_text, capture_text, platform);
}

}  // namespace snaplark::app::rules
