#pragma once

#include <QKeySequence>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVector>

class QKeyEvent;

namespace snaplark::config {
class Config;
}

namespace snaplark::keymap {

struct Action {
    QString id;
    QString label;
    QString default_key;
};

struct Modifier {
    QString name;
    QString label;
    int flag;
};

// Action id or modifier key -> key sequence in portable text, or modifier name.
using KeyMap = QMap<QString, QString>;

extern const QVector<Action> ACTIONS;
extern const QVector<Modifier> MODIFIERS;
inline const QString WHEEL_MODIFIER = QStringLiteral("wheel_modifier");
inline const QString DRAG_MODIFIER = QStringLiteral("drag_modifier");
inline const QString DEFAULT_WHEEL = QStringLiteral("ctrl");
inline const QString DEFAULT_DRAG = QStringLiteral("alt");

// Every key of the map in storage order: the actions, then the two modifiers.
QStringList map_keys();

KeyMap defaults();
KeyMap load(const config::Config *config);
void save(config::Config *config, const KeyMap &values);

QKeySequence sequence(const KeyMap &values, const QString &action);
QString label(const KeyMap &values, const QString &action);
int modifier(const KeyMap &values, const QString &key);
QString modifier_label(const KeyMap &values, const QString &key);
QStringList conflicts(const KeyMap &values);
// The keys of the map (action ids, modifier keys) that share a binding with another.
QStringList conflicting(const KeyMap &values);
// True for what the key recorder can give: one key, with or without
// modifiers, in portable text; or empty (no binding).
bool valid_binding(const QString &portable);
bool valid_modifier(const QString &name);
bool matches(const KeyMap &values, const QString &action, const QKeyEvent *key_event);

}  // namespace snaplark::keymap
