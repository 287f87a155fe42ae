// The editor window when text recognition is not available (no tesseract on
// the path of this run).
#include <QPushButton>
#include <QtTest>

#include "editor/canvas.h"
#include "editor/editor_window.h"
#include "editor_fixture.h"

using namespace snaplark::editor;

class TestEditorNoOcr : public QObject
{
    Q_OBJECT

private slots:
    void no_text_button_and_no_key()
    {
        ImageEditor editor(fixture::gradient_image(200, 100));
        QVERIFY(!editor.ocr_available());
        // The search stops at direct children, so buttons nested deeper, such as those inside the
        // tool panel, do not count.
        for (auto *b : editor.findChildren<QPushButton *>(QString(), Qt::FindDirectChildrenOnly))
            QVERIFY(b->text() != QStringLiteral("Text"));
        editor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&editor));
        editor.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&editor));
        QTest::keyClick(editor.canvas, Qt::Key_O);
        QVERIFY(editor.isVisible());
        // A new window starts with "upload" as its action; had the key started recognition, the
        // action would read "ocr" and the window would be closed.
        QCOMPARE(editor.action, QStringLiteral("upload"));
    }
};

QTEST_MAIN(TestEditorNoOcr)
#include "test_editor_no_ocr.moc"
