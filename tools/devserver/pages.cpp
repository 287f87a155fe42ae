/*
 * Builds complete HTML pages as UTF-8 bytes, without reading a request or touching any state. The
 * page builders put escaped values into a card, a form or an image tag and hand it to page(),
 * which adds the title and the inline stylesheet from style(). Escaping is split: page() escapes
 * the title itself but inserts the body unchanged, so whoever builds a body must escape the values
 * in it. Nothing is decided here; the forms post the choice back to /connect and /device.
 */
#include "pages.h"

#include "base/theme.h"

namespace snaplark::devserver::pages {

namespace {

QString style()
{
    using namespace theme;
    // The first arg() call fills %1 to %9 in one pass and leaves %10 and %11 to the second. Qt
    // reads %10 as ten, not as %1 followed by a zero.
    return QStringLiteral(
               "body{margin:0;background:%1;color:%2;font-family:%3,sans-serif}"
               "main{display:grid;place-items:center;min-height:90vh}"
               ".card{background:%4;border:1px solid %5;border-radius:%6;padding:28px 32px;max-width:460px}"
               "h1{font-size:20px;margin:0 0 12px}p{color:%7;line-height:1.5}"
               "strong{color:%2}"
               "button,input{font:inherit;border-radius:%6;padding:8px 16px;border:1px solid %5}"
               "input{background:%8;color:%2;letter-spacing:2px;text-transform:uppercase}"
               "button{cursor:pointer;background:%9;color:%2;margin-right:8px}"
               "button.primary{background:%10;border-color:%10;color:%11}"
               "img{max-width:90vw;max-height:80vh}")
        .arg(BLACK, PAPER, FONT_FAMILY, SURFACE, LINE, RADIUS, MUTED, FIELD, RAISED)
        .arg(SAFELIGHT, ON_SAFELIGHT);
}

}  // namespace

// Covers <, >, & and the double quote but not the apostrophe, so attributes in these pages must
// stay in double quotes.
QString escape(const QString &text) { return text.toHtmlEscaped(); }

QByteArray page(const QString &title, const QString &body)
{
    // One arg() call with three values fills them in a single pass, so a "%2" inside a title or
    // body stays literal text.
    return QStringLiteral("<!DOCTYPE html>\n<html lang=\"de\"><head><meta charset=\"utf-8\">"
                          "<title>%1</title><style>%2</style></head><body><main>%3</main></body></html>\n")
        .arg(escape(title), style(), body)
        .toUtf8();
}

QByteArray consent(const QString &device_name, const QString &account, const QString &consent_id)
{
    return page(QStringLiteral("Fotarra – Gerät verbinden"),
                QStringLiteral("<form class=\"card\" method=\"post\" action=\"/connect\">"
                               "<h1>Gerät verbinden</h1>"
                               "<p><strong>%1</strong> möchte Bilder in dein Konto <strong>%2</strong> hochladen.</p>"
                               "<input type=\"hidden\" name=\"consent\" value=\"%3\">"
                               "<button class=\"primary\" name=\"decision\" value=\"allow\">Zulassen</button>"
                               "<button name=\"decision\" value=\"deny\">Ablehnen</button></form>")
                    .arg(escape(device_name), escape(account), escape(consent_id)));
}

QByteArray device(const QString &user_code)
{
    // Enter in the text field submits with the form's first button, so the button order makes that
    // "allow". The stylesheet's capitals are display only; the code is posted as typed.
    return page(QStringLiteral("Fotarra – Code bestätigen"),
                QStringLiteral("<form class=\"card\" method=\"post\" action=\"/device\">"
                               "<h1>Code bestätigen</h1>"
                               "<p>Gib den Code ein, den Snaplark Desktop anzeigt.</p>"
                               "<p><input name=\"user_code\" value=\"%1\" autocomplete=\"off\"></p>"
                               "<button class=\"primary\" name=\"decision\" value=\"allow\">Zulassen</button>"
                               "<button name=\"decision\" value=\"deny\">Ablehnen</button></form>")
                    .arg(escape(user_code)));
}

QByteArray message(const QString &title, const QString &text)
{
    // The title goes to page() unescaped; escaped twice, "A & B" would show as "A &amp; B".
    return page(title, QStringLiteral("<div class=\"card\"><h1>%1</h1><p>%2</p></div>")
                           .arg(escape(title), escape(text)));
}

QByteArray image(const QString &title, const QString &image_url)
{
    return page(title, QStringLiteral("<img src=\"%1\" alt=\"%2\">").arg(escape(image_url), escape(title)));
}

}  // namespace snaplark::devserver::pages
