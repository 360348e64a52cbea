/*
 * Tests a file list control over a temporary folder of forty-one files. initTestCase builds the
 * folder once and sends every reported error to m_errors. init makes a fresh 225-pixel control
 * with that folder as the working directory and counts its OnClick calls. cleanup destroys the
 * control, requires that no error was recorded and restores the working directory. Each test
 * checks that the list's itemIndex and the view's selected row (viewRow) agree, and that user
 * input clicks while changes made by the program do not.
 */
#include <browser/TFileListBox.h>
#include <platform/fs/FileSystem.h>
#include <platform/ui/ErrorSink.h>

#include <QApplication>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <memory>

namespace stdfs = std::filesystem;

/// The control over a temporary folder of 40 files (a00.jpg ... d09.jpg, one long name);
/// the folder is the current directory when each control is made.
class TFileListBoxTest : public QObject {
    Q_OBJECT

private:
    // How a data row drives the control. It travels through the test data as an int and is cast
    // back in the test.
    enum Action { Click, Key, Text };

    QTemporaryDir m_root;
    stdfs::path m_folder;
    stdfs::path m_savedDirectory;
    std::unique_ptr<TFileListBox> m_box;
    int m_clicks = 0;
    // Messages of the exceptions that reached the error handler; cleanup fails the test unless
    // this is empty.
    QStringList m_errors;

    // Contents do not matter; only names and count do.
    static void makeFile(const stdfs::path& path) { std::ofstream(path) << "x"; }

    TFileListBox& box() { return *m_box; }
    // Used to check that the view's selection follows the list's itemIndex, with -1 standing for
    // "nothing selected" on both sides.
    int viewRow() const
    {
        const QModelIndexList rows = m_box->selectionModel()->selectedRows();
        return rows.isEmpty() ? -1 : rows.first().row();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_root.isValid());
        // No configured drive may claim the temporary folder.
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_root.filePath("data")));
        m_folder = stdfs::path(m_root.path().toStdString()) / "photos";
        stdfs::create_directories(m_folder);
        for (char letter : {'a', 'b', 'c', 'd'})
            for (int i = 0; i < 10; ++i)
                makeFile(m_folder / (std::string(1, letter) + "0" + std::to_string(i) + ".jpg"));
        // "a05-" sorts before "a05.jpg" because '-' precedes '.'. That puts the long name at index
        // 5, so a00 to a05.jpg take 0 to 10, b00 is 11, c00 is 21, d00 is 31 and d09 is 40.
        makeFile(m_folder / ("a05-" + std::string(200, 'x') + ".jpg"));
        m_savedDirectory = stdfs::current_path();
        // The handler rethrows the exception only to read its what() text.
        ui::setErrorHandler([this](std::exception_ptr error) {
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& e) {
                m_errors << e.what();
            }
        });
    }

    void init()
    {
        // Set before the control is made, so the new control starts in the photos folder.
        stdfs::current_path(m_folder);
        fs::forgetCurrentDirectory();
        m_box = std::make_unique<TFileListBox>(nullptr);
        m_box->resize(225, 225);
        m_clicks = 0;
        m_errors.clear();
        m_box->OnClick = [this] { ++m_clicks; };
    }

    void cleanup()
    {
        // Destroyed before the error check, so errors raised while it closes are counted too.
        m_box.reset();
        QCOMPARE(m_errors, QStringList());
        // Restored last, so the temporary folder is not the working directory when it is removed.
        stdfs::current_path(m_savedDirectory);
    }

    // Nothing is read until the first show; after it there are 41 rows and no selection.
    void readsWhenFirstShown()
    {
        QCOMPARE(box().list().count(), 0);
        QCOMPARE(box().model()->rowCount(), 0);
        box().show();
        QCOMPARE(box().list().count(), 41);
        QCOMPARE(box().model()->rowCount(), 41);
        QCOMPARE(box().model()->index(0, 0).data().toString(), QString("a00.jpg"));
        QCOMPARE(box().list().itemIndex(), -1);
        QCOMPARE(viewRow(), -1);

        // Hiding and showing again keeps what was read and selected.
        box().list().setItemIndex(3);
        box().hide();
        box().show();
        QCOMPARE(box().list().itemIndex(), 3);
    }

    // The long name has 4 + 200 + 4 = 208 characters; selecting it must not scroll sideways.
    void rowsAreThirteenPixelsWithoutSidewaysScrolling()
    {
        box().show();
        const QRect first = box().visualRect(box().model()->index(0, 0));
        const QRect second = box().visualRect(box().model()->index(1, 0));
        QCOMPARE(first.height(), 13);
        QCOMPARE(second.top() - first.top(), 13);
        QCOMPARE(box().horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QVERIFY(!box().horizontalScrollBar()->isVisible());

        // The long name is cut, not scrolled to.
        QCOMPARE(box().list().item(5).size(), 208u);
        box().list().setItemIndex(5);
        QCOMPARE(box().horizontalScrollBar()->value(), 0);
        QVERIFY(box().verticalScrollBar()->isVisible());
    }

    // Page keys move by however many 13-pixel rows fit in the view, so their rows only give a
    // direction.
    void userInputMovesTheSelectionAndClicks_data()
    {
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("action");
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("expected");  // -2: anywhere after start, -3: anywhere before

        QTest::newRow("click row 2") << -1 << int(Click) << 2 << QString() << 2;
        QTest::newRow("click another row") << 4 << int(Click) << 1 << QString() << 1;
        QTest::newRow("down") << 1 << int(Key) << int(Qt::Key_Down) << QString() << 2;
        QTest::newRow("down from nothing") << -1 << int(Key) << int(Qt::Key_Down) << QString() << 0;
        QTest::newRow("up") << 2 << int(Key) << int(Qt::Key_Up) << QString() << 1;
        QTest::newRow("home") << 20 << int(Key) << int(Qt::Key_Home) << QString() << 0;
        QTest::newRow("end") << 0 << int(Key) << int(Qt::Key_End) << QString() << 40;
        QTest::newRow("page down") << 0 << int(Key) << int(Qt::Key_PageDown) << QString() << -2;
        QTest::newRow("page up") << 40 << int(Key) << int(Qt::Key_PageUp) << QString() << -3;
        // "c" jumps to c00 at 21; "B" from 35 finds b00 at 11; typing "d05" quickly reaches d05 at
        // 31 + 5 = 36.
        QTest::newRow("letter") << 0 << int(Text) << 0 << QString("c") << 21;
        QTest::newRow("capital letter") << 35 << int(Text) << 0 << QString("B") << 11;
        QTest::newRow("letters in a row") << -1 << int(Text) << 0 << QString("d05") << 36;
    }

    void userInputMovesTheSelectionAndClicks()
    {
        QFETCH(int, start);
        QFETCH(int, action);
        QFETCH(int, key);
        QFETCH(QString, text);
        QFETCH(int, expected);
        box().show();
        box().setFocus();
        box().list().setItemIndex(start);
        QCOMPARE(viewRow(), start);

        switch (Action(action)) {
        case Click: {
            const QRect rect = box().visualRect(box().model()->index(key, 0));
            QTest::mouseClick(box().viewport(), Qt::LeftButton, {}, rect.center());
            break;
        }
        case Key: QTest::keyClick(&box(), Qt::Key(key)); break;
        case Text: QTest::keyClicks(&box(), text); break;
        }

        const int index = box().list().itemIndex();
        if (expected == -2)
            QVERIFY(index > start + 1);
        else if (expected == -3)
            QVERIFY(index >= 0 && index < start - 1);
        else
            QCOMPARE(index, expected);
        QCOMPARE(viewRow(), index);
        // At least one click, since typing several letters may click once per letter.
        QVERIFY(m_clicks >= 1);
        // The list's file name ends with the text of the row now selected.
        QCOMPARE(QString::fromStdString(box().list().fileName()).endsWith(box().model()->index(index, 0).data().toString()), true);
    }

    void programChangesDoNotClick()
    {
        box().show();
        box().list().setItemIndex(5);
        QCOMPARE(viewRow(), 5);
        QCOMPARE(box().currentIndex().row(), 5);
        // -2 leaves row 5 selected, while -1 clears the selection.
        box().list().setItemIndex(-2);
        QCOMPARE(viewRow(), 5);
        box().list().setItemIndex(-1);
        QCOMPARE(viewRow(), -1);

        // Selecting the last rows scrolls them into the viewport.
        box().list().setItemIndex(39);
        const QRect shown = box().viewport()->rect();
        QVERIFY(shown.intersects(box().visualRect(box().model()->index(39, 0))));

        // A new mask and a single file name each reread the folder. The mask clears the selection;
        // the file name narrows the list to that file and selects it. Neither clicks.
        box().list().setMask("c*");
        QCOMPARE(box().model()->rowCount(), 10);
        QCOMPARE(viewRow(), -1);
        box().list().setFileName(m_folder.string() + "/d03.jpg");
        QCOMPARE(box().model()->rowCount(), 1);
        QCOMPARE(viewRow(), 0);
        QCOMPARE(m_clicks, 0);
    }

    void waitCursorWhileReadingManyEntries()
    {
        box().show();
        bool waitShown = false;
        const auto showCursor = box().list().onBusy;
        // Chains the original handler so the cursor is still set, and samples the override cursor
        // while busy is true.
        box().list().onBusy = [&](bool busy) {
            showCursor(busy);
            if (busy)
                waitShown = QApplication::overrideCursor()
                    && QApplication::overrideCursor()->shape() == Qt::WaitCursor;
        };
        // 41 + 59 entries fill indexes 0 to 99 whatever order the folder gives them in;
        // "zz", searched last, lands at index 100.
        for (int i = 0; i < 59; ++i)
            makeFile(m_folder / ("many" + std::to_string(100 + i)));
        makeFile(m_folder / "zz");
        box().list().setMask("*.jpg;many*;zz");
        QCOMPARE(box().list().count(), 101);
        QVERIFY(waitShown);
        // Once reading ends, no override cursor is left.
        QCOMPARE(QApplication::overrideCursor(), nullptr);
        // The folder is shared by every test, so the extra entries are removed to keep the count
        // at 41.
        for (int i = 0; i < 59; ++i)
            stdfs::remove(m_folder / ("many" + std::to_string(100 + i)));
        stdfs::remove(m_folder / "zz");
    }
};

QTEST_MAIN(TFileListBoxTest)
#include "TFileListBoxTest.moc"
