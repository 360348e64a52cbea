// The real error box, inspected while it is open.

#include <app/Application.h>
#include <app/ErrorDisplay.h>
#include <base/Errors.h>
#include <platform/ui/ErrorSink.h>

#include <QLabel>
#include <QMessageBox>
#include <QProcess>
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

int main(int argc, char** argv)
{
    app::TApplication application(argc, argv);
    ErrorBoxTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "ErrorBoxTest.moc"
