#include "ui/qt/qtmainwindow.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenuBar>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>

#include "core/version.h"
#include "ui/dlgids.h"
#include "ui/drop.h"
#include "ui/mainwindow.h"
#include "ui/qt/loglist.h"
#include "ui/qt/qtscreen.h"

namespace {

// What the modifier keys make of a drag: no key is the default operation.
std::uint32_t dragOperation(const QDropEvent* event) {
    if (!(event->possibleActions() & Qt::CopyAction))
        return DO_MOVE;
    Qt::KeyboardModifiers keys = event->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier);
    if (keys == (Qt::ControlModifier | Qt::ShiftModifier))
        return DO_LINK;
    if (keys == Qt::ShiftModifier)
        return DO_MOVE;
    if (keys == Qt::ControlModifier)
        return DO_COPY;
    return DO_DEFAULT;
}

// A dragged text that is one word is taken as one URL, as typed.
DragInfo dragInfoOfText(const QString& text, std::uint32_t operation) {
    QString word = text.trimmed();
    bool oneWord = !word.isEmpty() && !word.contains(QRegularExpression("\\s"));
    DropItem item{oneWord ? DropKind::Link : DropKind::Other, {}, {}};
    if (oneWord)
        item.url = withScheme(word.toLocal8Bit().toStdString());
    return DragInfo{{item}, operation};
}

// QMimeData::urls() keeps the comment lines of a uri-list; read the raw list.
DragInfo dragInfoOf(const QDropEvent* event) {
    const QMimeData* data = event->mimeData();
    if (!data->hasFormat("text/uri-list") && data->hasText())
        return dragInfoOfText(data->text(), dragOperation(event));
    QByteArray list = data->data("text/uri-list");
    return dragInfoFromUriList(
        std::string_view(list.constData(), static_cast<std::size_t>(list.size())),
        dragOperation(event));
}

} // namespace

ClientArea::ClientArea(WindowId client, QWidget* parent) : QWidget(parent), client_(client) {}

void ClientArea::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    MsgParam size = (static_cast<MsgParam>(height() & 0xFFFF) << 16) | (width() & 0xFFFF);
    windowSend(client_, WM_SIZE, 0, size);
}

QtMainWindow::QtMainWindow(WindowId client) : client_(client) {
    setWindowTitle(QString("%1 %2").arg(PROGRAM_NAME, PROGRAM_VERSION));
    setWindowIcon(QIcon(":/quillomat.png"));
    area_ = new ClientArea(client, this);
    setCentralWidget(area_);
    qtRegisterWindow(ID_MAINWND, this, 0);
    buildMenu();
    buildControls();
    qApp->installEventFilter(this);
}

QtMainWindow::~QtMainWindow() {
    qtForgetWindow(ID_MAINWND);
}

void QtMainWindow::command(std::uint32_t id) {
    windowSend(client_, WM_COMMAND, id, 0);
}

void QtMainWindow::buildMenu() {
    struct Item {
        std::uint32_t submenu;
        std::uint32_t id; // 0: a separator
        const char* text;
    };
    // The text after a tab is shown as the item's key; F1 is caught for the
    // whole program (it asks for the help of whatever has the focus).
    const Item items[] = {
        {IDM_FILE, IDM_EXIT, "E&xit"},        {IDM_SETUP, IDM_OPTIONS, "&Options"},
        {IDM_SETUP, IDM_SERVERS, "&Servers"}, {IDM_HELPMENU, IDM_GENERALHELP, "General &help\tF1"},
        {IDM_HELPMENU, 0, nullptr},           {IDM_HELPMENU, IDM_PRODINFO, "&Product information"},
    };
    QMenu* file = menuBar()->addMenu("&File");
    QMenu* setup = menuBar()->addMenu("&Setup");
    QMenu* help = menuBar()->addMenu("&Help");
    qtRegisterMenuItem(ID_MAINWND, IDM_FILE, file->menuAction());
    qtRegisterMenuItem(ID_MAINWND, IDM_SETUP, setup->menuAction());
    qtRegisterMenuItem(ID_MAINWND, IDM_HELPMENU, help->menuAction());
    for (const Item& item : items) {
        QMenu* menu = item.submenu == IDM_FILE ? file : item.submenu == IDM_SETUP ? setup : help;
        if (item.id == 0) {
            menu->addSeparator();
            continue;
        }
        QAction* action = menu->addAction(item.text);
        action->setData(item.id);
        qtRegisterMenuItem(ID_MAINWND, item.id, action);
        std::uint32_t id = item.id;
        connect(action, &QAction::triggered, this, [this, id] { command(id); });
    }
    // F3 for Exit, and the desktop's own quit key (dead while the item is disabled).
    QAction* exit = file->actions().front();
    exit->setShortcuts({QKeySequence(Qt::Key_F3), QKeySequence(Qt::CTRL | Qt::Key_Q)});
    exit->setShortcutContext(Qt::WindowShortcut);
    addAction(exit);
}

void QtMainWindow::buildControls() {
    QFont small = qtFontFromName("8.Helv");

    statusLine_ = new QLabel(area_);
    statusLine_->setFont(small);
    statusLine_->setWordWrap(true);
    statusLine_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    statusLine_->setTextFormat(Qt::PlainText);
    // A grey strip set off from the window: the desktop's button face and its text.
    statusLine_->setAutoFillBackground(true);
    statusLine_->setBackgroundRole(QPalette::Button);
    statusLine_->setForegroundRole(QPalette::ButtonText);
    qtRegisterControl(ID_MAINWND, ID_STATUSLINE, statusLine_);
    // The current item's progress and rate, in the strip's top-right corner.
    auto* progress = new QProgressBar(statusLine_);
    progress->setObjectName(QT_PROGRESS_NAME);
    progress->setFont(small);
    progress->setRange(0, 1000);
    progress->setFixedSize(170, 16);
    progress->hide();
    statusLine_->installEventFilter(this);

    urlField_ = new QComboBox(area_);
    urlField_->setEditable(true);
    urlField_->setFont(qtFontFromName("10.Helv"));
    // The field keeps exactly what was typed: no completion, no insertion.
    urlField_->setCompleter(nullptr);
    urlField_->setInsertPolicy(QComboBox::NoInsert);
    urlField_->setDuplicatesEnabled(true);
    urlField_->lineEdit()->setAcceptDrops(true);
    urlField_->lineEdit()->installEventFilter(this);
    connect(urlField_->lineEdit(), &QLineEdit::returnPressed, this, [this] { command(ID_START); });
    qtRegisterControl(ID_MAINWND, ID_URLFIELD, urlField_);

    struct Button {
        std::uint32_t id;
        const char* text;
    };
    for (const Button& b :
         {Button{ID_START, "Start!"}, Button{ID_STOP, "Stop"}, Button{ID_SKIP, "Skip"}}) {
        auto* button = new QPushButton(b.text, area_);
        button->setFocusPolicy(Qt::TabFocus); // a click leaves the focus where it was
        button->setAutoDefault(false);
        button->setDefault(b.id == ID_START);
        std::uint32_t id = b.id;
        connect(button, &QPushButton::clicked, this, [this, id] { command(id); });
        qtRegisterControl(ID_MAINWND, b.id, button);
    }

    messageList_ = new QListView(area_);
    messageList_->setFont(small);
    messageList_->setUniformItemSizes(true);
    // Lines are picked with Shift and Ctrl like any list, and copied with Ctrl+C.
    messageList_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    messageList_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    messageList_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    messageList_->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    messageList_->setAcceptDrops(false);
    logModel_ = new LogListModel(messageList_, small);
    messageList_->setModel(logModel_);
    auto* copy = new QAction(messageList_);
    copy->setShortcut(QKeySequence::Copy);
    copy->setShortcutContext(Qt::WidgetShortcut);
    connect(copy, &QAction::triggered, this,
            [this] { QGuiApplication::clipboard()->setText(logModel_->selectedText()); });
    messageList_->addAction(copy);
    qtRegisterControl(ID_MAINWND, ID_MSGLIST, messageList_);
}

void QtMainWindow::closeEvent(QCloseEvent* event) {
    // The logic decides: it refuses while a job runs, else it ends the loop.
    event->ignore();
    windowSend(client_, WM_CLOSE, 0, 0);
}

bool QtMainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == statusLine_ && event->type() == QEvent::Resize) {
        auto* progress = statusLine_->findChild<QProgressBar*>(QT_PROGRESS_NAME);
        progress->move(statusLine_->width() - progress->width() - 4, 3);
        return false;
    }
    if (watched == urlField_->lineEdit()) {
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop: {
            auto* drag = static_cast<QDropEvent*>(event);
            DragInfo info = dragInfoOf(drag);
            MsgResult answer = queryUrlDrop(&info, urlField_->isEnabled());
            if ((answer & 0xFFFF) != DOR_DROP) {
                drag->ignore();
                return true;
            }
            drag->setDropAction(Qt::CopyAction);
            drag->accept();
            // The file is read once the drop has returned to its source.
            if (event->type() == QEvent::Drop)
                QTimer::singleShot(0, this, [info] { dropUrl(info); });
            return true;
        }
        default:
            return false;
        }
    }
    // Key events reach the program's window first and then the widget with
    // the focus; the widget is the one that tells which menu item is meant.
    if (event->type() == QEvent::KeyPress && watched->isWidgetType() &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_F1) {
        // F1 in an open menu asks for the highlighted item's panel.
        auto* menu = qobject_cast<QMenu*>(watched);
        QAction* active = menu != nullptr ? menu->activeAction() : nullptr;
        MsgParam item = active != nullptr ? active->data().toUInt() : 0;
        windowSend(client_, WM_HELP, item, 0);
        return true;
    }
    return false;
}
