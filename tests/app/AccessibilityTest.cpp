/*
 * Drives the real main window through Qt's accessibility interfaces and checks what they report:
 * role, name and description of each control, the folder field's label relation, and the field's
 * answers to text-boundary queries. init builds a fresh window for each test and routes shown
 * messages into m_shown, so they can be compared instead of appearing; cleanup destroys the window
 * and restores the presenter. Expected texts are picked by inChinese, so the same rows check
 * either language, depending on the system's UI languages. Text queries run under a Watchdog that
 * ends the process if one hangs. Other tests click through a folder prepared by DriveE and check
 * that preview descriptions and viewer titles follow what is shown.
 */
#include <app/Application.h>
#include <app/ErrorDisplay.h>
#include <app/Translation.h>
#include <app/Unit1.h>
#include <browser/PictureViewer.h>
#include <browser/TFileListBox.h>
#include <browser/TImage.h>
#include <platform/ui/TButton.h>
#include <platform/ui/TEdit.h>
#include <platform/ui/TLabel.h>
#include <platform/ui/TPanel.h>

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QMap>
#include <QRegularExpression>
#include <QtTest>

#include "WindowFixture.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace {

using Shown = std::vector<std::pair<std::string, std::string>>;

/// Run once in English and once under LANG=zh_TW.UTF-8 (see CMakeLists.txt).
bool inChinese()
{
    // Decides the language the same way the application chooses its translation, from the system's
    // UI language list, so the expectations match whichever texts the application loaded.
    return app::translationFor(QLocale::system().uiLanguages()) == "zh_TW";
}

QString inLanguage(const char* english, const char* chinese)
{
    // Both literals are read as UTF-8, so Chinese expectations can be written directly in the
    // source.
    return QString::fromUtf8(inChinese() ? chinese : english);
}

bool hasHan(const QString& text)
{
    // Only the CJK Unified Ideographs block counts, checked one UTF-16 unit at a time; full-width
    // punctuation such as "，" lies outside it and alone does not make a text Chinese.
    for (const QChar c : text)
        if (c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF)
            return true;
    return false;
}

QAccessibleInterface* accessible(QObject* object)
{
    return QAccessible::queryAccessibleInterface(object);
}

/// Ends the test run with the question asked when an answer takes longer than a bound: a query
/// that never returns cannot be failed from the thread it runs on.
class Watchdog {
public:
    // m_thread is declared last, so it is constructed, and starts watch(), only after the mutex,
    // condition variable and flags it reads already exist.
    explicit Watchdog(std::chrono::seconds bound) : m_bound(bound), m_thread([this] { watch(); }) {}
    // m_quit is set under the lock before the wake-up, so the thread sees it when it wakes;
    // joining keeps the thread from outliving the members it reads. Without the notify it would
    // still stop at its next 100 ms poll.
    ~Watchdog()
    {
        {
            std::lock_guard lock(m_mutex);
            m_quit = true;
        }
        m_wake.notify_one();
        m_thread.join();
    }

    // Each arm replaces both the question and the deadline, so every query gets the full bound
    // counted from its own start.
    void arm(std::string question)
    {
        std::lock_guard lock(m_mutex);
        m_question = std::move(question);
        m_deadline = std::chrono::steady_clock::now() + m_bound;
        m_armed = true;
    }
    // Only the flag is cleared; the old deadline stays but is ignored until the next arm.
    void disarm()
    {
        std::lock_guard lock(m_mutex);
        m_armed = false;
    }

private:
    // Wakes every 100 ms, or on notify, and checks the deadline holding the lock. A hung query
    // cannot be failed from its own thread, so the process is ended with _Exit, which skips
    // destructors and exit handlers; that is why stderr is flushed by hand. Example: with a 20 s
    // bound, a query armed at time t that never returns is reported at the first wake after t + 20
    // s, and the run exits with EXIT_FAILURE.
    void watch()
    {
        std::unique_lock lock(m_mutex);
        while (!m_quit) {
            m_wake.wait_for(lock, std::chrono::milliseconds(100));
            if (m_armed && std::chrono::steady_clock::now() > m_deadline) {
                std::fprintf(stderr, "FAIL! no answer within %lld s to %s\n", (long long)m_bound.count(),
                             m_question.c_str());
                std::fflush(stderr);
                std::_Exit(EXIT_FAILURE);
            }
        }
    }

    // Fixed at construction and used both for each deadline and for the seconds shown in the
    // failure line.
    const std::chrono::seconds m_bound;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::string m_question;
    std::chrono::steady_clock::time_point m_deadline;
    // Read and written only while holding m_mutex, by the test thread in arm and disarm and by the
    // watcher in watch.
    bool m_armed = false;
    bool m_quit = false;
    std::thread m_thread;
};

}  // namespace

/// What assistive technology is told about the main window, and the texts that follow the
/// user's language while the captions and messages stay.
class AccessibilityTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void controls_data();
    void controls();
    void fieldLabelledByItsLabel();
    void namesUniqueAndDescriptionsAdd();
    void fieldAnswersEveryTextQuery_data();
    void fieldAnswersEveryTextQuery();
    void fieldTextItems_data();
    void fieldTextItems();
    void textsFollowTheLanguage();
    void captionsAndMessagesStay();
    void previewsDescribeWhatTheyShow();
    void previewActionOpensViewer();

private:
    // Finds a child of the window by object name through the fixture's controlNamed; the row tags
    // in controls_data are these names.
    QWidget* control(const QString& name) const;

    // Prepared once by make() in initTestCase, before any window is built.
    DriveE m_drive;
    // Built again in each init and destroyed in each cleanup, so no window state carries from one
    // test to the next.
    std::unique_ptr<TForm1> m_form;
    // Every caption and text the presenter was asked to show during the current test, in order.
    Shown m_shown;
};

void AccessibilityTest::initTestCase()
{
    // A failing make() here stops the whole run; the languages are logged so the output shows
    // which language this run checked.
    QVERIFY(m_drive.make());
    qInfo() << "languages" << QLocale::system().uiLanguages() << (inChinese() ? "zh_TW" : "English");
}

void AccessibilityTest::init()
{
    // The capturing presenter is installed before the window is built, so anything shown during
    // construction is recorded too; waiting for the window to be exposed lets clicks and
    // accessibility queries reach a mapped window.
    m_shown.clear();
    app::setPresenter([this](const std::string& caption, const std::string& text) {
        m_shown.emplace_back(caption, text);
    });
    m_form = std::make_unique<TForm1>(nullptr);
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
}

void AccessibilityTest::cleanup()
{
    // The window goes first, while the capturing presenter is still installed, so anything shown
    // while it is destroyed is recorded, not displayed.
    m_form.reset();
    app::resetPresenter();
}

QWidget* AccessibilityTest::control(const QString& name) const
{
    return controlNamed(*m_form, name);
}

void AccessibilityTest::controls_data()
{
    // The role is kept as an int and compared as an int in controls().
    QTest::addColumn<int>("role");
    QTest::addColumn<QString>("name");
    // Empty: the control's tooltip.
    QTest::addColumn<QString>("description");

    // In English a captioned control says what it does and keeps its caption; in Chinese it is
    // named by its caption.
    const auto captioned = [](const char* english, const char* caption) {
        // Example: captioned("Load photographs", "載入圖檔") is "Load photographs (載入圖檔)" in English
        // and just "載入圖檔" in Chinese.
        return inChinese() ? QString::fromUtf8(caption) : QString::fromUtf8(english) + " (" + QString::fromUtf8(caption) + ")";
    };
    // The window is named by the application's display name and has no description.
    QTest::newRow("Form1") << int(QAccessible::Window) << QGuiApplication::applicationDisplayName() << "";
    QTest::newRow("Label1") << int(QAccessible::StaticText) << captioned("Photograph folder", "圖檔目錄") << "";
    QTest::newRow("Edit1") << int(QAccessible::EditableText) << captioned("Photograph folder", "圖檔目錄") << "";
    QTest::newRow("Button1") << int(QAccessible::Button) << captioned("Load photographs", "載入圖檔") << "";
    QTest::newRow("FileListBox1")
        << int(QAccessible::List) << inLanguage("Photographs in the folder", "資料夾中的相片") << "";
    QTest::newRow("Button4") << int(QAccessible::Button) << captioned("Split into layers", "分解圖檔") << "";
    QTest::newRow("Button5") << int(QAccessible::Button) << captioned("Merge preview", "合併預覽") << "";
    // Button6 is not named by its caption: its name says what it does, and its description
    // explains the caption it shows.
    QTest::newRow("Button6") << int(QAccessible::Button) << inLanguage("Close", "關閉")
                             << inLanguage("Ends the program; the button's caption reads Button6",
                                           "結束程式；按鈕上的文字為 Button6");
    // The previews are described by what they show; before anything is loaded that is "empty".
    QTest::newRow("Image1") << int(QAccessible::Graphic) << inLanguage("Photograph preview", "相片預覽")
                            << inLanguage("empty", "空白");
    QTest::newRow("Image2") << int(QAccessible::Graphic) << inLanguage("Rebuilt picture preview", "重建圖片預覽")
                            << inLanguage("empty", "空白");
    QTest::newRow("Button2") << int(QAccessible::Button) << captioned("Previous photograph", "上一張") << "";
    QTest::newRow("Button3") << int(QAccessible::Button) << captioned("Next photograph", "下一張") << "";
}

void AccessibilityTest::controls()
{
    QFETCH(int, role);
    QFETCH(QString, name);
    QFETCH(QString, description);
    // The data tag is the control's object name, so each row finds its own widget.
    QWidget* widget = control(QTest::currentDataTag());
    QVERIFY(widget);
    QAccessibleInterface* face = accessible(widget);
    QVERIFY(face && face->isValid());
    QCOMPARE(int(face->role()), role);
    QCOMPARE(face->text(QAccessible::Name), name);
    // An empty expected description stands for the control's tooltip, so tooltip wording is not
    // repeated in the rows.
    if (description.isEmpty())
        description = widget->toolTip();
    QCOMPARE(face->text(QAccessible::Description), description);
    QVERIFY(!face->state().invisible);
}

void AccessibilityTest::fieldLabelledByItsLabel()
{
    QAccessibleInterface* field = accessible(m_form->Edit1);
    // Exactly one label relation, and it must point to Label1 itself; the field's value is the
    // folder text the window starts with.
    const auto labels = field->relations(QAccessible::Label);
    QCOMPARE(labels.size(), 1);
    QCOMPARE(labels[0].first->object(), m_form->Label1);
    QCOMPARE(field->text(QAccessible::Value), QString("e:\\korvanta\\bmp"));
    // The label still has no accelerator key.
    QVERIFY(!m_form->Label1->text().contains('&'));
}

void AccessibilityTest::namesUniqueAndDescriptionsAdd()
{
    // Every control a user reaches, by the name a voice-control user would say.
    QMap<QString, QString> owners;
    // The same twelve controls as controls_data, so every control checked there also has a unique
    // name.
    for (const char* member : {"Form1", "Label1", "Edit1", "Button1", "FileListBox1", "Button4", "Button5", "Button6",
                               "Image1", "Image2", "Button2", "Button3"}) {
        QAccessibleInterface* face = accessible(control(member));
        const QString name = face->text(QAccessible::Name);
        const QString description = face->text(QAccessible::Description);
        QVERIFY2(!name.isEmpty(), member);
        // The field shares its label's name, and is tied to it by the label relation.
        if (QLatin1String(member) != QLatin1String("Edit1")) {
            QVERIFY2(!owners.contains(name), qPrintable(name + " names " + owners.value(name) + " and " + member));
            owners.insert(name, member);
        }
        // Form1's description is empty in controls_data, so it skips the description checks.
        if (QLatin1String(member) == QLatin1String("Form1"))
            continue;
        // A description says more than the name: not the name again, nor the name's words in a sentence.
        const QString words = QString(name).remove(QRegularExpression(" \\(.*\\)$"));
        QVERIFY2(!description.isEmpty() && description != name && !description.contains(words, Qt::CaseInsensitive),
                 qPrintable(QString(member) + ": " + name + " / " + description));
    }
}

void AccessibilityTest::fieldAnswersEveryTextQuery_data()
{
    // Rows cover the start text, an empty and an all-blank field, Chinese with a full-width stop,
    // a host path, and sentence marks with a double blank.
    QTest::addColumn<QString>("text");
    QTest::newRow("start text") << "e:\\korvanta\\bmp";
    QTest::newRow("empty") << "";
    QTest::newRow("spaces") << "   ";
    QTest::newRow("Chinese") << QString::fromUtf8("圖檔目錄 相片。下一張");
    QTest::newRow("host path") << "/home/user/Pictures/Interlayer/korvanta/bmp";
    QTest::newRow("sentences") << "One. Two!  three? x";
}

// Sets the field's text, then asks every boundary type at every offset from 0 to the length
// inclusive, in all three directions. Example: "One. Two!  three? x" is 19 units long, so 6
// boundaries × 20 offsets × 3 queries make 360 calls, each armed separately.
void AccessibilityTest::fieldAnswersEveryTextQuery()
{
    QFETCH(QString, text);
    m_form->Edit1->setText(text);
    QAccessibleTextInterface* face = accessible(m_form->Edit1)->textInterface();
    QVERIFY(face);
    QCOMPARE(face->characterCount(), int(text.size()));
    const std::pair<QAccessible::TextBoundaryType, const char*> boundaries[] = {
        {QAccessible::CharBoundary, "char"},        {QAccessible::WordBoundary, "word"},
        {QAccessible::SentenceBoundary, "sentence"}, {QAccessible::ParagraphBoundary, "paragraph"},
        {QAccessible::LineBoundary, "line"},        {QAccessible::NoBoundary, "none"}};
    enum Which { At, Before, After };
    // Generous, for a sanitizer build on a busy machine: an answer takes microseconds.
    Watchdog watchdog(std::chrono::seconds(20));
    const int length = int(text.size());
    for (const auto& [boundary, boundaryName] : boundaries) {
        for (int offset = 0; offset <= length; ++offset) {
            for (const Which which : {At, Before, After}) {
                // Indexed by Which, whose order At, Before, After matches these names.
                const char* names[] = {"textAtOffset", "textBeforeOffset", "textAfterOffset"};
                const std::string question = std::string(names[which]) + "(" + std::to_string(offset) + ", " +
                                             boundaryName + ") of \"" + text.toStdString() + "\"";
                // Preset to -3, a value neither valid nor the -1 of "no item", so a call that
                // leaves them untouched fails the check below.
                int start = -3;
                int end = -3;
                watchdog.arm(question);
                const QString item = which == At       ? face->textAtOffset(offset, boundary, &start, &end)
                                     : which == Before ? face->textBeforeOffset(offset, boundary, &start, &end)
                                                       : face->textAfterOffset(offset, boundary, &start, &end);
                watchdog.disarm();
                // Either no item, or one that lies where it says, on the right side of the offset.
                QVERIFY2(start == -1 ? end == -1 && item.isEmpty()
                                     : 0 <= start && start <= end && end <= length && item == text.mid(start, end - start),
                         question.c_str());
                if (which == At)
                    QVERIFY2(start <= offset && offset <= end && (offset < end || offset == length), question.c_str());
                if (which == Before && start != -1)
                    QVERIFY2(end <= offset && start < end, question.c_str());
                if (which == After && start != -1)
                    QVERIFY2(start > offset && start < end, question.c_str());
            }
        }
    }
}

void AccessibilityTest::fieldTextItems_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("offset");
    QTest::addColumn<int>("boundary");
    QTest::addColumn<int>("which");  // 0 at, 1 before, 2 after
    QTest::addColumn<QString>("item");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("end");
    // Exact answers on a 15-unit path: "bmp" spans 12..15, the separator before it is the word at
    // 11, and ":\\" at 1..3 shows that a run of punctuation is one word item. Offset 16 is past
    // the end and gives -1/-1; which is 0 for at, 1 for before, 2 for after.
    const int word = QAccessible::WordBoundary;
    const int character = QAccessible::CharBoundary;
    const int line = QAccessible::LineBoundary;
    const QString path = "e:\\korvanta\\bmp";
    QTest::newRow("word at the caret's start place") << path << 15 << word << 0 << "bmp" << 12 << 15;
    QTest::newRow("word at 0") << path << 0 << word << 0 << "e" << 0 << 1;
    QTest::newRow("word at the separator") << path << 11 << word << 0 << "\\" << 11 << 12;
    QTest::newRow("word before the end") << path << 15 << word << 1 << "bmp" << 12 << 15;
    QTest::newRow("word before a word's middle") << path << 13 << word << 1 << "\\" << 11 << 12;
    QTest::newRow("word after 0") << path << 0 << word << 2 << ":\\" << 1 << 3;
    QTest::newRow("no word after the last") << path << 13 << word << 2 << "" << -1 << -1;
    QTest::newRow("char at the end") << path << 15 << character << 0 << "p" << 14 << 15;
    QTest::newRow("no char before 0") << path << 0 << character << 1 << "" << -1 << -1;
    QTest::newRow("line of the whole field") << path << 15 << line << 0 << path << 0 << 15;
    QTest::newRow("empty text") << "" << 0 << word << 0 << "" << 0 << 0;
    QTest::newRow("past the end") << path << 16 << word << 0 << "" << -1 << -1;
    QTest::newRow("spaces are one item") << "   " << 3 << word << 0 << "   " << 0 << 3;
    QTest::newRow("Chinese char") << QString::fromUtf8("圖檔目錄") << 4 << character << 0 << QString::fromUtf8("錄")
                                  << 3 << 4;
}

// One query per row, compared through QTEST with the row's item, start and end columns.
void AccessibilityTest::fieldTextItems()
{
    QFETCH(QString, text);
    QFETCH(int, offset);
    QFETCH(int, boundary);
    QFETCH(int, which);
    m_form->Edit1->setText(text);
    QAccessibleTextInterface* face = accessible(m_form->Edit1)->textInterface();
    Watchdog watchdog(std::chrono::seconds(20));
    // Armed with the row's tag, so a hang names the row that caused it.
    watchdog.arm(QTest::currentDataTag());
    int start = -3;
    int end = -3;
    const auto type = QAccessible::TextBoundaryType(boundary);
    const QString item = which == 0   ? face->textAtOffset(offset, type, &start, &end)
                         : which == 1 ? face->textBeforeOffset(offset, type, &start, &end)
                                      : face->textAfterOffset(offset, type, &start, &end);
    watchdog.disarm();
    QTEST(item, "item");
    QTEST(start, "start");
    QTEST(end, "end");
}

// Collects the tooltip, accessible name and description of every child widget, plus the field's
// tooltip after its text changes. In Chinese each must contain a Chinese character; in English
// none may, once a trailing " (caption)" is removed, so "Split into layers (分解圖檔)" passes as
// "Split into layers". The minimum of 20 keeps an almost empty collection from passing.
void AccessibilityTest::textsFollowTheLanguage()
{
    // Every tooltip, and every name and description that is no caption.
    QStringList texts;
    const QList<QWidget*> controls = m_form->findChildren<QWidget*>();
    for (QWidget* widget : controls) {
        if (!widget->toolTip().isEmpty())
            texts << widget->toolTip();
        if (!widget->accessibleName().isEmpty())
            texts << widget->accessibleName();
        if (!widget->accessibleDescription().isEmpty())
            texts << widget->accessibleDescription();
    }
    m_form->Edit1->setText("q:\\photos");
    texts << m_form->Edit1->toolTip();
    QVERIFY(texts.size() >= 20);
    // An English name keeps the caption beside its own words.
    for (const QString& text : texts)
        QVERIFY2(hasHan(inChinese() ? text : QString(text).remove(QRegularExpression(" \\([^)]*\\)$"))) == inChinese(),
                 qPrintable(text));
}

void AccessibilityTest::captionsAndMessagesStay()
{
    // The captions are the same in both languages; Button6 shows its own object name.
    const std::pair<QWidget*, const char*> captions[] = {
        {m_form->Label1, "圖檔目錄"},  {m_form->Button1, "載入圖檔"}, {m_form->Button4, "分解圖檔"},
        {m_form->Button5, "合併預覽"}, {m_form->Button6, "Button6"},  {m_form->Button2, "上一張"},
        {m_form->Button3, "下一張"}};
    for (const auto& [widget, caption] : captions) {
        // Label1 is the one QLabel in the list; every other entry is read as a button.
        const QString text = qobject_cast<QLabel*>(widget) ? static_cast<QLabel*>(widget)->text()
                                                           : static_cast<QAbstractButton*>(widget)->text();
        QCOMPARE(text, QString::fromUtf8(caption));
    }
    QCOMPARE(m_form->Edit1->text(), QString("e:\\korvanta\\bmp"));
    QCOMPARE(m_form->windowTitle(), QGuiApplication::applicationDisplayName());

    // With the error display installed under the window's title, merging before anything is
    // selected shows "List index out of bounds (-1)", and loading a missing folder shows "File not
    // found.". Both keep their English text in either language and arrive in this order.
    const std::string title = QGuiApplication::applicationDisplayName().toStdString();
    app::installErrorDisplay(title);
    QTest::mouseClick(m_form->Button5, Qt::LeftButton);
    m_form->Edit1->setText("e:\\missing");
    QTest::mouseClick(m_form->Button1, Qt::LeftButton);
    QCOMPARE(m_shown, (Shown{{title, "List index out of bounds (-1)"}, {title, "File not found."}}));
}

void AccessibilityTest::previewsDescribeWhatTheyShow()
{
    // Loading the folder and pressing Button3 moves to b.jpg, whose description gives its name and
    // pixel size; the rebuilt preview stays "empty" until Button4 and Button5 have split and
    // merged it.
    m_form->Edit1->setText("e:\\korvanta\\bmp");
    QTest::mouseClick(m_form->Button1, Qt::LeftButton);
    QTest::mouseClick(m_form->Button3, Qt::LeftButton);
    QCOMPARE(accessible(m_form->Image1)->text(QAccessible::Description),
             inLanguage("b.jpg, 50 × 37 pixels", "b.jpg，50 × 37 像素"));
    QCOMPARE(accessible(m_form->Image2)->text(QAccessible::Description), inLanguage("empty", "空白"));

    QTest::mouseClick(m_form->Button4, Qt::LeftButton);
    QTest::mouseClick(m_form->Button5, Qt::LeftButton);
    QCOMPARE(accessible(m_form->Image2)->text(QAccessible::Description),
             inLanguage("b rebuilt from its layers, 50 × 37 pixels", "由圖層重建的 b，50 × 37 像素"));

    // A failed command leaves the previews, and what is said about them, as they were.
    QTest::mouseClick(m_form->Button3, Qt::LeftButton);
    // Button3 and then Button2 return to a.jpg before the failing load, so Image1 should still
    // describe a.jpg afterwards.
    QTest::mouseClick(m_form->Button2, Qt::LeftButton);
    m_form->Edit1->setText("e:\\missing");
    QTest::mouseClick(m_form->Button1, Qt::LeftButton);
    QCOMPARE(accessible(m_form->Image1)->text(QAccessible::Description),
             inLanguage("a.jpg, 64 × 48 pixels", "a.jpg，64 × 48 像素"));
    // The failed load is the only message of the whole test.
    QCOMPARE(m_shown.size(), 1u);
}

void AccessibilityTest::previewActionOpensViewer()
{
    // A preview paired with the title its viewer window should carry.
    struct Case {
        TImage* preview;
        QString title;
    };
    const QList<Case> cases{
        {m_form->Image1, inLanguage("b.jpg (2 of 2, 50 × 37 pixels, 100 %)", "b.jpg（第 2 張，共 2 張，50 × 37 像素，100 %）")},
        {m_form->Image2,
         inLanguage("Merge preview of b (50 × 37 pixels, 100 %)", "b 的合併預覽（50 × 37 像素，100 %）")}};

    // Empty previews open nothing, as a double-click does.
    for (const Case& c : cases) {
        QAccessibleActionInterface* actions = accessible(c.preview)->actionInterface();
        QVERIFY(actions);
        QVERIFY(actions->actionNames().contains(QAccessibleActionInterface::pressAction()));
        // The press action's description follows the language like the other texts.
        QVERIFY(hasHan(actions->localizedActionDescription(QAccessibleActionInterface::pressAction())) ==
                inChinese());
        actions->doAction(QAccessibleActionInterface::pressAction());
    }
    // The press action on still-empty previews leaves no viewer among the window's children.
    QCOMPARE(m_form->findChildren<PictureViewer*>().size(), 0);

    m_form->Edit1->setText("e:\\korvanta\\bmp");
    QTest::mouseClick(m_form->Button1, Qt::LeftButton);
    QTest::mouseClick(m_form->Button3, Qt::LeftButton);
    QTest::mouseClick(m_form->Button4, Qt::LeftButton);
    QTest::mouseClick(m_form->Button5, Qt::LeftButton);
    // Waits until Image1 has finished decoding before pressing, so its viewer can give the size in
    // its title.
    QTRY_VERIFY(!m_form->Image1->DecodePending());
    for (const Case& c : cases) {
        accessible(c.preview)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        const QList<PictureViewer*> viewers = m_form->findChildren<PictureViewer*>();
        QCOMPARE(viewers.size(), 1);
        QCOMPARE(viewers[0]->windowTitle(), c.title);
        // The guard becomes null once the viewer is deleted after closing; waiting for that keeps
        // the next case's findChildren at exactly one viewer.
        QPointer<PictureViewer> viewer = viewers[0];
        viewer->close();
        QTRY_VERIFY(viewer.isNull());
    }
    QCOMPARE(m_shown, Shown{});
}

int main(int argc, char** argv)
{
    // The application object is created before the test object, so every test can build widgets;
    // qExec then runs the slots in declaration order.
    app::TApplication application(argc, argv);
    AccessibilityTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "AccessibilityTest.moc"
