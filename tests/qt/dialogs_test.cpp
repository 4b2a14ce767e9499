/*
 * Operates the setup notebook and the server dialogs as a user would, and checks both what they
 * show and what they leave in the settings. Since each dialog call blocks until its dialog closes,
 * a test first queues its actions with whenUp, then makes the call, and looks at the settings
 * after it returns. Where one dialog opens another, the actions for the inner one are queued
 * before the click that opens it. The queued actions must end by closing the dialog, or the call
 * never returns.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QFile>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdlib>
#include <functional>
#include <string>

#include "core/settings.h"
#include "tests/qt/pictures.h"
#include "ui/dialogs.h"
#include "ui/dlgids.h"
#include "ui/qt/qtscreen.h"
#include "ui/servers.h"
#include "ui/setup.h"

namespace {

// The application of this suite, when no other test made one first; it goes
// with the suite, so that a later suite can make its own.
QApplication* ownApplication = nullptr;

void startApplication() {
    // QApplication keeps a reference to argc and uses argv during its whole life, so they have to
    // outlast this function.
    static int argc = 1;
    static char name[] = "dialogs_test";
    static char* argv[] = {name, nullptr};
    if (QApplication::instance() == nullptr) {
        // Remembered only when it was made here, so that the suite never deletes an application
        // belonging to another one.
        ownApplication = new QApplication(argc, argv);
        usePicturePalette();
    }
}

// The dialogs run modally: what the user does is queued for the dialog's own
// event loop, and runs once the dialog is up.
void whenUp(std::function<void()> act) {
    // A timer of zero fires as soon as an event loop runs, and a modal dialog starts its own. When
    // called from inside a queued action, the new action waits for the next loop to run, that of
    // the dialog opened next.
    QTimer::singleShot(0, qApp, std::move(act));
}

// Fails when the control is missing and also when it is of another class. EXPECT is used because
// the fatal ASSERT form cannot be used in a function that returns a value.
template <typename W> W* widget(ScreenWindow window, std::uint32_t control) {
    W* found = qobject_cast<W*>(qtControl(window, control));
    EXPECT_NE(found, nullptr) << control;
    return found;
}

// The event goes straight to the target and is handled before this returns, so the caller can
// check the result on its next line. No release follows, since the dialogs act on the press.
void pressKey(QWidget* target, int key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
}

void typeInto(QWidget* target, const QString& text) {
    for (QChar c : text) {
        // One event per character, with the text and no key code, lets the field accept or refuse
        // each character by itself. Setting the whole text at once would bypass that check.
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(target, &press);
    }
}

// The controls of `page` that reach past its edges, by their text.
QStringList controlsOutside(QWidget* page) {
    QStringList outside;
    // Direct children only, because their geometry is in the page's coordinates and can be
    // compared with its rectangle. Deeper widgets are placed relative to their own parents.
    for (QWidget* control : page->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (!page->rect().contains(control->geometry()))
            outside << control->metaObject()->className() + QString(" ") +
                           control->property("text").toString();
    }
    return outside;
}

class QtDialogsTest : public ::testing::Test {
  protected:
    static void TearDownTestSuite() {
        // The pointer is null when the application came from elsewhere, and deleting null does
        // nothing.
        delete ownApplication;
        ownApplication = nullptr;
    }
    void SetUp() override {
        // The application comes first, as no widget can be created without one.
        startApplication();
        setScreenBackend(&qtScreen());
        settings.flags = 0x16;
        settings.logMask = 7;
        settings.maxDepth = 1;
        settings.proxyPort = 80;
    }
    void TearDown() override { clearSettings(settings); }
    Settings settings{};
};

TEST_F(QtDialogsTest, NotebookShowsItsPagesAndCommitsOnClose) {
    settings.proxyHost = "proxy.example.net";
    settings.proxyPort = 3128;
    settings.proxyUser = "alice";
    settings.proxyPassword = "hidden";
    settings.mailAddress = "alice@example.net";
    settings.logPath = "quillomat.log";
    settings.extensions = "html htm gif jpg";
    settings.flags |= OPT_USE_PROXY | OPT_IMAGES_ANY_SERVER | OPT_MAX_DEPTH;
    settings.maxDepth = 3;
    whenUp([] {
        QWidget* frame = qtFrame(IDD_SETUP);
        ASSERT_NE(frame, nullptr);
        EXPECT_TRUE(frame->isVisible());
        EXPECT_TRUE(frame->isModal());
        auto* tabs = widget<QTabWidget>(IDD_SETUP, ID_NOTEBOOK);
        QStringList texts;
        for (int i = 0; i < tabs->count(); ++i)
            texts << tabs->tabText(i);
        EXPECT_EQ(texts,
                  (QStringList{"Servers", "Paths", "Logging", "Options", "Web", "Requests"}));
        EXPECT_EQ(tabs->currentIndex(), 0);
        // Close sits under the notebook, clear of its pages.
        auto* close = widget<QPushButton>(IDD_SETUP, DID_CANCEL);
        EXPECT_EQ(close->text(), "Close");
        EXPECT_TRUE(close->isVisible());
        // Both are placed relative to the same frame, so their edges can be compared directly.
        EXPECT_GE(close->geometry().top(), tabs->geometry().bottom());

        auto* password = widget<QLineEdit>(IDD_SETUP, ID_PROXY_PASSWORD);
        EXPECT_EQ(password->echoMode(), QLineEdit::Password);
        // The field shows only mask characters, while the check after the dialog proves that the
        // real password was kept.
        EXPECT_EQ(password->displayText().indexOf("hidden"), -1);
        EXPECT_EQ(password->maxLength(), 30);
        EXPECT_EQ(widget<QCheckBox>(IDD_SETUP, ID_PROXY_ENABLE)->text(), "&Enable");
        // Every page fits a screen of 640 by 480 with its tabs and Close.
        const char* pictures[] = {"setup-servers", "setup-paths", "setup-logging",
                                  "setup-options", "setup-web",   "setup-requests"};
        // A fatal check, because the loop uses the page number as an index into the picture names.
        ASSERT_EQ(tabs->count(), static_cast<int>(std::size(pictures)));
        for (int page = 0; page < tabs->count(); ++page) {
            SCOPED_TRACE(pictures[page]);
            tabs->setCurrentIndex(page);
            EXPECT_LE(frame->frameGeometry().width(), 640);
            EXPECT_LE(frame->frameGeometry().height(), 480);
            EXPECT_EQ(controlsOutside(tabs->currentWidget()), QStringList{});
            keepPicture(frame, pictures[page]);
        }

        // A master box switched by the user takes its dependent along.
        auto* images = widget<QCheckBox>(IDD_SETUP, ID_IMAGES);
        auto* anyServer = widget<QCheckBox>(IDD_SETUP, ID_IMAGES_ANY_SERVER);
        EXPECT_TRUE(anyServer->isChecked());
        // click() sends the signals of a real press. setChecked() would not emit clicked, so a
        // handler tied to that signal would not run.
        images->click();
        EXPECT_FALSE(anyServer->isEnabled());
        EXPECT_FALSE(anyServer->isChecked());

        // Enter inside a page neither closes nor hides it; Esc closes the
        // notebook, keeping what was entered.
        tabs->setCurrentIndex(1);
        auto* data = widget<QLineEdit>(IDD_SETUP, ID_DATA_PATH);
        data->setFocus();
        data->setText("/mirror");
        pressKey(data, Qt::Key_Return);
        EXPECT_TRUE(frame->isVisible());
        EXPECT_TRUE(data->isVisible());
        pressKey(data, Qt::Key_Escape);
    });
    runSetupDialog(ID_MAINWND, settings);
    // Closing has to destroy the dialog and not just hide it, so its window can no longer be found
    // by its identifier.
    EXPECT_EQ(qtFrame(IDD_SETUP), nullptr);
    EXPECT_EQ(settings.dataPath, "/mirror");
    // Switching off the master box clears the dependent option as well, although the test had set
    // it before opening the dialog.
    EXPECT_EQ(settings.flags & (OPT_IMAGES | OPT_IMAGES_ANY_SERVER), 0u);
    EXPECT_EQ(settings.proxyPassword, "hidden");
}

TEST_F(QtDialogsTest, PortSpinKeepsItsLastValidValue) {
    settings.proxyPort = 8080;
    whenUp([] {
        auto* spin = widget<QSpinBox>(IDD_SETUP, ID_PROXY_PORT);
        EXPECT_EQ(spin->minimum(), 0);
        EXPECT_EQ(spin->maximum(), 65535);
        EXPECT_EQ(spin->value(), 8080);
        spin->setFocus();
        // With everything selected the first key replaces the old 8080 instead of being added to
        // it.
        spin->selectAll();
        typeInto(spin, "9x"); // letters are refused
        EXPECT_EQ(spin->text(), "9");
        // The field already holds one 9, so three of these four are taken. The last would make
        // 99999, which is above 65535.
        typeInto(spin, "9999"); // the fifth digit would pass the limit
        EXPECT_EQ(spin->text(), "9999");
        EXPECT_EQ(spin->value(), 9999);
        // The text shrinks from 9999 over 999 and 99 to 9 and then to nothing. The value follows
        // each number and stays at 9, and that is what is saved at close.
        for (int i = 0; i < 4; ++i)
            pressKey(spin, Qt::Key_Backspace);
        EXPECT_EQ(spin->text(), "");
        EXPECT_EQ(spin->value(), 9); // the last text that was a number
        qtFrame(IDD_SETUP)->close();
    });
    runSetupDialog(ID_MAINWND, settings);
    EXPECT_EQ(settings.proxyPort, 9);
}

// Number fields take digits only, up to their limit, with the unit beside.
TEST_F(QtDialogsTest, NumberFieldsRefuseLettersAndValuesBeyondTheirLimit) {
    settings.flags |= OPT_MAX_DEPTH | OPT_MAX_SIZE;
    settings.maxDepth = 3;
    // Larger than a signed 32-bit number can hold, so the field has to show it as unsigned.
    settings.maxSize = 3000000000u;
    settings.web.wait = 500;
    whenUp([] {
        auto* depth = widget<QLineEdit>(IDD_SETUP, ID_MAX_DEPTH);
        EXPECT_EQ(widget<QLineEdit>(IDD_SETUP, ID_MAX_SIZE)->text(), "3000000000");
        EXPECT_EQ(widget<QLabel>(IDD_SETUP, ID_MAX_SIZE_UNIT)->text(), "bytes");
        EXPECT_EQ(widget<QLabel>(IDD_SETUP, ID_TIMEOUT_UNIT)->text(), "seconds");
        EXPECT_EQ(widget<QLabel>(IDD_SETUP, ID_WAIT_UNIT)->text(), "ms");
        // A refused key leaves the text typed so far alone and later keys are still judged: "1x2-"
        // becomes 12. For the size, the first ten digits make 4294967295, the largest unsigned
        // 32-bit value, and the eleventh is refused. The leading space of the wait field is
        // dropped, then six digits fit and the seventh does not.
        const struct {
            std::uint32_t id;
            const char* typed;
            const char* shown;
        } cases[] = {
            {ID_MAX_DEPTH, "1x2-", "12"},    {ID_MAX_SIZE, "42949672956", "4294967295"},
            {ID_TIMEOUT, "4000", "400"},     {ID_CONNECTIONS, "17", "1"},
            {ID_WAIT, " 6000000", "600000"}, {ID_RETRIES, "11", "1"},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.typed);
            auto* field = widget<QLineEdit>(IDD_SETUP, c.id);
            field->setFocus();
            field->selectAll();
            typeInto(field, c.typed);
            EXPECT_EQ(field->text(), c.shown);
        }
        // An emptied field is allowed while typing; at close it keeps its value.
        depth->clear();
        widget<QPushButton>(IDD_SETUP, DID_CANCEL)->click();
    });
    runSetupDialog(ID_MAINWND, settings);
    EXPECT_EQ(settings.maxDepth, 3u);
    EXPECT_EQ(settings.maxSize, 4294967295u);
    EXPECT_EQ(settings.web.timeout, 400u);
    EXPECT_EQ(settings.web.connections, 1u);
    EXPECT_EQ(settings.web.wait, 600000u);
    EXPECT_EQ(settings.web.retries, 1u);
}

TEST_F(QtDialogsTest, TheCaFileButtonOpensAFileChooser) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath("own-ca.pem");
    // Creates the file, so that the chooser has an existing one to select.
    QFile pem(file);
    ASSERT_TRUE(pem.open(QIODevice::WriteOnly));
    pem.close();
    whenUp([file] {
        // Queued before the click below, which does not return until the chooser is closed. This
        // action therefore runs inside the chooser's loop, and the field can be checked right
        // after the click.
        whenUp([file] {
            // The chooser is not one of the program's own dialogs with an identifier, so it is
            // found as the topmost modal window.
            auto* chooser = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(chooser, nullptr);
            EXPECT_EQ(chooser->windowTitle(), "CA file");
            chooser->selectFile(file);
            // The call is virtual, so the chooser's own accept still runs and takes over the
            // selected file.
            static_cast<QDialog*>(chooser)->accept(); // QFileDialog hides it
        });
        widget<QPushButton>(IDD_SETUP, ID_CA_BROWSE)->click();
        EXPECT_EQ(widget<QLineEdit>(IDD_SETUP, ID_CA_FILE)->text(), file);
        qtFrame(IDD_SETUP)->close();
    });
    runSetupDialog(ID_MAINWND, settings);
    EXPECT_EQ(settings.web.caFile, file.toStdString());
}

TEST_F(QtDialogsTest, ServerListAddsAnEntryThroughTheServerDialog) {
    whenUp([] {
        QWidget* list = qtFrame(IDD_SERVERLIST);
        ASSERT_NE(list, nullptr);
        QFont font = qtFontFromName("10.Helv");
        EXPECT_EQ(list->size(), qtDialogUnits(font, 0, 0, 180, 133, 133).size());
        // With an empty list there is no entry to change, so the button waits until the first one
        // is added.
        EXPECT_FALSE(widget<QPushButton>(IDD_SERVERLIST, ID_SERVER_CHANGE)->isEnabled());
        EXPECT_EQ(widget<QListWidget>(IDD_SERVERLIST, ID_SERVER_LIST)->horizontalScrollBarPolicy(),
                  Qt::ScrollBarAsNeeded);
        whenUp([] {
            QWidget* server = qtFrame(IDD_SERVER);
            ASSERT_NE(server, nullptr);
            auto* ok = widget<QPushButton>(IDD_SERVER, DID_OK);
            // OK needs the address, the user and the password. It is checked with none of them,
            // again with the first two, and is enabled once the password is typed.
            EXPECT_FALSE(ok->isEnabled());
            widget<QLineEdit>(IDD_SERVER, ID_BASEURL)->setText("http://intra.example/docs/");
            widget<QLineEdit>(IDD_SERVER, ID_USER)->setText("alice");
            EXPECT_FALSE(ok->isEnabled());
            auto* password = widget<QLineEdit>(IDD_SERVER, ID_PASSWORD);
            password->setFocus();
            typeInto(password, "s3cret");
            EXPECT_EQ(password->displayText().indexOf("s3cret"), -1);
            EXPECT_TRUE(ok->isEnabled());
            keepPicture(server, "servers-server");
            pressKey(password, Qt::Key_Return); // the default button: OK
        });
        // Returns only after the server dialog has closed, so the new row and the enabled button
        // can be checked at once.
        widget<QPushButton>(IDD_SERVERLIST, ID_SERVER_NEW)->click();
        auto* rows = widget<QListWidget>(IDD_SERVERLIST, ID_SERVER_LIST);
        EXPECT_EQ(rows->count(), 1);
        EXPECT_TRUE(widget<QPushButton>(IDD_SERVERLIST, ID_SERVER_CHANGE)->isEnabled());
        pressKey(rows, Qt::Key_Escape);
    });
    runServerListDialog(ID_MAINWND, settings);
    ASSERT_NE(settings.servers, nullptr);
    EXPECT_EQ(settings.servers->baseUrl, "http://intra.example/docs/");
    EXPECT_EQ(settings.servers->user, "alice");
    EXPECT_EQ(settings.servers->password, "s3cret");
}

TEST_F(QtDialogsTest, EnterOnARowOpensItsEntry) {
    for (const char* url :
         {"http://www.example.org/archive/1998/reports/quarterly/with/a/long/path/",
          "http://intra.example/docs/", "http://a.example/"}) {
        auto* entry = new ServerEntry{};
        entry->baseUrl = url;
        entry->user = "u";
        entry->password = "p";
        entry->next = settings.servers;
        if (settings.servers != nullptr)
            settings.servers->prev = entry;
        settings.servers = entry;
    }
    whenUp([] {
        auto* rows = widget<QListWidget>(IDD_SERVERLIST, ID_SERVER_LIST);
        EXPECT_EQ(rows->currentRow(), 0);
        // The first, long address is wider than the list, which makes the scroll bar appear; it is
        // shown only when needed.
        EXPECT_TRUE(rows->horizontalScrollBar()->isVisible());
        keepPicture(qtFrame(IDD_SERVERLIST), "servers-list");
        whenUp([] {
            EXPECT_EQ(widget<QLineEdit>(IDD_SERVER, ID_BASEURL)->text(), "http://a.example/");
            widget<QLineEdit>(IDD_SERVER, ID_BASEURL)->setText("http://b.example/");
            widget<QPushButton>(IDD_SERVER, DID_OK)->click();
        });
        rows->setFocus();
        // Stands for Enter on the row by raising the signal the list gives for it. The handler
        // runs within this statement and opens the server dialog, so the row already shows the new
        // address on the next line.
        emit rows->itemActivated(rows->item(0));
        EXPECT_EQ(rows->item(0)->text(), "http://b.example/");
        qtFrame(IDD_SERVERLIST)->close();
    });
    runServerListDialog(ID_MAINWND, settings);
    // The entry at the head is changed in place, so the new address is found there and not in an
    // added entry.
    EXPECT_EQ(settings.servers->baseUrl, "http://b.example/");
}

} // namespace
