// Smoke tests of the Qt view on the offscreen platform.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMainWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <functional>

#include <unistd.h>

#include "tests/qt/pictures.h"
#include "tests/support/scripted_server.h"
#include "ui/dlgids.h"
#include "ui/mainwindow.h"
#include "ui/qt/loglist.h"
#include "ui/qt/qtapp.h"
#include "ui/qt/qthelp.h"
#include "ui/qt/qtmainwindow.h"
#include "ui/qt/qtscreen.h"
#include "ui/windowevents.h"

#if defined(__SANITIZE_ADDRESS__)
// Fontconfig keeps a cache it never frees; its leaks are not this program's.
extern "C" const char* __lsan_default_suppressions() {
    // The leak checker calls this function by its name, and the returned text holds one pattern to
    // a line.
    return "leak:libfontconfig.so\n";
}
#endif

namespace {

// Makes the one QApplication of the process on the first call and does nothing on later ones.
// QApplication keeps references to argc and argv for its whole life, so both are static. The
// palette and the screen layer come after it because they need an application to exist.
void startQt() {
    static int argc = 1;
    static char name[] = "quill_qt_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* application = nullptr;
    if (application == nullptr) {
        application = new QApplication(argc, argv);
        usePicturePalette();
        startQtScreen();
    }
}

// Runs the event loop in slices of at most 5 ms until `done` holds. The condition is tested before
// the clock, so one that already holds returns true without handling an event, and false means
// that the time ran out.
bool processUntil(const std::function<bool()>& done, int seconds = 20) {
    QElapsedTimer spent;
    spent.start();
    while (!done()) {
        if (spent.elapsed() > seconds * 1000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// Looks the control up anew on each call, so it stays right after a test has re-created the
// window. The result is null when the control is not a W.
template <typename W> W* control(std::uint32_t id) {
    return qobject_cast<W*>(qtControl(ID_MAINWND, id));
}

class QtMainWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        startQt();
        // The process id in the name keeps test processes that run side by side out of each
        // other's directory.
        dataDir = std::filesystem::temp_directory_path() / ("quill-qt-" + std::to_string(getpid()));
        std::filesystem::create_directories(dataDir);
        settings.dataPath = dataDir.string();
        settings.logMask = LOG_NORMAL | LOG_INFO;
        settings.windowPos = WindowPos{0, 400 + 30, 600, 100, 100, 0, 0, 0, 0};
        client = createMainWindow(settings, nullptr);
        // A fatal failure here skips the test's body, but TearDown still runs.
        ASSERT_NE(client, 0u);
        frame = qobject_cast<QMainWindow*>(qtFrame(ID_MAINWND));
        ASSERT_NE(frame, nullptr);
    }

    void TearDown() override {
        // The window goes first, while the settings and the directory it was created with still
        // exist.
        destroyMainWindow(client);
        clearSettings(settings);
        std::filesystem::remove_all(dataDir);
    }

    // Sizes the frame so that its client area is `w` x `h`.
    void sizeClient(int w, int h) {
        // What the frame has beyond its central widget, such as the menu bar, is added to the
        // height asked for: with a frame of 430 and an area of 408, a client height of 400 needs a
        // frame of 422.
        QWidget* area = frame->centralWidget();
        frame->resize(w, h + frame->height() - area->height());
        // The layout may follow only once events are handled, hence the wait. A failed ASSERT
        // leaves just this helper, and the calling test goes on.
        ASSERT_TRUE(processUntil([&] { return area->size() == QSize(w, h); }));
    }

    // Replaces the window by one created at `pos`. Pointers to the old frame or its controls are
    // dead afterwards and must be fetched again; `frame` may be null, which the caller has to
    // check.
    void reopen(const WindowPos& pos) {
        destroyMainWindow(client);
        settings.windowPos = pos;
        client = createMainWindow(settings, nullptr);
        frame = qobject_cast<QMainWindow*>(qtFrame(ID_MAINWND));
    }

    void logLines(int count) {
        for (int i = 0; i < count; ++i) {
            std::string line = "line " + std::to_string(lineNumber++);
            windowSend(client, UM_LOGLINE, reinterpret_cast<MsgParam>(line.c_str()), 0);
        }
        // The model comes first and the events second, so that the view has dealt with the new
        // rows when this returns and a test can read the scroll bar at once.
        static_cast<QtMainWindow*>(frame)->logModel()->catchUp();
        QCoreApplication::processEvents();
    }

    int lineNumber = 0;
    std::filesystem::path dataDir;
    Settings settings{};
    WindowId client = 0;
    QMainWindow* frame = nullptr;
};

TEST_F(QtMainWindowTest, WindowBuildsWithItsControlsWhereTheLayoutPutsThem) {
    EXPECT_EQ(frame->windowTitle(), "Quillomat 0.99.1");
    EXPECT_FALSE(frame->windowIcon().isNull());
    QStringList menus;
    for (QAction* action : frame->menuBar()->actions())
        menus << action->text();
    EXPECT_EQ(menus, (QStringList{"&File", "&Setup", "&Help"}));
    EXPECT_EQ(frame->minimumSize(), QSize(260, 170));

    sizeClient(600, 400);
    // Top-left origin: y = H - (y + height) of the logic's rectangles.
    struct Row {
        std::uint32_t id;
        QRect rect;
    };
    // For a client height of 400, Start's top of 5 and height of 30 stand for y = 365 in the
    // logic's coordinates, and the status line's top of 360 and height of 40 for y = 0. The list
    // ends at 45 + 315 = 360, just where the status line begins.
    const Row rows[] = {
        {ID_START, {405, 5, 60, 30}},       {ID_STOP, {470, 5, 60, 30}},
        {ID_SKIP, {535, 5, 60, 30}},        {ID_MSGLIST, {0, 45, 600, 315}},
        {ID_STATUSLINE, {0, 360, 600, 40}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.id);
        EXPECT_EQ(qtControl(ID_MAINWND, row.id)->geometry(), row.rect);
    }
    // The field's height is left open; only its corner and width are fixed. Its 400 pixels end 5
    // short of the Start button at 405.
    QRect field = qtControl(ID_MAINWND, ID_URLFIELD)->geometry();
    EXPECT_EQ(field.topLeft(), QPoint(0, 5));
    EXPECT_EQ(field.width(), 400);
    EXPECT_FALSE(control<QPushButton>(ID_STOP)->isEnabled());
    EXPECT_FALSE(control<QPushButton>(ID_SKIP)->isEnabled());
}

TEST_F(QtMainWindowTest, TypedUrlStaysExactlyAsTyped) {
    settings.urlHistory[0] = "http://A/x";
    // The window is created again so that it starts with this history. `frame` is not refreshed
    // and must not be used below; control() does not need it.
    destroyMainWindow(client);
    client = createMainWindow(settings, nullptr);
    auto* field = control<QComboBox>(ID_URLFIELD);
    ASSERT_EQ(field->count(), 1);
    field->lineEdit()->setFocus();
    for (char c : std::string("http://a")) {
        // A line edit inserts the text an event carries, so the key code can stay 0.
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(QChar(c)));
        QApplication::sendEvent(field->lineEdit(), &press);
    }
    EXPECT_EQ(field->currentText(), "http://a");
}

TEST_F(QtMainWindowTest, StartRunsAJobWhoseLinesAndLastStatusReachTheWindow) {
    ScriptedServer server;
    ASSERT_EQ(server.start(), 0);
    server.addReply(
        "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n\r\nhello");
    std::string url = server.url("/hello.txt");
    auto* field = control<QComboBox>(ID_URLFIELD);
    field->lineEdit()->setText(QString::fromStdString(url));
    control<QPushButton>(ID_START)->click();
    // No events are handled between the click and these checks, so the buttons must have changed
    // by the time click() returns.
    EXPECT_FALSE(control<QPushButton>(ID_START)->isEnabled());
    EXPECT_TRUE(control<QPushButton>(ID_STOP)->isEnabled());

    ASSERT_TRUE(processUntil([] { return control<QPushButton>(ID_START)->isEnabled(); }));
    QAbstractItemModel* lines = control<QListView>(ID_MSGLIST)->model();
    // The enabled Start button does not yet prove that the last lines are in the list, so this
    // waits for the closing one. The row count is checked first because an empty list has no last
    // row.
    ASSERT_TRUE(processUntil([&] {
        return lines->rowCount() > 0 &&
               lines->index(lines->rowCount() - 1, 0).data().toString().endsWith("Done.");
    }));
    bool tried = false;
    for (int row = 0; row < lines->rowCount(); ++row)
        tried = tried || lines->index(row, 0).data().toString().contains(
                             QString::fromStdString("Trying '" + url + "'..."));
    EXPECT_TRUE(tried);
    // The 5 is the length of the body "hello". The URL is empty again because the job is over.
    EXPECT_TRUE(control<QLabel>(ID_STATUSLINE)
                    ->text()
                    .startsWith("URL: \nBytes retr.:      5; Bytes this:      0; Bytes:      0;"));
    EXPECT_EQ(field->itemText(0).toStdString(), url);
    EXPECT_EQ(field->currentText().toStdString(), url);
    // The file is stored under the host's name without the port.
    EXPECT_TRUE(std::filesystem::exists(dataDir / "127.0.0.1" / "hello.txt"));
    keepPicture(frame, "main-window");
}

TEST_F(QtMainWindowTest, DroppedUrlFileFillsTheField) {
    std::filesystem::path file = dataDir / "site.url";
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before it is dropped.
    std::ofstream(file) << "[InternetShortcut]\r\nURL=http://example.test/dropped.html\r\n";
    QLineEdit* edit = control<QComboBox>(ID_URLFIELD)->lineEdit();

    struct Row {
        QString list;
        bool accepted;
    };
    // Just one file may be dropped: the same line twice counts as two and is refused, while the
    // line starting with # is a comment of the list format and does not count.
    const QString one = "file://" + QString::fromStdString(file.string()) + "\r\n";
    for (const Row& row :
         {Row{"#comment\r\n" + one + one, false}, Row{"#comment\r\n" + one, true}}) {
        SCOPED_TRACE(row.list.toStdString());
        QMimeData data;
        data.setData("text/uri-list", row.list.toUtf8());
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton,
                              Qt::NoModifier);
        QApplication::sendEvent(edit, &enter);
        EXPECT_EQ(enter.isAccepted(), row.accepted);
        // The drop is sent even after a refused enter, so the drop handler has to judge the data
        // for itself. The source offers a move as well, which makes the check for a copy below
        // meaningful.
        QDropEvent drop(QPointF(5, 5), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton,
                        Qt::NoModifier);
        QApplication::sendEvent(edit, &drop);
        EXPECT_EQ(drop.isAccepted(), row.accepted);
        if (row.accepted) {
            EXPECT_EQ(drop.dropAction(), Qt::CopyAction) << "the source must never move it";
        }
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(edit->text(), "http://example.test/dropped.html");
}

TEST_F(QtMainWindowTest, DraggedTextOfOneUrlIsAcceptedWithItsScheme) {
    QLineEdit* edit = control<QComboBox>(ID_URLFIELD)->lineEdit();
    struct Row {
        QString text;
        QString field; // empty: refused
    };
    for (const Row& row :
         {Row{"two words", ""}, Row{"  example.test/a.html\n", "http://example.test/a.html"},
          Row{"https://example.test/b", "https://example.test/b"}}) {
        SCOPED_TRACE(row.text.toStdString());
        // A known text beforehand shows that a refused drop leaves the field alone.
        edit->setText("before");
        QMimeData data;
        data.setText(row.text);
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(edit, &enter);
        EXPECT_EQ(enter.isAccepted(), !row.field.isEmpty());
        QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(edit, &drop);
        QCoreApplication::processEvents();
        EXPECT_EQ(edit->text(), row.field.isEmpty() ? QString("before") : row.field);
    }
}

TEST_F(QtMainWindowTest, F1ShowsTheHelpOfTheMainWindow) {
    frame->activateWindow();
    control<QComboBox>(ID_URLFIELD)->setFocus();
    QKeyEvent f1(QEvent::KeyPress, Qt::Key_F1, Qt::NoModifier);
    // The key goes to the line edit inside the combo box rather than to the frame, so this covers
    // F1 pressed while the user is typing.
    QApplication::sendEvent(control<QComboBox>(ID_URLFIELD)->lineEdit(), &f1);
    ASSERT_TRUE(processUntil([] { return qtShownHelpPanel() != 0; }));
    EXPECT_EQ(qtShownHelpPanel(), HELP_MAIN);
}

TEST_F(QtMainWindowTest, SavedPositionNeverPutsTheWindowOffTheScreen) {
    QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    // Fields x, y (from the bottom of the desktop), cx, cy.
    struct Row {
        // The initialisers give the height second, the width third, then y and x. For the last
        // row, 300, 400, bottom - 400 and 50, the top edge is bottom - (bottom - 400) - 300 = 100,
        // hence QRect(50, 100, 400, 300) below.
        WindowPos pos;
        bool keptAsSaved;
    };
    // QRect::bottom() would be one less than the y + height needed here.
    const int bottom = available.y() + available.height();
    const Row rows[] = {
        // Written on a 1600x1000 screen at (100, 100) from the top, 900 x 600.
        {{0, 600, 900, 300, 100, 0, 0, 0, 0}, false},
        // The same at twice the scale: far above the top edge.
        {{0, 600, 900, 820, 201, 0, 0, 0, 0}, false},
        {{0, 200, 300, -4000, -4000, 0, 0, 0, 0}, false},
        {{0, 200, 300, 5000, 5000, 0, 0, 0, 0}, false},
        {{0, 300, 400, bottom - 400, 50, 0, 0, 0, 0}, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.pos.x);
        SCOPED_TRACE(row.pos.y);
        reopen(row.pos);
        ASSERT_NE(frame, nullptr);
        // frameGeometry() includes the window's decoration, which must be on the screen too;
        // geometry(), compared with the saved position below, leaves it out.
        QRect shown = frame->frameGeometry();
        EXPECT_TRUE(available.contains(shown))
            << shown.x() << "," << shown.y() << " " << shown.width() << "x" << shown.height()
            << " in " << available.width() << "x" << available.height();
        if (row.keptAsSaved) {
            EXPECT_EQ(frame->geometry(), QRect(50, 100, 400, 300));
        }
    }
}

TEST_F(QtMainWindowTest, MessageListFollowsNewLinesOnlyWhileAtItsEnd) {
    auto* list = control<QListView>(ID_MSGLIST);
    QScrollBar* bar = list->verticalScrollBar();
    logLines(200);
    // Without a range to scroll, value and maximum would be equal whatever the list did.
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());

    bar->setValue(10); // the user scrolls up
    logLines(50);
    EXPECT_EQ(bar->value(), 10);

    bar->setValue(bar->maximum()); // and back to the end
    logLines(50);
    EXPECT_EQ(bar->value(), bar->maximum());
    // 200 + 50 + 50 lines: none is lost while the view is scrolled up.
    EXPECT_EQ(list->model()->rowCount(), 300);
}

TEST_F(QtMainWindowTest, SeveralMessageLinesAreSelectedAndCopied) {
    auto* list = control<QListView>(ID_MSGLIST);
    logLines(6);
    list->scrollToTop();
    QCoreApplication::processEvents();
    // visualRect() gives viewport coordinates, so the click goes to the viewport, and the row has
    // to be in view, hence the scroll to the top before.
    auto click = [&](int row, Qt::KeyboardModifiers keys) {
        QRect rect = list->visualRect(list->model()->index(row, 0));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, keys, rect.center());
    };
    // The plain click selects row 1 and sets the anchor, Shift extends the selection to row 3, and
    // Ctrl adds row 5 alone. Row 4 is therefore missing from the copied text, which has no line
    // break at its end.
    click(1, Qt::NoModifier);
    click(3, Qt::ShiftModifier);
    click(5, Qt::ControlModifier);
    QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "line 1\nline 2\nline 3\nline 5");
}

TEST_F(QtMainWindowTest, HelpOpensOverTheWindowOnScreenAndEscClosesIt) {
    reopen(WindowPos{0, 300, 400, 20, 380, 0, 0, 0, 0}); // near the bottom-right corner
    windowSend(client, WM_HELP, 0, 0);
    auto* help = frame->findChild<QTextBrowser*>();
    ASSERT_NE(help, nullptr);
    ASSERT_TRUE(help->isVisible());
    QRect available = frame->screen()->availableGeometry();
    // The help has to be moved or fitted to the screen here, since the window it overlaps sits
    // close to the edge.
    EXPECT_TRUE(available.contains(help->frameGeometry()));
    EXPECT_TRUE(help->frameGeometry().intersects(frame->frameGeometry()));
    QTest::keyClick(help, Qt::Key_Escape);
    EXPECT_EQ(qtShownHelpPanel(), 0u);
}

// Every panel the program can show is built in, and links only to panels.
TEST_F(QtMainWindowTest, EveryHelpPanelIsThereAndLinksOnlyToPanels) {
    // Pages are named by their panel's number, so a link to "12.html" captures "12" and is checked
    // as panel 12.
    const QRegularExpression link("href=\"(\\d+)\\.html\"");
    for (std::uint32_t panel = HELP_FIRST; panel <= HELP_LAST; ++panel) {
        SCOPED_TRACE(panel);
        QFile file(QString(":/help/%1.html").arg(panel));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        for (auto links = link.globalMatch(text); links.hasNext();) {
            const std::uint32_t target = links.next().captured(1).toUInt();
            EXPECT_TRUE(target >= HELP_FIRST && target <= HELP_LAST) << target;
        }
    }
}

TEST_F(QtMainWindowTest, CtrlQAndF3BothAskToExit) {
    frame->activateWindow();
    // Shortcuts of a window work only while it is active, so the keys must wait for that.
    ASSERT_TRUE(QTest::qWaitForWindowActive(frame));
    QAction* exit = nullptr;
    // Menu actions carry their command id as data; an action without data reads as 0 here.
    for (QAction* action : frame->findChildren<QAction*>())
        exit = action->data().toUInt() == IDM_EXIT ? action : exit;
    ASSERT_NE(exit, nullptr);
    // Both keys have to trigger this same action, which gives the count of 2.
    QSignalSpy triggered(exit, &QAction::triggered);
    QTest::keyClick(frame, Qt::Key_Q, Qt::ControlModifier);
    QTest::keyClick(frame, Qt::Key_F3);
    EXPECT_EQ(triggered.count(), 2);
    EXPECT_EQ(exit->text(), "E&xit");
}

TEST_F(QtMainWindowTest, ASharedProfileIsNamedInAMessageBoxOverTheWindow) {
    QString shown;
    QWidget* over = nullptr;
    // The message box blocks greetMainWindow() in an event loop of its own, so the timer is set up
    // beforehand and fires inside that loop, where it reads the box and closes it. If no box is
    // up, `shown` stays empty and the check below fails.
    QTimer::singleShot(0, qApp, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        shown = box->text();
        over = box->parentWidget();
        box->accept();
    });
    greetMainWindow("http://example.test/", "/somewhere/QUILL.INI");
    EXPECT_EQ(shown, "Another Quillomat window is using the profile /somewhere/QUILL.INI. Changes "
                     "made in this window will not be saved.");
    EXPECT_EQ(over, frame);
    EXPECT_EQ(control<QComboBox>(ID_URLFIELD)->currentText(), "http://example.test/");
}

TEST_F(QtMainWindowTest, ProgressBarShowsTheItemBesideTheStatusText) {
    sizeClient(600, 400);
    auto* line = control<QLabel>(ID_STATUSLINE);
    auto* bar = line->findChild<QProgressBar*>(QT_PROGRESS_NAME);
    ASSERT_NE(bar, nullptr);
    EXPECT_FALSE(bar->isVisible());
    // The carriage return arrives in the label as a line break, as the check of its text below
    // shows.
    screenSetText(ID_MAINWND, ID_STATUSLINE, "URL: http://h/a\rBytes retr.:      0");
    // Progress is given in tenths of a percent: 420 shows as 42%.
    screenShowProgress(ID_MAINWND, ID_STATUSLINE, 420, "1.5 KB/s");
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(bar->text(), QString("42% \u00b7 1.5 KB/s"));
    // QRect::right() is the last pixel inside, so with a width of 600 the bar ends at 595 and
    // leaves 4 pixels free.
    EXPECT_EQ(bar->geometry().right(), line->width() - 5);
    EXPECT_LE(line->contentsRect().right(), bar->geometry().left()) << "the text wraps before it";
    EXPECT_EQ(line->text(), "URL: http://h/a\nBytes retr.:      0");
    // -1 stands for an unknown share, which leaves just the rate; with an empty rate as well, the
    // bar is hidden.
    screenShowProgress(ID_MAINWND, ID_STATUSLINE, -1, "20 B/s");
    EXPECT_EQ(bar->text(), "20 B/s");
    screenShowProgress(ID_MAINWND, ID_STATUSLINE, -1, "");
    EXPECT_FALSE(bar->isVisible());
}

} // namespace
