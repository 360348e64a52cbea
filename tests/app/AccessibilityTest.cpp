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
#include <QtTest>

#include "WindowFixture.h"

#include <memory>

namespace {

using Shown = std::vector<std::pair<std::string, std::string>>;

/// Run once in English and once under LANG=zh_TW.UTF-8 (see CMakeLists.txt).
bool inChinese()
{
    return app::translationFor(QLocale::system().uiLanguages()) == "zh_TW";
}

QString inLanguage(const char* english, const char* chinese)
{
    return QString::fromUtf8(inChinese() ? chinese : english);
}

bool hasHan(const QString& text)
{
    for (const QChar c : text)
        if (c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF)
            return true;
    return false;
}

QAccessibleInterface* accessible(QObject* object)
{
    return QAccessible::queryAccessibleInterface(object);
}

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
    void textsFollowTheLanguage();
    void captionsAndMessagesStay();
    void previewsDescribeWhatTheyShow();
    void previewActionOpensViewer();

private:
    QWidget* control(const QString& name) const;

    DriveE m_drive;
    std::unique_ptr<TForm1> m_form;
    Shown m_shown;
};

void AccessibilityTest::initTestCase()
{
    QVERIFY(m_drive.make());
    qInfo() << "languages" << QLocale::system().uiLanguages() << (inChinese() ? "zh_TW" : "English");
}

void AccessibilityTest::init()
{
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
    m_form.reset();
    app::resetPresenter();
}

QWidget* AccessibilityTest::control(const QString& name) const
{
    return controlNamed(*m_form, name);
}

void AccessibilityTest::controls_data()
{
    QTest::addColumn<int>("role");
    QTest::addColumn<QString>("name");
    // Empty: the control's tooltip.
    QTest::addColumn<QString>("description");

    const auto u = [](const char* text) { return QString::fromUtf8(text); };
    QTest::newRow("Form1") << int(QAccessible::Window) << QGuiApplication::applicationDisplayName() << "";
    QTest::newRow("Label1") << int(QAccessible::StaticText) << u("圖檔目錄") << "";
    QTest::newRow("Edit1") << int(QAccessible::EditableText) << u("圖檔目錄") << "";
    QTest::newRow("Button1") << int(QAccessible::Button) << u("載入圖檔") << "";
    QTest::newRow("FileListBox1")
        << int(QAccessible::List) << inLanguage("Photographs in the folder", "資料夾中的相片") << "";
    QTest::newRow("Button4") << int(QAccessible::Button) << u("分解圖檔") << "";
    QTest::newRow("Button5") << int(QAccessible::Button) << u("合併預覽") << "";
    QTest::newRow("Button6") << int(QAccessible::Button) << inLanguage("Close", "關閉") << "";
    QTest::newRow("Image1") << int(QAccessible::Graphic) << inLanguage("Photograph preview", "相片預覽")
                            << inLanguage("empty", "空白");
    QTest::newRow("Image2") << int(QAccessible::Graphic) << inLanguage("Merge preview", "合併預覽")
                            << inLanguage("empty", "空白");
    QTest::newRow("Button2") << int(QAccessible::Button) << u("上一張") << "";
    QTest::newRow("Button3") << int(QAccessible::Button) << u("下一張") << "";
}

void AccessibilityTest::controls()
{
    QFETCH(int, role);
    QFETCH(QString, name);
    QFETCH(QString, description);
    QWidget* widget = control(QTest::currentDataTag());
    QVERIFY(widget);
    QAccessibleInterface* face = accessible(widget);
    QVERIFY(face && face->isValid());
    QCOMPARE(int(face->role()), role);
    QCOMPARE(face->text(QAccessible::Name), name);
    if (description.isEmpty())
        description = widget->toolTip();
    QCOMPARE(face->text(QAccessible::Description), description);
    QVERIFY(!face->state().invisible);
}

void AccessibilityTest::fieldLabelledByItsLabel()
{
    QAccessibleInterface* field = accessible(m_form->Edit1);
    const auto labels = field->relations(QAccessible::Label);
    QCOMPARE(labels.size(), 1);
    QCOMPARE(labels[0].first->object(), m_form->Label1);
    QCOMPARE(field->text(QAccessible::Value), QString("e:\\korvanta\\bmp"));
    // The label still has no accelerator key.
    QVERIFY(!m_form->Label1->text().contains('&'));
}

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
    for (const QString& text : texts)
        QVERIFY2(hasHan(text) == inChinese(), qPrintable(text));
}

void AccessibilityTest::captionsAndMessagesStay()
{
    const std::pair<QWidget*, const char*> captions[] = {
        {m_form->Label1, "圖檔目錄"},  {m_form->Button1, "載入圖檔"}, {m_form->Button4, "分解圖檔"},
        {m_form->Button5, "合併預覽"}, {m_form->Button6, "Button6"},  {m_form->Button2, "上一張"},
        {m_form->Button3, "下一張"}};
    for (const auto& [widget, caption] : captions) {
        const QString text = qobject_cast<QLabel*>(widget) ? static_cast<QLabel*>(widget)->text()
                                                           : static_cast<QAbstractButton*>(widget)->text();
        QCOMPARE(text, QString::fromUtf8(caption));
    }
    QCOMPARE(m_form->Edit1->text(), QString("e:\\korvanta\\bmp"));
    QCOMPARE(m_form->windowTitle(), QGuiApplication::applicationDisplayName());

    const std::string title = QGuiApplication::applicationDisplayName().toStdString();
    app::installErrorDisplay(title);
    QTest::mouseClick(m_form->Button5, Qt::LeftButton);
    m_form->Edit1->setText("e:\\missing");
    QTest::mouseClick(m_form->Button1, Qt::LeftButton);
    QCOMPARE(m_shown, (Shown{{title, "List index out of bounds (-1)"}, {title, "File not found."}}));
}

void AccessibilityTest::previewsDescribeWhatTheyShow()
{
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
    QTest::mouseClick(m_form->Button2, Qt::LeftButton);
    m_form->Edit1->setText("e:\\missing");
    QTest::mouseClick(m_form->Button1, Qt::LeftButton);
    QCOMPARE(accessible(m_form->Image1)->text(QAccessible::Description),
             inLanguage("a.jpg, 64 × 48 pixels", "a.jpg，64 × 48 像素"));
    QCOMPARE(m_shown.size(), 1u);
}

void AccessibilityTest::previewActionOpensViewer()
{
    struct Case {
        TImage* preview;
        QString title;
    };
    const QList<Case> cases{
        {m_form->Image1, inLanguage("b.jpg (50 × 37 pixels)", "b.jpg（50 × 37 像素）")},
        {m_form->Image2, inLanguage("Merge preview of b (50 × 37 pixels)", "b 的合併預覽（50 × 37 像素）")}};

    // Empty previews open nothing, as a double-click does.
    for (const Case& c : cases) {
        QAccessibleActionInterface* actions = accessible(c.preview)->actionInterface();
        QVERIFY(actions);
        QVERIFY(actions->actionNames().contains(QAccessibleActionInterface::pressAction()));
        QVERIFY(hasHan(actions->localizedActionDescription(QAccessibleActionInterface::pressAction())) ==
                inChinese());
        actions->doAction(QAccessibleActionInterface::pressAction());
    }
    QCOMPARE(m_form->findChildren<PictureViewer*>().size(), 0);

    m_form->Edit1->setText("e:\\korvanta\\bmp");
    QTest::mouseClick(m_form->Button1, Qt::LeftButton);
    QTest::mouseClick(m_form->Button3, Qt::LeftButton);
    QTest::mouseClick(m_form->Button4, Qt::LeftButton);
    QTest::mouseClick(m_form->Button5, Qt::LeftButton);
    QTRY_VERIFY(!m_form->Image1->DecodePending());
    for (const Case& c : cases) {
        accessible(c.preview)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        const QList<PictureViewer*> viewers = m_form->findChildren<PictureViewer*>();
        QCOMPARE(viewers.size(), 1);
        QCOMPARE(viewers[0]->windowTitle(), c.title);
        QPointer<PictureViewer> viewer = viewers[0];
        viewer->close();
        QTRY_VERIFY(viewer.isNull());
    }
    QCOMPARE(m_shown, Shown{});
}

int main(int argc, char** argv)
{
    app::TApplication application(argc, argv);
    AccessibilityTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "AccessibilityTest.moc"
