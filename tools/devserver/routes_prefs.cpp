// The account's editor preferences for programs, and the switch that makes
// them misbehave.
#include <QJsonDocument>
#include <QJsonObject>

#include <httplib.h>

#include "pages.h"
#include "server.h"

namespace snaplark::devserver {

namespace {

// 65536 bytes of UTF-8 text, not characters; exactly that many still pass.
constexpr int PREFS_MAX_BYTES = 64 * 1024;

// Reads or stores the preferences, then spoils the answer if the switch says so. The order
// matters: Missing answers before the token is checked, as if the route didn't exist, while
// Garbage and NotMap act after authorization and after storing. A write in those two modes thus
// takes effect although its answer is unusable.
void prefs(Context &context, const httplib::Request &request, httplib::Response &response)
{
    using Answer = Switches::PrefsAnswer;
    // Read once, so a switch flipped during the request can't mix two modes in one answer.
    const Answer mode = context.switches.prefs_answer;
    if (mode == Answer::Missing) {
        Context::html(response, 404,
                      pages::message(QStringLiteral("Nicht gefunden"), QStringLiteral("Diese Seite gibt es nicht.")));
        return;
    }
    if (!context.authorize(request, response))
        return;
    QJsonObject answer;
    // The presence of the field decides between writing and reading, not the HTTP method: a POST
    // without "prefs" reads, and a GET with it in the query stores.
    if (request.has_param("prefs")) {
        const std::string &text = request.get_param_value("prefs");
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(text), &error);
        // Valid JSON alone isn't enough: "[]" parses but is no object and gets the 400, while "{}"
        // is stored.
        if (text.size() > PREFS_MAX_BYTES || error.error != QJsonParseError::NoError || !doc.isObject()) {
            Context::json(response, 400,
                          QJsonObject{{QStringLiteral("error"), QStringLiteral("invalid_prefs")},
                                      {QStringLiteral("error_description"),
                                       QStringLiteral("Die Einstellungen sind kein JSON-Objekt (höchstens 64 KB).")}});
            return;
        }
        answer = context.state.store_prefs(doc.object());
    } else {
        answer = context.state.prefs();
    }
    // Status 200 with an HTML body, so a client that looks only at the status fails when it
    // parses.
    if (mode == Answer::Garbage) {
        response.status = 200;
        response.set_content("<html><body>Wartungsarbeiten</body></html>", "text/html; charset=utf-8");
        return;
    }
    // Replaces the value under "prefs" with a string and leaves the other keys. Only this answer's
    // copy changes, not what the state holds.
    if (mode == Answer::NotMap)
        answer.insert(QStringLiteral("prefs"), QStringLiteral("kaputt"));
    Context::json(response, 200, answer);
}

}  // namespace

void add_prefs_routes(Routes &routes, Context &context)
{
    Context *c = &context;
    // One handler serves both methods, since prefs() tells reading from writing by the field.
    const Handler handler = [c](const httplib::Request &request, httplib::Response &response) {
        prefs(*c, request, response);
    };
    routes.get("/api/client/prefs", handler);
    routes.post("/api/client/prefs", handler);

    routes.post("/_admin/prefs", [c](const httplib::Request &request, httplib::Response &response) {
        if (!Context::from_loopback(request))
            return Context::json(response, 403, QJsonObject{{QStringLiteral("error"), QStringLiteral("forbidden")}});
        using Answer = Switches::PrefsAnswer;
        // Without an "answer" field the mode becomes normal, so an empty POST resets the switch.
        const QString answer = Context::form(request).value(QStringLiteral("answer"), QStringLiteral("normal"));
        const QMap<QString, Answer> modes = {{QStringLiteral("normal"), Answer::Normal},
                                             {QStringLiteral("missing"), Answer::Missing},
                                             {QStringLiteral("garbage"), Answer::Garbage},
                                             {QStringLiteral("not_map"), Answer::NotMap}};
        // Needed before value(), which would return a default-constructed mode for an unknown word
        // instead of failing.
        if (!modes.contains(answer))
            return Context::json(response, 400,
                                 QJsonObject{{QStringLiteral("error"),
                                              QStringLiteral("answer must be normal, missing, garbage or not_map")}});
        c->switches.prefs_answer = modes.value(answer);
        Context::json(response, 200, QJsonObject{});
    });
    // Shows the stored preferences without a token and regardless of the answer mode, so a test
    // can check what a write left behind even while the client route answers garbage.
    routes.get("/_admin/prefs", [c](const httplib::Request &request, httplib::Response &response) {
        if (!Context::from_loopback(request))
            return Context::json(response, 403, QJsonObject{{QStringLiteral("error"), QStringLiteral("forbidden")}});
        Context::json(response, 200, c->state.prefs());
    });
}

}  // namespace snaplark::devserver
