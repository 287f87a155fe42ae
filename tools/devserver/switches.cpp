/*
 * Turns textual fault descriptions into `Fault` values and keeps the switches that decide how
 * requests are answered. Text from the command line is split into a field map and then goes
 * through the same checks as form fields. Accepted faults wait in a list in the order they were
 * added, and `take` hands out the first that fits and counts it down. One mutex guards the list,
 * the listing texts, the refusal count and the parked requests. Parked requests wait on a
 * condition variable until `release` starts a new generation or their minute is over.
 */
#include "switches.h"

#include <QStringList>

namespace snaplark::devserver {

std::optional<Fault> parse_fault(const QMap<QString, QString> &fields, QString *problem)
{
    Fault fault;
    fault.path = fields.value(QStringLiteral("path"));
    bool ok_status = true, ok_times = true, ok_delay = true, ok_trickle = true;
    // The default stands in only for an absent field. "status=" is present but empty, fails the
    // conversion and gets the fault rejected below.
    fault.status = fields.value(QStringLiteral("status"), QStringLiteral("0")).toInt(&ok_status);
    fault.times = fields.value(QStringLiteral("times"), QStringLiteral("1")).toInt(&ok_times);
    fault.delay_ms = fields.value(QStringLiteral("delay_ms"), QStringLiteral("0")).toInt(&ok_delay);
    fault.hold = fields.value(QStringLiteral("hold")) == QLatin1String("1");
    fault.description = fields.value(QStringLiteral("description"));
    fault.trickle_ms = fields.value(QStringLiteral("trickle_ms"), QStringLiteral("0")).toInt(&ok_trickle);
    const QString body = fields.value(QStringLiteral("body"), QStringLiteral("json"));
    if (body == QLatin1String("html"))
        fault.body = Fault::Body::Html;
    else if (body == QLatin1String("empty"))
        fault.body = Fault::Body::Empty;
    else if (body == QLatin1String("drop"))
        fault.body = Fault::Body::Drop;
    else if (body == QLatin1String("canned"))
        fault.body = Fault::Body::Canned;
    else if (body != QLatin1String("json")) {
        *problem = QStringLiteral("body must be json, empty, html, drop or canned");
        return std::nullopt;
    }
    bool ok_filler = true;
    fault.content = fields.value(QStringLiteral("content")).toUtf8();
    fault.content_file = fields.value(QStringLiteral("content_file"));
    fault.filler = fields.value(QStringLiteral("filler"), QStringLiteral("0")).toLongLong(&ok_filler);
    fault.content_type = fields.value(QStringLiteral("content_type"), fault.content_type);
    if (!ok_filler || fault.filler < 0) {
        *problem = QStringLiteral("filler must be a number of bytes");
        return std::nullopt;
    }
    // Status is 0 or 100 to 599. `times` only has to be a number, since -1 is a valid value.
    if (!fault.path.startsWith(QLatin1Char('/')) || !ok_status || !ok_times || !ok_delay || !ok_trickle
        || (fault.status != 0 && (fault.status < 100 || fault.status > 599)) || fault.delay_ms < 0
        || fault.trickle_ms < 0) {
        *problem = QStringLiteral("a fault needs path=/…, and numbers for status, times, delay_ms and trickle_ms");
        return std::nullopt;
    }
    return fault;
}

std::optional<Fault> parse_fault(const QString &fault_text, QString *problem)
{
    QMap<QString, QString> fields;
    for (const QString &item : fault_text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const int eq = item.indexOf(QLatin1Char('='));
        // Catches both a missing "=" and an empty name. Only the first "=" splits, so
        // "content=a=b" yields "a=b"; a value cannot contain a comma, as the text was already cut
        // there.
        if (eq <= 0) {
            *problem = QStringLiteral("expected name=value in \"%1\"").arg(item);
            return std::nullopt;
        }
        // A name given twice keeps its last value.
        fields.insert(item.left(eq).trimmed(), item.mid(eq + 1).trimmed());
    }
    return parse_fault(fields, problem);
}

void Switches::set_listing(const QString &name, const QString &url)
{
    std::lock_guard<std::mutex> guard(_lock);
    _listed_name = name;
    _listed_url = url;
}

std::pair<QString, QString> Switches::listing()
{
    std::lock_guard<std::mutex> guard(_lock);
    return {_listed_name, _listed_url};
}

void Switches::add(const Fault &fault)
{
    std::lock_guard<std::mutex> guard(_lock);
    _faults.push_back(fault);
}

// Parked requests are not touched; they still need `release` or their timeout.
void Switches::clear()
{
    std::lock_guard<std::mutex> guard(_lock);
    _faults.clear();
    _refusals = 0;
    _listed_name.clear();
    _listed_url.clear();
    auto_approve = _startup_auto_approve;
    prefs_answer = PrefsAnswer::Normal;
}

void Switches::set_startup_auto_approve(bool on)
{
    std::lock_guard<std::mutex> guard(_lock);
    _startup_auto_approve = on;
    auto_approve = on;
}

std::optional<Fault> Switches::take(const QString &path, bool drops)
{
    std::lock_guard<std::mutex> guard(_lock);
    for (auto it = _faults.begin(); it != _faults.end(); ++it) {
        // A fault of the other kind is skipped without being counted, so asking for both kinds in
        // turn does not use one up twice.
        if (it->path != path || (it->body == Fault::Body::Drop) != drops)
            continue;
        Fault applied = *it;
        // With times=2 the first call leaves 1 and the second removes the fault. Values of 0 or
        // below are not counted down and stay until `clear`. The copy above is needed because
        // erasing destroys the element.
        if (it->times > 0 && --it->times == 0)
            _faults.erase(it);
        return applied;
    }
    return std::nullopt;
}

void Switches::hold()
{
    std::unique_lock<std::mutex> guard(_lock);
    const long generation = _generation;
    ++_held;
    // Waiting gives up the mutex, so other threads can still call `held` and `release`. Comparing
    // generations ignores spurious wake-ups, and a release that came before this call does not
    // count: parked at 4, it goes on once the value is 5.
    _released.wait_for(guard, std::chrono::minutes(1), [&] { return _generation != generation; });
    --_held;
}

int Switches::held()
{
    std::lock_guard<std::mutex> guard(_lock);
    return _held;
}

void Switches::release()
{
    {
        std::lock_guard<std::mutex> guard(_lock);
        ++_generation;
    }
    // Notified after unlocking, so the woken threads need not wait for this one to let go of the
    // mutex.
    _released.notify_all();
}

void Switches::refuse_tokens(int count)
{
    std::lock_guard<std::mutex> guard(_lock);
    _refusals = count;
}

bool Switches::take_refusal()
{
    std::lock_guard<std::mutex> guard(_lock);
    // 0 refuses nothing, a positive count is used up one check at a time, and a negative one
    // refuses until it is set anew or cleared.
    if (_refusals == 0)
        return false;
    if (_refusals > 0)
        --_refusals;
    return true;
}

}  // namespace snaplark::devserver
