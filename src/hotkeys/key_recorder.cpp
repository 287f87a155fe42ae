#include "key_recorder.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "keynames.h"
#include "logger.h"

namespace snaplark::hotkeys {

namespace {

const logger::Logger &log()
{
    static const logger::Logger instance = logger::get_logger(QStringLiteral("hotkeys"));
    return instance;
}

}  // namespace

// --- KeyRecorderThread ---

KeyRecorderThread::KeyRecorderThread(QObject *parent) : KeyRecorderThread(&load_keyboard_hook, parent) {}

KeyRecorderThread::KeyRecorderThread(HookLoader loader, QObject *parent)
    : QThread(parent), _loader(std::move(loader))
{
}

KeyRecorderThread::~KeyRecorderThread()
{
    stop();
    // stop() gives up after STOP_WAIT_MS, but a QThread must not be destroyed while it runs, so
    // this wait has no limit.
    wait();
}

void KeyRecorderThread::stop()
{
    // Set before the pointer is checked, so that _record() sees the request even when it has not
    // published its listener yet.
    stopped = true;
    {
        std::lock_guard<std::mutex> lock(_listener_lock);
        if (_listener)
            _listener->stop();
    }
    wait(STOP_WAIT_MS);
}

void KeyRecorderThread::run()
{
    logger::guarded([this] {
        std::unique_ptr<KeyboardHook> hook;
        try {
            hook = _loader();
        } catch (const std::exception &e) {
            _failed(error_text(e));
            return;
        }
        _record(*hook);
    });
}

void KeyRecorderThread::_failed(const QString &reason)
{
    log().error(QStringLiteral("Fehler beim Aufzeichnen der Taste: %1").arg(reason));
    // An empty text tells the receiver that recording failed. After a stop nobody waits for a key,
    // so the failure is only logged.
    if (!stopped)
        emit key_recorded(QString());
}

void KeyRecorderThread::_record(KeyboardHook &hook)
{
    RecordHandler recorded = [this](const QString &name) {
        if (!stopped)
            emit key_recorded(name);
    };
    std::unique_ptr<KeyboardListener> listener;
    try {
        listener = hook.record(std::move(recorded));
    } catch (const std::exception &e) {
        _failed(error_text(e));
        return;
    }
    {
        std::lock_guard<std::mutex> lock(_listener_lock);
        _listener = listener.get();
    }
    if (!stopped)
        listener->wait();
    listener->stop();
    {
        std::lock_guard<std::mutex> lock(_listener_lock);
        _listener = nullptr;
    }
    listener->wait();
    if (const QString reason = listener->error(); !reason.isEmpty())
        _failed(reason);
}

// --- HotkeyRecorderDialog ---

const QVector<int> HotkeyRecorderDialog::MODIFIER_KEYS = {
    Qt::Key_Control, Qt::Key_Shift, Qt::Key_Alt, Qt::Key_Meta, Qt::Key_AltGr, Qt::Key_Super_L, Qt::Key_Super_R,
};

// The names are those the hook uses, so a key is recorded alike by either route. Both Enter keys
// share one name. Escape is left out because in single-key mode it goes to QDialog.
const QMap<int, QString> HotkeyRecorderDialog::QT_KEYS = {
    {Qt::Key_Print, QStringLiteral("print_screen")},
    {Qt::Key_Pause, QStringLiteral("pause")},
    {Qt::Key_ScrollLock, QStringLiteral("scroll_lock")},
    {Qt::Key_Insert, QStringLiteral("insert")},
    {Qt::Key_Delete, QStringLiteral("delete")},
    {Qt::Key_Home, QStringLiteral("home")},
    {Qt::Key_End, QStringLiteral("end")},
    {Qt::Key_PageUp, QStringLiteral("page_up")},
    {Qt::Key_PageDown, QStringLiteral("page_down")},
    {Qt::Key_Backspace, QStringLiteral("backspace")},
    {Qt::Key_Return, QStringLiteral("enter")},
    {Qt::Key_Enter, QStringLiteral("enter")},
    {Qt::Key_Tab, QStringLiteral("tab")},
    {Qt::Key_Space, QStringLiteral("space")},
    {Qt::Key_CapsLock, QStringLiteral("caps_lock")},
    {Qt::Key_NumLock, QStringLiteral("num_lock")},
};

HotkeyRecorderDialog::HotkeyRecorderDialog(QWidget *parent, bool combination_mode)
    : HotkeyRecorderDialog(parent, combination_mode, &load_keyboard_hook)
{
}

HotkeyRecorderDialog::HotkeyRecorderDialog(QWidget *parent, bool combination_mode, HookLoader loader)
    : QDialog(parent), _combination(combination_mode)
{
    setWindowTitle(QStringLiteral("Hotkey"));
    setFixedSize(300, 150);
    setModal(true);
    // Every key is for recording: the buttons take no focus, so Space or
    // Enter never press them.
    setFocusPolicy(Qt::StrongFocus);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(10);
    _instruction = new QLabel(_combination ? QStringLiteral("Tastenkombination drücken …")
                                          : QStringLiteral("Taste drücken …"),
                              this);
    _instruction->setAlignment(Qt::AlignCenter);
    layout->addWidget(_instruction);
    _display = new QLabel(this);
    _display->setObjectName(QStringLiteral("keyDisplay"));
    _display->setTextFormat(Qt::PlainText);  // a key such as "<" is no markup
    _display->setAlignment(Qt::AlignCenter);
    _display->setMinimumHeight(50);
    layout->addWidget(_display);

    auto *row = new QHBoxLayout;
    row->setSpacing(12);
    auto *cancel = new QPushButton(QStringLiteral("Abbrechen"), this);
    _apply = new QPushButton(QStringLiteral("Übernehmen"), this);
    _apply->setObjectName(QStringLiteral("primaryButton"));
    _apply->setEnabled(false);
    for (QPushButton *button : {cancel, _apply}) {
        button->setFocusPolicy(Qt::NoFocus);
        button->setAutoDefault(false);
        row->addWidget(button);
    }
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(_apply, &QPushButton::clicked, this, &QDialog::accept);
    layout->addLayout(row);
    setFocus();

    if (!_combination) {
        _recorder_thread = new KeyRecorderThread(std::move(loader), this);
        connect(_recorder_thread, &KeyRecorderThread::key_recorded, this, &HotkeyRecorderDialog::on_key_recorded);
        _recorder_thread->start();
    }
}

HotkeyRecorderDialog::~HotkeyRecorderDialog()
{
    // Covers a dialog destroyed without passing through done().
    _stop_recorder();
}

// Tries the table first, then the function keys by distance from F1 (Key_F5 gives "f5"), then the
// typed text in lower case, so Shift+A is "a". An empty result means the key has no usable name.
QString HotkeyRecorderDialog::key_name(int key, const QString &text)
{
    if (const auto it = QT_KEYS.find(key); it != QT_KEYS.end())
        return it.value();
    if (key >= Qt::Key_F1 && key <= Qt::Key_F24)
        return QStringLiteral("f%1").arg(key - Qt::Key_F1 + 1);
    if (keynames::is_printable_char(text))
        return text.toLower();
    return {};
}

QString HotkeyRecorderDialog::hotkey_name(int key, Qt::KeyboardModifiers modifiers, const QString &text)
{
    if (key == 0 || key == Qt::Key_unknown || MODIFIER_KEYS.contains(key))
        return {};
    QString name = key_name(key, text);
    // With Ctrl the text is a control character; the key code still names it.
    if (name.isEmpty() && key >= 33 && key <= 126)
        name = QString(QChar(key)).toLower();
    if (name.isEmpty())
        return {};
    QStringList names;
    if (modifiers & Qt::ControlModifier)
        names << QStringLiteral("ctrl");
    if (modifiers & Qt::AltModifier)
        names << QStringLiteral("alt");
    if (modifiers & Qt::ShiftModifier)
        names << QStringLiteral("shift");
    if (modifiers & Qt::MetaModifier)
        names << QStringLiteral("meta");
    return keynames::join(names, name);
}

void HotkeyRecorderDialog::on_key_recorded(const QString &text)
{
    // A report queued before the dialog closed changes nothing any more.
    if (_closed)
        return;
    // The recorder has the keyboard, so Escape never reaches the dialog:
    // on its own it cancels, as it does everywhere.
    if (!_combination && text == QLatin1String("esc")) {
        reject();
        return;
    }
    if (text.isEmpty()) {
        _instruction->setText(QStringLiteral("Keine Taste erkannt"));
        QMessageBox::warning(this, QStringLiteral("Hotkey"), QStringLiteral("Die Taste konnte nicht aufgenommen werden."));
        return;
    }
    _recorded_key = text;
    _display->setText(_combination ? QKeySequence::fromString(text, QKeySequence::PortableText)
                                        .toString(QKeySequence::NativeText)
                                  : keynames::display(text));
    _display->setProperty("recorded", true);
    _display->style()->unpolish(_display);
    _display->style()->polish(_display);
    _instruction->setText(QStringLiteral("Erkannt"));
    _apply->setEnabled(true);
}

void HotkeyRecorderDialog::done(int result)
{
    _stop_recorder();
    _closed = true;
    if (result != QDialog::Accepted)
        _recorded_key.clear();
    QDialog::done(result);
}

void HotkeyRecorderDialog::_stop_recorder()
{
    if (_recorder_thread)
        _recorder_thread->stop();
}

bool HotkeyRecorderDialog::event(QEvent *event)
{
    // Tab would move the focus before keyPressEvent sees it.
    if (event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
            keyPressEvent(key);
            return true;
        }
    }
    return QDialog::event(event);
}

void HotkeyRecorderDialog::keyPressEvent(QKeyEvent *event)
{
    int key = event->key();
    if (_combination) {
        if (key == 0 || key == Qt::Key_unknown || MODIFIER_KEYS.contains(key)) {
            event->accept();
            return;
        }
        if (key == Qt::Key_Backtab)
            key = Qt::Key_Tab;
        const int modifiers = int(event->modifiers()
                                  & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier));
        on_key_recorded(QKeySequence(key | modifiers).toString(QKeySequence::PortableText));
        event->accept();
        return;
    }
    if (key == Qt::Key_Escape) {
        QDialog::keyPressEvent(event);
        return;
    }
    if (key == Qt::Key_Backtab)
        key = Qt::Key_Tab;
    const QString name = hotkey_name(key, event->modifiers(), event->text());
    if (name.isEmpty()) {
        QDialog::keyPressEvent(event);
        return;
    }
    on_key_recorded(name);
    event->accept();
}

}  // namespace snaplark::hotkeys
