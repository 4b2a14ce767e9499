/*
 * Shows help panels from HTML resources in one reusable browser window, and runs the
 * product-information box. helpWindow and shownPanel are the shared state: qtShowHelp builds the
 * window or takes the one still open, loads the panel and brings it to the front. Closing destroys
 * the window, so the next request builds a new one. The information box is modal and lives on the
 * stack; it enters its parts in the screen's tables while it runs and takes them out at the end.
 */
#include "ui/qt/qthelp.h"

#include <QApplication>
#include <QDialog>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTextBrowser>
#include <QVBoxLayout>

#include "core/version.h"
#include "ui/dlgids.h"
#include "ui/mainwindow.h"
#include "ui/qt/qtcolours.h"
#include "ui/qt/qtscreen.h"

namespace {

// Esc closes it, as it closes the program's dialogs.
class HelpWindow : public QTextBrowser {
  public:
    using QTextBrowser::QTextBrowser;

  protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier)
            close();
        else
            QTextBrowser::keyPressEvent(event);
    }
};

// Becomes null by itself when the window goes, be it by its close attribute, by qtCloseHelp or
// along with its owner; qtShowHelp relies on this to know when to build a new one.
QPointer<QTextBrowser> helpWindow;
std::uint32_t shownPanel = 0;

QUrl panelUrl(std::uint32_t panel) {
    return QUrl(QString("qrc:/help/%1.html").arg(panel));
}

// Centred over the window it helps with, and wholly on the screen.
void placeOver(QWidget* help, QWidget* owner) {
    QWidget* over = owner != nullptr ? owner->window() : nullptr;
    QRect area = over != nullptr ? over->frameGeometry()
                                 : QGuiApplication::primaryScreen()->availableGeometry();
    QRect wanted(QPoint(0, 0), help->size());
    wanted.moveCenter(area.center());
    qtPlaceOnScreen(help, wanted);
}

} // namespace

void qtShowHelp(std::uint32_t panel) {
    // A number outside the range falls back to the main panel, so panelUrl is not asked for a page
    // beyond the known ones.
    if (panel < HELP_FIRST || panel > HELP_LAST)
        panel = HELP_MAIN;
    // A help window opened from a modal dialog must take input beside it.
    QWidget* owner = QApplication::activeModalWidget();
    if (owner == nullptr)
        owner = qtFrame(ID_MAINWND);
    bool opened = helpWindow == nullptr;
    if (opened) {
        helpWindow = new HelpWindow(owner);
        helpWindow->setWindowFlags(Qt::Window);
        helpWindow->setAttribute(Qt::WA_DeleteOnClose);
        helpWindow->setWindowTitle("Quillomat");
        helpWindow->setWindowIcon(QIcon(":/quillomat.png"));
        helpWindow->setOpenLinks(true);
        helpWindow->resize(520, 420);
    } else if (owner != nullptr && helpWindow->parentWidget() != owner) {
        // Changing the parent hides the window in Qt, so it counts as newly opened: it is centred
        // over the new owner, and show() below brings it back.
        helpWindow->setParent(owner, Qt::Window);
        opened = true;
    }
    if (opened || !helpWindow->isVisible())
        placeOver(helpWindow, owner);
    helpWindow->setSource(panelUrl(panel));
    shownPanel = panel;
    helpWindow->show();
    helpWindow->raise();
    helpWindow->activateWindow();
}

void qtCloseHelp() {
    delete helpWindow.data();
    shownPanel = 0;
}

std::uint32_t qtShownHelpPanel() {
    // shownPanel keeps its number after the user closes the window, so the window itself has to be
    // asked first.
    return helpWindow != nullptr && helpWindow->isVisible() ? shownPanel : 0;
}

void qtRunProductInfo(ScreenWindow owner) {
    QWidget* ownerFrame = qtFrame(owner);
    QDialog dialog(ownerFrame, Qt::Dialog | Qt::FramelessWindowHint);
    dialog.setWindowTitle("Product Information");
    QFont font = qtFontFromName("8.Helv");
    dialog.setFont(font);
    constexpr int HEIGHT = 70;
    // With y at 0 and a height equal to the dialog's, the flip in qtDialogUnits cancels out; for a
    // font 6 wide and 16 high the size is 298 by 140 pixels.
    dialog.setFixedSize(qtDialogUnits(font, 0, 0, 199, HEIGHT, HEIGHT).size());

    // A dialog without a title bar still needs an edge: a raised frame around the whole.
    auto* border = new QFrame(&dialog);
    border->setFrameStyle(QFrame::Panel | QFrame::Raised);
    border->setLineWidth(2);
    border->setGeometry(0, 0, dialog.width(), dialog.height());

    auto* title = new QLabel(QString("%1 %2").arg(PROGRAM_NAME, PROGRAM_VERSION), &dialog);
    title->setFont(qtFontFromName("20.Helvetica"));
    title->setAlignment(Qt::AlignCenter);
    // Red, made as dark or as light as the window colour needs to read it.
    QPalette red = title->palette();
    red.setColor(QPalette::WindowText,
                 qtReadableOn(QColor(0xFF, 0x00, 0x00), red.color(QPalette::Window)));
    title->setPalette(red);
    title->setGeometry(qtDialogUnits(font, 6, 40, 187, 24, HEIGHT));

    auto* credit = new QLabel("Written by the Quillomat developers. Freeware.", &dialog);
    credit->setAlignment(Qt::AlignCenter);
    credit->setGeometry(qtDialogUnits(font, 7, 29, 186, 8, HEIGHT));

    auto* ok = new QPushButton(&dialog);
    ok->setIcon(QIcon(":/quillomat.png"));
    ok->setIconSize(QSize(32, 32));
    ok->setAccessibleName("OK");
    ok->setDefault(true);
    ok->setGeometry(qtDialogUnits(font, 83, 4, 30, 22, HEIGHT));
    QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);

    // The entries must exist before centreDialog, which gets only the identifier.
    qtRegisterWindow(IDD_PRODINFO, &dialog, owner);
    qtRegisterControl(IDD_PRODINFO, DID_OK, ok);
    qtRegisterControl(IDD_PRODINFO, ID_PRODINFO_TITLE, title);
    qtRegisterControl(IDD_PRODINFO, ID_PRODINFO_CREDIT, credit);
    centreDialog(IDD_PRODINFO);
    ok->setFocus();
    dialog.exec();
    // The dialog dies with this scope, so its entries, the owner among them, must not outlast the
    // modal loop.
    qtForgetWindow(IDD_PRODINFO);
}
