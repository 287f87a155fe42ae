#pragma once

// The test's handle on a fake screenshot service: which answer to give, the
// picture size, and the calls seen so far (de.snaplark.Test on /control).
#include <QObject>
#include <QString>
#include <QStringList>

class Control : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "de.snaplark.Test")
public:
    QString mode = QStringLiteral("ok");
    int width = 64;
    int height = 32;
    QStringList calls;

public slots:
    void SetMode(const QString &m, int w, int h)
    {
        mode = m;
        width = w;
        height = h;
    }
    QString LastCall() { return calls.value(calls.size() - 1); }
    QStringList Calls() { return calls; }
};
