#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#ifndef LAUNCHER
#error "LAUNCHER names the menu entry's launcher script"
#endif

/// The menu entry's launcher picks the folder the program starts in, since the program lists
/// that folder first: the user's pictures folder, or home when there is none.
class LauncherTest : public QObject {
    Q_OBJECT
private slots:
    void startFolder_data();
    void startFolder();
};

void LauncherTest::startFolder_data()
{
    QTest::addColumn<QString>("picturesSetting");  // user-dirs.dirs line; empty: no file
    QTest::addColumn<bool>("makePictures");
    QTest::addColumn<bool>("withXdgUserDir");
    QTest::addColumn<QString>("expected");         // relative to the fake home
    QTest::newRow("pictures folder") << "\"$HOME/Bilder\"" << true << true << "Bilder";
    QTest::newRow("pictures folder missing") << "\"$HOME/Bilder\"" << false << true << ".";
    QTest::newRow("nothing configured") << "" << false << true << ".";
    QTest::newRow("pictures is home") << "\"$HOME/\"" << false << true << ".";
    QTest::newRow("no xdg-user-dir") << "\"$HOME/Bilder\"" << true << false << ".";
}

void LauncherTest::startFolder()
{
    QFETCH(QString, picturesSetting);
    QFETCH(bool, makePictures);
    QFETCH(bool, withXdgUserDir);
    QFETCH(QString, expected);
    if (withXdgUserDir && QStandardPaths::findExecutable("xdg-user-dir").isEmpty())
        QSKIP("xdg-user-dir is not installed");

    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QDir dir(root.path());
    QVERIFY(dir.mkpath("home/.config") && dir.mkpath("bin"));
    const QString home = dir.filePath("home");
    if (makePictures)
        QVERIFY(dir.mkpath("home/Bilder"));
    if (!picturesSetting.isEmpty()) {
        QFile dirs(dir.filePath("home/.config/user-dirs.dirs"));
        QVERIFY(dirs.open(QIODevice::WriteOnly));
        dirs.write("XDG_PICTURES_DIR=" + picturesSetting.toUtf8() + "\n");
    }

    // The launcher runs the program beside it; this one tells where it was started.
    QVERIFY(QFile::copy(LAUNCHER, dir.filePath("bin/interlayer-launch")));
    QFile program(dir.filePath("bin/interlayer"));
    QVERIFY(program.open(QIODevice::WriteOnly));
    program.write("#!/bin/sh\npwd -P\n");
    program.close();
    QVERIFY(program.setPermissions(program.permissions() | QFileDevice::ExeOwner));

    // Without xdg-user-dir only the few tools the launcher needs are on the path.
    QString path = dir.filePath("bin");
    if (withXdgUserDir) {
        path += ":" + qEnvironmentVariable("PATH");
    } else {
        for (const char* tool : {"dirname", "readlink", "pwd"})
            QVERIFY(QFile::link(QStandardPaths::findExecutable(tool), dir.filePath("bin/") + tool));
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", home);
    environment.insert("PATH", path);
    environment.remove("XDG_CONFIG_HOME");

    QProcess launcher;
    launcher.setProcessEnvironment(environment);
    launcher.setWorkingDirectory(dir.path());
    launcher.start("/bin/sh", {dir.filePath("bin/interlayer-launch")});
    QVERIFY(launcher.waitForFinished(10000));
    QCOMPARE(launcher.exitCode(), 0);
    QCOMPARE(QString::fromLocal8Bit(launcher.readAllStandardOutput()).trimmed(),
             QDir(home).canonicalPath() + (expected == "." ? "" : "/" + expected));
}

QTEST_GUILESS_MAIN(LauncherTest)
#include "LauncherTest.moc"
