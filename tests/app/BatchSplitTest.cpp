/*
 * Tests the file list's context menu and the whole-list split through the real window, and the
 * layers command-line program against what the window makes. Window tests load a folder by typing
 * it and pressing Button1, select entries, then click buttons or menu entries; a whole-list split
 * shows a modal progress dialog and then a report dialog, both found by object name. Results are
 * compared byte for byte, as the ten layer files per photograph that setOf gathers. m_shown
 * records error boxes; cleanup closes any popup, destroys the window and empties the drive's layer
 * folder so no test sees another's files.
 */
#include <app/Application.h>
#include <app/BatchSplit.h>
#include <app/ErrorDisplay.h>
#include <app/Unit1.h>
#include <browser/FileList.h>
#include <browser/TFileListBox.h>
#include <imaging/TBitmap.h>
#include <layers/Merge.h>
#include <platform/ui/TButton.h>
#include <platform/ui/TEdit.h>

#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include "WindowFixture.h"

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using Shown = std::vector<std::pair<std::string, std::string>>;
/// A folder's files by name, with their bytes.
using Files = std::map<QString, QByteArray>;

// One character per layer, in layer order; a layer file is named base + "." + its character three
// times, so the first layer of b.jpg is "b.~~~".
const char* const kLayerSuffixes = "~!@#$%^&-+";

// Reads every file of the folder, hidden ones included (the lock file's name starts with a dot),
// by name; subfolders are not entered and files that cannot be opened are left out.
Files filesOf(const QString& folder)
{
    Files files;
    for (const QFileInfo& info : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden)) {
        QFile file(info.filePath());
        if (file.open(QIODevice::ReadOnly))
            files[info.fileName()] = file.readAll();
    }
    return files;
}

/// The ten layer files of `base` (the entry less its extension) in `files`, in layer order;
/// fewer when some are missing.
std::vector<QByteArray> setOf(const Files& files, const QString& base)
{
    // Looks up the ten names in suffix order, so two sets compare equal only when each layer's
    // bytes match.
    std::vector<QByteArray> set;
    for (const char* suffix = kLayerSuffixes; *suffix; ++suffix) {
        const auto at = files.find(base + "." + QString(3, QChar(*suffix)));
        if (at != files.end())
            set.push_back(at->second);
    }
    return set;
}

// Only files are deleted, hidden ones included; subfolders stay.
void removeFiles(const QString& folder)
{
    for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden))
        QFile::remove(folder + "/" + name);
}

/// A grey photograph, as cjpeg makes it from a PGM file.
bool makeGreyJpeg(const QString& path, int width, int height)
{
    // The pixel values change with x and y, so the picture is not one flat grey; it is written as
    // PGM and converted by the external encoder, and the PGM is removed whatever the result. False
    // when the save fails or the encoder does not exit with 0.
    QImage image(width, height, QImage::Format_Grayscale8);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb((x * 7 + y * 3) % 256, 0, 0));
    const QString pgm = path + ".pgm";
    if (!image.save(pgm, "PGM"))
        return false;
    const int exitCode = QProcess::execute("cjpeg", {"-quality", "90", "-outfile", path, pgm});
    QFile::remove(pgm);
    return exitCode == 0;
}

/// A right click on a row of the list, with the context menu event the window system sends.
void rightClick(TFileListBox* list, int row = 0)
{
    QWidget* viewport = list->viewport();
    // 20 px in and 6 px below the top of the row lands inside that row. The press selects it, the
    // context menu event is sent by hand because a synthetic press does not produce one, and the
    // release ends the click.
    const QPoint at(20, row * TFileListBox::kItemHeight + 6);
    QTest::mousePress(viewport, Qt::RightButton, {}, at);
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, viewport->mapToGlobal(at));
    QApplication::sendEvent(viewport, &event);
    QTest::mouseRelease(viewport, Qt::RightButton, {}, at);
}

QMenu* openMenu()
{
    // Null when no menu is open.
    return qobject_cast<QMenu*>(QApplication::activePopupWidget());
}

QStringList actionTexts(const QMenu* menu)
{
    QStringList texts;
    for (const QAction* action : menu->actions())
        texts << action->text();
    return texts;
}

QDialog* topLevelNamed(const QString& name)
{
    // Only a visible top-level with that name counts; if it is no QDialog the result is null.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == name && widget->isVisible())
            return qobject_cast<QDialog*>(widget);
    }
    return nullptr;
}

struct Run {
    // Stays -1 when the program did not exit normally, so a crash never passes as a success or a
    // known status.
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Runs LAYERS_PROGRAM, in the given folder when one is passed, for up to 60 s, and keeps standard
// output and standard error apart.
Run runLayers(const QStringList& arguments, const QString& folder = QString())
{
    QProcess process;
    if (!folder.isEmpty())
        process.setWorkingDirectory(folder);
    process.start(LAYERS_PROGRAM, arguments);
    process.waitForFinished(60000);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAllStandardOutput(),
            process.readAllStandardError()};
}

}  // namespace

/// The file list's context menu and the whole-list split, through the real window; and the
/// command line program against the window's own files and pictures.
class BatchSplitTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void contextMenuEntries();
    void wholeListWithADamagedPhotograph();
    void cancelPartWay();
    void commandLineSplitIsTheWindows();
    void commandLineMergeIsThePreviews();
    void commandLineExitStatuses();

private:
    /// Loads the folder into the window's list, as typing it and the load button do.
    void load(const QString& folderText);
    /// Selects the entry and splits it with the split button; the error box's text, if any.
    std::string splitOne(const std::string& entry);
    /// Opens the menu with a right click on the list and chooses "Split all".
    void splitAll();
    QDialog* waitForReport();

    // Made once in initTestCase and shared by all tests; cleanup empties its layer folder.
    DriveE m_drive;
    std::unique_ptr<TForm1> m_form;
    // Caption and text of each error box shown during the current test.
    Shown m_shown;
};

void BatchSplitTest::initTestCase()
{
    QVERIFY(m_drive.make());
}

void BatchSplitTest::init()
{
    m_shown.clear();
    // The error display is installed before the capturing presenter; the window must be active so
    // the context menu and keyboard shortcuts reach it.
    app::installErrorDisplay("BatchSplitTest");
    app::setPresenter([this](const std::string& caption, const std::string& text) { m_shown.emplace_back(caption, text); });
    m_form = std::make_unique<TForm1>(nullptr);
    m_form->show();
    m_form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_form.get()));
}

void BatchSplitTest::cleanup()
{
    // A menu left open by a failing test is closed before the window goes, so it cannot carry into
    // the next test.
    if (QWidget* popup = QApplication::activePopupWidget())
        popup->close();
    m_form.reset();
    app::resetPresenter();
    removeFiles(m_drive.layerFolder());
}

void BatchSplitTest::load(const QString& folderText)
{
    m_form->Edit1->setText(folderText);
    QTest::mouseClick(m_form->Button1, Qt::LeftButton);
}

std::string BatchSplitTest::splitOne(const std::string& entry)
{
    FileList& list = m_form->FileListBox1->list();
    // Selecting by index in the list model, then pressing Button4, is the split button's path;
    // m_shown is cleared first, so only this split's message is returned, and an empty string
    // means no error box.
    const auto at = std::find(list.items().begin(), list.items().end(), entry);
    list.setItemIndex(int(at - list.items().begin()));
    m_shown.clear();
    QTest::mouseClick(m_form->Button4, Qt::LeftButton);
    return m_shown.empty() ? std::string() : m_shown.back().second;
}

void BatchSplitTest::splitAll()
{
    rightClick(m_form->FileListBox1);
    QMenu* menu = openMenu();
    QVERIFY(menu);
    // Entry 1 is "Split all …", the second of the two entries checked in contextMenuEntries.
    menu->actions().at(1)->trigger();
    menu->close();
}

QDialog* BatchSplitTest::waitForReport()
{
    QDialog* report = nullptr;
    // The QTRY macro returns from the enclosing function when it fails, so it sits in a lambda; on
    // a timeout after 60 s report stays null and the caller's QVERIFY fails.
    [&] { QTRY_VERIFY_WITH_TIMEOUT((report = topLevelNamed("batchSplitReport")) != nullptr, 60000); }();
    return report;
}

void BatchSplitTest::contextMenuEntries()
{
    load("e:\\korvanta\\bmp");
    QCOMPARE(m_form->FileListBox1->list().count(), 2);

    // A right click, the Menu key and Shift+F10 open the same two entries.
    const QStringList expected{"Split this photograph", "Split all 2 photographs"};
    rightClick(m_form->FileListBox1);
    QVERIFY(openMenu());
    QCOMPARE(actionTexts(openMenu()), expected);
    openMenu()->close();
    for (const auto& [key, modifiers] : {std::pair{Qt::Key_Menu, Qt::KeyboardModifiers()},
                                        std::pair{Qt::Key_F10, Qt::KeyboardModifiers(Qt::ShiftModifier)}}) {
        m_form->FileListBox1->setFocus();
        QTest::keyClick(m_form->FileListBox1, key, modifiers);
        QVERIFY(openMenu());
        QCOMPARE(actionTexts(openMenu()), expected);
        openMenu()->close();
    }

    // The first entry is the split button's command: the same layers, the same error box.
    rightClick(m_form->FileListBox1, 1);
    QCOMPARE(m_form->FileListBox1->list().itemIndex(), 1);
    openMenu()->actions().at(0)->trigger();
    const std::vector<QByteArray> fromMenu = setOf(filesOf(m_drive.layerFolder()), "b");
    QCOMPARE(fromMenu.size(), std::size_t(10));
    removeFiles(m_drive.layerFolder());
    QCOMPARE(splitOne("b.jpg"), std::string());
    QCOMPARE(setOf(filesOf(m_drive.layerFolder()), "b"), fromMenu);

    // Without its folder the split fails, from the menu as from the button.
    QVERIFY(QDir(m_drive.photoFolder()).rename("bmp", "moved"));
    const std::string buttonError = splitOne("b.jpg");
    QVERIFY(!buttonError.empty());
    // Cleared so the menu's split must add exactly one message, with the same text as the
    // button's; the folder is renamed back so later tests find it.
    m_shown.clear();
    rightClick(m_form->FileListBox1, 1);
    openMenu()->actions().at(0)->trigger();
    QCOMPARE(m_shown.size(), std::size_t(1));
    QCOMPARE(m_shown[0].second, buttonError);
    QVERIFY(QDir(m_drive.photoFolder()).rename("moved", "bmp"));

    // An empty list offers no whole-list split.
    QTemporaryDir empty;
    load(empty.path());
    rightClick(m_form->FileListBox1);
    QVERIFY(openMenu());
    // The entry still shows its count but cannot be chosen.
    QCOMPARE(openMenu()->actions().at(1)->text(), QString("Split all 0 photographs"));
    QVERIFY(!openMenu()->actions().at(1)->isEnabled());
}

void BatchSplitTest::wholeListWithADamagedPhotograph()
{
    QTemporaryDir folder;
    QVERIFY(QDir(folder.path()).mkdir("bmp"));
    const std::vector<std::pair<QString, QSize>> photographs{
        {"p1.jpg", {120, 90}}, {"p2.jpg", {33, 17}}, {"p3.jpg", {640, 480}}, {"p5.jpg", {16, 160}}};
    for (const auto& [name, size] : photographs)
        QVERIFY(makeJpeg(folder.filePath(name), size.width(), size.height()));
    // A photograph cut short in its scan.
    QFile good(folder.filePath("p3.jpg"));
    QVERIFY(good.open(QIODevice::ReadOnly));
    QFile damaged(folder.filePath("p4.jpg"));
    QVERIFY(damaged.open(QIODevice::WriteOnly));
    // The first 600 bytes of a good JPEG make a photograph that is damaged part-way through.
    damaged.write(good.readAll().left(600));
    damaged.close();

    const QString layers = folder.filePath("bmp");
    load(folder.path());
    // What the split button gives for each, one at a time.
    std::map<QString, std::vector<QByteArray>> single;
    // The button's result for each good photograph becomes the reference; chopped(4) drops ".jpg"
    // to give the base name of the layer files.
    for (const auto& [name, size] : photographs) {
        QCOMPARE(splitOne(name.toStdString()), std::string());
        single[name] = setOf(filesOf(layers), name.chopped(4));
        QCOMPARE(single[name].size(), std::size_t(10));
    }
    const std::string damagedError = splitOne("p4.jpg");
    QVERIFY(!damagedError.empty());
    m_shown.clear();
    // The folder is emptied so every file found after the batch comes from it.
    removeFiles(layers);

    splitAll();
    QDialog* report = waitForReport();
    QVERIFY(report);
    QCOMPARE(report->findChild<QLabel*>("summary")->text(), QString("4 of 5 photographs were split."));
    const auto* list = report->findChild<QPlainTextEdit*>("failures");
    QVERIFY(list);
    // The failure list repeats, for p4.jpg, the very error the split button showed.
    QCOMPARE(list->toPlainText(), QString::fromStdString("These could not be split:\np4.jpg: " + damagedError + "\n"));
    const Files after = filesOf(layers);
    for (const auto& [name, size] : photographs)
        QCOMPARE(setOf(after, name.chopped(4)), single[name]);
    QVERIFY(setOf(after, "p4").empty());
    // Ten files a photograph and the folder's lock, nothing left over.
    QCOMPARE(after.size(), std::size_t(41));
    QVERIFY(after.count(".interlayer-lock"));
    QCOMPARE(m_shown, Shown{});
    report->accept();
    // Waits until the report is no longer visible after accept.
    QTRY_VERIFY(!topLevelNamed("batchSplitReport"));
}

void BatchSplitTest::cancelPartWay()
{
    QTemporaryDir source;
    QVERIFY(QDir(source.path()).mkdir("bmp"));
    // Splitting two pictures of different sizes gives two different reference sets, the old one
    // and the new one.
    QVERIFY(makeJpeg(source.filePath("old.jpg"), 300, 200));
    QVERIFY(makeJpeg(source.filePath("new.jpg"), 1200, 900));
    load(source.path());
    QCOMPARE(splitOne("old.jpg"), std::string());
    QCOMPARE(splitOne("new.jpg"), std::string());
    const Files made = filesOf(source.filePath("bmp"));
    const std::vector<QByteArray> oldSet = setOf(made, "old");
    const std::vector<QByteArray> newSet = setOf(made, "new");

    QTemporaryDir folder;
    QVERIFY(QDir(folder.path()).mkdir("bmp"));
    const QString layers = folder.filePath("bmp");

    // Forty copies of one photograph, each with an older set of other layers in place.
    constexpr int kCount = 40;
    for (int i = 0; i < kCount; ++i) {
        // Names c00 to c39, zero-padded to two digits.
        const QString base = QString("c%1").arg(i, 2, 10, QChar('0'));
        QVERIFY(QFile::copy(source.filePath("new.jpg"), folder.filePath(base + ".jpg")));
        for (int k = 0; k < 10; ++k) {
            QFile file(layers + "/" + base + "." + QString(3, QChar(kLayerSuffixes[k])));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(oldSet[std::size_t(k)]);
        }
    }
    load(folder.path());
    QCOMPARE(m_form->FileListBox1->list().count(), kCount);

    splitAll();
    // Looked up right after triggering, with no wait, while the batch is still running.
    QDialog* progress = topLevelNamed("batchSplitProgress");
    QVERIFY(progress);
    QVERIFY(progress->isModal());
    // The count done, the photograph started last, the time left.
    QVERIFY(QRegularExpression("^\\d+ of 40 photographs split$").match(progress->findChild<QLabel*>("count")->text()).hasMatch());
    QVERIFY(QRegularExpression("^c\\d\\d\\.jpg$").match(progress->findChild<QLabel*>("current")->text()).hasMatch());
    QVERIFY(progress->findChild<QLabel*>("timeLeft")->text().startsWith("Time left: "));
    // The progress dialog's first push button is the one pressed to cancel.
    QTest::mouseClick(progress->findChild<QPushButton*>(), Qt::LeftButton);
    QDialog* report = waitForReport();
    QVERIFY(report);
    const QString summary = report->findChild<QLabel*>("summary")->text();
    const QRegularExpressionMatch match =
        QRegularExpression("^Cancelled: (\\d+) of 40 photographs were split\\.$").match(summary);
    QVERIFY2(match.hasMatch(), qPrintable(summary));
    // The number the report says was split, which must be short of all forty.
    const int split = match.captured(1).toInt();
    QVERIFY2(split < kCount, qPrintable(summary));

    // Every set is the old one or the new one, whole; as many new ones as were told.
    const Files after = filesOf(layers);
    int newSets = 0;
    for (int i = 0; i < kCount; ++i) {
        const std::vector<QByteArray> set = setOf(after, QString("c%1").arg(i, 2, 10, QChar('0')));
        // A set that mixes old and new files, or lacks some, matches neither reference and fails.
        QVERIFY(set == oldSet || set == newSet);
        newSets += set == newSet;
    }
    QCOMPARE(newSets, split);
    // No temporary and no commit record: ten files a photograph, and the folder's lock once a
    // split got as far as its commit (a Cancel quick enough leaves none).
    const bool locked = after.count(".interlayer-lock") > 0;
    QCOMPARE(after.size(), std::size_t(kCount * 10 + (locked ? 1 : 0)));
    // Any set made new means a split reached its commit, so it needs the lock.
    QVERIFY(locked || split == 0);
    report->accept();
}

void BatchSplitTest::commandLineSplitIsTheWindows()
{
    QTemporaryDir folder;
    QVERIFY(QDir(folder.path()).mkpath("bmp"));
    QVERIFY(makeJpeg(folder.filePath("x.jpg"), 333, 222));
    QVERIFY(makeGreyJpeg(folder.filePath("g.jpg"), 71, 205));
    load(folder.path());
    const QString layers = folder.filePath("bmp");
    QCOMPARE(splitOne("x.jpg"), std::string());
    QCOMPARE(splitOne("g.jpg"), std::string());
    // The window's own layer files for both photographs are the reference for every command-line
    // run.
    const Files window = filesOf(layers);

    // Into the bmp folder beside the photographs, and into a folder of its own choosing.
    removeFiles(layers);
    // One photograph by absolute path, one relative to the working folder; the layers go into bmp
    // beside them and must match the window's.
    Run run = runLayers({"split", folder.filePath("x.jpg"), "g.jpg"}, folder.path());
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.err, QByteArray());
    QCOMPARE(filesOf(layers), window);
    // --into creates the nested folder inside the working folder; two jobs must give the same
    // bytes.
    run = runLayers({"split", "--jobs", "2", "--into", "elsewhere/deeper", "x.jpg", "g.jpg"}, folder.path());
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(filesOf(folder.filePath("elsewhere/deeper")), window);
    // Photographs read from standard input.
    QProcess process;
    process.setWorkingDirectory(folder.path());
    // "-" reads photograph names from standard input, one per line, until it is closed.
    process.start(LAYERS_PROGRAM, {"split", "--into", "piped", "-"});
    process.write("x.jpg\ng.jpg\n");
    process.closeWriteChannel();
    QVERIFY(process.waitForFinished(60000));
    QCOMPARE(process.exitCode(), 0);
    QCOMPARE(filesOf(folder.filePath("piped")), window);
}

void BatchSplitTest::commandLineMergeIsThePreviews()
{
    // The window's merge preview reads e:\korvanta\bmp\bmp; so does the command by default.
    load("e:\\korvanta\\bmp");
    QVERIFY(makeJpeg(m_drive.photoFolder() + "/wide.jpg", 173, 41));
    QVERIFY(makeGreyJpeg(m_drive.photoFolder() + "/grey.jpg", 64, 99));
    QTemporaryDir elsewhere;
    // Loading another folder and then this one again reads the list again, now with the two new
    // photographs.
    load(elsewhere.path());
    load("e:\\korvanta\\bmp");
    QTemporaryDir out;
    for (const std::string entry : {"wide.jpg", "grey.jpg"}) {
        QCOMPARE(splitOne(entry), std::string());
        // Merges the selected photograph's layers into Image2 directly; no error box may follow.
        m_form->Button5->OnClick();
        QCOMPARE(m_shown, Shown{});
        const TBitmap preview = layers::merge(entry);
        const QString base = QString::fromStdString(entry).chopped(4);
        // Without --out, the PNG is named after the photograph's base and written in the working
        // folder.
        Run run = runLayers({"merge", QString::fromStdString(entry)}, out.path());
        QCOMPARE(run.exitCode, 0);
        run = runLayers({"merge", "--from", m_drive.layerFolder(), "--out", "p.ppm", QString::fromStdString(entry)},
                        out.path());
        QCOMPARE(run.exitCode, 0);
        // A layer file's name with its folder says where the layers are.
        run = runLayers({"merge", "--out", "-", m_drive.layerFolder() + "/" + base + ".~~~"}, out.path());
        QCOMPARE(run.exitCode, 0);
        QImage piped;
        QVERIFY(piped.loadFromData(run.out, "PNG"));
        // The three outputs (default PNG, PPM named by --out, PNG on standard output) must match
        // the library's merge and the window's preview in size, and the library's merge in every
        // pixel.
        for (const QImage& image : {QImage(out.filePath(base + ".png"), "PNG"), QImage(out.filePath("p.ppm"), "PPM"), piped}) {
            QCOMPARE(image.size(), QSize(preview.Width(), preview.Height()));
            QCOMPARE(image.size(), QSize(m_form->Image2->Picture().Graphic()->Width(),
                                         m_form->Image2->Picture().Graphic()->Height()));
            for (int y = 0; y < image.height(); ++y) {
                for (int x = 0; x < image.width(); ++x) {
                    const TColor c = preview.Pixel(x, y);
                    QCOMPARE(image.pixel(x, y), qRgb(redOf(c), greenOf(c), blueOf(c)));
                }
            }
        }
    }
    // The two added photographs are removed so the drive's folder is as before for other tests.
    QFile::remove(m_drive.photoFolder() + "/wide.jpg");
    QFile::remove(m_drive.photoFolder() + "/grey.jpg");
}

void BatchSplitTest::commandLineExitStatuses()
{
    QTemporaryDir folder;
    QVERIFY(makeJpeg(folder.filePath("ok.jpg"), 40, 30));
    QFile junk(folder.filePath("junk.jpg"));
    QVERIFY(junk.open(QIODevice::WriteOnly));
    junk.write("not a photograph");
    junk.close();

    // Some fail: the others are split all the same, each failure one line of file and error.
    Run run = runLayers({"split", "missing.jpg", "ok.jpg", "junk.jpg"}, folder.path());
    // Exit status 1 when some photographs fail: the good one is still split, and standard error
    // has one "name: error" line per failure.
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(setOf(filesOf(folder.filePath("bmp")), "ok").size(), std::size_t(10));
    const QList<QByteArray> lines = run.err.trimmed().split('\n');
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines[0], "missing.jpg: Cannot open file " + folder.filePath("missing.jpg").toUtf8());
    QVERIFY2(lines[1].startsWith("junk.jpg: JPEG error #"), lines[1].constData());
    QCOMPARE(run.out, QByteArray());
    run = runLayers({"merge", "--from", "bmp", "ok.jpg", "none.jpg"}, folder.path());
    QCOMPARE(run.exitCode, 1);
    QVERIFY(QFile::exists(folder.filePath("ok.png")));
    // merge writes ok.png even though none.jpg fails; the failure names the layer file it could
    // not open.
    QVERIFY(run.err.startsWith("none.jpg: Cannot open file " + folder.filePath("bmp/none.~~~").toUtf8()));
    run = runLayers({"split", "--verbose", "ok.jpg"}, folder.path());
    QCOMPARE(run.exitCode, 0);
    // With --verbose, each success is one line on standard output and standard error stays empty.
    QCOMPARE(run.out, "ok.jpg: split into " + folder.filePath("bmp").toUtf8() + "\n");
    QCOMPARE(run.err, QByteArray());

    // A usage error does nothing and says how to ask for help.
    const std::vector<std::pair<QStringList, QByteArray>> usage{
        {{}, "no command given"},
        {{"cut", "ok.jpg"}, "unknown command 'cut'"},
        {{"split"}, "split needs at least one photograph"},
        {{"split", "--jobs", "0", "ok.jpg"}, "--jobs takes a whole number from 1 to 1024, not '0'"},
        {{"split", "--from", "x", "ok.jpg"}, "--from is an option of merge only"},
        {{"split", "--into"}, "--into needs a value"},
        {{"split", "--fast", "ok.jpg"}, "unknown option '--fast'"},
        {{"split", "-q", "-v", "ok.jpg"}, "--quiet and --verbose do not go together"},
        {{"merge", "--out", "a.png", "a.jpg", "b.jpg"}, "--out takes one name only"},
        {{"merge", "--format", "gif", "a.jpg"}, "--format is png or ppm, not 'gif'"},
    };
    const Files before = filesOf(folder.path());
    for (const auto& [arguments, problem] : usage) {
        run = runLayers(arguments, folder.path());
        // Each usage error exits with 2 and prints the problem plus a hint to standard error; the
        // folder must be unchanged by all of them.
        QCOMPARE(run.exitCode, 2);
        QCOMPARE(run.err, "interlayer-layers: " + problem + "\nTry 'interlayer-layers --help'.\n");
    }
    QCOMPARE(filesOf(folder.path()), before);
    // --help exits with 0 and prints usage to standard output, for the whole program or for one
    // command.
    run = runLayers({"--help"});
    QCOMPARE(run.exitCode, 0);
    QVERIFY(run.out.startsWith("Usage: interlayer-layers split"));
    run = runLayers({"merge", "--help"});
    QCOMPARE(run.exitCode, 0);
    QVERIFY(run.out.startsWith("Usage: interlayer-layers merge"));
}

int main(int argc, char** argv)
{
    // The application object is created before the test object, so the window can be built in
    // init.
    app::TApplication application(argc, argv);
    BatchSplitTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "BatchSplitTest.moc"
