/*
 * Tests the platform UI controls: density scaling of single values and whole forms, the panel's
 * painted bevel, button keys and errors, arrow keys moving focus inside one panel, the first
 * activation of a form, close actions, and the dropping of input given while an input hold is
 * open. SmallForm builds one fixed layout that most tests share, and Seen counts the events a
 * widget receives through an event filter. give() posts synthetic input stamped with a chosen
 * time, and idleOnce() lets the event loop go idle. The hold test takes stamps from ui::inputClock
 * around ui::openInputHold and ui::closeInputHold, gives input stamped before, during or after the
 * hold, and checks what got through.
 */
#include <base/Errors.h>
#include <platform/ui/Colors.h>
#include <platform/ui/ErrorSink.h>
#include <platform/ui/InputGate.h>
#include <platform/ui/TButton.h>
#include <platform/ui/TEdit.h>
#include <platform/ui/TForm.h>
#include <platform/ui/TLabel.h>
#include <platform/ui/TPanel.h>

#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEventLoop>
#include <QImage>
#include <QInputMethodEvent>
#include <QListWidget>
#include <QMimeData>
#include <QTimer>
#include <QWheelEvent>
#include <QWindow>
#include <QtTest>

#include <memory>

namespace {

/// A form with two panels: Edit, First, a list, Second, Third in the left one, Other, Last in
/// the right one, a label that never takes the focus, and a disabled button that is skipped.
struct SmallForm {
    // The form is held by a unique_ptr; every other widget is created with the form or a panel as
    // its parent.
    std::unique_ptr<TForm> form = std::make_unique<TForm>();
    TPanel* left = new TPanel(form.get());
    TPanel* right = new TPanel(form.get());
    TLabel* label = new TLabel(left);
    // The arrow-key test walks the left panel in this order of creation: edit, first, list,
    // disabled, second, third; Right from third wraps to edit, and the label before it is never
    // reached.
    TEdit* edit = new TEdit(left);
    TButton* first = new TButton(left);
    QListWidget* list = new QListWidget(left);
    TButton* disabled = new TButton(left);
    TButton* second = new TButton(left);
    TButton* third = new TButton(left);
    TButton* other = new TButton(right);
    TButton* last = new TButton(right);

    SmallForm()
    {
        // The names let the arrow test find its start button with findChild and compare the new
        // focus widget by objectName; the label gets no name.
        for (auto [widget, name] : std::initializer_list<std::pair<QWidget*, const char*>>{
                 {edit, "edit"}, {first, "first"}, {list, "list"}, {disabled, "disabled"},
                 {second, "second"}, {third, "third"}, {other, "other"}, {last, "last"}})
            widget->setObjectName(name);
        // Up from second must pass over this button to land on the list.
        disabled->setEnabled(false);
        form->setGeometry(50, 50, 300, 200);
        // The two panels split the 300 by 200 form in halves; the scaling test expects the right
        // one, at 150,0,150,200, to become 185,0,185,246.
        left->setGeometry(0, 0, 150, 200);
        right->setGeometry(150, 0, 150, 200);
        // The first-activation test expects exactly this text to be selected.
        edit->setText("some text");
    }
};

/// Counts the events of some types a widget receives.
class Seen : public QObject {
public:
    // Seen has no parent; the tests declare it after SmallForm, so it is destroyed before the
    // widget it watches.
    explicit Seen(QWidget* widget) { widget->installEventFilter(this); }
    // QHash::value gives 0 for a type that was never seen.
    int count(QEvent::Type type) const { return m_counts.value(type); }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        // Every event type is counted, not only the ones a test asks for.
        ++m_counts[event->type()];
        // Returning false lets each event go on to the widget unchanged.
        return false;
    }

private:
    QHash<QEvent::Type, int> m_counts;
};

/// Takes every drop offered, and counts them.
class DropTarget : public QWidget {
public:
    using QWidget::QWidget;
    int drops = 0;

protected:
    // Accepting on enter is what makes the following drop go to this widget.
    void dragEnterEvent(QDragEnterEvent* event) override { event->acceptProposedAction(); }
    void dropEvent(QDropEvent* event) override
    {
        ++drops;
        event->acceptProposedAction();
    }
};

/// Puts input in the queue as the window system would, stamped `stamp`: a click, a wheel turn or
/// a move at the middle of `target`, a key to the focus.
void give(QWidget* target, const QString& input, ulong stamp)
{
    // Mouse and wheel input lands at the centre of the target, given both in the target's
    // coordinates and in global ones.
    const QPointF at = target->rect().center();
    const QPointF global = target->mapToGlobal(at);
    // Events are posted rather than sent, so they wait in the queue until processEvents and pass
    // whatever filtering the input hold applies then.
    const auto post = [stamp](QWidget* receiver, QInputEvent* event) {
        event->setTimestamp(stamp);
        QCoreApplication::postEvent(receiver, event);
    };
    if (input == "click") {
        post(target, new QMouseEvent(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, {}));
        post(target, new QMouseEvent(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, {}));
    } else if (input == "key") {
        // Key input goes to the current focus widget, whatever the target.
        post(QApplication::focusWidget(), new QKeyEvent(QEvent::KeyPress, Qt::Key_X, {}, "x"));
        post(QApplication::focusWidget(), new QKeyEvent(QEvent::KeyRelease, Qt::Key_X, {}, "x"));
    } else if (input == "wheel") {
        // One wheel notch (-120) towards the user, with no button held.
        post(target, new QWheelEvent(at, global, {}, QPoint(0, -120), Qt::NoButton, {}, Qt::NoScrollPhase, false));
    } else if (input == "move") {
        post(target, new QMouseEvent(QEvent::MouseMove, at, global, Qt::NoButton, Qt::NoButton, {}));
    } else if (input == "press") {
        // A press or release alone lets the release test put the two halves of a click on either
        // side of the hold.
        post(target, new QMouseEvent(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, {}));
    } else if (input == "release") {
        post(target, new QMouseEvent(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, {}));
    } else if (input == "key press") {
        post(QApplication::focusWidget(), new QKeyEvent(QEvent::KeyPress, Qt::Key_X, {}, "x"));
    } else if (input == "key release") {
        post(QApplication::focusWidget(), new QKeyEvent(QEvent::KeyRelease, Qt::Key_X, {}, "x"));
    } else if (input == "text") {
        // What an input method commits, as when Chinese is typed; it carries no stamp.
        auto* event = new QInputMethodEvent;
        event->setCommitString("x");
        QCoreApplication::postEvent(QApplication::focusWidget(), event);
    } else if (input == "drop") {
        // A drop goes to the widget that took the drag when it entered.
        static QMimeData text;
        // The mime data is static because the posted drop event keeps a pointer to it after give()
        // returns.
        text.setText("x");
        // The enter is sent at once and not posted, so the target has taken the drag before the
        // drop is queued.
        QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &text, Qt::NoButton, {});
        QCoreApplication::sendEvent(target, &enter);
        QCoreApplication::postEvent(target, new QDropEvent(at, Qt::CopyAction, &text, Qt::NoButton, {}));
    }
}

/// Lets the event loop go idle once, as it does when the window system has nothing more queued.
void idleOnce()
{
    QEventLoop loop;
    // The 20 ms timer ends the nested loop, which has gone idle by then.
    QTimer::singleShot(20, &loop, &QEventLoop::quit);
    loop.exec();
}

}  // namespace

class ControlsTest : public QObject {
    Q_OBJECT
private slots:
    void scaleForDensity_data();
    void scaleForDensity();
    void formScalesControlsNotPosition();
    void panelDrawsRaisedBevel();
    void buttonPressedByEnterAndSpace_data();
    void buttonPressedByEnterAndSpace();
    void buttonErrorGoesToErrorSink();
    void buttonArrowsStayInPanel_data();
    void buttonArrowsStayInPanel();
    void firstActivationSelectsFirstField();
    void closeActionNoneKeepsFormOpen();
    void inputGivenDuringHoldDropped_data();
    void inputGivenDuringHoldDropped();
};

void ControlsTest::scaleForDensity_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("dpi");
    QTest::addColumn<int>("expected");
    // At 96 dpi a value comes back as stored; the other rows follow the text height named in the
    // row, not the dpi ratio: 462 at 120 dpi gives 569, where 462 × 120 / 96 would give 577.
    QTest::newRow("stored density") << 462 << 96 << 462;
    QTest::newRow("120 dpi, text 16 high") << 462 << 120 << 569;
    QTest::newRow("144 dpi, text 20 high") << 8 << 144 << 12;
    QTest::newRow("72 dpi, text 10 high") << 394 << 72 << 303;
    // Zero stays zero at any density.
    QTest::newRow("zero stays zero") << 0 << 120 << 0;
}

void ControlsTest::scaleForDensity()
{
    QFETCH(int, value);
    QFETCH(int, dpi);
    QFETCH(int, expected);
    QCOMPARE(ui::scaleForDensity(value, dpi), expected);
}

void ControlsTest::formScalesControlsNotPosition()
{
    SmallForm f;
    // A fixed size makes the minimum equal the maximum, which must still hold after scaling.
    f.form->setFixedSize(300, 200);
    QFont font = f.first->font();
    font.setPixelSize(15);
    f.first->setFont(font);
    f.second->setGeometry(80, 96, 75, 25);
    const QPoint position = f.form->pos();

    // Scaling to 120 dpi is expected to grow the form from 300×200 to 369×246, second from
    // 80,96,75,25 to 98,118,92,31, and the 15-pixel font to 18, while pos() does not change.
    f.form->ScaleForDensity(120);

    QCOMPARE(f.second->geometry(), QRect(98, 118, 92, 31));
    QCOMPARE(f.right->geometry(), QRect(185, 0, 185, 246));
    QCOMPARE(f.first->font().pixelSize(), 18);
    QCOMPARE(f.form->size(), QSize(369, 246));
    QCOMPARE(f.form->minimumSize(), f.form->maximumSize());
    QCOMPARE(f.form->pos(), position);
}

void ControlsTest::panelDrawsRaisedBevel()
{
    TPanel panel(nullptr);
    panel.resize(40, 30);
    // The panel is grabbed at 40×30, so column 39 and row 29 are its last pixels.
    const QImage image = panel.grab().toImage();
    // Highlight runs along the top and left edges, shadow along the bottom and right ones.
    QCOMPARE(image.pixelColor(0, 0), ui::clBtnHighlight);
    QCOMPARE(image.pixelColor(0, 15), ui::clBtnHighlight);
    QCOMPARE(image.pixelColor(20, 0), ui::clBtnHighlight);
    // The shadow is drawn last, so it owns the top-right and bottom-left corners.
    QCOMPARE(image.pixelColor(39, 0), ui::clBtnShadow);
    QCOMPARE(image.pixelColor(0, 29), ui::clBtnShadow);
    QCOMPARE(image.pixelColor(39, 29), ui::clBtnShadow);
    QCOMPARE(image.pixelColor(20, 29), ui::clBtnShadow);
    QCOMPARE(image.pixelColor(39, 15), ui::clBtnShadow);
    // The face fills the inside; face at (1,1) shows the bevel is one pixel wide.
    QCOMPARE(image.pixelColor(20, 15), ui::clBtnFace);
    QCOMPARE(image.pixelColor(1, 1), ui::clBtnFace);
}

void ControlsTest::buttonPressedByEnterAndSpace_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("presses");
    // Return, keypad Enter and Space each fire OnClick once; Escape and a letter never do.
    QTest::newRow("Return") << int(Qt::Key_Return) << 1;
    QTest::newRow("Enter on the keypad") << int(Qt::Key_Enter) << 1;
    QTest::newRow("Space") << int(Qt::Key_Space) << 1;
    QTest::newRow("Escape") << int(Qt::Key_Escape) << 0;
    QTest::newRow("a letter") << int(Qt::Key_A) << 0;
}

void ControlsTest::buttonPressedByEnterAndSpace()
{
    QFETCH(int, key);
    QFETCH(int, presses);
    SmallForm f;
    int count = 0;
    f.first->OnClick = [&] { ++count; };
    f.form->show();
    f.first->setFocus();
    // keyClick sends both press and release to the button.
    QTest::keyClick(f.first, Qt::Key(key));
    QCOMPARE(count, presses);
}

void ControlsTest::buttonErrorGoesToErrorSink()
{
    SmallForm f;
    std::string shown;
    // The handler gets an exception_ptr; rethrowing it is the way to read the Exception's message.
    ui::setErrorHandler([&](std::exception_ptr error) {
        try {
            std::rethrow_exception(error);
        } catch (const Exception& e) {
            shown = e.what();
        }
    });
    // A throw from OnClick must reach the error handler and not leave the click.
    f.first->OnClick = [] { throw EFOpenError("x.jpg"); };
    QTest::mouseClick(f.first, Qt::LeftButton);
    // The handler is reset before the comparison, because a failing QCOMPARE returns at once and
    // would otherwise leave a handler that refers to dead locals.
    ui::setErrorHandler({});
    QCOMPARE(shown, std::string("Cannot open file x.jpg"));
}

void ControlsTest::buttonArrowsStayInPanel_data()
{
    QTest::addColumn<QString>("start");
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("expected");
    // Arrows move focus among the enabled buttons, fields and lists of the same panel, wrapping at
    // either end and never crossing into the other panel.
    QTest::newRow("right to the list") << "first" << int(Qt::Key_Right) << "list";
    QTest::newRow("down to the list") << "first" << int(Qt::Key_Down) << "list";
    QTest::newRow("left to the field") << "first" << int(Qt::Key_Left) << "edit";
    QTest::newRow("up skips the disabled button") << "second" << int(Qt::Key_Up) << "list";
    QTest::newRow("right wraps to the field") << "third" << int(Qt::Key_Right) << "edit";
    QTest::newRow("left wraps in the other panel") << "other" << int(Qt::Key_Left) << "last";
    QTest::newRow("right wraps in the other panel") << "last" << int(Qt::Key_Right) << "other";
}

void ControlsTest::buttonArrowsStayInPanel()
{
    QFETCH(QString, start);
    QFETCH(int, key);
    QFETCH(QString, expected);
    SmallForm f;
    f.form->show();
    f.form->activateWindow();
    // The focus widget is only reported for the active window, so the test waits for activation
    // first.
    QVERIFY(QTest::qWaitForWindowActive(f.form.get()));
    auto* button = f.form->findChild<TButton*>(start);
    button->setFocus();
    QTest::keyClick(button, Qt::Key(key));
    // Checked for null before objectName() is read.
    QVERIFY(QApplication::focusWidget());
    QCOMPARE(QApplication::focusWidget()->objectName(), expected);
}

void ControlsTest::firstActivationSelectsFirstField()
{
    SmallForm f;
    int activations = 0;
    f.form->OnActivate = [&] { ++activations; };
    f.form->show();
    f.form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(f.form.get()));
    // The first activation focuses the edit and selects all its text, and OnActivate runs once.
    QCOMPARE(QApplication::focusWidget(), f.edit);
    QCOMPARE(f.edit->selectedText(), QString("some text"));
    QCOMPARE(activations, 1);
}

void ControlsTest::closeActionNoneKeepsFormOpen()
{
    SmallForm f;
    TCloseAction action = TCloseAction::caNone;
    f.form->OnClose = [&](TCloseAction& a) { a = action; };
    f.form->show();
    // With caNone, close() returns false and the form stays visible; with caFree it closes.
    QVERIFY(!f.form->close());
    QVERIFY(f.form->isVisible());
    action = TCloseAction::caFree;
    QVERIFY(f.form->close());
    QVERIFY(!f.form->isVisible());
}

void ControlsTest::inputGivenDuringHoldDropped_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("given");
    QTest::addColumn<bool>("delivered");
    // Click, key and wheel input is dropped when stamped during the hold, between the command's
    // click and the hold's opening ("queued"), or delivered while the hold is still open; it goes
    // through when stamped before or after the hold, or with stamp 0.
    for (const char* input : {"click", "key", "wheel", "move"}) {
        // Moving the pointer is no command: it always reaches the window.
        QTest::addRow("%s during the hold", input) << input << "during" << (QString(input) == "move");
        QTest::addRow("%s between the click that started the command and its start", input)
            << input << "queued" << (QString(input) == "move");
        QTest::addRow("%s during the hold, delivered before it closed", input)
            << input << "open" << (QString(input) == "move");
        QTest::addRow("%s after the hold", input) << input << "after" << true;
        QTest::addRow("%s before the hold", input) << input << "before" << true;
        QTest::addRow("%s made by the program", input) << input << "unstamped" << true;
    }
    // The release of a press that went through before the hold (a list pick's own) is the
    // press's, whenever it comes.
    for (const char* input : {"release", "key release"}) {
        QTest::addRow("%s during the hold", input) << input << "during" << true;
        QTest::addRow("%s during the hold, delivered before it closed", input) << input << "open" << true;
        QTest::addRow("%s after the hold", input) << input << "after" << true;
    }
    // Input-method text and drops carry no stamp: what was queued during the command comes
    // before the loop next goes idle.
    for (const char* input : {"text", "drop"}) {
        // Text and drops are dropped when queued during the hold, and also when given after it
        // closed but before the loop went idle; only after idleOnce do they go through.
        QTest::addRow("%s during the hold", input) << input << "during" << false;
        QTest::addRow("%s during the hold, delivered before it closed", input) << input << "open" << false;
        QTest::addRow("%s after the hold, before the loop went idle", input) << input << "closed" << false;
        QTest::addRow("%s after the hold and the loop went idle", input) << input << "after" << true;
        QTest::addRow("%s before the hold", input) << input << "before" << true;
    }
}

void ControlsTest::inputGivenDuringHoldDropped()
{
    QFETCH(QString, input);
    QFETCH(QString, given);
    QFETCH(bool, delivered);
    SmallForm f;
    int clicks = 0;
    f.first->OnClick = [&] { ++clicks; };
    // Mouse tracking lets a move with no button pressed reach the button as MouseMove.
    f.first->setMouseTracking(true);
    // Fifty rows make the list long enough that it takes wheel input.
    f.list->addItems(QStringList(50, "row"));
    f.form->show();
    f.form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(f.form.get()));
    f.edit->setFocus();
    // The edit starts empty with the focus, so a key or text that gets through leaves exactly "x".
    f.edit->clear();
    const Seen onButton(f.first);
    const Seen onList(f.list->viewport());
    const Seen onEdit(f.edit);
    const Seen onForm(f.form.get());
    const bool unstamped = input == "text" || input == "drop";
    QWidget* target = f.first;
    // Wheel input and releases go to the list's viewport, where the list takes mouse events.
    if (input == "wheel" || input == "release")
        target = f.list->viewport();
    auto* dropTarget = new DropTarget(f.right);
    dropTarget->setGeometry(10, 150, 40, 40);
    dropTarget->setAcceptDrops(true);
    dropTarget->show();
    if (input == "drop")
        target = dropTarget;
    // What the last case left held.
    idleOnce();
    // An unstamped "before" case is given and processed before any stamp is taken.
    if (unstamped && given == "before") {
        give(target, input, 0);
        QCoreApplication::processEvents();
    }

    // A click starts a command that holds the loop for a while, with one inside it; the window
    // asks to be painted meanwhile. A release given later belongs to a press on the list.
    const ulong before = ui::inputClock();
    QTest::qSleep(3);
    // In the release cases the press goes through before the hold, so its later release belongs to
    // it; otherwise a click on "other" stands for the click that starts the command.
    if (input == "release" || input == "key release")
        give(target, input == "release" ? "press" : "key press", ui::inputClock());
    else
        give(f.other, "click", ui::inputClock());
    QCoreApplication::processEvents();
    QTest::qSleep(3);
    // The sleeps keep consecutive stamps from ui::inputClock apart; "queued" falls after the
    // command's click and before the hold opens.
    const ulong queued = ui::inputClock();
    QTest::qSleep(3);
    ui::openInputHold();
    QTest::qSleep(3);
    // The second open nests inside the first; after the inner close the hold is still open when
    // "during" is taken.
    ui::openInputHold();
    ui::closeInputHold();
    const ulong during = ui::inputClock();
    // A paint requested while the hold is open must still happen, as the last check shows.
    f.form->update();
    QTest::qSleep(3);
    if (given == "open") {
        // The command has returned but still holds the window (a preview waiting for its paint).
        give(target, input, during);
        // In the "open" case input is processed while the outer hold is still open.
        QCoreApplication::processEvents();
    }
    // Unstamped input given during the hold stays queued until processEvents below, after the hold
    // has closed.
    if (unstamped && given == "during")
        give(target, input, 0);
    ui::closeInputHold();
    QTest::qSleep(3);
    const ulong after = ui::inputClock();

    const QMap<QString, ulong> stamps{
        {"before", before}, {"queued", queued}, {"during", during}, {"after", after}, {"unstamped", 0}};
    if (unstamped) {
        // For "after", the loop goes idle first so the text or drop comes after that point.
        if (given == "after")
            idleOnce();
        if (given == "closed" || given == "after")
            give(target, input, 0);
    } else if (given != "open") {
        give(target, input, stamps[given]);
    }
    QCoreApplication::processEvents();

    if (input == "click") {
        // For a click, both OnClick and the release reaching the button are checked.
        QCOMPARE(clicks, delivered ? 1 : 0);
        QCOMPARE(onButton.count(QEvent::MouseButtonRelease), delivered ? 1 : 0);
    }
    if (input == "key" || input == "text")
        QCOMPARE(f.edit->text(), QString(delivered ? "x" : ""));
    if (input == "key")
        QCOMPARE(onEdit.count(QEvent::KeyRelease), delivered ? 1 : 0);
    if (input == "wheel")
        QCOMPARE(onList.count(QEvent::Wheel) > 0, delivered);
    if (input == "move")
        QCOMPARE(onButton.count(QEvent::MouseMove), 1);
    if (input == "release")
        QCOMPARE(onList.count(QEvent::MouseButtonRelease), 1);
    if (input == "key release")
        QCOMPARE(onEdit.count(QEvent::KeyRelease), 1);
    if (input == "drop")
        QCOMPARE(dropTarget->drops, delivered ? 1 : 0);
    // QTRY_VERIFY waits, because the paint may come after the input has been processed.
    QTRY_VERIFY(onForm.count(QEvent::Paint) > 0);
}

QTEST_MAIN(ControlsTest)
#include "ControlsTest.moc"
