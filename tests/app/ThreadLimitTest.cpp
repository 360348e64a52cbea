// The window where no thread can be started: a limit on processes reached after start-up (a
// seccomp filter stands in for it, so that the test runs as root too). Every command must work and
// every paint must show what it shows with threads, since Qt's raster engine waits for helper
// threads that never start when it is handed work it spreads over them.
#include <app/ErrorDisplay.h>
#include <app/Unit1.h>
#include <browser/TFileListBox.h>
#include <browser/TImage.h>
#include <platform/ui/TButton.h>

#include <QThreadPool>
#include <QtTest>

#include "../NoNewThreads.h"
#include "WindowFixture.h"

#include <csignal>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

/// A paint that waits for good fails the test instead of holding it until ctest's timeout.
void endHungTest(int)
{
    constexpr char kMessage[] = "FAIL: a paint or a command hung where no thread can be started\n";
    [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
    _exit(1);
}

QImage shown(TImage* preview)
{
    return preview->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

}  // namespace

class ThreadLimitTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void commandsWorkWithoutNewThreads();

private:
    std::unique_ptr<TForm1> newWindow();
    /// What each command leaves in the previews, keyed by the command and its entry.
    std::map<QString, QImage> runCommands(TForm1& form);

    DriveE m_drive;
    std::vector<std::pair<std::string, std::string>> m_shown;
};

void ThreadLimitTest::initTestCase()
{
    QVERIFY(m_drive.make());
    // Large enough that its first paint decodes only the pixels the preview shows.
    QVERIFY(makeJpeg(m_drive.photoFolder() + "/c.jpg", 800, 600));
    app::installErrorDisplay("Interlayer");
    app::setPresenter([this](const std::string& caption, const std::string& text) {
        m_shown.emplace_back(caption, text);
    });
}

std::unique_ptr<TForm1> ThreadLimitTest::newWindow()
{
    auto form = std::make_unique<TForm1>(nullptr);
    form->show();
    if (!QTest::qWaitForWindowExposed(form.get()))
        return nullptr;
    return form;
}

std::map<QString, QImage> ThreadLimitTest::runCommands(TForm1& form)
{
    std::map<QString, QImage> previews;
    const auto upper = [&](const QString& step) {
        QCoreApplication::processEvents();
        previews[step + " " + QString::fromStdString(form.FileListBox1->list().fileName())] = shown(form.Image1);
    };
    form.Edit1->setText("e:\\korvanta\\bmp");
    form.Button1->click();
    upper("load");
    form.Button3->click();
    upper("next");
    form.Button3->click();
    upper("next");  // c.jpg, the large one
    form.Button2->click();
    upper("previous");
    QTest::keyClick(form.FileListBox1, Qt::Key_End);
    upper("pick");
    form.Button2->click();
    form.Button4->click();  // split b.jpg
    form.Button5->click();
    QCoreApplication::processEvents();
    previews["merge"] = shown(form.Image2);
    previews["window"] = form.grab().toImage().convertToFormat(QImage::Format_RGB32);
    return previews;
}

void ThreadLimitTest::commandsWorkWithoutNewThreads()
{
    std::map<QString, QImage> expected;
    {
        std::unique_ptr<TForm1> form = newWindow();
        QVERIFY(form);
        expected = runCommands(*form);
    }
    QVERIFY2(m_shown.empty(), m_shown.empty() ? "" : m_shown.front().second.c_str());
    // Qt's pool ends its threads here, so that none is left idle for the paints below.
    QThreadPool::globalInstance()->waitForDone();
    QDir(m_drive.layerFolder()).removeRecursively();
    QVERIFY(QDir().mkpath(m_drive.layerFolder()));

    if (!testing_threads::forbidNewThreads())
        QSKIP("the kernel takes no seccomp filter, so threads cannot be forbidden");
    std::signal(SIGALRM, endHungTest);
    alarm(120);

    std::unique_ptr<TForm1> form = newWindow();
    QVERIFY(form);
    const std::map<QString, QImage> got = runCommands(*form);
    for (const auto& [step, image] : expected) {
        QVERIFY2(got.count(step), qPrintable(step));
        QVERIFY2(got.at(step) == image, qPrintable(step + " shows other pixels than with threads"));
    }
    QVERIFY2(m_shown.empty(), m_shown.empty() ? "" : m_shown.front().second.c_str());
    QVERIFY(QFile::exists(m_drive.layerFolder() + "/b.+++"));
    form->Button6->click();
    QTRY_VERIFY(!form->isVisible());
    alarm(0);
}

QTEST_MAIN(ThreadLimitTest)
#include "ThreadLimitTest.moc"
