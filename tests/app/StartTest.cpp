#include <app/Application.h>
#include <app/ErrorDisplay.h>
#include <app/Unit1.h>
#include <platform/ui/TEdit.h>

#include <QApplication>
#include <QtTest>

#include "WindowFixture.h"

/// The program as it starts, through app::run: offscreen, and on a bare X server with no window
/// manager to hand out the input focus.
class StartTest : public QObject {
    Q_OBJECT
private slots:
    void fieldFocusedAtStart();
};

void StartTest::fieldFocusedAtStart()
{
    DriveE drive;
    QVERIFY(drive.make());
    bool active = false;
    bool fieldFocused = false;
    QString selected;
    QTimer poll;
    connect(&poll, &QTimer::timeout, [&] {
        if (!Form1 || QApplication::activeWindow() != Form1)
            return;
        active = true;
        fieldFocused = QApplication::focusWidget() == Form1->Edit1;
        selected = Form1->Edit1->selectedText();
        Form1->close();
    });
    poll.start(20);
    // A bound only: without the focus the window would wait for ever.
    QTimer bound;
    bound.setSingleShot(true);
    connect(&bound, &QTimer::timeout, [] {
        if (Form1)
            Form1->close();
    });
    bound.start(15000);

    QCOMPARE(app::run(static_cast<app::TApplication&>(*qApp)), 0);
    QVERIFY2(active, qPrintable("the window never became active on " + QGuiApplication::platformName()));
    QVERIFY(fieldFocused);
    QCOMPARE(selected, QString("e:\\korvanta\\bmp"));
}

int main(int argc, char** argv)
{
    app::TApplication application(argc, argv);
    StartTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "StartTest.moc"
