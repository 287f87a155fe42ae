// Switches for tests, reachable from this machine only.
#include <QJsonArray>
#include <QJsonObject>

#include <httplib.h>

#include "server.h"

namespace snaplark::devserver {

namespace {

// A missing field reads as an empty string and so counts as off. The comparison is case-sensitive:
// "on" switches on, "On" does not.
bool flag(const QMap<QString, QString> &form, const char *name)
{
    const QString value = form.value(QString::fromLatin1(name));
    return value == QLatin1String("1") || value == QLatin1String("true") || value == QLatin1String("on");
}

}  // namespace

void add_admin_routes(Routes &routes, Context &context)
{
    // The handlers run long after this function has returned, so they copy this pointer; the
    // context itself has to outlive the server.
    Context *c = &context;
    // Every admin call goes through here first.
    const auto admin = [c](auto body) {
        // Wraps a route body into a handler with the signature Routes expects. The form is parsed
        // and the body called only after the loopback check has passed; other callers get a 403.
        return [c, body](const httplib::Request &request, httplib::Response &response) {
            if (!Context::from_loopback(request)) {
                Context::json(response, 403, QJsonObject{{QStringLiteral("error"), QStringLiteral("forbidden")}});
                return;
            }
            body(*c, Context::form(request), response);
        };
    };
    using Form = QMap<QString, QString>;
    const auto ok = [](httplib::Response &response) { Context::json(response, 200, QJsonObject{}); };

    routes.post("/_admin/fault", admin([](Context &c, const Form &form, httplib::Response &response) {
        QString problem;
        // parse_fault() reports through its result: without a fault, the problem text becomes the
        // 400 answer and the switches stay as they were.
        const auto fault = parse_fault(form, &problem);
        if (!fault)
            return Context::json(response, 400, QJsonObject{{QStringLiteral("error"), problem}});
        c.switches.add(*fault);
        Context::json(response, 200, QJsonObject{});
    }));
    routes.post("/_admin/listing", admin([ok](Context &c, const Form &form, httplib::Response &response) {
        // A field left out arrives here as an empty string, and entry_of() in the gallery keeps
        // the real value for an empty override.
        c.switches.set_listing(form.value(QStringLiteral("name")), form.value(QStringLiteral("url")));
        ok(response);
    }));
    routes.post("/_admin/clear", admin([ok](Context &c, const Form &, httplib::Response &response) {
        c.switches.clear();
        ok(response);
    }));
    routes.post("/_admin/auto-approve", admin([ok](Context &c, const Form &form, httplib::Response &response) {
        c.switches.auto_approve = flag(form, "on");
        ok(response);
    }));
    routes.post("/_admin/refuse-tokens", admin([ok](Context &c, const Form &form, httplib::Response &response) {
        // Without "times" one refusal is requested; text that is not a number becomes 0.
        // Context::authorize() asks for these refusals through take_refusal().
        c.switches.refuse_tokens(form.value(QStringLiteral("times"), QStringLiteral("1")).toInt());
        ok(response);
    }));
    routes.post("/_admin/clock", admin([ok](Context &c, const Form &form, httplib::Response &response) {
        // The value is in seconds and may have a fraction; missing or unreadable text gives 0.
        c.state.advance_clock(form.value(QStringLiteral("advance")).toDouble());
        ok(response);
    }));
    routes.post("/_admin/premium", admin([ok](Context &c, const Form &form, httplib::Response &response) {
        c.state.set_premium(flag(form, "on"));
        ok(response);
    }));
    routes.post("/_admin/device", admin([](Context &c, const Form &form, httplib::Response &response) {
        // Anything but "allow", including a missing decision, refuses the device. The 404 tells a
        // test that the user code was unknown or had expired.
        const bool known = c.state.decide_device(form.value(QStringLiteral("user_code")),
                                                 form.value(QStringLiteral("decision")) == QLatin1String("allow"));
        Context::json(response, known ? 200 : 404, QJsonObject{});
    }));
    // Context::record() skips paths under /_admin/, so reading the log adds no entry to it.
    routes.get("/_admin/requests", admin([](Context &c, const Form &, httplib::Response &response) {
        Context::json(response, 200, QJsonObject{{QStringLiteral("requests"), c.requests()}});
    }));
    routes.post("/_admin/requests/clear", admin([ok](Context &c, const Form &, httplib::Response &response) {
        c.clear_requests();
        ok(response);
    }));
    routes.get("/_admin/held", admin([](Context &c, const Form &, httplib::Response &response) {
        // Reports on the same switches whose hold() apply_fault() calls for a fault with hold set.
        Context::json(response, 200, QJsonObject{{QStringLiteral("held"), c.switches.held()}});
    }));
    routes.post("/_admin/release", admin([ok](Context &c, const Form &, httplib::Response &response) {
        c.switches.release();
        ok(response);
    }));
    routes.get("/_admin/devices", admin([](Context &c, const Form &, httplib::Response &response) {
        Context::json(response, 200, QJsonObject{{QStringLiteral("devices"), c.state.devices()}});
    }));
}

}  // namespace snaplark::devserver
