/*
 * Table-driven checks of the application's text and decision helpers, run without a QApplication.
 * Each _data slot fills rows, and its matching slot calls one function per row and compares the
 * result. They cover the window title taken from a program path, the text of error boxes and
 * startup errors, how any caught exception becomes a kind and message, line breaking for message
 * boxes, the startup window state from a setting, and the choice of translation from the UI
 * languages.
 */
#include <app/Application.h>
#include <app/ErrorDisplay.h>
#include <app/Translation.h>
#include <base/Errors.h>
#include <browser/FileList.h>

#include <QtTest>

#include <filesystem>
#include <new>
#include <stdexcept>
#include <system_error>

// Registers std::exception_ptr so it can serve as a column of describe's test data.
Q_DECLARE_METATYPE(std::exception_ptr)

class AppLogicTest : public QObject {
    Q_OBJECT
private slots:
    void applicationTitle_data();
    void applicationTitle();
    void errorBoxText_data();
    void errorBoxText();
    void startupErrorText_data();
    void startupErrorText();
    void describe_data();
    void describe();
    void breakAtBlanks_data();
    void breakAtBlanks();
    void startupShowState_data();
    void startupShowState();
    void translationFor_data();
    void translationFor();
};

// The title is the file name with any folders dropped, cut at its first dot, with the first letter
// upper case and the rest lower case: "C:\\Tools\\PROJECT1.EXE" becomes "PROJECT1" and then
// "Project1". A name starting with a dot leaves nothing.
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
    // A full stop is added after a letter, digit, slash or Chinese character; a text ending in
    // ")", a blank, "-", "!", "." or a line break, or an empty one, is shown as it is.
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
    // Unlike the error box, the startup text adds the dot after ")" and after a blank as well, and
    // only a text already ending in "." gets none; an empty message still gets its dot.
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
    // A fixed address, printed in upper-case hex and padded with zeros to two digits per pointer
    // byte: 16 digits for 8-byte pointers, 8 for 4-byte ones.
    const void* address = reinterpret_cast<const void*>(std::uintptr_t(0x0040A1B2));
    const QString text = QString::fromStdString(
        app::startupErrorText("EOutOfMemory", "interlayer", address, message.toStdString()));
    const QString digits = QString("0040A1B2").rightJustified(int(2 * sizeof(void*)), '0');
    QCOMPARE(text, "Exception EOutOfMemory in module interlayer at " + digits + "." + ending);
}

void AppLogicTest::describe_data()
{
    // foreign says whether the exception's own text was kept apart for the log.
    QTest::addColumn<std::exception_ptr>("error");
    QTest::addColumn<QString>("description");
    QTest::addColumn<bool>("foreign");
    const auto row = [](const char* name, std::exception_ptr error, const char* description, bool foreign) {
        QTest::newRow(name) << error << QString(description) << foreign;
    };
    // The program's own exception classes keep their message and are not foreign.
    row("our error", std::make_exception_ptr(EStringListError(-1)),
        "EStringListError: List index out of bounds (-1)", false);
    row("our base class", std::make_exception_ptr(Exception("x")), "Exception: x", false);
    row("our out of memory", std::make_exception_ptr(EOutOfMemory()), "EOutOfMemory: Out of memory", false);
    // Allocation failures anywhere are the program's "Out of memory".
    row("bad_alloc", std::make_exception_ptr(std::bad_alloc()), "EOutOfMemory: Out of memory", true);
    // Too-long array allocations, container length errors, ENOMEM and exhausted thread resources
    // are all reported as out of memory.
    row("bad_array_new_length", std::make_exception_ptr(std::bad_array_new_length()),
        "EOutOfMemory: Out of memory", true);
    row("container growth", std::make_exception_ptr(std::length_error("vector::_M_default_append")),
        "EOutOfMemory: Out of memory", true);
    row("ENOMEM", std::make_exception_ptr(std::system_error(ENOMEM, std::generic_category())),
        "EOutOfMemory: Out of memory", true);
    row("thread resources", std::make_exception_ptr(std::system_error(
            std::make_error_code(std::errc::resource_unavailable_try_again))),
        "EOutOfMemory: Out of memory", true);
    // Other system errors speak through their Windows code.
    row("system error", std::make_exception_ptr(std::system_error(EACCES, std::system_category(), "open")),
        "EInOutError: File access denied", true);
    row("filesystem error", std::make_exception_ptr(std::filesystem::filesystem_error(
            "directory_iterator::directory_iterator", "/x",
            std::make_error_code(std::errc::no_such_file_or_directory))),
        "EInOutError: File not found", true);
    // Exceptions from other categories and any other standard exception become the general
    // "Unknown error".
    row("error of another category", std::make_exception_ptr(std::system_error(
            std::make_error_code(std::future_errc::broken_promise))),
        "Exception: Unknown error", true);
    row("library's runtime error", std::make_exception_ptr(std::runtime_error("<b>y</b>")),
        "Exception: Unknown error", true);
    row("logic error", std::make_exception_ptr(std::out_of_range("vector::_M_range_check")),
        "Exception: Unknown error", true);
    // A thrown value that is no exception class has no text of its own to keep, so it is not
    // foreign either.
    row("not an exception class", std::make_exception_ptr(42), "Exception: Unknown error", false);
}

void AppLogicTest::describe()
{
    QFETCH(std::exception_ptr, error);
    QFETCH(QString, description);
    QFETCH(bool, foreign);
    const app::ErrorDescription d = app::describe(error);
    QCOMPARE(QString::fromStdString(d.kind + ": " + d.message), description);
    // The library's own words are kept for the log, never shown.
    QCOMPARE(!d.foreignText.empty(), foreign);
}

void AppLogicTest::breakAtBlanks_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("room");
    QTest::addColumn<QStringList>("lines");
    // Lines are filled greedily: "a b c d e f g" with room 5 gives "a b c" (exactly 5), since
    // adding " d" would make 7. A word wider than the room is cut into room-wide pieces: the 23
    // letters with room 10 give 10, 10, and "uvw" starts "uvw y". Existing line breaks and inner
    // double blanks stay, and room 0 still puts one character on each line.
    QTest::newRow("fits") << "Cannot open file e:\\a.jpg" << 40 << QStringList{"Cannot open file e:\\a.jpg"};
    QTest::newRow("a path stays whole") << "Cannot open file e:\\korvanta\\bmp\\bmp\\name.~~~." << 40
                                        << QStringList{"Cannot open file",
                                                       "e:\\korvanta\\bmp\\bmp\\name.~~~."};
    QTest::newRow("exactly full") << "abcd efgh" << 9 << QStringList{"abcd efgh"};
    QTest::newRow("one over") << "abcd efghi" << 9 << QStringList{"abcd", "efghi"};
    QTest::newRow("greedy fill") << "a b c d e f g" << 5 << QStringList{"a b c", "d e f", "g"};
    QTest::newRow("a word wider than the box is cut")
        << "x abcdefghijklmnopqrstuvw y" << 10 << QStringList{"x", "abcdefghij", "klmnopqrst", "uvw y"};
    QTest::newRow("line breaks kept") << "one\ntwo three" << 20 << QStringList{"one", "two three"};
    QTest::newRow("blank lines kept") << "one\n\nthree" << 20 << QStringList{"one", "", "three"};
    QTest::newRow("empty") << "" << 20 << QStringList{""};
    QTest::newRow("double blank") << "ab  cd" << 20 << QStringList{"ab  cd"};
    QTest::newRow("no room still shows every character") << "ab" << 0 << QStringList{"a", "b"};
    // A character never splits: é as e + combining accent.
    QTest::newRow("combining accent")
        << QString::fromUtf8("abe\xcc\x81") << 3 << QStringList{"ab", QString::fromUtf8("e\xcc\x81")};
}

void AppLogicTest::breakAtBlanks()
{
    QFETCH(QString, text);
    QFETCH(int, room);
    QFETCH(QStringList, lines);
    // Every UTF-16 unit is one unit wide, so room counts characters.
    QCOMPARE(app::breakAtBlanks(text, room, [](const QString& line) { return int(line.size()); }), lines);
}

void AppLogicTest::startupShowState_data()
{
    QTest::addColumn<QString>("setting");
    QTest::addColumn<bool>("unset");
    QTest::addColumn<int>("state");
    // unset passes a null pointer, as for a setting that does not exist; an empty or unknown word
    // gives Normal as well, and letter case is ignored.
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
    // The bytes are held in a local, so the pointer passed in stays valid for the whole call.
    const QByteArray bytes = setting.toUtf8();
    QCOMPARE(int(app::startupShowState(unset ? nullptr : bytes.constData())), state);
}

void AppLogicTest::translationFor_data()
{
    QTest::addColumn<QStringList>("languages");
    QTest::addColumn<QString>("expected");
    // Taiwan, Hong Kong, Macao and bare Traditional script choose zh_TW. Simplified regions choose
    // nothing themselves but let a later Traditional entry win; German is passed over the same
    // way, while English listed first gives no translation. The C locale and an empty list give
    // none.
    QTest::newRow("Taiwan") << QStringList{"zh-TW", "zh-Hant-TW"} << "zh_TW";
    QTest::newRow("Hong Kong") << QStringList{"zh-HK", "zh-Hant-HK"} << "zh_TW";
    QTest::newRow("Macao") << QStringList{"zh-MO"} << "zh_TW";
    QTest::newRow("Traditional script only") << QStringList{"zh-Hant"} << "zh_TW";
    QTest::newRow("mainland China") << QStringList{"zh-CN", "zh-Hans-CN"} << "";
    QTest::newRow("Singapore") << QStringList{"zh-SG"} << "";
    QTest::newRow("Simplified, then Traditional") << QStringList{"zh-CN", "zh-TW"} << "zh_TW";
    QTest::newRow("German, then Traditional") << QStringList{"de", "de-DE", "zh-TW"} << "zh_TW";
    QTest::newRow("English first") << QStringList{"en-US", "zh-TW"} << "";
    QTest::newRow("C locale") << QStringList{"C"} << "";
    QTest::newRow("nothing") << QStringList{} << "";
}

void AppLogicTest::translationFor()
{
    QFETCH(QStringList, languages);
    QFETCH(QString, expected);
    QCOMPARE(app::translationFor(languages), expected);
}

// No QApplication is created, so every helper tested here runs without one.
QTEST_APPLESS_MAIN(AppLogicTest)
#include "AppLogicTest.moc"
