#include <platform/fs/Errors.h>
#include <platform/ui/Colors.h>
#include <platform/ui/ErrorSink.h>
#include <platform/ui/TButton.h>
#include <platform/ui/TEdit.h>
#include <platform/ui/TForm.h>
#include <platform/ui/TLabel.h>
#include <platform/ui/TPanel.h>

#include <QCloseEvent>
#include <QImage>
#include <QListWidget>
#include <QtTest>

#include <memory>

namespace {

/// A form with two panels: Edit, First, a list, Second, Third in the left one, Other, Last in
/// the right one, a label that never takes the focus, and a disabled button that is skipped.
struct SmallForm {
    std::unique_ptr<TForm> form = std::make_unique<TForm>();
    TPanel* left = new TPanel(form.get());
    TPanel* right = new TPanel(form.get());
    TLabel* label = new TLabel(left);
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
        for (auto [widget, name] : std::initializer_list<std::pair<QWidget*, const char*>>{
                 {edit, "edit"}, {first, "first"}, {list, "list"}, {disabled, "disabled"},
                 {second, "second"}, {third, "third"}, {other, "other"}, {last, "last"}})
            widget->setObjectName(name);
        disabled->setEnabled(false);
        form->setGeometry(50, 50, 300, 200);
        left->setGeometry(0, 0, 150, 200);
        right->setGeometry(150, 0, 150, 200);
        edit->setText("some text");
    }
};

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
};

void ControlsTest::scaleForDensity_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("dpi");
    QTest::addColumn<int>("expected");
    QTest::newRow("stored density") << 462 << 96 << 462;
    QTest::newRow("120 dpi, text 16 high") << 462 << 120 << 569;
    QTest::newRow("144 dpi, text 20 high") << 8 << 144 << 12;
    QTest::newRow("72 dpi, text 10 high") << 394 << 72 << 303;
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
    f.form->setFixedSize(300, 200);
    QFont font = f.first->font();
    font.setPixelSize(15);
    f.first->setFont(font);
    f.second->setGeometry(80, 96, 75, 25);
    const QPoint position = f.form->pos();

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
    const QImage image = panel.grab().toImage();
    QCOMPARE(image.pixelColor(0, 0), ui::clBtnHighlight);
    QCOMPARE(image.pixelColor(0, 15), ui::clBtnHighlight);
    QCOMPARE(image.pixelColor(20, 0), ui::clBtnHighlight);
    // The shadow is drawn last, so it owns the top-right and bottom-left corners.
    QCOMPARE(image.pixelColor(39, 0), ui::clBtnShadow);
    QCOMPARE(image.pixelColor(0, 29), ui::clBtnShadow);
    QCOMPARE(image.pixelColor(39, 29), ui::clBtnShadow);
    QCOMPARE(image.pixelColor(20, 29), ui::clBtnShadow);
    QCOMPARE(image.pixelColor(39, 15), ui::clBtnShadow);
    QCOMPARE(image.pixelColor(20, 15), ui::clBtnFace);
    QCOMPARE(image.pixelColor(1, 1), ui::clBtnFace);
}

void ControlsTest::buttonPressedByEnterAndSpace_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("presses");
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
    QTest::keyClick(f.first, Qt::Key(key));
    QCOMPARE(count, presses);
}

void ControlsTest::buttonErrorGoesToErrorSink()
{
    SmallForm f;
    std::string shown;
    ui::setErrorHandler([&](std::exception_ptr error) {
        try {
            std::rethrow_exception(error);
        } catch (const Exception& e) {
            shown = e.what();
        }
    });
    f.first->OnClick = [] { throw EFOpenError("x.jpg"); };
    QTest::mouseClick(f.first, Qt::LeftButton);
    ui::setErrorHandler({});
    QCOMPARE(shown, std::string("Cannot open file x.jpg"));
}

void ControlsTest::buttonArrowsStayInPanel_data()
{
    QTest::addColumn<QString>("start");
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("expected");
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
    QVERIFY(QTest::qWaitForWindowActive(f.form.get()));
    auto* button = f.form->findChild<TButton*>(start);
    button->setFocus();
    QTest::keyClick(button, Qt::Key(key));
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
    QVERIFY(!f.form->close());
    QVERIFY(f.form->isVisible());
    action = TCloseAction::caFree;
    QVERIFY(f.form->close());
    QVERIFY(!f.form->isVisible());
}

QTEST_MAIN(ControlsTest)
#include "ControlsTest.moc"
