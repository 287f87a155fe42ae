#pragma once

#include <atomic>
#include <mutex>

#include <QDialog>
#include <QMap>
#include <QString>
#include <QThread>
#include <QVector>

#include "keyboard_hook.h"

class QLabel;
class QPushButton;

namespace snaplark::hotkeys {

// Records the next key with its modifiers through the hook, which holds the
// keyboard meanwhile: keys an ordinary window never gets (Print, media keys)
// are recorded too, and the focused program does not see the key.
class KeyRecorderThread : public QThread
{
    Q_OBJECT
public:
    explicit KeyRecorderThread(QObject *parent = nullptr);
    KeyRecorderThread(HookLoader loader, QObject *parent = nullptr);
    ~KeyRecorderThread() override;

    static constexpr int STOP_WAIT_MS = 1000;

    std::atomic_bool stopped{false};

    // Ends the hook and waits up to STOP_WAIT_MS for the thread.
    void stop();

signals:
    // The key name ("ctrl+shift+s"); "" when none could be recorded.
    void key_recorded(const QString &text);

protected:
    void run() override;

private:
    void _record(KeyboardHook &hook);
    void _failed(const QString &reason);

    const HookLoader _loader;
    std::mutex _listener_lock;
    KeyboardListener *_listener = nullptr;
};

// Asks the user for a hotkey (a key with its modifiers, through the hook and
// the dialog's own key events) or for an editor key combination (the
// dialog's own key events only).
class HotkeyRecorderDialog : public QDialog
{
    Q_OBJECT
public:
    explicit HotkeyRecorderDialog(QWidget *parent = nullptr, bool combination = false);
    // The hook used for single keys (tests pass their own).
    HotkeyRecorderDialog(QWidget *parent, bool combination, HookLoader loader);
    ~HotkeyRecorderDialog() override;

    static const QVector<int> MODIFIER_KEYS;
    static const QMap<int, QString> QT_KEYS;

    // A key name for hotkeys, a key sequence's portable text for
    // combinations; "" when nothing was recorded or the dialog was cancelled.
    QString get_recorded_key() const { return _recorded_key; }
    static QString key_name(int key, const QString &text);
    // The key name of a key event with its modifiers; "" for a modifier on
    // its own and for keys outside the vocabulary.
    static QString hotkey_name(int key, Qt::KeyboardModifiers modifiers, const QString &text);

public slots:
    void on_key_recorded(const QString &text);
    void done(int result) override;

protected:
    bool event(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void _stop_recorder();

    const bool _combination;
    QString _recorded_key;
    KeyRecorderThread *_recorder_thread = nullptr;  // single keys only

    QLabel *_instruction = nullptr;
    QLabel *_display = nullptr;
    QPushButton *_apply = nullptr;
    bool _closed = false;
};

}  // namespace snaplark::hotkeys
