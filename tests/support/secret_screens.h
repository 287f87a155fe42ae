#pragma once

#include <QColor>
#include <QDir>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QImage>
#include <QMap>
#include <QPainter>
#include <QRect>
#include <QString>
#include <QVector>

// Screens with secrets planted where the test knows them: a terminal, a code
// editor, a web form and a settings page, in the shipped font at 11 to 20 px,
// light and dark, and screens of the same kinds with text that only looks
// like secrets. Made afresh by every run, the same each time; needs a
// QGuiApplication.
namespace snaplark::testing {

struct Planted {
    QString kind;  // as the scanner names it
    QRect rect;    // the ink of its characters
};

struct SecretScreen {
    QString name;
    QImage image;
    QVector<Planted> planted;  // empty on a clean screen
    int pixel_size = 0;
    bool dark = false;
};

namespace secret_screens_detail {

struct Segment {
    QString text;
    QString kind;   // empty: plain text
    int group = 0;  // segments of one group (a key block's lines) are one secret
};
using Line = QVector<Segment>;

inline Segment plain(const QString &text) { return {text, QString(), 0}; }
inline Segment secret(const QString &kind, const QString &text, int group = 0) { return {text, kind, group}; }

// A fixed stream of letters and digits: the same "random" keys every run.
class Letters
{
public:
    explicit Letters(quint32 seed) : _state(seed) {}
    QString take(int n, const char *alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789")
    {
        const int size = static_cast<int>(qstrlen(alphabet));
        QString out;
        for (int i = 0; i < n; ++i) {
            _state = _state * 1664525u + 1013904223u;
            out += QLatin1Char(alphabet[(_state >> 16) % size]);
        }
        return out;
    }

private:
    quint32 _state;
};

inline QString font_family(const QString &fonts_dir)
{
    static QString family;
    if (family.isEmpty()) {
        const int id = QFontDatabase::addApplicationFont(QDir(fonts_dir).filePath(QStringLiteral("Chivo-Regular.ttf")));
        family = id >= 0 ? QFontDatabase::applicationFontFamilies(id).value(0) : QStringLiteral("DejaVu Sans");
    }
    return family;
}

struct Style {
    QString name;
    QSize size;
};

// Draws `lines` the way `style` lays text out; returns the planted secrets.
inline SecretScreen render(const QString &name, const Style &style, const QVector<Line> &lines, int px, bool dark,
                           const QString &fonts_dir)
{
    SecretScreen screen;
    screen.name = QStringLiteral("%1-%2-%3px-%4").arg(name, style.name).arg(px).arg(dark ? "dark" : "light");
    screen.pixel_size = px;
    screen.dark = dark;
    QImage image(style.size, QImage::Format_RGB32);
    const QColor background = dark ? QColor(0x1e, 0x1f, 0x24) : QColor(0xfa, 0xfa, 0xf7);
    const QColor text = dark ? QColor(0xe6, 0xe6, 0xe0) : QColor(0x20, 0x22, 0x28);
    const QColor muted = dark ? QColor(0x80, 0x84, 0x8c) : QColor(0x78, 0x7c, 0x84);
    const QColor raised = dark ? QColor(0x2a, 0x2c, 0x33) : QColor(0xff, 0xff, 0xff);
    const QColor line = dark ? QColor(0x44, 0x47, 0x50) : QColor(0xc8, 0xcb, 0xd0);
    image.fill(background);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::TextAntialiasing);
    QFont font(font_family(fonts_dir));
    font.setPixelSize(px);
    painter.setFont(font);
    const QFontMetrics metrics(font);
    const int spacing = metrics.height() * 17 / 10;
    const bool columns = style.name == QLatin1String("form") || style.name == QLatin1String("settings");
    int left = 24;
    int top = 24;
    // The chrome around the text: a title bar, a sidebar, an address bar.
    painter.fillRect(QRect(0, 0, style.size.width(), metrics.height() + 16), raised);
    painter.setPen(muted);
    if (style.name == QLatin1String("terminal")) {
        painter.drawText(12, 8 + metrics.ascent(), QStringLiteral("user@host: ~/projekt"));
    } else if (style.name == QLatin1String("editor")) {
        painter.drawText(12, 8 + metrics.ascent(), QStringLiteral("config.env  —  Editor"));
        left = 24 + metrics.horizontalAdvance(QStringLiteral("000")) + 16;
    } else if (style.name == QLatin1String("form")) {
        QRect bar(12, 4, style.size.width() / 2, metrics.height() + 8);
        painter.setPen(line);
        painter.drawRoundedRect(bar, 6, 6);
        painter.setPen(muted);
        painter.drawText(bar.adjusted(10, 0, 0, 0), Qt::AlignVCenter, QStringLiteral("https://konto.example.org/profil"));
        left = 40;
    } else {
        const int sidebar = metrics.horizontalAdvance(QStringLiteral("Datenschutz und Sicherheit")) + 40;
        painter.fillRect(QRect(0, metrics.height() + 16, sidebar, style.size.height()), raised);
        int y = metrics.height() + 16 + spacing;
        for (const char *entry : {"Allgemein", "Konto", "Benachrichtigungen", "Datenschutz und Sicherheit", "Über"}) {
            painter.drawText(16, y, QString::fromUtf8(entry));
            y += spacing;
        }
        left = sidebar + 32;
    }
    top = metrics.height() + 16 + spacing;
    const int field_x = left + metrics.horizontalAdvance(QStringLiteral("Wiederholung Passwort:")) + 24;

    QMap<int, QRect> groups;
    int baseline = top;
    int number = 1;
    for (const Line &segments : lines) {
        if (baseline + metrics.descent() > style.size.height() - 8)
            break;
        if (style.name == QLatin1String("editor")) {
            painter.setPen(muted);
            painter.drawText(24, baseline, QString::number(number));
        }
        int x = left;
        for (int i = 0; i < segments.size(); ++i) {
            const Segment &s = segments[i];
            if (columns && i == 1 && segments.size() > 1) {
                x = field_x;
                if (style.name == QLatin1String("form")) {
                    const QRect field(x - 8, baseline - metrics.ascent() - 6,
                                      std::max(metrics.horizontalAdvance(QString(28, QLatin1Char('m'))),
                                               metrics.horizontalAdvance(s.text) + 24),
                                      metrics.height() + 12);
                    painter.fillRect(field, raised);
                    painter.setPen(line);
                    painter.drawRect(field);
                }
            }
            painter.setPen(columns && i == 0 && segments.size() > 1 ? muted : text);
            painter.drawText(x, baseline, s.text);
            const int width = metrics.horizontalAdvance(s.text);
            if (!s.kind.isEmpty()) {
                // Where the ink is: what a blackout has to cover.
                const QRect rect = metrics.tightBoundingRect(s.text).translated(x, baseline);
                if (s.group == 0) {
                    screen.planted.append({s.kind, rect});
                } else if (groups.contains(s.group)) {
                    groups[s.group] = groups[s.group].united(rect);
                } else {
                    // Filled with the group's whole rectangle below.
                    groups[s.group] = rect;
                    screen.planted.append({s.kind, QRect()});
                }
            }
            x += width;
        }
        baseline += spacing;
        ++number;
    }
    // A group's secret is the union of its lines; groups are numbered in order.
    int g = 0;
    const QList<QRect> group_rects = groups.values();
    for (Planted &p : screen.planted)
        if (p.rect.isNull())
            p.rect = group_rects.value(g++);
    screen.image = image;
    return screen;
}

}  // namespace secret_screens_detail

// The whole set: screens with secrets first, then the clean ones.
inline QVector<SecretScreen> secret_screens(const QString &fonts_dir)
{
    using namespace secret_screens_detail;
    const QString P = QStringLiteral("password"), T = QStringLiteral("token"), E = QStringLiteral("email"),
                  I = QStringLiteral("iban"), C = QStringLiteral("card");
    Letters r(20240611u);
    const char *hex = "0123456789abcdef";

    const QVector<Style> styles = {{QStringLiteral("terminal"), QSize(1200, 720)},
                                   {QStringLiteral("editor"), QSize(1920, 1080)},
                                   {QStringLiteral("form"), QSize(1100, 700)},
                                   {QStringLiteral("settings"), QSize(1280, 760)}};
    const QVector<int> sizes = {11, 12, 13, 14, 16, 18, 20, 11};

    // Each entry: the lines of one screen, in the style of the same index modulo 4.
    QVector<QVector<Line>> planted = {
        // terminal
        {{plain(QStringLiteral("$ ssh deploy@build.example.net"))},
         {plain(QStringLiteral("deploy@build.example.net's password: ")), secret(P, QStringLiteral("Tr0ub4dor&3"))},
         {plain(QStringLiteral("$ export AWS_ACCESS_KEY_ID=")), secret(T, QStringLiteral("AKIA") + r.take(16, "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567"))},
         {plain(QStringLiteral("$ git log -1 --format=%an%x20%ae")), },
         {plain(QStringLiteral("Erika Mustermann ")), secret(E, QStringLiteral("erika.mustermann@example.de"))},
         {plain(QStringLiteral("$ echo $STRIPE_KEY"))},
         {secret(T, QStringLiteral("sk_live_") + r.take(24))},
         {plain(QStringLiteral("$ ls -la ~/.ssh"))}},
        // editor
        {{plain(QStringLiteral("# Datenbank"))},
         {plain(QStringLiteral("DB_HOST=db.intern.example.com"))},
         {plain(QStringLiteral("DB_PASSWORD=")), secret(P, QStringLiteral("Sommer2024!xk"))},
         {plain(QStringLiteral("GITHUB_TOKEN=")), secret(T, QStringLiteral("ghp_") + r.take(36))},
         {plain(QStringLiteral("SLACK_BOT_TOKEN=")), secret(T, QStringLiteral("xoxb-") + r.take(12, "0123456789") + QStringLiteral("-") + r.take(13, "0123456789") + QStringLiteral("-") + r.take(24))},
         {plain(QStringLiteral("ADMIN_MAIL=")), secret(E, QStringLiteral("admin@firma-beispiel.de"))},
         {plain(QStringLiteral("LOG_LEVEL=info"))}},
        // form
        {{plain(QStringLiteral("Profil bearbeiten"))},
         {plain(QStringLiteral("Name:")), plain(QStringLiteral("Jonas Becker"))},
         {plain(QStringLiteral("E-Mail:")), secret(E, QStringLiteral("jonas.becker@posteo.example"))},
         {plain(QStringLiteral("IBAN:")), secret(I, QStringLiteral("DE89 3704 0044 0532 0130 00"))},
         {plain(QStringLiteral("Passwort:")), secret(P, QStringLiteral("K4ffee#Tasse9"))},
         {plain(QStringLiteral("Kartennummer:")), secret(C, QStringLiteral("4111 1111 1111 1111"))}},
        // settings
        {{plain(QStringLiteral("Datenschutz und Sicherheit"))},
         {plain(QStringLiteral("Konto:")), secret(E, QStringLiteral("m.schneider@example.com"))},
         {plain(QStringLiteral("PIN:")), secret(P, QStringLiteral("4711"))},
         {plain(QStringLiteral("API-Schlüssel:")), plain(QStringLiteral("api_key = ")), secret(T, r.take(32, hex))},
         {plain(QStringLiteral("Bankverbindung:")), secret(I, QStringLiteral("AT61 1904 3002 3457 3201"))},
         {plain(QStringLiteral("Letzte Anmeldung:")), plain(QStringLiteral("heute, 09:14 Uhr"))}},
        // terminal
        {{plain(QStringLiteral("$ cat ~/.ssh/id_rsa"))},
         {secret(T, QStringLiteral("-----BEGIN RSA PRIVATE KEY-----"), 1)},
         {secret(T, r.take(64, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"), 1)},
         {secret(T, r.take(64, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"), 1)},
         {secret(T, r.take(40, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/") + QStringLiteral("=="), 1)},
         {secret(T, QStringLiteral("-----END RSA PRIVATE KEY-----"), 1)},
         {plain(QStringLiteral("$ mysql -u root -p"))},
         {plain(QStringLiteral("Enter password: ")), secret(P, QStringLiteral("r00t-Zugang!"))}},
        // editor
        {{plain(QStringLiteral("const config = {"))},
         {plain(QStringLiteral("  endpoint: \"https://api.example.org/v2\","))},
         {plain(QStringLiteral("  token: \"")), secret(T, QStringLiteral("eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJzdWIiOiIxMjM0NTY3ODkwIiwibmFtZSI6Ik1heCJ9.") + r.take(43, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-")), plain(QStringLiteral("\","))},
         {plain(QStringLiteral("  secret: \"")), secret(P, QStringLiteral("Pl4n-B-f3hlt")), plain(QStringLiteral("\","))},
         {plain(QStringLiteral("  support: \"")), secret(E, QStringLiteral("hilfe@service.example.net")), plain(QStringLiteral("\""))},
         {plain(QStringLiteral("};"))}},
        // form
        {{plain(QStringLiteral("Zahlungsdaten"))},
         {plain(QStringLiteral("Karteninhaber:")), plain(QStringLiteral("Lena Hoffmann"))},
         {plain(QStringLiteral("Kartennummer:")), secret(C, QStringLiteral("5555 5555 5555 4444"))},
         {plain(QStringLiteral("Gültig bis:")), plain(QStringLiteral("08/29"))},
         {plain(QStringLiteral("Rechnung an:")), secret(E, QStringLiteral("lena.hoffmann@mailbox.example"))},
         {plain(QStringLiteral("IBAN:")), secret(I, QStringLiteral("CH93 0076 2011 6238 5295 7"))}},
        // settings
        {{plain(QStringLiteral("WLAN"))},
         {plain(QStringLiteral("Netzwerk:")), plain(QStringLiteral("Buero-5G"))},
         {plain(QStringLiteral("WLAN-Passwort:")), secret(P, QStringLiteral("Gr1ne-Wiese-77"))},
         {plain(QStringLiteral("Router:")), plain(QStringLiteral("192.168.178.1"))},
         {plain(QStringLiteral("Kontakt:")), secret(E, QStringLiteral("it@kanzlei-example.de"))}},
        // terminal
        {{plain(QStringLiteral("$ curl -H 'Authorization: Bearer ")), secret(T, r.take(40)), plain(QStringLiteral("' \\"))},
         {plain(QStringLiteral("    https://api.example.com/v1/me"))},
         {plain(QStringLiteral("{\"email\": \"")), secret(E, QStringLiteral("kai.wagner@example.org")), plain(QStringLiteral("\", \"plan\": \"pro\"}"))},
         {plain(QStringLiteral("$ gitlab-runner register --token ")), secret(T, QStringLiteral("glpat-") + r.take(20))},
         {plain(QStringLiteral("$ echo $PIN"))},
         {plain(QStringLiteral("PIN=")), secret(P, QStringLiteral("90210"))}},
        // editor
        {{plain(QStringLiteral("[payment]"))},
         {plain(QStringLiteral("stripe_secret_key = ")), secret(T, QStringLiteral("sk_test_") + r.take(24))},
         {plain(QStringLiteral("iban = \"")), secret(I, QStringLiteral("GB29 NWBK 6016 1331 9268 19")), plain(QStringLiteral("\""))},
         {plain(QStringLiteral("test_card = \"")), secret(C, QStringLiteral("4012 8888 8888 1881")), plain(QStringLiteral("\""))},
         {plain(QStringLiteral("[mail]"))},
         {plain(QStringLiteral("smtp_password = ")), secret(P, QStringLiteral("Mail!Serv3r#2")) },
         {plain(QStringLiteral("from = ")), secret(E, QStringLiteral("noreply@shop.example.com"))}},
        // form
        {{plain(QStringLiteral("Anmelden"))},
         {plain(QStringLiteral("Benutzer:")), secret(E, QStringLiteral("t.klein@example.net"))},
         {plain(QStringLiteral("Passwort:")), secret(P, QStringLiteral("Wolke7-Regen"))},
         {plain(QStringLiteral("Karte:")), secret(C, QStringLiteral("3782 822463 10005"))}},
        // settings
        {{plain(QStringLiteral("Entwickler"))},
         {plain(QStringLiteral("Zugangsschlüssel:")), secret(T, QStringLiteral("AKIA") + r.take(16, "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567"))},
         {plain(QStringLiteral("Kennwort:")), secret(P, QStringLiteral("Blau#Meer-42"))},
         {plain(QStringLiteral("IBAN:")), secret(I, QStringLiteral("NL91 ABNA 0417 1643 00"))},
         {plain(QStringLiteral("Karte:")), secret(C, QStringLiteral("6011 1111 1111 1117"))}},
        // terminal
        {{plain(QStringLiteral("$ env | grep -i token"))},
         {plain(QStringLiteral("API_TOKEN=")), secret(T, r.take(40))},
         {plain(QStringLiteral("$ cat ~/.npmrc"))},
         {plain(QStringLiteral("//registry.example.org/:_authToken=")), secret(T, QStringLiteral("npm_") + r.take(36))},
         {plain(QStringLiteral("$ mail -s Bericht ")), secret(E, QStringLiteral("ops-team@example.io"))}},
        // editor
        {{plain(QStringLiteral("smtp:"))},
         {plain(QStringLiteral("  user: ")), secret(E, QStringLiteral("mailer@example.com"))},
         {plain(QStringLiteral("  password: '")), secret(P, QStringLiteral("Xk9#mQ2!vL")), plain(QStringLiteral("'"))},
         {plain(QStringLiteral("aws:"))},
         {plain(QStringLiteral("  access_key_id: ")), secret(T, QStringLiteral("AKIA") + r.take(16, "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567"))},
         {plain(QStringLiteral("  secret_access_key: ")), secret(T, r.take(40, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"))}},
        // form
        {{plain(QStringLiteral("Überweisung"))},
         {plain(QStringLiteral("Empfänger:")), plain(QStringLiteral("Max Muster"))},
         {plain(QStringLiteral("IBAN:")), secret(I, QStringLiteral("FR14 2004 1010 0505 0001 3M02 606"))},
         {plain(QStringLiteral("Betrag:")), plain(QStringLiteral("120,00 EUR"))},
         {plain(QStringLiteral("Kreditkarte:")), secret(C, QStringLiteral("5105 1051 0510 5100"))}},
        // settings
        {{plain(QStringLiteral("Konto"))},
         {plain(QStringLiteral("E-Mail:")), secret(E, QStringLiteral("jana.vogel@example.net"))},
         {plain(QStringLiteral("Passwort:")), secret(P, QStringLiteral("Herbst#Laub-19"))},
         {plain(QStringLiteral("PIN:")), secret(P, QStringLiteral("2580"))},
         {plain(QStringLiteral("Webhook:")), secret(T, QStringLiteral("whsec_") + r.take(32))}},
        // terminal
        {{plain(QStringLiteral("$ export PGPASSWORD=")), secret(P, QStringLiteral("pg-Geheim-55"))},
         {plain(QStringLiteral("$ echo $CHAT_TOKEN"))},
         {secret(T, QStringLiteral("xoxp-") + r.take(11, "0123456789") + QStringLiteral("-") + r.take(12, "0123456789") + QStringLiteral("-") + r.take(32, hex))},
         {plain(QStringLiteral("Testkarte: ")), secret(C, QStringLiteral("4000 0566 5566 5556"))},
         {plain(QStringLiteral("IBAN ")), secret(I, QStringLiteral("DE02 1203 0000 0000 2020 51"))}},
        // editor
        {{plain(QStringLiteral("{"))},
         {plain(QStringLiteral("  \"jwt\": \"")), secret(T, QStringLiteral("eyJhbGciOiJSUzI1NiJ9.eyJpc3MiOiJleGFtcGxlIiwiZXhwIjoxNzAwMDAwMDAwfQ.") + r.take(40, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-")), plain(QStringLiteral("\","))},
         {plain(QStringLiteral("  \"contact\": \"")), secret(E, QStringLiteral("anna.schmidt@example.org")), plain(QStringLiteral("\","))},
         {plain(QStringLiteral("  \"card\": \"")), secret(C, QStringLiteral("4242 4242 4242 4242")), plain(QStringLiteral("\","))},
         {plain(QStringLiteral("  \"pin\": \"")), secret(P, QStringLiteral("1357")), plain(QStringLiteral("\""))},
         {plain(QStringLiteral("}"))}},
    };
    QVector<QVector<Line>> clean = {
        {{plain(QStringLiteral("$ git log --oneline -3"))},
         {plain(QStringLiteral("9fceb02 Passwort vergessen? Link im Anmeldeformular"))},
         {plain(QStringLiteral("3f2504e Token-Erneuerung: läuft jetzt nach 12 Stunden ab"))},
         {plain(QStringLiteral("$ date"))},
         {plain(QStringLiteral("Mo 15. Jan 10:42:17 CET 2024"))}},
        {{plain(QStringLiteral("DB_HOST=localhost"))},
         {plain(QStringLiteral("DB_PASSWORD=${DB_PASSWORD}"))},
         {plain(QStringLiteral("API_KEY=<hier eintragen>"))},
         {plain(QStringLiteral("# commit 9fceb02d0ae598e95dc970b74767f19372d61af8"))},
         {plain(QStringLiteral("RETRIES=3"))}},
        {{plain(QStringLiteral("Anmelden"))},
         {plain(QStringLiteral("Benutzername:")), plain(QStringLiteral("jonas"))},
         {plain(QStringLiteral("Passwort:")), plain(QStringLiteral("••••••••••"))},
         {plain(QStringLiteral("Passwort vergessen?"))}},
        {{plain(QStringLiteral("Sicherheit"))},
         {plain(QStringLiteral("Passwort:")), plain(QStringLiteral("zuletzt geändert vor 3 Monaten"))},
         {plain(QStringLiteral("PIN:")), plain(QStringLiteral("nicht gesetzt"))},
         {plain(QStringLiteral("Zwei-Faktor:")), plain(QStringLiteral("aktiv"))}},
        {{plain(QStringLiteral("$ uuidgen"))},
         {plain(QStringLiteral("3f2504e0-4f89-11d3-9a0c-0305e82c3301"))},
         {plain(QStringLiteral("$ ping -c1 192.168.178.1"))},
         {plain(QStringLiteral("64 bytes from 192.168.178.1: icmp_seq=1 ttl=64 time=0.412 ms"))}},
        {{plain(QStringLiteral("def check(password: str) -> bool:"))},
         {plain(QStringLiteral("    \"\"\"Das Passwort muss mindestens 12 Zeichen haben.\"\"\""))},
         {plain(QStringLiteral("    return len(password) >= 12"))},
         {plain(QStringLiteral("order_id = 4000 1234 5678 9010"))}},
        {{plain(QStringLiteral("Bestellung"))},
         {plain(QStringLiteral("Bestellnummer:")), plain(QStringLiteral("4111 1111 1111 1112"))},
         {plain(QStringLiteral("Telefon:")), plain(QStringLiteral("+49 30 1234567"))},
         {plain(QStringLiteral("Kontakt:")), plain(QStringLiteral("support at example dot com"))}},
        {{plain(QStringLiteral("Zahlungsarten"))},
         {plain(QStringLiteral("IBAN:")), plain(QStringLiteral("DE88 3704 0044 0532 0130 00"))},
         {plain(QStringLiteral("Karte:")), plain(QStringLiteral("endet auf 4444"))},
         {plain(QStringLiteral("Kennwort:")), plain(QStringLiteral("(nicht gesetzt)"))}},
        {{plain(QStringLiteral("$ npm version"))},
         {plain(QStringLiteral("{ npm: '10.2.4', node: '20.11.0', v8: '11.3.244.8' }"))},
         {plain(QStringLiteral("$ echo \"Token: siehe Passwortmanager\""))},
         {plain(QStringLiteral("Token: siehe Passwortmanager"))}},
        {{plain(QStringLiteral("<input type=\"password\" name=\"pin\">"))},
         {plain(QStringLiteral("<label for=\"mail\">E-Mail-Adresse</label>"))},
         {plain(QStringLiteral("<!-- @author: Team Web, Build 2024.03.15 -->"))},
         {plain(QStringLiteral("sha256: e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"))}},
        {{plain(QStringLiteral("Neues Passwort"))},
         {plain(QStringLiteral("Passwort:")), plain(QStringLiteral("********"))},
         {plain(QStringLiteral("Wiederholung Passwort:")), plain(QStringLiteral("********"))},
         {plain(QStringLiteral("Mindestens 12 Zeichen, eine Ziffer und ein Sonderzeichen."))}},
        {{plain(QStringLiteral("Über"))},
         {plain(QStringLiteral("Version:")), plain(QStringLiteral("4.11.1111 (Build 5555 5555)"))},
         {plain(QStringLiteral("Lizenz:")), plain(QStringLiteral("GPL-3.0-or-later"))},
         {plain(QStringLiteral("Secret Service:")), plain(QStringLiteral("verbunden"))}},
        {{plain(QStringLiteral("$ ssh-keygen -l -f id_ed25519.pub"))},
         {plain(QStringLiteral("256 SHA256:nThbg6kXUpJWGl7E1IGOCspRomTxdCARLviKw6E5SY8 jonas (ED25519)"))},
         {plain(QStringLiteral("$ git remote -v"))},
         {plain(QStringLiteral("origin  https://git.example.org/team/app.git (fetch)"))}},
        {{plain(QStringLiteral("import { hash } from './crypto';"))},
         {plain(QStringLiteral("const salt = crypto.randomBytes(16);"))},
         {plain(QStringLiteral("// TODO: token refresh after 3600 s"))},
         {plain(QStringLiteral("password_hash = bcrypt(password)"))}},
        {{plain(QStringLiteral("Kontakt"))},
         {plain(QStringLiteral("Telefon:")), plain(QStringLiteral("0171 2345678"))},
         {plain(QStringLiteral("Geburtsdatum:")), plain(QStringLiteral("14.03.1987"))},
         {plain(QStringLiteral("Kundennummer:")), plain(QStringLiteral("1234 5678 9012"))}},
        {{plain(QStringLiteral("Bankkonten"))},
         {plain(QStringLiteral("Bank:")), plain(QStringLiteral("Sparkasse Musterstadt"))},
         {plain(QStringLiteral("BIC:")), plain(QStringLiteral("COBADEFFXXX"))},
         {plain(QStringLiteral("Kontonummer:")), plain(QStringLiteral("endet auf 3000"))}},
    };

    QVector<SecretScreen> screens;
    for (int i = 0; i < planted.size(); ++i) {
        const Style &style = styles[i % styles.size()];
        screens.append(render(QStringLiteral("secret%1").arg(i, 2, 10, QLatin1Char('0')), style, planted[i],
                              sizes[i % sizes.size()], i % 3 == 1 || style.name == QLatin1String("terminal"), fonts_dir));
    }
    // A dark terminal as a panel in a light editor window: one picture, two
    // kinds of background.
    {
        const SecretScreen panel = render(QStringLiteral("panel"), {QStringLiteral("terminal"), QSize(900, 300)},
                                          planted[8], 13, true, fonts_dir);
        SecretScreen mixed = render(QStringLiteral("secret%1").arg(planted.size()), styles[1], clean[1], 14, false,
                                    fonts_dir);
        const QPoint at(700, 500);
        QPainter(&mixed.image).drawImage(at, panel.image);
        for (Planted p : panel.planted)
            mixed.planted.append({p.kind, p.rect.translated(at)});
        mixed.name = QStringLiteral("secret%1-mixed-13px-dark-panel").arg(planted.size());
        screens.append(mixed);
    }
    // Each clean text twice, in another size and theme.
    for (int round = 0; round < 2; ++round)
        for (int i = 0; i < clean.size(); ++i) {
            const Style &style = styles[i % styles.size()];
            screens.append(render(QStringLiteral("clean%1").arg(round * clean.size() + i, 2, 10, QLatin1Char('0')), style,
                                  clean[i], sizes[(i + round * 3) % sizes.size()], (i + round) % 2 == 1, fonts_dir));
        }
    return screens;
}

// Every pixel of `rect` in `image` is opaque black, as a blackout leaves it.
inline bool blacked_out(const QImage &image, const QRect &rect)
{
    if (!image.rect().contains(rect))
        return false;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            if (image.pixel(x, y) != qRgb(0, 0, 0))
                return false;
    return true;
}

}  // namespace snaplark::testing
