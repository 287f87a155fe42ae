#pragma once

#include <atomic>
#include <condition_variable>
#include <list>
#include <mutex>
#include <optional>
#include <utility>

#include <QMap>
#include <QString>

namespace snaplark::devserver {

// A planned misbehaviour for the calls of one path.
struct Fault {
    // Empty: "{}". Canned: `content`, the bytes of `content_file` or `filler`
    // bytes of "0" (streamed, never held), as `content_type`.
    enum class Body { Json, Empty, Html, Drop, Canned };
    QString path;
    int times = 1;      // calls it applies to; -1: every call
    int status = 0;     // 0: answer normally (after the delay)
    Body body = Body::Json;
    int delay_ms = 0;
    bool hold = false;  // wait for a release through the admin path (at most a minute)
    QString description;  // the JSON body's "error_description"; empty: the planned-fault text
    QByteArray content;
    QString content_file;
    qint64 filler = 0;
    QString content_type = QStringLiteral("application/json");
    // Instead of the answer: status 200 and a body of one byte every so many
    // ms, for at most a minute, and then the connection drops.
    int trickle_ms = 0;
};

// Parses "path=/api/client/token,status=503,times=3,body=html,delay_ms=200,trickle_ms=0"
// (command line) or the same names as form fields (admin path).
std::optional<Fault> parse_fault(const QMap<QString, QString> &fields, QString *problem);
std::optional<Fault> parse_fault(const QString &fault_text, QString *problem);

// The test switches: faults per path, sign-ins approved without asking,
// bearer tokens refused. Shared by all worker threads.
class Switches
{
public:
    void add(const Fault &fault);
    // Back to the state of the command line.
    void clear();
    void set_startup_auto_approve(bool on);
    // The fault for this call of `path`, counting it down; none: behave.
    // `drops` picks the dropped connections (applied before the request body
    // is read) or the rest (applied after).
    std::optional<Fault> take(const QString &path, bool drops);

    std::atomic_bool auto_approve{false};

    // How "/api/client/prefs" answers: as it should, as a server without the
    // interface (404), with a body that is no JSON, or with "prefs" no map.
    enum class PrefsAnswer { Normal, Missing, Garbage, NotMap };
    std::atomic<PrefsAnswer> prefs_answer{PrefsAnswer::Normal};

    // Parks the calling request until release(); tests order concurrent calls with it.
    void hold();
    int held();
    void release();

    // What the gallery lists as every image's "name" and "url" (a hostile
    // service's answer); empty: the real values.
    void set_listing(const QString &name, const QString &url);
    std::pair<QString, QString> listing();

    void refuse_tokens(int count);
    // True when this bearer check is to fail.
    bool take_refusal();

private:
    std::mutex _lock;
    std::list<Fault> _faults;
    int _refusals = 0;
    QString _listed_name;
    QString _listed_url;
    bool _startup_auto_approve = false;
    std::condition_variable _released;
    int _held = 0;
    long _generation = 0;
};

}  // namespace snaplark::devserver
