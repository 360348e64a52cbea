// The real error box, inspected while it is open.

#include <app/Application.h>
#include <app/ErrorDisplay.h>
#include <app/Unit1.h>
#include <base/Errors.h>
#include <platform/ui/ErrorSink.h>

#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QTextLayout>
#include <QtTest>

#include <functional>

namespace {

/// Shows a box with `show`, runs `inspect` on it once it is open, then closes it.
void whileOpen(const std::function<void()>& show, const std::function<void(QMessageBox&)>& inspect)
{
    bool inspected = false;
    QTimer::singleShot(0, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            inspect(*box);
            inspected = true;
            box->accept();
        }
    });
    show();
    QVERIFY2(inspected, "no error box was open");
}

QLabel* textLabel(QMessageBox& box) { return box.findChild<QLabel*>("qt_msgbox_label"); }

/// The lines the label shows: its text laid out at its width the way it wraps.
QStringList shownLines(const QLabel& label)
{
    QStringList lines;
    const int width = label.contentsRect().width();
    for (const QString& paragraph : label.text().split(u'\n')) {
        QTextLayout layout(paragraph, label.font());
        QTextOption option;
        option.setWrapMode(label.wordWrap() ? QTextOption::WrapAtWordBoundaryOrAnywhere
                                            : QTextOption::NoWrap);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            lines << paragraph.mid(line.textStart(), line.textLength()).trimmed();
        }
        layout.endLayout();
        if (paragraph.isEmpty())
            lines << QString();
    }
    return lines;
}

/// A message naming a file whose path is about `fraction` of the box's widest text.
QString messageWithPathOfWidth(double fraction)
{
    const QFontMetrics metrics(QApplication::font("QLabel"));
    const int room = QGuiApplication::primaryScreen()->geometry().width() * 5 / 8;
    QString path = "e:\\korvanta\\bmp\\bmp\\name";
    while (metrics.horizontalAdvance(path + ".~~~.") < room * fraction)
        path += "x";
    return "Cannot open file " + path + ".~~~.";
}

}  // namespace

class ErrorBoxTest : public QObject {
    Q_OBJECT
private slots:
    void markupIsShownAsWritten_data();
    void markupIsShownAsWritten();
    void longMessagesBreakAtBlanks_data();
    void longMessagesBreakAtBlanks();
    void captionIsExactUnderX11_data();
    void captionIsExactUnderX11();
    void wideEnoughForItsCaption_data();
    void wideEnoughForItsCaption();
    void messageBoxToTheWindowManager();
};

void ErrorBoxTest::markupIsShownAsWritten_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("tag") << "Cannot open file e:\\<b>x</b>.jpg.";
    QTest::newRow("entity beside a tag") << "Cannot open file e:\\&lt;b&gt;<i>.jpg.";
    QTest::newRow("line break tag") << "a<br>b &amp; c.";
    QTest::newRow("plain") << "File not found.";
}

void ErrorBoxTest::markupIsShownAsWritten()
{
    QFETCH(QString, text);
    QString shown;
    whileOpen([&] { app::showErrorBox("Interlayer", text.toStdString()); },
              [&](QMessageBox& box) {
                  QLabel* label = textLabel(box);
                  if (!label)
                      return;
                  // What the label renders, as selecting all of it reports.
                  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
                  label->setSelection(0, int(label->text().size()));
                  shown = label->selectedText();
              });
    QCOMPARE(shown, text);
}

void ErrorBoxTest::longMessagesBreakAtBlanks_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("wholeOnOneLine");  // empty: nothing to keep whole
    QTest::addColumn<QString>("separator");       // what joins the shown lines into the text
    const QString reported = "Cannot open file e:\\korvanta\\bmp\\bmp\\name.~~~.";
    QTest::newRow("reported path") << reported << reported << " ";
    // Wider than Qt's own box would grow, narrower than the platform's.
    const QString wide = messageWithPathOfWidth(0.9);
    QTest::newRow("path nearly as wide as the box") << wide << wide.mid(17) << " ";
    QString sentence;
    for (int i = 0; i < 40; ++i)
        sentence += QString("word%1 ").arg(i);
    sentence += "end.";
    QTest::newRow("many words") << sentence << QString() << " ";
    QTest::newRow("one word wider than the box")
        << QString(400, QChar(u'm')) << QString() << "";
}

void ErrorBoxTest::longMessagesBreakAtBlanks()
{
    QFETCH(QString, text);
    QFETCH(QString, wholeOnOneLine);
    QFETCH(QString, separator);
    QStringList lines;
    int labelWidth = 0;
    whileOpen([&] { app::showErrorBox("Interlayer", text.toStdString()); },
              [&](QMessageBox& box) {
                  if (QLabel* label = textLabel(box)) {
                      lines = shownLines(*label);
                      labelWidth = label->contentsRect().width();
                  }
              });
    QVERIFY(!lines.isEmpty());
    QCOMPARE(lines.join(separator), text);
    if (!wholeOnOneLine.isEmpty())
        QVERIFY2(std::any_of(lines.begin(), lines.end(),
                             [&](const QString& line) { return line.contains(wholeOnOneLine); }),
                 qPrintable(lines.join(" | ")));
    // Every line fits the label, and the label no more than 5/8 of the screen.
    const QFontMetrics metrics(QApplication::font("QLabel"));
    const int room = QGuiApplication::primaryScreen()->geometry().width() * 5 / 8;
    for (const QString& line : lines) {
        QVERIFY2(metrics.horizontalAdvance(line) <= labelWidth, qPrintable(line));
        QVERIFY2(metrics.horizontalAdvance(line) <= room, qPrintable(line));
    }
}

void ErrorBoxTest::captionIsExactUnderX11_data()
{
    QTest::addColumn<bool>("startup");
    QTest::addColumn<QString>("caption");
    QTest::newRow("start-up failure box") << true << "Application Error";
    QTest::newRow("error box") << false << QGuiApplication::applicationDisplayName();
}

// Only the window system shows the caption it was given, so this runs on an X server.
void ErrorBoxTest::captionIsExactUnderX11()
{
    if (QGuiApplication::platformName() != "xcb")
        QSKIP("needs an X server (the xcb platform)");
    QFETCH(bool, startup);
    QFETCH(QString, caption);
    const QString displayName = QGuiApplication::applicationDisplayName();
    QString shown;
    whileOpen(
        [&] {
            const auto error = std::make_exception_ptr(EOutOfMemory());
            if (startup) {
                app::showStartupError(error, "interlayer", nullptr);
            } else {
                app::installErrorDisplay(displayName.toStdString());
                ui::handleException(error);
            }
        },
        [&](QMessageBox& box) {
            const QString window = QString::number(box.windowHandle()->winId());
            // The title reaches the server when Qt next flushes its connection.
            for (int attempt = 0; attempt < 50 && !shown.startsWith(caption); ++attempt) {
                QTest::qWait(20);
                QProcess xprop;
                xprop.start("xprop", {"-id", window, "-notype", "_NET_WM_NAME"});
                xprop.waitForFinished();
                const QString out = QString::fromUtf8(xprop.readAllStandardOutput()).trimmed();
                shown = out.section(u'"', 1, -2);
                if (shown == caption)
                    break;
            }
        });
    QCOMPARE(shown, caption);
    QCOMPARE(QGuiApplication::applicationDisplayName(), displayName);
}

void ErrorBoxTest::wideEnoughForItsCaption_data()
{
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("text");
    QTest::newRow("short message") << QGuiApplication::applicationDisplayName() << "File not found.";
    QTest::newRow("start-up failure") << "Application Error" << "x.";
}

void ErrorBoxTest::wideEnoughForItsCaption()
{
    QFETCH(QString, caption);
    QFETCH(QString, text);
    int width = 0;
    whileOpen([&] { app::showErrorBox(caption.toStdString(), text.toStdString()); },
              [&](QMessageBox& box) {
                  // After the layout requests that follow showing it.
                  QTest::qWait(50);
                  width = box.width();
              });
    // A title bar draws the caption in bold, beside the window manager's icon and up to four
    // buttons, each about as wide as the bar is high (openbox: icon, minimise, maximise, close).
    QFont bold = QApplication::font();
    bold.setBold(true);
    const QFontMetrics metrics(bold);
    const int needed = metrics.horizontalAdvance(caption) + 5 * (metrics.height() + 6);
    QVERIFY2(width >= needed, qPrintable(QString("%1 < %2").arg(width).arg(needed)));
}

// What the window manager is told: a dialog of the main window that can be moved and closed.
void ErrorBoxTest::messageBoxToTheWindowManager()
{
    if (QGuiApplication::platformName() != "xcb")
        QSKIP("needs an X server (the xcb platform)");
    TForm1 owner(nullptr);
    owner.show();
    QVERIFY(QTest::qWaitForWindowExposed(&owner));
    QString properties;
    whileOpen([&] { app::showErrorBox("Interlayer", "File not found."); },
              [&](QMessageBox& box) {
                  QTest::qWait(100);
                  QProcess xprop;
                  xprop.start("xprop", {"-id", QString::number(box.windowHandle()->winId()), "_NET_WM_WINDOW_TYPE",
                                        "_MOTIF_WM_HINTS", "WM_TRANSIENT_FOR"});
                  xprop.waitForFinished();
                  properties = QString::fromUtf8(xprop.readAllStandardOutput());
              });
    QVERIFY2(properties.contains("_NET_WM_WINDOW_TYPE(ATOM) = _NET_WM_WINDOW_TYPE_DIALOG"), qPrintable(properties));
    QVERIFY2(properties.contains("WM_TRANSIENT_FOR(WINDOW): window id #"), qPrintable(properties));
    // flags (functions and decorations), then the functions: move 4, close 32 (resize 2 with
    // them, as Qt always adds), never minimise 8 or maximise 16.
    const QRegularExpression motif("_MOTIF_WM_HINTS\\(_MOTIF_WM_HINTS\\) = (0x[0-9a-f]+), (0x[0-9a-f]+), (0x[0-9a-f]+)");
    const QRegularExpressionMatch hints = motif.match(properties);
    QVERIFY2(hints.hasMatch(), qPrintable(properties));
    const uint functions = hints.captured(2).toUInt(nullptr, 16);
    QVERIFY(hints.captured(1).toUInt(nullptr, 16) & 1);
    QCOMPARE(functions & ~2u, 4u | 32u);
    // Decorations: no minimise 32 or maximise 64 box.
    QCOMPARE(hints.captured(3).toUInt(nullptr, 16) & (0x20u | 0x40u), 0u);
}

int main(int argc, char** argv)
{
    app::TApplication application(argc, argv);
    ErrorBoxTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "ErrorBoxTest.moc"
