#include <QDirIterator>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#ifndef LAUNCHER
#error "LAUNCHER names the menu entry's launcher script"
#endif

/// The menu entry's launcher: where drive E: is not configured it makes a workspace in the
/// pictures folder and maps the drive to it; an existing drive E: stays as it is. It starts the
/// program in e:\korvanta\bmp, or in the pictures folder (home when there is none) without one,
/// and picks the window system.
class LauncherTest : public QObject {
    Q_OBJECT
private slots:
    void startFolder_data();
    void startFolder();
    void windowSystem_data();
    void windowSystem();
};

namespace {

/// A fake account below a temporary folder: home/, bin/ with the launcher and a program that
/// prints the folder it was started in and the window system it was given.
struct Account {
    QTemporaryDir root;
    QDir dir{root.path()};
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();

    QString path(const QString& relative) const { return dir.filePath(relative); }

    bool prepare(const QString& picturesSetting, bool withXdgUserDir)
    {
        if (!root.isValid() || !dir.mkpath("home/.config") || !dir.mkpath("bin"))
            return false;
        if (!picturesSetting.isEmpty()) {
            QFile dirs(path("home/.config/user-dirs.dirs"));
            if (!dirs.open(QIODevice::WriteOnly))
                return false;
            dirs.write("XDG_PICTURES_DIR=\"$HOME/" + picturesSetting.toUtf8() + "\"\n");
        }
        if (!QFile::copy(LAUNCHER, path("bin/interlayer-launch")))
            return false;
        QFile program(path("bin/interlayer"));
        if (!program.open(QIODevice::WriteOnly))
            return false;
        program.write("#!/bin/sh\npwd -P\necho \"${QT_QPA_PLATFORM-unset}\"\n");
        program.close();
        if (!program.setPermissions(program.permissions() | QFileDevice::ExeOwner))
            return false;

        // Without xdg-user-dir only the few tools the launcher needs are on the path.
        QString searchPath = path("bin");
        if (withXdgUserDir) {
            searchPath += ":" + qEnvironmentVariable("PATH");
        } else {
            for (const char* tool : {"dirname", "readlink", "pwd", "mkdir", "ln", "tr"})
                if (!QFile::link(QStandardPaths::findExecutable(tool), path("bin/") + tool))
                    return false;
        }
        environment.insert("HOME", path("home"));
        environment.insert("PATH", searchPath);
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "QT_QPA_PLATFORM",
                                 "WAYLAND_DISPLAY", "DISPLAY"})
            environment.remove(name);
        return true;
    }

    /// Makes the entries "d:folder", "f:file" and "l:link>target", relative to the root.
    bool make(const QStringList& entries) const
    {
        for (const QString& entry : entries) {
            const QString name = entry.mid(2).section('>', 0, 0);
            if (!dir.mkpath(QFileInfo(path(name)).path()))
                return false;
            if (entry.startsWith("d:") && !dir.mkpath(name))
                return false;
            if (entry.startsWith("f:")) {
                QFile file(path(name));
                if (!file.open(QIODevice::WriteOnly) || file.write("mine\n") != 5)
                    return false;
            }
            if (entry.startsWith("l:") && !QFile::link(entry.section('>', 1), path(name)))
                return false;
        }
        return true;
    }

    /// Every entry below the root but bin/, with its kind and link target.
    QStringList snapshot() const
    {
        QStringList entries;
        QDirIterator it(dir.path(), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QFileInfo info(it.next());
            const QString name = dir.relativeFilePath(info.filePath());
            if (name.startsWith("bin/"))
                continue;
            entries << name + (info.isSymLink() ? " -> " + info.symLinkTarget()
                                                : info.isDir() ? "/" : " " + QString::number(info.size()));
        }
        entries.sort();
        return entries;
    }

    /// Runs the launcher; its output is the folder the program started in and its window system.
    QStringList launch(QString* errors = nullptr)
    {
        QProcess launcher;
        launcher.setProcessEnvironment(environment);
        launcher.setWorkingDirectory(dir.path());
        launcher.start("/bin/sh", {path("bin/interlayer-launch")});
        if (!launcher.waitForFinished(10000) || launcher.exitCode() != 0)
            return {};
        if (errors)
            *errors = QString::fromLocal8Bit(launcher.readAllStandardError());
        return QString::fromLocal8Bit(launcher.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    }
};

const QString kDrive = "home/.local/share/interlayer/drives/e";

}  // namespace

void LauncherTest::startFolder_data()
{
    QTest::addColumn<QString>("picturesSetting");  // relative to home; empty: no user-dirs.dirs
    QTest::addColumn<bool>("withXdgUserDir");
    QTest::addColumn<QString>("dataHome");         // XDG_DATA_HOME; empty: unset
    QTest::addColumn<QStringList>("entries");      // made before the start, see Account::make
    QTest::addColumn<QString>("expected");         // the start folder, relative to the root
    QTest::addColumn<QString>("workspace");        // drive E:'s new target; empty: nothing changes

    const QString drive = kDrive;
    // No drive E: yet: the launcher makes the workspace and maps the drive to it.
    QTest::newRow("fresh account") << "Bilder" << true << "" << QStringList{"d:home/Bilder"}
                                   << "home/Bilder/Interlayer/korvanta/bmp" << "home/Bilder/Interlayer";
    QTest::newRow("pictures folder missing") << "Bilder" << true << "" << QStringList{}
                                             << "home/Interlayer/korvanta/bmp" << "home/Interlayer";
    QTest::newRow("nothing configured") << "" << true << "" << QStringList{}
                                        << "home/Interlayer/korvanta/bmp" << "home/Interlayer";
    QTest::newRow("no xdg-user-dir") << "Bilder" << false << "" << QStringList{"d:home/Bilder"}
                                     << "home/Interlayer/korvanta/bmp" << "home/Interlayer";
    QTest::newRow("data home elsewhere") << "Bilder" << true << "@/data" << QStringList{"d:home/Bilder"}
                                         << "home/Bilder/Interlayer/korvanta/bmp" << "home/Bilder/Interlayer";
    QTest::newRow("relative data home ignored") << "Bilder" << true << "data" << QStringList{"d:home/Bilder"}
                                                << "home/Bilder/Interlayer/korvanta/bmp" << "home/Bilder/Interlayer";
    // A workspace from before is used again, its names in any letter case.
    QTest::newRow("workspace from before")
        << "Bilder" << true << "" << QStringList{"d:home/Bilder/Interlayer/Korvanta/BMP/Bmp", "f:home/Bilder/Interlayer/a.jpg"}
        << "home/Bilder/Interlayer/Korvanta/BMP" << "home/Bilder/Interlayer";
    // The workspace cannot be made: the program starts as it would without the launcher's help.
    QTest::newRow("a file named Interlayer") << "Bilder" << true << "" << QStringList{"f:home/Bilder/Interlayer"}
                                             << "home/Bilder" << "";

    // Drive E: exists: it is never touched, and the program starts in its korvanta\bmp or in
    // the pictures folder.
    QTest::newRow("drive folder with korvanta\\bmp")
        << "Bilder" << true << "" << QStringList{"d:home/Bilder", "d:" + drive + "/korvanta/bmp"}
        << drive + "/korvanta/bmp" << "";
    QTest::newRow("drive names in another case")
        << "Bilder" << true << "" << QStringList{"d:home/Bilder", "d:" + drive + "/KORVANTA/Bmp"}
        << drive + "/KORVANTA/Bmp" << "";
    QTest::newRow("drive folder without korvanta")
        << "Bilder" << true << "" << QStringList{"d:home/Bilder", "f:" + drive + "/photos/a.jpg"}
        << "home/Bilder" << "";
    QTest::newRow("drive's bmp is a file")
        << "Bilder" << true << "" << QStringList{"d:home/Bilder", "f:" + drive + "/korvanta/bmp"}
        << "home/Bilder" << "";
    QTest::newRow("drive symlink with korvanta\\bmp")
        << "Bilder" << true << "" << QStringList{"d:home/Bilder", "d:work/korvanta/bmp", "l:" + drive + ">@/work"}
        << "work/korvanta/bmp" << "";
    QTest::newRow("drive symlink without korvanta")
        << "Bilder" << true << "" << QStringList{"d:home/Bilder", "f:work/notes.txt", "l:" + drive + ">@/work"}
        << "home/Bilder" << "";
    QTest::newRow("dangling drive symlink")
        << "Bilder" << true << "" << QStringList{"d:home/Bilder", "l:" + drive + ">@/gone"}
        << "home/Bilder" << "";
    QTest::newRow("no pictures folder, drive without korvanta")
        << "" << true << "" << QStringList{"d:" + drive} << "home" << "";
}

void LauncherTest::startFolder()
{
    QFETCH(QString, picturesSetting);
    QFETCH(bool, withXdgUserDir);
    QFETCH(QString, dataHome);
    QFETCH(QStringList, entries);
    QFETCH(QString, expected);
    QFETCH(QString, workspace);
    if (withXdgUserDir && QStandardPaths::findExecutable("xdg-user-dir").isEmpty())
        QSKIP("xdg-user-dir is not installed");

    Account account;
    QVERIFY(account.prepare(picturesSetting, withXdgUserDir));
    const QString root = account.dir.path();
    for (QString& entry : entries)
        entry.replace("@", root);
    QVERIFY(account.make(entries));
    QString drive = account.path(kDrive);
    if (!dataHome.isEmpty()) {
        account.environment.insert("XDG_DATA_HOME", dataHome.replace("@", root));
        if (dataHome.startsWith('/'))
            drive = dataHome + "/interlayer/drives/e";
    }
    const QStringList before = account.snapshot();

    QString errors;
    const QStringList output = account.launch(&errors);
    QCOMPARE(output.value(0), QDir(account.path(expected)).canonicalPath());

    if (workspace.isEmpty()) {
        QCOMPARE(account.snapshot(), before);
        QVERIFY(!QFileInfo::exists(account.path("gone")));
        return;
    }
    QCOMPARE(QFileInfo(drive).symLinkTarget(), account.path(workspace));
    // Only the workspace's folders and the drive are new; what was there stays.
    QStringList added = account.snapshot();
    for (const QString& entry : before)
        QVERIFY2(added.removeOne(entry), qPrintable(entry + " changed"));
    const QString link = account.dir.relativeFilePath(drive) + " -> ";
    for (const QString& entry : added)
        QVERIFY2(entry.endsWith('/') || entry.startsWith(link), qPrintable(entry));
    QCOMPARE(QDir(account.path(expected)).entryList({"bmp"}, QDir::Dirs).size(), 1);
    // Each name once, whatever its letter case: a second korvanta would make e:\korvanta ambiguous.
    QCOMPARE(QDir(account.path(workspace)).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 1);
    QVERIFY(errors.isEmpty());

    // The second start finds the drive and changes nothing.
    const QStringList mapped = account.snapshot();
    QCOMPARE(account.launch().value(0), QDir(account.path(expected)).canonicalPath());
    QCOMPARE(account.snapshot(), mapped);
}

void LauncherTest::windowSystem_data()
{
    QTest::addColumn<QString>("wayland");   // WAYLAND_DISPLAY; empty: unset
    QTest::addColumn<QString>("x11");       // DISPLAY
    QTest::addColumn<QString>("platform");  // QT_QPA_PLATFORM; empty: unset
    QTest::addColumn<QString>("expected");
    QTest::newRow("Wayland with XWayland") << "wayland-0" << ":0" << "" << "xcb";
    QTest::newRow("Wayland platform asked, XWayland there") << "wayland-0" << ":0" << "wayland" << "xcb";
    QTest::newRow("Wayland without XWayland") << "wayland-0" << "" << "" << "unset";
    QTest::newRow("X11") << "" << ":0" << "" << "unset";
    QTest::newRow("X11, platform asked") << "" << ":0" << "offscreen" << "offscreen";
}

void LauncherTest::windowSystem()
{
    QFETCH(QString, wayland);
    QFETCH(QString, x11);
    QFETCH(QString, platform);
    QFETCH(QString, expected);

    Account account;
    QVERIFY(account.prepare("", true));
    for (const auto& [name, value] : {std::pair{"WAYLAND_DISPLAY", wayland}, {"DISPLAY", x11},
                                      {"QT_QPA_PLATFORM", platform}})
        if (!value.isEmpty())
            account.environment.insert(name, value);
    QCOMPARE(account.launch().value(1), expected);
}

QTEST_GUILESS_MAIN(LauncherTest)
#include "LauncherTest.moc"
