#include <app/Application.h>
#include <app/ErrorDisplay.h>
#include <browser/FileList.h>
#include <platform/fs/Errors.h>

#include <QtTest>

class AppLogicTest : public QObject {
    Q_OBJECT
private slots:
    void applicationTitle_data();
    void applicationTitle();
    void errorBoxText_data();
    void errorBoxText();
    void startupErrorText_data();
    void startupErrorText();
    void describe();
    void startupShowState_data();
    void startupShowState();
};

void AppLogicTest::applicationTitle_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("title");
    QTest::newRow("plain name") << "interlayer" << "Interlayer";
    QTest::newRow("host folder dropped") << "/work/build/src/app/interlayer" << "Interlayer";
    QTest::newRow("upper case with extension") << "VIEWER.EXE" << "Viewer";
    QTest::newRow("Windows folder dropped") << "C:\\Tools\\PROJECT1.EXE" << "Project1";
    QTest::newRow("cut at the first dot") << "my.tool.v2" << "My";
    QTest::newRow("mixed case") << "interLayer" << "Interlayer";
    QTest::newRow("nothing before the dot") << ".hidden" << "";
    QTest::newRow("empty") << "" << "";
}

void AppLogicTest::applicationTitle()
{
    QFETCH(QString, path);
    QFETCH(QString, title);
    QCOMPARE(QString::fromStdString(app::applicationTitle(path.toStdString())), title);
}

void AppLogicTest::errorBoxText_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("text");
    QTest::newRow("JPEG error") << "JPEG error #52" << "JPEG error #52.";
    QTest::newRow("letter") << "File not found" << "File not found.";
    QTest::newRow("closing parenthesis")
        << "List index out of bounds (-1)" << "List index out of bounds (-1)";
    QTest::newRow("empty extension")
        << "Unknown picture file extension (.)" << "Unknown picture file extension (.)";
    QTest::newRow("trailing blank") << "Cannot open file " << "Cannot open file ";
    QTest::newRow("empty") << "" << "";
    QTest::newRow("hyphen") << "a -" << "a -";
    QTest::newRow("exclamation mark") << "Stop!" << "Stop!";
    QTest::newRow("already a dot") << "Done." << "Done.";
    QTest::newRow("line break") << "two\nlines\n" << "two\nlines\n";
    QTest::newRow("slash is above the dot") << "e:\\a/" << "e:\\a/.";
    QTest::newRow("digit") << "I/O error 77" << "I/O error 77.";
    QTest::newRow("trailing CJK character")
        << QString::fromUtf8("Cannot open file e:\\圖") << QString::fromUtf8("Cannot open file e:\\圖.");
}

void AppLogicTest::errorBoxText()
{
    QFETCH(QString, message);
    QFETCH(QString, text);
    QCOMPARE(QString::fromStdString(app::errorBoxText(message.toStdString())), text);
}

void AppLogicTest::startupErrorText_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("ending");
    QTest::newRow("dot added after a letter") << "Out of memory" << "\nOut of memory.";
    QTest::newRow("dot added after a parenthesis")
        << "List index out of bounds (3)" << "\nList index out of bounds (3).";
    QTest::newRow("dot added after a blank") << "Cannot open file " << "\nCannot open file .";
    QTest::newRow("no second dot") << "Stopped." << "\nStopped.";
    QTest::newRow("empty message") << "" << "\n.";
}

void AppLogicTest::startupErrorText()
{
    QFETCH(QString, message);
    QFETCH(QString, ending);
    const void* address = reinterpret_cast<const void*>(std::uintptr_t(0x0040A1B2));
    const QString text = QString::fromStdString(
        app::startupErrorText("EOutOfMemory", "interlayer", address, message.toStdString()));
    const QString digits = QString("0040A1B2").rightJustified(int(2 * sizeof(void*)), '0');
    QCOMPARE(text, "Exception EOutOfMemory in module interlayer at " + digits + "." + ending);
}

void AppLogicTest::describe()
{
    const auto kindAndMessage = [](std::exception_ptr error) {
        const app::ErrorDescription d = app::describe(error);
        return QString::fromStdString(d.kind + ": " + d.message);
    };
    QCOMPARE(kindAndMessage(std::make_exception_ptr(EStringListError(-1))),
             QString("EStringListError: List index out of bounds (-1)"));
    QCOMPARE(kindAndMessage(std::make_exception_ptr(Exception("x"))), QString("Exception: x"));
    QCOMPARE(kindAndMessage(std::make_exception_ptr(std::runtime_error("y"))),
             QString("Exception: y"));
    QCOMPARE(kindAndMessage(std::make_exception_ptr(42)), QString("Exception: Unknown error"));
}

void AppLogicTest::startupShowState_data()
{
    QTest::addColumn<QString>("setting");
    QTest::addColumn<bool>("unset");
    QTest::addColumn<int>("state");
    QTest::newRow("unset") << "" << true << int(app::ShowState::Normal);
    QTest::newRow("empty") << "" << false << int(app::ShowState::Normal);
    QTest::newRow("maximized") << "maximized" << false << int(app::ShowState::Maximized);
    QTest::newRow("letter case ignored") << "Minimized" << false << int(app::ShowState::Minimized);
    QTest::newRow("unknown word") << "hidden" << false << int(app::ShowState::Normal);
}

void AppLogicTest::startupShowState()
{
    QFETCH(QString, setting);
    QFETCH(bool, unset);
    QFETCH(int, state);
    const QByteArray bytes = setting.toUtf8();
    QCOMPARE(int(app::startupShowState(unset ? nullptr : bytes.constData())), state);
}

QTEST_APPLESS_MAIN(AppLogicTest)
#include "AppLogicTest.moc"
