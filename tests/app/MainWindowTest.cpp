/*
 * Drives the program's real main window through QtTest with two test objects that main runs one
 * after the other. MainWindowTest checks layout, focus and arrow-key movement, the load, next,
 * split and merge commands, error display, the wait cursor, dragging the window, drag and drop,
 * the picture viewer and the folder tooltip. LifecycleTest checks start-up and shutdown through
 * app::run and its exit status. Each MainWindowTest case gets a fresh TForm1 in init and destroys
 * it in cleanup. A presenter installed in init records each error the display would show into
 * m_shown, so most cases end by comparing m_shown with an empty list. The photo folders are made
 * once in initTestCase and shared by every case, and loadSplitMerge is the common command sequence
 * later cases build on.
 */
#include <app/Application.h>
#include <app/ErrorDisplay.h>
#include <app/Unit1.h>
#include <base/Errors.h>
#include <browser/FileList.h>
#include <browser/Graphics.h>
#include <browser/PictureViewer.h>
#include <browser/TFileListBox.h>
#include <browser/TImage.h>
#include <platform/fs/FileSystem.h>
#include <platform/ui/InputGate.h>
#include <platform/ui/TButton.h>
#include <platform/ui/TEdit.h>
#include <platform/ui/TLabel.h>
#include <platform/ui/TPanel.h>

#include <QAbstractEventDispatcher>
#include <QEventLoop>
#include <QFontInfo>
#include <QMessageBox>
#include <QMimeData>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>
#include <QtTest>

#include "WindowFixture.h"

#include <csignal>
#include <memory>
#include <utility>
#include <vector>

namespace {

using Shown = std::vector<std::pair<std::string, std::string>>;

/// The program's title as the test executable's name gives it.
std::string title()
{
    // Read on each call, so a caption is compared with whatever display name the application holds
    // at that moment.
    return QGuiApplication::applicationDisplayName().toStdString();
}

// Caption of a label, line edit or button; any other widget gives an empty string, which is what
// the layout rows expect for the panels, the list and the images.
QString textOf(QWidget* control)
{
    if (auto* label = qobject_cast<QLabel*>(control))
        return label->text();
    if (auto* edit = qobject_cast<QLineEdit*>(control))
        return edit->text();
    if (auto* button = qobject_cast<QAbstractButton*>(control))
        return button->text();
    return QString();
}

/// The control's place among its parent's children in tab order, as the platform numbers it
/// (a panel counts where its first control comes); -1 for a control that takes no focus.
int tabOrderOf(QWidget* control)
{
    // Walks the window's focus chain, keeps only widgets that take tab focus, lifts each one to
    // its ancestor that is a direct child of the control's parent, and records each such ancestor
    // once, in first-seen order. So under Form1, Panel1 is 0 and Panel2 is 1, placed where
    // Button2, its first control, comes. Label1 holds nothing that takes focus, so indexOf gives
    // -1.
    QWidget* parent = control->parentWidget();
    QWidget* window = control->window();
    QList<QWidget*> order;
    // The chain is circular: the walk starts after the window and stops when it comes back to it,
    // so the window itself is never counted.
    for (QWidget* w = window->nextInFocusChain(); w != window; w = w->nextInFocusChain()) {
        if (!(w->focusPolicy() & Qt::TabFocus))
            continue;
        QWidget* holder = w;
        // A widget outside the parent's subtree climbs past the top and ends as null, so it is
        // skipped.
        while (holder && holder->parentWidget() != parent)
            holder = holder->parentWidget();
        // Several focusable widgets under one panel lift to the same panel, and the contains check
        // keeps it at its first place only.
        if (holder && !order.contains(holder))
            order.append(holder);
    }
    return order.indexOf(control);
}

// True when every pixel equals the top-left one, meaning nothing but a plain fill was painted. An
// image with no rows returns true without reading any pixel.
bool isFlat(const QImage& image)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != image.pixel(0, 0))
                return false;
    return true;
}

// Ten characters, one per layer file. Each is repeated three times to make a file extension, so
// '~' names "b.~~~". The loops below stop at the terminating null.
const char* const kLayerSuffixes = "~!@#$%^&-+";

/// Input put in the queue as the window system does, stamped with the time it was given: a
/// click at the middle of a control, or letters typed to the focus.
void giveClick(QWidget* target, ulong stamp)
{
    // Both events are posted rather than sent, so they wait in the queue and reach the button only
    // when an event loop runs, as window-system input does. Each carries the given stamp.
    const QPointF at = target->rect().center();
    const QPointF global = target->mapToGlobal(at);
    for (const auto& [type, buttons] : {std::pair{QEvent::MouseButtonPress, Qt::LeftButton},
                                       std::pair{QEvent::MouseButtonRelease, Qt::NoButton}}) {
        // The press carries LeftButton as its held buttons and the release carries NoButton,
        // because the button is no longer down. Both name LeftButton as the one that changed.
        auto* event = new QMouseEvent(type, at, global, Qt::LeftButton, buttons, {});
        event->setTimestamp(stamp);
        // postEvent takes ownership of the heap event, and the queue deletes it after delivery.
        QCoreApplication::postEvent(target, event);
    }
}

void giveLetters(const QString& letters, ulong stamp)
{
    for (const QChar letter : letters) {
        for (const QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
            // Meant for letters only: Qt's letter keys are consecutive, so 'z' is upper-cased to
            // 'Z' and gives Key_A + 25, which is Key_Z. The event text keeps the letter's own
            // case.
            const int key = Qt::Key_A + (letter.toUpper().unicode() - 'A');
            auto* event = new QKeyEvent(type, key, {}, QString(letter));
            event->setTimestamp(stamp);
            // Aimed at whatever widget holds focus when the event is posted.
            QCoreApplication::postEvent(QApplication::focusWidget(), event);
        }
    }
}

}  // namespace

/// Drives the real main window: layout, keyboard, the commands and the error display.
class MainWindowTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void layout_data();
    void layout();
    void windowProperties();
    void firstActivationSelectsFolderText();
    void tabOrderRound();
    void arrowsOnButtons_data();
    void arrowsOnButtons();
    void enterAndEscapeStartNothing();
    void keyPressesFocusedButton_data();
    void keyPressesFocusedButton();
    void typicalUse();
    void errorsShown_data();
    void errorsShown();
    void commandsWorkAfterErrors();
    void errorBoxAboveWindow();
    void paintErrorShownAfterPaint();

    void everyControlHasToolTip();
    void waitCursorWhileCommandsRun();
    void waitCursorGoneAfterError_data();
    void waitCursorGoneAfterError();
    void dragMovesWindow_data();
    void dragMovesWindow();
    void dragEndsWithTheButton();
    void dropLoads_data();
    void dropLoads();
    void dropRefused_data();
    void dropRefused();
    void viewerShowsPreviews();
    void viewerForEmptyPreviewOpensNothing();
    void viewerStepsThroughTheList();
    void folderToolTipNamesHostFolder_data();
    void folderToolTipNamesHostFolder();
    void folderToolTipFollowsTheDisk();
    void inputGivenDuringCommandDropped();

private:
    // Shared body of the command tests. Its QVERIFY and QCOMPARE only return from this helper, so
    // callers check currentTestFailed afterwards.
    void loadSplitMerge();
    // Looks a control up by its object name anywhere in the window.
    QWidget* control(const QString& name) const;

    // Photo folder fixture, built once in initTestCase. It gives the photo, layer, outside and
    // root paths used by the drop and tooltip cases.
    DriveE m_drive;
    // The window under test. Its constructor sets the global Form1 and its destructor clears it,
    // as init and cleanup check.
    std::unique_ptr<TForm1> m_form;
    // Caption and text of each error the display reported, in order.
    Shown m_shown;
};

void MainWindowTest::initTestCase()
{
    // A failure in initTestCase stops QtTest from running any case, so no case runs without the
    // folders.
    QVERIFY(m_drive.make());
}

void MainWindowTest::init()
{
    m_shown.clear();
    // Errors are captured rather than shown in a box. The presenter records each caption and text,
    // so a case can compare m_shown with exactly the messages it expects.
    app::installErrorDisplay(title());
    app::setPresenter([this](const std::string& caption, const std::string& text) {
        m_shown.emplace_back(caption, text);
    });
    // A null parent makes the form a top-level window.
    m_form = std::make_unique<TForm1>(nullptr);
    // The program's own code reaches the window through the global Form1, so it must point at this
    // instance.
    QCOMPARE(Form1, m_form.get());
    m_form->show();
    m_form->activateWindow();
    // Waits for activation so cases that depend on focus, such as the initial selection in Edit1
    // and the tab round, start from the window's real first activation.
    QVERIFY(QTest::qWaitForWindowActive(m_form.get()));
}

void MainWindowTest::cleanup()
{
    // Destroying the form must clear Form1 again, or the next case's comparison in init would
    // fail.
    m_form.reset();
    QCOMPARE(Form1, nullptr);
    // Restores the default display, so a case that swaps the presenter cannot leak its capture
    // into later cases or into LifecycleTest.
    app::resetPresenter();
}

QWidget* MainWindowTest::control(const QString& name) const
{
    return controlNamed(*m_form, name);
}

// Each row tag is a control's object name. The columns give its parent's name, its geometry in
// parent coordinates, its caption, its requested font family and pixel size, and its place in the
// parent's tab order (-1 when it takes no focus).
void MainWindowTest::layout_data()
{
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QRect>("bounds");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("family");
    QTest::addColumn<int>("pixelSize");
    QTest::addColumn<int>("tabOrder");

    const QString chinese = QString::fromUtf8("新細明體");
    const QString window = "MS Sans Serif";
    // The two panels lie side by side: 272 wide at x 0 plus 190 wide at x 272 make 462, the window
    // width windowProperties expects, and both are 394 high.
    QTest::newRow("Panel1") << "Form1" << QRect(0, 0, 272, 394) << "" << window << 11 << 0;
    QTest::newRow("Label1") << "Panel1" << QRect(8, 16, 60, 15) << QString::fromUtf8("圖檔目錄")
                            << chinese << 15 << -1;
    QTest::newRow("Edit1") << "Panel1" << QRect(72, 11, 153, 25) << "e:\\korvanta\\bmp"
                           << "Times New Roman" << 15 << 0;
    QTest::newRow("Button1") << "Panel1" << QRect(80, 56, 75, 25) << QString::fromUtf8("載入圖檔")
                             << chinese << 15 << 1;
    QTest::newRow("FileListBox1") << "Panel1" << QRect(8, 128, 225, 225) << "" << window << 11 << 2;
    QTest::newRow("Button4") << "Panel1" << QRect(80, 96, 75, 25) << QString::fromUtf8("分解圖檔")
                             << chinese << 15 << 3;
    QTest::newRow("Button5") << "Panel1" << QRect(88, 360, 75, 25) << QString::fromUtf8("合併預覽")
                             << window << 11 << 4;
    QTest::newRow("Button6") << "Panel1" << QRect(184, 360, 75, 25) << "Button6" << window << 11 << 5;
    QTest::newRow("Panel2") << "Form1" << QRect(272, 0, 190, 394) << "" << window << 11 << 1;
    QTest::newRow("Image1") << "Panel2" << QRect(8, 8, 170, 170) << "" << window << 11 << -1;
    QTest::newRow("Image2") << "Panel2" << QRect(8, 216, 170, 170) << "" << window << 11 << -1;
    QTest::newRow("Button2") << "Panel2" << QRect(5, 184, 75, 25) << QString::fromUtf8("上一張")
                             << chinese << 15 << 0;
    QTest::newRow("Button3") << "Panel2" << QRect(109, 184, 75, 25) << QString::fromUtf8("下一張")
                             << chinese << 15 << 1;
}

void MainWindowTest::layout()
{
    QFETCH(QString, parent);
    QFETCH(QRect, bounds);
    QFETCH(QString, caption);
    QFETCH(QString, family);
    QFETCH(int, pixelSize);
    QFETCH(int, tabOrder);

    // The data tag doubles as the object name to look up.
    QWidget* widget = control(QTest::currentDataTag());
    QVERIFY(widget);
    QWidget* expectedParent = control(parent);
    QCOMPARE(widget->parentWidget(), expectedParent);
    QCOMPARE(widget->geometry(), bounds);
    QCOMPARE(textOf(widget), caption);
    // An '&' in a caption would make a mnemonic shortcut, and none is wanted.
    QVERIFY2(!caption.contains('&'), "no accelerator keys");
    // font().family() is the family requested for the control. The family the system actually
    // resolves is checked in windowProperties through QFontInfo.
    QCOMPARE(widget->font().family(), family);
    QCOMPARE(widget->font().pixelSize(), pixelSize);
    QCOMPARE(tabOrderOf(widget), tabOrder);
    QVERIFY(widget->isVisible());
}

void MainWindowTest::windowProperties()
{
    // The window must be frameless, stay on top, open at 182,90 with a fixed 462x394 size (minimum
    // equals maximum, so it cannot be resized), and have a 192 grey background.
    const Qt::WindowFlags flags = m_form->windowFlags();
    QVERIFY(flags & Qt::FramelessWindowHint);
    QVERIFY(flags & Qt::WindowStaysOnTopHint);
    QCOMPARE(m_form->pos(), QPoint(182, 90));
    QCOMPARE(m_form->size(), QSize(462, 394));
    QCOMPARE(m_form->minimumSize(), m_form->maximumSize());
    QCOMPARE(m_form->palette().color(QPalette::Window), QColor(192, 192, 192));
    QVERIFY(!QApplication::windowIcon().isNull());

    // "Form1" is the window's own name in the stored layout; no text on screen carries it.
    QCOMPARE(m_form->windowTitle().toStdString(), title());
    // The native window handle carries the title as well, which is what a window manager shows.
    QCOMPARE(m_form->windowHandle()->title().toStdString(), title());
    // No child control shows the text "Form1".
    for (QWidget* child : m_form->findChildren<QWidget*>())
        QVERIFY(textOf(child) != "Form1");

    // The Chinese captions need a font that has their characters.
    QVERIFY2(QFontInfo(m_form->Label1->font()).family().startsWith("AR PL UMing"),
             qPrintable(QFontInfo(m_form->Label1->font()).family()));
    // inFont reports whether the font has a glyph for the character, so every character of the two
    // Chinese captions must be drawable in the control's font.
    for (QWidget* captioned : {static_cast<QWidget*>(m_form->Label1), static_cast<QWidget*>(m_form->Button2)}) {
        const QFontMetrics metrics(captioned->font());
        for (QChar c : textOf(captioned))
            QVERIFY(metrics.inFont(c));
    }
}

void MainWindowTest::firstActivationSelectsFolderText()
{
    // On first activation, focus lands in Edit1 with its whole initial text selected.
    QCOMPARE(QApplication::focusWidget(), m_form->Edit1);
    QCOMPARE(m_form->Edit1->selectedText(), QString("e:\\korvanta\\bmp"));
}

void MainWindowTest::tabOrderRound()
{
    // Nine entries with Edit1 at both ends. Tab is pressed eight times and must wrap back to
    // Edit1; then Shift+Tab walks from index 7 back down to 0. All of Panel1's controls come
    // before Panel2's two buttons.
    const QList<QWidget*> round = {m_form->Edit1,   m_form->Button1, m_form->FileListBox1,
                                   m_form->Button4, m_form->Button5, m_form->Button6,
                                   m_form->Button2, m_form->Button3, m_form->Edit1};
    for (int i = 1; i < round.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), round[i]);
    }
    for (int i = round.size() - 2; i >= 0; --i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(QApplication::focusWidget(), round[i]);
    }
    QCOMPARE(m_shown, Shown{});
}

// The rows expect right and down to move focus to the next control of the same panel in tab order,
// and left and up to the previous one, wrapping within the panel. Button6, last in Panel1, goes
// right or down to Edit1, the panel's first. Panel2 holds only Button2 and Button3, so every arrow
// on Button3 lands on Button2.
void MainWindowTest::arrowsOnButtons_data()
{
    QTest::addColumn<QString>("start");
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("expected");
    QTest::newRow("Button1 right") << "Button1" << int(Qt::Key_Right) << "FileListBox1";
    QTest::newRow("Button1 up") << "Button1" << int(Qt::Key_Up) << "Edit1";
    QTest::newRow("Button4 down") << "Button4" << int(Qt::Key_Down) << "Button5";
    QTest::newRow("Button4 left") << "Button4" << int(Qt::Key_Left) << "FileListBox1";
    QTest::newRow("Button6 right wraps") << "Button6" << int(Qt::Key_Right) << "Edit1";
    QTest::newRow("Button6 down wraps") << "Button6" << int(Qt::Key_Down) << "Edit1";
    QTest::newRow("Button6 left") << "Button6" << int(Qt::Key_Left) << "Button5";
    QTest::newRow("Button2 right") << "Button2" << int(Qt::Key_Right) << "Button3";
    QTest::newRow("Button2 left wraps") << "Button2" << int(Qt::Key_Left) << "Button3";
    // addRow formats each tag, for example "Button3 left".
    for (const auto& [name, key] : {std::pair{"left", Qt::Key_Left}, std::pair{"right", Qt::Key_Right},
                                    std::pair{"up", Qt::Key_Up}, std::pair{"down", Qt::Key_Down}})
        QTest::addRow("Button3 %s", name) << "Button3" << int(key) << "Button2";
}

void MainWindowTest::arrowsOnButtons()
{
    QFETCH(QString, start);
    QFETCH(int, key);
    QFETCH(QString, expected);
    QWidget* button = control(start);
    // Focus is given as Tab would give it, so the button is in the state keyboard navigation
    // leaves it in.
    button->setFocus(Qt::TabFocusReason);
    QTest::keyClick(button, Qt::Key(key));
    QCOMPARE(QApplication::focusWidget(), control(expected));
    QCOMPARE(m_shown, Shown{});
}

void MainWindowTest::enterAndEscapeStartNothing()
{
    // Neither the window nor its field has a default or cancel button. Return, Enter and Escape in
    // the field, on Button6 and on the window itself must neither load nor close. The current
    // folder is noted so a load could be detected.
    const std::string folderBefore = m_form->FileListBox1->list().directory();
    QTest::keyClick(m_form->Edit1, Qt::Key_Return);
    QTest::keyClick(m_form->Edit1, Qt::Key_Enter);
    QTest::keyClick(m_form->Edit1, Qt::Key_Escape);
    m_form->Button6->setFocus(Qt::TabFocusReason);
    QTest::keyClick(m_form->Button6, Qt::Key_Escape);
    QTest::keyClick(m_form.get(), Qt::Key_Escape);
    QTest::keyClick(m_form.get(), Qt::Key_Return);

    // Loading "e:\korvanta\bmp" would have moved the list there and shown its first photograph.
    QCOMPARE(m_form->FileListBox1->list().directory(), folderBefore);
    QVERIFY(!m_form->Image1->Picture().Graphic());
    QVERIFY(m_form->isVisible());
    QCOMPARE(m_shown, Shown{});
}

// Return, Enter and Space press the focused button as a click does. With nothing loaded, Button2
// fails on a name with an empty extension and Button5 on list index -1. Each row expects exactly
// one message, captioned with the window title.
void MainWindowTest::keyPressesFocusedButton_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("error");
    const QString noExtension = "Unknown picture file extension (.)";
    QTest::newRow("Return on Button2") << "Button2" << int(Qt::Key_Return) << noExtension;
    QTest::newRow("Enter on Button2") << "Button2" << int(Qt::Key_Enter) << noExtension;
    QTest::newRow("Space on Button2") << "Button2" << int(Qt::Key_Space) << noExtension;
    QTest::newRow("Return on Button5")
        << "Button5" << int(Qt::Key_Return) << "List index out of bounds (-1)";
}

void MainWindowTest::keyPressesFocusedButton()
{
    QFETCH(QString, button);
    QFETCH(int, key);
    QFETCH(QString, error);
    control(button)->setFocus(Qt::TabFocusReason);
    QTest::keyClick(control(button), Qt::Key(key));
    // Exactly one entry: a key that ran the command twice, or not at all, would fail the
    // comparison.
    QCOMPARE(m_shown, (Shown{{title(), error.toStdString()}}));
}

void MainWindowTest::loadSplitMerge()
{
    m_form->Edit1->setFocus(Qt::MouseFocusReason);
    // Ctrl+A selects the initial text so that the typing replaces it instead of appending to it.
    QTest::keyClick(m_form->Edit1, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(m_form->Edit1, "e:\\korvanta\\bmp");
    QCOMPARE(m_form->Edit1->text(), QString("e:\\korvanta\\bmp"));

    QTest::mouseClick(m_form->Button1, Qt::LeftButton);
    const FileList& list = m_form->FileListBox1->list();
    QCOMPARE(list.items(), (std::vector<std::string>{"a.jpg", "b.jpg"}));
    QCOMPARE(list.itemIndex(), 0);
    QVERIFY(m_form->Image1->Picture().Graphic());
    QCOMPARE(m_form->Image1->Picture().Graphic()->Width(), 64);

    QTest::mouseClick(m_form->Button3, Qt::LeftButton);
    QCOMPARE(list.itemIndex(), 1);
    QCOMPARE(m_form->Image1->Picture().Graphic()->Width(), 50);

    // The old layer files are removed first, so the size check after the split proves this split
    // wrote all ten, not an earlier case.
    for (const char* suffix = kLayerSuffixes; *suffix; ++suffix)
        QFile::remove(m_drive.layerFolder() + "/b." + QString(3, QChar(*suffix)));
    QTest::mouseClick(m_form->Button4, Qt::LeftButton);
    for (const char* suffix = kLayerSuffixes; *suffix; ++suffix)
        QVERIFY(QFileInfo(m_drive.layerFolder() + "/b." + QString(3, QChar(*suffix))).size() > 0);

    QTest::mouseClick(m_form->Button5, Qt::LeftButton);
    TGraphic* merged = m_form->Image2->Picture().Graphic();
    QVERIFY(merged);
    QCOMPARE(QSize(merged->Width(), merged->Height()), QSize(50, 37));
    // grab renders the widget, so a non-flat image means the merged picture was really painted and
    // not just stored.
    QVERIFY(!isFlat(m_form->Image2->grab().toImage()));
    QCOMPARE(m_shown, Shown{});
}

void MainWindowTest::typicalUse()
{
    loadSplitMerge();
    // Stops here when the shared sequence already failed, since the checks below depend on its
    // state.
    if (QTest::currentTestFailed())
        return;

    // Picking the first row shows it again in the upper preview.
    QTest::mouseClick(m_form->FileListBox1->viewport(), Qt::LeftButton, {}, QPoint(20, 6));
    QCOMPARE(m_form->FileListBox1->list().itemIndex(), 0);
    QCOMPARE(m_form->Image1->Picture().Graphic()->Width(), 64);
    // An arrow key in the list is a pick too.
    QTest::keyClick(m_form->FileListBox1, Qt::Key_Down);
    QCOMPARE(m_form->FileListBox1->list().itemIndex(), 1);
    QCOMPARE(m_form->Image1->Picture().Graphic()->Width(), 50);

    // Button6 closes the window, which leaves it hidden.
    QTest::mouseClick(m_form->Button6, Qt::LeftButton);
    QVERIFY(!m_form->isVisible());
    QCOMPARE(m_shown, Shown{});
}

// Each command is clicked with nothing selected. The split message ends in a blank where a file
// name would go.
void MainWindowTest::errorsShown_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("error");
    QTest::newRow("merge with nothing selected")
        << "Button5" << "List index out of bounds (-1)";
    QTest::newRow("previous with nothing selected")
        << "Button2" << "Unknown picture file extension (.)";
    QTest::newRow("split with nothing selected") << "Button4" << "Cannot open file ";
}

void MainWindowTest::errorsShown()
{
    QFETCH(QString, button);
    QFETCH(QString, error);
    QTest::mouseClick(control(button), Qt::LeftButton);
    QCOMPARE(m_shown, (Shown{{title(), error.toStdString()}}));
    // An error leaves the window open.
    QVERIFY(m_form->isVisible());
}

void MainWindowTest::commandsWorkAfterErrors()
{
    // Three failing commands in a row, then the whole load, next, split and merge sequence must
    // still work.
    for (TButton* button : {m_form->Button5, m_form->Button2, m_form->Button4})
        QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(m_shown.size(), 3u);
    m_shown.clear();
    loadSplitMerge();
}

void MainWindowTest::errorBoxAboveWindow()
{
    // The capture is removed so the default display opens a real message box.
    app::resetPresenter();
    struct Seen {
        QString caption, text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QMessageBox::StandardButtons buttons;
        // windowOnTop starts true, so the later check proves the window's flag was really off
        // while the box was up, not merely never set.
        bool modal = false, boxOnTop = false, windowOnTop = true;
    } seen;
    // The click below does not return until the modal box closes, so this zero timer fires inside
    // the box's own event loop. It records the box's caption, text, icon, buttons, modality and
    // the stay-on-top flags of the box and window, then presses OK. If no box is up, nothing is
    // recorded and the checks fail on the defaults.
    QTimer::singleShot(0, this, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        seen = {box->windowTitle(), box->text(), box->icon(), box->standardButtons(),
                box->isModal(), bool(box->windowFlags() & Qt::WindowStaysOnTopHint),
                bool(m_form->windowHandle()->flags() & Qt::WindowStaysOnTopHint)};
        box->button(QMessageBox::Ok)->click();
    });
    QTest::mouseClick(m_form->Button5, Qt::LeftButton);

    QCOMPARE(seen.caption.toStdString(), title());
    QCOMPARE(seen.text, QString("List index out of bounds (-1)"));
    QCOMPARE(seen.icon, QMessageBox::Critical);
    QCOMPARE(seen.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QVERIFY(seen.modal);
    QVERIFY(seen.boxOnTop);
    QVERIFY(!seen.windowOnTop);

    // Once the box is gone, the window is back on top and active again.
    QVERIFY(m_form->windowHandle()->flags() & Qt::WindowStaysOnTopHint);
    QVERIFY(QTest::qWaitForWindowActive(m_form.get()));
    QVERIFY(m_form->isVisible());

    // Capture is restored to show that errors are reported as usual after a real box.
    app::setPresenter([this](const std::string& caption, const std::string& text) {
        m_shown.emplace_back(caption, text);
    });
    QTest::mouseClick(m_form->Button2, Qt::LeftButton);
    QCOMPARE(m_shown, (Shown{{title(), "Unknown picture file extension (.)"}}));
}

void MainWindowTest::paintErrorShownAfterPaint()
{
    // A preview reports a picture that fails to decode from inside its paint.
    class FailingPaint : public QWidget {
    public:
        // Holds a reference to the test's list of shown messages to read its size while painting.
        explicit FailingPaint(QWidget* parent, const Shown& shown) : QWidget(parent), m_shown(shown) {}
        // A count no real run reaches here, so reading 0 proves the paint both ran and recorded a
        // value.
        std::size_t shownDuringPaint = 99;

    protected:
        void paintEvent(QPaintEvent*) override
        {
            // Only the first paint fails; later repaints return at once, so the error is reported
            // once.
            if (m_failed)
                return;
            m_failed = true;
            // ui::guarded catches the exception. Its message, "File not found.", must not reach
            // the display while the paint is still running.
            ui::guarded([] { throw EInOutError(2); });
            shownDuringPaint = m_shown.size();
        }

    private:
        const Shown& m_shown;
        bool m_failed = false;
    };
    auto* widget = new FailingPaint(m_form->Panel2, m_shown);
    widget->setGeometry(0, 0, 10, 10);
    widget->show();
    // repaint paints at once, so the paint handler has run before the next check.
    widget->repaint();
    QCOMPARE(widget->shownDuringPaint, 0u);
    // The message arrives once the event loop runs after the paint, so it is polled for.
    QTRY_COMPARE(m_shown, (Shown{{title(), "File not found."}}));
}

void MainWindowTest::everyControlHasToolTip()
{
    // Every control the window holds, found without the list of members.
    const QList<QWidget*> controls = m_form->findChildren<QWidget*>(Qt::FindDirectChildrenOnly) +
                                     m_form->Panel1->findChildren<QWidget*>(Qt::FindDirectChildrenOnly) +
                                     m_form->Panel2->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    QCOMPARE(controls.size(), 13);
    for (QWidget* widget : controls)
        QVERIFY2(!widget->toolTip().isEmpty(), qPrintable(widget->metaObject()->className()));

    const std::pair<QWidget*, QString> named[] = {
        {m_form->Button1, "Load the .jpg photographs of this folder"},
        {m_form->Button4,
         "Split the selected photograph into ten layer files in the folder's bmp subfolder"},
        {m_form->Button5, "Rebuild the picture from its ten layer files in e:\\korvanta\\bmp\\bmp"},
        {m_form->Button6, "Close"}};
    // Only these buttons' tooltip texts are fixed; every other control just needs a non-empty one.
    for (const auto& [widget, text] : named)
        QCOMPARE(widget->toolTip(), text);
    // The captions stay as they are.
    QCOMPARE(m_form->Button6->text(), QString("Button6"));
}

void MainWindowTest::waitCursorWhileCommandsRun()
{
    // A preview is handed its new picture in the middle of the command.
    std::vector<Qt::CursorShape> seen;
    // Records the shape of the application's override cursor, or ArrowCursor when none is set.
    const auto note = [&seen] {
        const QCursor* cursor = QApplication::overrideCursor();
        seen.push_back(cursor ? cursor->shape() : Qt::ArrowCursor);
    };
    for (TImage* preview : {m_form->Image1, m_form->Image2}) {
        // Replaces each preview's change handler, so the cursor is sampled at the moment a picture
        // is handed over. The handler also schedules a repaint of the preview.
        preview->Picture().Changed = [preview, note] {
            note();
            preview->update();
        };
    }
    loadSplitMerge();
    // load, next, merge
    QCOMPARE(seen, (std::vector<Qt::CursorShape>(3, Qt::WaitCursor)));
    // The cursor is polled for because it lasts until the last preview's paint, after the command
    // has returned.
    QTRY_COMPARE(QApplication::overrideCursor(), nullptr);

    QTest::mouseClick(m_form->Button2, Qt::LeftButton);
    // Button2 goes back to a.jpg; the click at y 20 then picks the second row, b.jpg. These add
    // two more samples to the three, both taken under the wait cursor.
    QTest::mouseClick(m_form->FileListBox1->viewport(), Qt::LeftButton, {}, QPoint(20, 20));
    QCOMPARE(m_form->FileListBox1->list().itemIndex(), 1);
    QCOMPARE(seen, (std::vector<Qt::CursorShape>(5, Qt::WaitCursor)));

    // The photograph is decoded when the preview first paints, after the command returned:
    // the wait cursor lasts until that paint.
    QVERIFY(m_form->Image1->DecodePending());
    QVERIFY(QApplication::overrideCursor());
    QCOMPARE(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    QTRY_VERIFY(!m_form->Image1->DecodePending());
    QCOMPARE(QApplication::overrideCursor(), nullptr);
    QCOMPARE(m_shown, Shown{});
}

void MainWindowTest::waitCursorGoneAfterError_data()
{
    QTest::addColumn<QString>("button");
    // Next would pick the first entry of whatever folder the tests left current.
    for (const char* name : {"Button1", "Button2", "Button4", "Button5"})
        QTest::newRow(name) << name;
}

void MainWindowTest::waitCursorGoneAfterError()
{
    QFETCH(QString, button);
    // Load fails on a missing folder; the others fail with nothing selected.
    m_form->Edit1->setText("e:\\missing");
    // Starts true, so a presenter that never ran would fail the check below.
    bool cursorWhileShown = true;
    // Records whether the wait cursor was still up at the moment the error was reported.
    app::setPresenter([&](const std::string& caption, const std::string& text) {
        cursorWhileShown = QApplication::overrideCursor() != nullptr;
        m_shown.emplace_back(caption, text);
    });
    QTest::mouseClick(control(button), Qt::LeftButton);
    QCOMPARE(m_shown.size(), 1u);
    QVERIFY2(!cursorWhileShown, "the error box comes after the wait cursor is gone");
    QCOMPARE(QApplication::overrideCursor(), nullptr);
}

// A press on a free part of a panel drags the whole window; a press on a control does not. The
// drag moves 40 right and 30 down, so a dragging press takes the window from 182,90 to 222,120.
void MainWindowTest::dragMovesWindow_data()
{
    QTest::addColumn<QString>("pressed");
    QTest::addColumn<QPoint>("at");
    QTest::addColumn<bool>("moves");
    QTest::newRow("Panel1 free spot") << "Panel1" << QPoint(20, 60) << true;
    QTest::newRow("Panel1 below the list") << "Panel1" << QPoint(20, 380) << true;
    QTest::newRow("Panel2 between the buttons") << "Panel2" << QPoint(94, 196) << true;
    QTest::newRow("Label1") << "Label1" << QPoint(5, 5) << false;
    QTest::newRow("Edit1") << "Edit1" << QPoint(5, 5) << false;
    QTest::newRow("Button1") << "Button1" << QPoint(5, 5) << false;
    QTest::newRow("FileListBox1") << "FileListBox1" << QPoint(50, 50) << false;
    QTest::newRow("Image1") << "Image1" << QPoint(50, 50) << false;
    QTest::newRow("Button3") << "Button3" << QPoint(5, 5) << false;
}

void MainWindowTest::dragMovesWindow()
{
    QFETCH(QString, pressed);
    QFETCH(QPoint, at);
    QFETCH(bool, moves);
    QWidget* widget = control(pressed);
    // Held inside a list or a field, the pointer would select rather than click; the first
    // target is an empty list, so nothing changes there either.
    QTest::mousePress(widget, Qt::LeftButton, {}, at);
    QTest::mouseMove(widget, at + QPoint(40, 30));
    QTest::mouseRelease(widget, Qt::LeftButton, {}, at + QPoint(40, 30));
    QCOMPARE(m_form->pos(), moves ? QPoint(222, 120) : QPoint(182, 90));
    QCOMPARE(m_shown, Shown{});

    // Nothing is kept: the next window starts where the layout puts it.
    m_form.reset();
    m_form = std::make_unique<TForm1>(nullptr);
    m_form->show();
    QCOMPARE(m_form->pos(), QPoint(182, 90));
}

void MainWindowTest::dragEndsWithTheButton()
{
    // Sends a move to Panel1 with the given buttons held, straight to the panel without the queue.
    const auto moveTo = [this](QPoint at, Qt::MouseButtons buttons) {
        QMouseEvent event(QEvent::MouseMove, at, m_form->Panel1->mapToGlobal(QPointF(at)), Qt::NoButton, buttons, {});
        QApplication::sendEvent(m_form->Panel1, &event);
    };
    // A click with no time between press and release, then the pointer goes on.
    QTest::mousePress(m_form->Panel1, Qt::LeftButton, {}, QPoint(20, 60));
    // Press and release at the same point, then a move with no button held, must leave the window
    // where it was.
    QTest::mouseRelease(m_form->Panel1, Qt::LeftButton, {}, QPoint(20, 60));
    moveTo(QPoint(120, 160), Qt::NoButton);
    QCOMPARE(m_form->pos(), QPoint(182, 90));
    // And a drag after it still follows from its own press.
    QTest::mousePress(m_form->Panel1, Qt::LeftButton, {}, QPoint(20, 60));
    // A 10,10 move while held drags the window from 182,90 to 192,100.
    moveTo(QPoint(30, 70), Qt::LeftButton);
    QTest::mouseRelease(m_form->Panel1, Qt::LeftButton, {}, QPoint(30, 70));
    QCOMPARE(m_form->pos(), QPoint(192, 100));
    QCOMPARE(m_shown, Shown{});
}

// A dropped folder or photograph is written into the field and loaded, and the list then shows the
// folder's *.jpg files. Dropping a folder selects its first entry; dropping a photograph selects
// that photograph. A folder on a drive is written with an upper-case drive letter, while "outside"
// stands for a folder outside every drive and is replaced in dropLoads.
void MainWindowTest::dropLoads_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("dropped");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QString>("selected");
    const QStringList drive{"a.jpg", "b.jpg"};
    QTest::newRow("folder on a drive, onto the window")
        << "Form1" << "korvanta/bmp" << "E:\\korvanta\\bmp" << drive << "a.jpg";
    QTest::newRow("folder on a drive, onto the field")
        << "Edit1" << "korvanta/bmp" << "E:\\korvanta\\bmp" << drive << "a.jpg";
    QTest::newRow("photograph, onto the window")
        << "Form1" << "korvanta/bmp/b.jpg" << "E:\\korvanta\\bmp" << drive << "b.jpg";
    QTest::newRow("photograph, onto the field")
        << "Edit1" << "korvanta/bmp/b.jpg" << "E:\\korvanta\\bmp" << drive << "b.jpg";
    QTest::newRow("folder outside the drives")
        << "Form1" << "outside" << "outside" << QStringList{"c.jpg"} << "c.jpg";
    QTest::newRow("photograph outside the drives")
        << "Form1" << "outside/c.jpg" << "outside" << QStringList{"c.jpg"} << "c.jpg";
}

void MainWindowTest::dropLoads()
{
    QFETCH(QString, target);
    QFETCH(QString, dropped);
    QFETCH(QString, field);
    QFETCH(QStringList, entries);
    QFETCH(QString, selected);
    // The row prefix is cut off: "outside/" is 8 characters and "korvanta/bmp/" is 13. So
    // "korvanta/bmp/b.jpg" gives b.jpg in the photo folder, and "korvanta/bmp" gives an empty
    // name, meaning the folder itself.
    const QString path = dropped.startsWith("outside")
        ? QDir(m_drive.outside()).filePath(dropped.mid(8))
        : QDir(m_drive.photoFolder()).filePath(dropped.mid(13));
    // Outside the drives a folder goes by Z:, the host root.
    if (field == "outside")
        field = "Z:" + QDir::toNativeSeparators(m_drive.outside()).replace('/', '\\');

    QWidget* widget = target == "Form1" ? static_cast<QWidget*>(m_form.get()) : m_form->Edit1;
    // A drop comes once the loop has gone idle after the start-up's load, not inside it.
    QEventLoop idle;
    QTimer::singleShot(10, &idle, &QEventLoop::quit);
    idle.exec();
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(path)});
    data.setText(path);
    // The drag offers copy, move and link, and the window must pick copy.
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, &data,
                          Qt::LeftButton, {});
    QApplication::sendEvent(widget, &enter);
    QVERIFY(enter.isAccepted());
    QCOMPARE(enter.dropAction(), Qt::CopyAction);
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(widget, &drop);
    QVERIFY(drop.isAccepted());

    const FileList& list = m_form->FileListBox1->list();
    // Polled, since the load may run after the drop event has returned.
    QTRY_COMPARE(m_form->Edit1->text(), field);
    QTRY_COMPARE(list.mask(), std::string("*.jpg"));
    QStringList shownEntries;
    for (const std::string& entry : list.items())
        shownEntries << QString::fromStdString(entry);
    QCOMPARE(shownEntries, entries);
    QCOMPARE(QString::fromStdString(list.item(list.itemIndex())), selected);
    TGraphic* shown = m_form->Image1->Picture().Graphic();
    QVERIFY(shown);
    // Width of each photograph in the fixture, used to tell which one the preview shows.
    const QMap<QString, int> widths{{"a.jpg", 64}, {"b.jpg", 50}, {"c.jpg", 30}};
    QCOMPARE(shown->Width(), widths[selected]);
    QTRY_COMPARE(QApplication::overrideCursor(), nullptr);
    QCOMPARE(m_shown, Shown{});
}

// Drops the window must refuse: a file that is not a .jpg, two files at once, a file that does not
// exist, a web address, and plain text with no address. Refused drops leave the field, the list's
// "*.*" mask and the empty preview unchanged.
void MainWindowTest::dropRefused_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QStringList>("dropped");
    QTest::addColumn<QString>("text");
    QTest::newRow("text file") << "Form1" << QStringList{"outside/notes.txt"} << "";
    QTest::newRow("text file onto the field") << "Edit1" << QStringList{"outside/notes.txt"} << "";
    QTest::newRow("two photographs")
        << "Form1" << QStringList{"outside/c.jpg", "outside/c.jpg"} << "";
    QTest::newRow("missing file") << "Form1" << QStringList{"outside/gone.jpg"} << "";
    QTest::newRow("web address") << "Form1" << QStringList{"http://example.org/a.jpg"} << "";
    QTest::newRow("plain text") << "Form1" << QStringList{} << "e:\\korvanta\\bmp";
}

void MainWindowTest::dropRefused()
{
    QFETCH(QString, target);
    QFETCH(QStringList, dropped);
    QFETCH(QString, text);
    QList<QUrl> urls;
    for (const QString& item : dropped)
        urls << (item.startsWith("http") ? QUrl(item) : QUrl::fromLocalFile(m_drive.outside() + item.mid(7)));
    QMimeData data;
    if (!urls.isEmpty())
        data.setUrls(urls);
    if (!text.isEmpty())
        data.setText(text);

    QWidget* widget = target == "Form1" ? static_cast<QWidget*>(m_form.get()) : m_form->Edit1;
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(widget, &enter);
    QVERIFY(!enter.isAccepted());
    QDragMoveEvent move(QPoint(6, 6), Qt::CopyAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(widget, &move);
    QVERIFY(!move.isAccepted());
    // The drop is sent even though entering was refused, to show that a drop alone starts nothing
    // either.
    QDropEvent drop(QPointF(6, 6), Qt::CopyAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(widget, &drop);
    // Runs anything the drop might have queued before the unchanged state is checked.
    QCoreApplication::processEvents();

    QCOMPARE(m_form->Edit1->text(), QString("e:\\korvanta\\bmp"));
    QCOMPARE(m_form->FileListBox1->list().mask(), std::string("*.*"));
    QVERIFY(!m_form->Image1->Picture().Graphic());
    QCOMPARE(m_shown, Shown{});
}

void MainWindowTest::viewerShowsPreviews()
{
    loadSplitMerge();
    if (QTest::currentTestFailed())
        return;
    struct Case {
        TImage* preview;
        QString title;
    };
    for (const Case& c : {Case{m_form->Image1, QString::fromUtf8("b.jpg (2 of 2, 50 × 37 pixels, 100 %)")},
                          Case{m_form->Image2, QString::fromUtf8("Merge preview of b (50 × 37 pixels, 100 %)")}}) {
        // A double click on a preview opens one viewer as a separate top-level window that is
        // still a child of the form. The viewer is titled with the file or merge name, its place
        // in the list, its size and its zoom, and starts at zoom 1.
        QTest::mouseDClick(c.preview, Qt::LeftButton, {}, QPoint(80, 80));
        const QList<PictureViewer*> viewers = m_form->findChildren<PictureViewer*>();
        QCOMPARE(viewers.size(), 1);
        // A QPointer becomes null once the viewer is deleted, which Escape must cause.
        QPointer<PictureViewer> viewer = viewers[0];
        QVERIFY(viewer->isWindow());
        QVERIFY(QTest::qWaitForWindowExposed(viewer));
        QCOMPARE(viewer->windowTitle(), c.title);
        QCOMPARE(viewer->zoom(), 1.0);

        // The very pixels the preview paints from: nothing was decoded again.
        const QImage held = c.preview->FullSizeImage();
        QCOMPARE(viewer->image().size(), QSize(50, 37));
        // Equal pixel addresses prove the viewer shares the preview's decoded buffer instead of
        // holding a second decode.
        QCOMPARE(viewer->image().constBits(), held.constBits());
        if (c.preview == m_form->Image1) {
            auto* jpeg = dynamic_cast<browser::JpegGraphic*>(c.preview->Picture().Graphic());
            QVERIFY(jpeg && jpeg->Decoded());
            QCOMPARE(viewer->image().constBits(), jpeg->Decoded()->constBits());
        }

        // Plus doubles the zoom, 1 resets it to 1, F fits the picture to the window, and Escape
        // closes and deletes the viewer.
        QTest::keyClick(viewer, Qt::Key_Plus);
        QCOMPARE(viewer->zoom(), 2.0);
        QTest::keyClick(viewer, Qt::Key_1);
        QCOMPARE(viewer->zoom(), 1.0);
        QTest::keyClick(viewer, Qt::Key_F);
        QVERIFY(viewer->zoom() > 2.0);
        QTest::keyClick(viewer, Qt::Key_Escape);
        QTRY_VERIFY(viewer.isNull());
    }
    QCOMPARE(m_shown, Shown{});
}

void MainWindowTest::viewerForEmptyPreviewOpensNothing()
{
    // With no pictures loaded, double clicks on either preview open nothing, and the main window
    // stays the only top-level widget.
    for (TImage* preview : {m_form->Image1, m_form->Image2})
        QTest::mouseDClick(preview, Qt::LeftButton, {}, QPoint(80, 80));
    QCOMPARE(m_form->findChildren<PictureViewer*>().size(), 0);
    QCOMPARE(QApplication::topLevelWidgets().size(), 1);
    QCOMPARE(m_shown, Shown{});
}

void MainWindowTest::viewerStepsThroughTheList()
{
    loadSplitMerge();
    if (QTest::currentTestFailed())
        return;
    const FileList& list = m_form->FileListBox1->list();
    // Button2 steps back to a.jpg, the first entry.
    QTest::mouseClick(m_form->Button2, Qt::LeftButton);
    // Input waits for the preview's first paint, which ends the command.
    QTRY_VERIFY(!m_form->Image1->DecodePending());
    QTest::mouseDClick(m_form->Image1, Qt::LeftButton, {}, QPoint(80, 80));
    const QList<PictureViewer*> viewers = m_form->findChildren<PictureViewer*>();
    QCOMPARE(viewers.size(), 1);
    QPointer<PictureViewer> viewer = viewers[0];
    QVERIFY(QTest::qWaitForWindowExposed(viewer));
    QCOMPARE(viewer->windowTitle(), QString::fromUtf8("a.jpg (1 of 2, 64 × 48 pixels, 100 %)"));

    struct Step {
        Qt::Key key;
        int index;
        QString title;
    };
    // As 上一張 and 下一張 do, the selection stops at either end.
    const Step steps[] = {{Qt::Key_Right, 1, QString::fromUtf8("b.jpg (2 of 2, 50 × 37 pixels, 100 %)")},
                          {Qt::Key_PageDown, 1, QString::fromUtf8("b.jpg (2 of 2, 50 × 37 pixels, 100 %)")},
                          {Qt::Key_PageUp, 0, QString::fromUtf8("a.jpg (1 of 2, 64 × 48 pixels, 100 %)")},
                          {Qt::Key_Left, 0, QString::fromUtf8("a.jpg (1 of 2, 64 × 48 pixels, 100 %)")},
                          {Qt::Key_Down, 1, QString::fromUtf8("b.jpg (2 of 2, 50 × 37 pixels, 100 %)")},
                          {Qt::Key_Up, 0, QString::fromUtf8("a.jpg (1 of 2, 64 × 48 pixels, 100 %)")}};
    for (const Step& step : steps) {
        QTest::keyClick(viewer, step.key);
        QCOMPARE(list.itemIndex(), step.index);
        QCOMPARE(viewer->windowTitle(), step.title);
        // The upper preview follows, and the viewer shows its very pixels.
        QCOMPARE(m_form->Image1->Picture().Graphic()->Width(), viewer->image().width());
        QCOMPARE(viewer->image().constBits(), m_form->Image1->FullSizeImage().constBits());
        // The first five characters of the title are the file name, "a.jpg" or "b.jpg", so the
        // upper preview's accessible description must name the same file.
        QCOMPARE(m_form->Image1->accessibleDescription().left(5), step.title.left(5));
    }
    QTest::keyClick(viewer, Qt::Key_Escape);
    QTRY_VERIFY(viewer.isNull());

    // The lower preview's viewer has no list to step through.
    QTest::mouseDClick(m_form->Image2, Qt::LeftButton, {}, QPoint(80, 80));
    // value(0) gives null when no viewer opened, so the check fails cleanly instead of indexing an
    // empty list.
    viewer = m_form->findChildren<PictureViewer*>().value(0);
    QVERIFY(viewer);
    // Right changes nothing here: the list stays on a.jpg.
    QTest::keyClick(viewer, Qt::Key_Right);
    QCOMPARE(list.itemIndex(), 0);
    viewer->close();
    QTRY_VERIFY(viewer.isNull());
    QCOMPARE(m_shown, Shown{});
}

// The tooltip reads "<typed> is <host folder>" for a folder that exists, and "... would be <host
// folder>, which does not exist" otherwise, with the home folder written as ~. The typed text is
// shown as typed; case and surrounding blanks do not change the folder it resolves to. The
// relative "BMP" resolves against the current folder set in the test, e:\korvanta\bmp.
void MainWindowTest::folderToolTipNamesHostFolder_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("says");
    // {Z} is the outside folder as a drop writes it (under Z:), {host} its host path; the home
    // folder is the test's root.
    const QString drive = "~/data/interlayer/drives/";
    QTest::newRow("folder on a drive") << "e:\\korvanta\\bmp" << "e:\\korvanta\\bmp is " + drive + "e/korvanta/bmp";
    QTest::newRow("spelt otherwise, blanks around")
        << "  E:/KORVANTA\\Bmp\\ " << "E:/KORVANTA\\Bmp\\ is " + drive + "e/korvanta/bmp";
    QTest::newRow("relative to the current folder")
        << "BMP" << "BMP is " + drive + "e/korvanta/bmp/bmp";
    QTest::newRow("missing below a drive")
        << "e:\\korvanta\\new\\deeper"
        << "e:\\korvanta\\new\\deeper would be " + drive + "e/korvanta/new/deeper, which does not exist";
    QTest::newRow("drive not set up")
        << "q:\\photos" << "q:\\photos would be " + drive + "q/photos, which does not exist";
    QTest::newRow("outside every drive, as dropped") << "{Z}" << "{Z} is ~/outside";
    QTest::newRow("host path") << "{host}" << "{host} is ~/outside";
}

void MainWindowTest::folderToolTipNamesHostFolder()
{
    QFETCH(QString, typed);
    QFETCH(QString, says);
    const QString purpose = "The folder to load, as a Windows path such as e:\\korvanta\\bmp; a "
                            "folder dropped on the window is written here and loaded";
    // HOME is pointed at the fixture root so host paths under it show as ~. It is restored before
    // the comparison, because a failing QCOMPARE returns at once and would leave it changed.
    const QByteArray home = qgetenv("HOME");
    qputenv("HOME", m_drive.root().toUtf8());
    fs::setCurrentDirectory("e:\\korvanta\\bmp");
    const QString z = "Z:" + QString(m_drive.outside()).replace('/', '\\');
    // The placeholders are filled in both the typed text and the expected text.
    for (QString* text : {&typed, &says})
        text->replace("{Z}", z).replace("{host}", m_drive.outside());

    // The field starts with its own folder; what is typed replaces it letter by letter.
    QVERIFY(m_form->Edit1->toolTip().startsWith("e:\\korvanta\\bmp is "));
    m_form->Edit1->setFocus();
    QTest::keyClick(m_form->Edit1, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(m_form->Edit1, typed);
    const QString toolTip = m_form->Edit1->toolTip();
    qputenv("HOME", home);
    // A filled field's tooltip is the status line, a newline, then the fixed purpose text.
    QCOMPARE(toolTip, says + '\n' + purpose);
    // An empty field says only what it is for.
    m_form->Edit1->clear();
    QCOMPARE(m_form->Edit1->toolTip(), purpose);
    QCOMPARE(m_shown, Shown{});
}

void MainWindowTest::folderToolTipFollowsTheDisk()
{
    // The folder does not exist yet, so the tooltip first says "would be"; once it is made, a
    // tooltip request must make the field look again and say "is".
    const QString folder = m_drive.photoFolder() + "/later";
    m_form->Edit1->setText("e:\\korvanta\\bmp\\later");
    QVERIFY(m_form->Edit1->toolTip().contains("would be "));
    QVERIFY(QDir().mkdir(folder));
    // Asked for its tooltip, the field looks again.
    QHelpEvent help(QEvent::ToolTip, QPoint(5, 5), m_form->Edit1->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(m_form->Edit1, &help);
    const QString toolTip = m_form->Edit1->toolTip();
    // The folder is removed before the check, so a failure does not leave it on disk for later
    // cases.
    QDir().rmdir(folder);
    QVERIFY2(toolTip.startsWith("e:\\korvanta\\bmp\\later is ") && toolTip.contains("/korvanta/bmp/later\n"),
             qPrintable(toolTip));
}

void MainWindowTest::inputGivenDuringCommandDropped()
{
    // Loads the folder first, and waits for the wait cursor to go, so a later split has a selected
    // photograph.
    m_form->Edit1->setText("e:\\korvanta\\bmp");
    QTest::mouseClick(m_form->Button1, Qt::LeftButton);
    QTRY_COMPARE(QApplication::overrideCursor(), nullptr);
    int splits = 0;
    // Wraps Button4's handler to count how many splits actually run, still calling the original
    // handler.
    const ui::TNotifyEvent split = m_form->Button4->OnClick;
    m_form->Button4->OnClick = [&] {
        ++splits;
        split();
    };
    // A command tells the event dispatcher when it starts holding the loop, with the wait
    // cursor up; what is given then waits in the queue until the command has ended.
    std::function<void()> duringCommand;
    // aboutToBlock fires each time the dispatcher is about to wait for events. With the override
    // cursor up, that means a running command is pumping the loop, and the pending input is given
    // then.
    const QMetaObject::Connection connection = connect(
        QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, this,
        [&] {
            // std::exchange empties duringCommand before calling it, so the input is given once.
            // The QVERIFY(!duringCommand) afterwards proves the hook fired during the command.
            if (QApplication::overrideCursor() && duringCommand)
                std::exchange(duringCommand, {})();
        },
        Qt::DirectConnection);

    // A double click on split: the second click comes while the first one's split runs.
    duringCommand = [&] { giveClick(m_form->Button4, ui::inputClock()); };
    QTest::mouseClick(m_form->Button4, Qt::LeftButton);
    QVERIFY(!duringCommand);
    // Delivers anything still queued, so a second split would have had its chance to run before
    // the count is checked.
    QCoreApplication::processEvents();
    QCOMPARE(splits, 1);
    // Given once the split is over, the same click splits again.
    QTest::qWait(2);
    giveClick(m_form->Button4, ui::inputClock());
    QTRY_COMPARE(splits, 2);

    // Letters typed into the field while a load runs that left the field its focus (as a
    // dropped folder does), then after it.
    m_form->Edit1->setFocus();
    // Moves the cursor to the end without selecting, so any letters that got through would be
    // appended, where the text checks would see them.
    m_form->Edit1->end(false);
    duringCommand = [&] { giveLetters("zz", ui::inputClock()); };
    m_form->Button1->click();
    QVERIFY(!duringCommand);
    QCoreApplication::processEvents();
    QTRY_COMPARE(QApplication::overrideCursor(), nullptr);
    QCOMPARE(QApplication::focusWidget(), m_form->Edit1);
    // The two letters given during the load were dropped, while the "x" given afterwards is
    // appended.
    QCOMPARE(m_form->Edit1->text(), QString("e:\\korvanta\\bmp"));
    QTest::qWait(2);
    giveLetters("x", ui::inputClock());
    QTRY_COMPARE(m_form->Edit1->text(), QString("e:\\korvanta\\bmpx"));

    disconnect(connection);
    QCOMPARE(m_shown, Shown{});
}

/// Start-up and shutdown through app::run.
class LifecycleTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void closingEndsWithZero_data();
    void closingEndsWithZero();
    void creationFailureEndsWithOne_data();
    void creationFailureEndsWithOne();

private:
    // Errors reported during app::run, as caption and text.
    Shown m_shown;
};

void LifecycleTest::init()
{
    m_shown.clear();
    app::setPresenter([this](const std::string& caption, const std::string& text) {
        m_shown.emplace_back(caption, text);
    });
}

void LifecycleTest::cleanup()
{
    app::resetPresenter();
    // Clears the start-up state choice so the next row starts with the default.
    qunsetenv("INTERLAYER_SHOW");
}

// Each row closes the window one way and expects app::run to return 0. The show column, passed
// through INTERLAYER_SHOW, picks the window's first state, and state is the window state expected
// at start-up.
void LifecycleTest::closingEndsWithZero_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("show");
    QTest::addColumn<int>("state");
    QTest::newRow("Button6") << "Button6" << "" << int(Qt::WindowNoState);
    QTest::newRow("window manager close") << "close" << "" << int(Qt::WindowNoState);
    QTest::newRow("SIGTERM") << "SIGTERM" << "" << int(Qt::WindowNoState);
    QTest::newRow("SIGHUP") << "SIGHUP" << "" << int(Qt::WindowNoState);
    QTest::newRow("started minimized") << "Button6" << "minimized" << int(Qt::WindowMinimized);
    QTest::newRow("started maximized") << "close" << "maximized" << int(Qt::WindowMaximized);
}

void LifecycleTest::closingEndsWithZero()
{
    QFETCH(QString, how);
    QFETCH(QString, show);
    QFETCH(int, state);
    if (!show.isEmpty())
        qputenv("INTERLAYER_SHOW", show.toUtf8());

    bool sawWindow = false;
    Qt::WindowStates seenState;
    // Runs once app::run's event loop starts. It notes whether the window came up and in which
    // state, then closes it with the button, a close request or a signal.
    QTimer::singleShot(0, [&] {
        if (!Form1)
            return;
        // A minimized window may not count as visible, so either condition is accepted.
        sawWindow = Form1->isVisible() || Form1->isMinimized();
        seenState = Form1->windowState();
        if (how == "Button6")
            QTest::mouseClick(Form1->Button6, Qt::LeftButton);
        else if (how == "close")
            Form1->close();
        else
            std::raise(how == "SIGTERM" ? SIGTERM : SIGHUP);
    });
    // A watchdog only: a window that does not close would hold the loop for ever.
    QTimer watchdog;
    watchdog.setSingleShot(true);
    // Exiting with 99 makes app::run's status differ from 0, so a window that never closes fails
    // the comparison instead of hanging the run.
    connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    watchdog.start(30000);

    // qApp is the TApplication made in main, shared by both test objects.
    auto& application = static_cast<app::TApplication&>(*qApp);
    QCOMPARE(app::run(application), 0);
    QVERIFY(sawWindow);
    QCOMPARE(int(seenState), state);
    QCOMPARE(Form1, nullptr);
    QCOMPARE(m_shown, Shown{});
}

void LifecycleTest::creationFailureEndsWithOne_data()
{
    QTest::addColumn<bool>("midConstruction");
    QTest::addColumn<QString>("ending");
    QTest::newRow("before the window exists") << false << ".\nCannot open file x.jpg.";
    QTest::newRow("after the window was made") << true << ".\nOut of memory.";
}

void LifecycleTest::creationFailureEndsWithOne()
{
    QFETCH(bool, midConstruction);
    QFETCH(QString, ending);
    // Throws either before any window exists or after a TForm1 was made and registered as Form1.
    // The unique_ptr destroys that window during unwinding, so Form1 must be null afterwards.
    const app::FormFactory failing = [midConstruction]() -> std::unique_ptr<TForm> {
        if (!midConstruction)
            throw EFOpenError("x.jpg");
        auto form = std::make_unique<TForm1>(nullptr);
        throw EOutOfMemory();
    };
    auto& application = static_cast<app::TApplication&>(*qApp);
    // A creation failure makes run return 1 and report exactly one "Application Error" message.
    QCOMPARE(app::run(application, failing), 1);
    QCOMPARE(Form1, nullptr);
    QCOMPARE(m_shown.size(), 1u);
    QCOMPARE(m_shown[0].first, std::string("Application Error"));
    const QString text = QString::fromStdString(m_shown[0].second);
    const QString kind = midConstruction ? "EOutOfMemory" : "EFOpenError";
    // The text must read "Exception <class> in module app_tests at <address>" followed by the
    // escaped ending. The address has two hex digits per byte of a pointer, which is 16 digits on
    // a 64-bit build.
    const QRegularExpression shape("^Exception " + kind + " in module app_tests at [0-9A-F]{" +
                                   QString::number(2 * sizeof(void*)) + "}" +
                                   QRegularExpression::escape(ending) + "$");
    QVERIFY2(shape.match(text).hasMatch(), qPrintable(text));
}

int main(int argc, char** argv)
{
    // One TApplication serves both test objects, because QtTest allows only one application per
    // process.
    app::TApplication application(argc, argv);
    MainWindowTest mainWindow;
    LifecycleTest lifecycle;
    int status = QTest::qExec(&mainWindow, argc, argv);
    // qExec returns the number of failed cases, so OR-ing the two results gives a non-zero exit
    // status when either object had a failure.
    status |= QTest::qExec(&lifecycle, argc, argv);
    return status;
}

#include "MainWindowTest.moc"
