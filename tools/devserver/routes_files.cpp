// Uploads, their pages and files, and the account's upload settings.
#include <QFile>
#include <QJsonObject>

#include <httplib.h>

#include "pages.h"
#include "server.h"

namespace snaplark::devserver {

namespace {

QString link_base(Context &context)
{
    return QStringLiteral("http://%1:%2")
        .arg(context.state.settings().value(QStringLiteral("domain")).toString())
        .arg(context.port);
}

void upload(Context &context, const httplib::Request &request, httplib::Response &response)
{
    // authorize() has already written the 401 when it returns none, so nothing may be added to the
    // response here.
    if (!context.authorize(request, response))
        return;
    if (!request.has_file("file")) {
        Context::json(response, 400, QJsonObject{{QStringLiteral("error"), QStringLiteral("missing_file")},
                                                 {QStringLiteral("error_description"),
                                                  QStringLiteral("Keine Datei im Feld „file“.")}});
        return;
    }
    const httplib::MultipartFormData file = request.get_file_value("file");
    const bool direct = request.has_file("link") && request.get_file_value("link").content == "direct";
    // fromRawData() wraps the bytes of `file` without copying them. They are valid only while that
    // local lives, so code that keeps the array beyond this function needs a deep copy.
    const Upload stored = context.state.add_upload(
        QString::fromStdString(file.filename), QString::fromStdString(file.content_type),
        QByteArray::fromRawData(file.content.data(), static_cast<int>(file.content.size())));
    const bool premium = context.state.settings().value(QStringLiteral("premium")).toBool();
    const QString base = link_base(context);
    // A direct link takes both the form field link=direct and the premium setting; without premium
    // the wish is passed over silently and the page link is returned. The extension carries its
    // own dot: id "ab12" with ".png" gives "/f/ab12.png", otherwise "/i/ab12".
    const QString link = direct && premium ? base + QStringLiteral("/f/") + stored.id + stored.extension
                                           : base + QStringLiteral("/i/") + stored.id;
    Context::json(response, 200, QJsonObject{{QStringLiteral("id"), stored.id}, {QStringLiteral("url"), link}});
}

void settings(Context &context, const httplib::Request &request, httplib::Response &response)
{
    if (!context.authorize(request, response))
        return;
    // An absent parameter stays nullopt, while "domain=" arrives as a present, empty string, so
    // change_settings() can tell "leave alone" from "set to empty".
    std::optional<QString> domain, retention;
    if (request.has_param("domain"))
        domain = QString::fromStdString(request.get_param_value("domain"));
    if (request.has_param("retention_days"))
        retention = QString::fromStdString(request.get_param_value("retention_days"));
    Context::json(response, context.state.change_settings(domain, retention));
}

void not_found(httplib::Response &response)
{
    Context::html(response, 404,
                  pages::message(QStringLiteral("Nicht gefunden"),
                                 QStringLiteral("Dieses Bild gibt es nicht oder nicht mehr.")));
}

}  // namespace

void add_file_routes(Routes &routes, Context &context)
{
    // The handlers run long after this function has returned, so they hold a pointer to the
    // Context that Service owns, not anything local.
    Context *c = &context;
    routes.post("/api/upload", [c](const auto &request, auto &response) { upload(*c, request, response); });
    routes.post("/api/client/settings",
                [c](const auto &request, auto &response) { settings(*c, request, response); });
    // The pattern must match the whole path, so find_upload() receives just letters, digits, "_"
    // and "-". matches[0] would be the full path, matches[1] is the id.
    routes.get(R"(/i/([A-Za-z0-9_-]+))", [c](const httplib::Request &request, httplib::Response &response) {
        const auto stored = c->state.find_upload(QString::fromStdString(request.matches[1]));
        if (!stored)
            return not_found(response);
        // An upload without a file name is titled with its id.
        Context::html(response, 200,
                      pages::image(stored->file_name.isEmpty() ? stored->id : stored->file_name,
                                   QStringLiteral("/f/") + stored->id + stored->extension));
    });
    routes.get(R"(/f/([A-Za-z0-9_-]+)(\.[A-Za-z0-9]+)?)",
               [c](const httplib::Request &request, httplib::Response &response) {
                   const auto stored = c->state.find_upload(QString::fromStdString(request.matches[1]));
                   // The second group is empty for "/f/ab12", which therefore finds an upload
                   // stored without an extension but not one stored as ".png". A wrong extension
                   // gets the same 404 as an unknown id.
                   if (!stored || stored->extension != QString::fromStdString(request.matches[2]))
                       return not_found(response);
                   QFile file(c->state.upload_path(*stored));
                   // The state may know an upload whose file can't be opened; to the client that
                   // looks like a missing picture.
                   if (!file.open(QIODevice::ReadOnly))
                       return not_found(response);
                   const QByteArray data = file.readAll();
                   response.set_content(data.constData(), static_cast<size_t>(data.size()),
                                        stored->content_type.toStdString());
               });
}

}  // namespace snaplark::devserver
