#include "ui/qt/qtdialogs.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDialog>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include <map>
#include <vector>

#include "ui/dialogbox.h"
#include "ui/dialogs.h"
#include "ui/dlgids.h"
#include "ui/qt/qtscreen.h"

namespace {

constexpr int TAB_WIDTH = 70;
constexpr int TAB_HEIGHT = 25;

// A window of the logic inside a dialog: the dialog itself or one of its
// pages, and where what the user does there goes.
struct Part {
    QPointer<QWidget> widget;
    HWND notify;
};

class TemplateDialog;

struct OpenDialog {
    QPointer<TemplateDialog> dialog;
    std::vector<Part> parts; // the dialog first, then its pages
};

std::map<ScreenWindow, OpenDialog> openDialogs;

// "~New..." becomes "&New...": the tilde marks the mnemonic, a real "&" stays.
QString mnemonicText(const char* label) {
    QString text = QString::fromLocal8Bit(label);
    text.replace('&', "&&");
    text.replace('~', '&');
    return text;
}

void send(HWND window, std::uint32_t msg, MPARAM mp1) {
    WinSendMsg(window, msg, mp1, 0);
}

// The program's dialogs are driven by keys that the logic interprets: Enter
// presses the default button (or the push button in focus), Esc is a Cancel
// command to the page or dialog holding the focus, and the frame's close
// button a close request. The logic decides
// what each does; nothing here ends the dialog by itself.
class TemplateDialog : public QDialog {
  public:
    TemplateDialog(ScreenWindow id, QWidget* owner) : QDialog(owner), id_(id) {}

    void end(int result) { QDialog::done(result); }
    void reject() override {}
    void accept() override {}

  protected:
    void closeEvent(QCloseEvent* event) override {
        event->ignore();
        send(topNotify(), WM_CLOSE, 0);
    }

    void keyPressEvent(QKeyEvent* event) override {
        switch (event->key()) {
        case Qt::Key_Enter:
        case Qt::Key_Return:
            pressEnter();
            return;
        case Qt::Key_Escape:
            send(partHolding(focusWidget()).notify, WM_COMMAND, DID_CANCEL);
            return;
        default:
            QWidget::keyPressEvent(event);
        }
    }

  private:
    HWND topNotify() const { return openDialogs[id_].parts.front().notify; }

    // The innermost page holding `widget`, else the dialog.
    Part partHolding(QWidget* widget) const {
        const std::vector<Part>& parts = openDialogs[id_].parts;
        for (auto part = parts.rbegin(); part != parts.rend(); ++part) {
            if (part->widget != nullptr && widget != nullptr && part->widget->isAncestorOf(widget))
                return *part;
        }
        return parts.front();
    }

    void pressEnter() {
        QWidget* focus = focusWidget();
        // A list has already told of its Enter (LN_ENTER).
        if (qobject_cast<QListWidget*>(focus) != nullptr)
            return;
        if (auto* button = qobject_cast<QPushButton*>(focus); button && button->isEnabled()) {
            button->click();
            return;
        }
        Part part = partHolding(focus);
        for (QPushButton* button : part.widget->findChildren<QPushButton*>()) {
            if (button->isDefault() && button->isEnabled() &&
                partHolding(button).notify == part.notify) {
                button->click();
                return;
            }
        }
    }

    ScreenWindow id_;
};

QWidget* makeNotebook(QWidget* parent) {
    auto* notebook = new QTabWidget(parent);
    notebook->setTabPosition(QTabWidget::North);
    notebook->setDocumentMode(false);
    notebook->tabBar()->setFont(qtFontFromName("8.Helv"));
    notebook->tabBar()->setExpanding(false);
    notebook->setStyleSheet(QString("QTabBar::tab { min-width: %1px; min-height: %2px; }")
                                .arg(TAB_WIDTH)
                                .arg(TAB_HEIGHT));
    // The notebook fills its dialog, however large its pages make it.
    auto* layout = new QVBoxLayout(parent);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(notebook);
    return notebook;
}

QWidget* makeList(const ControlTemplate& c, QWidget* parent, HWND notify) {
    auto* list = new QListWidget(parent);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setHorizontalScrollBarPolicy((c.style & STYLE_HSCROLL) != 0 ? Qt::ScrollBarAsNeeded
                                                                      : Qt::ScrollBarAlwaysOff);
    list->setWordWrap(false);
    // A white list is the desktop's own list colours (Base and Text), light or dark.
    std::uint32_t id = c.id;
    QObject::connect(list, &QListWidget::currentRowChanged, list,
                     [notify, id] { send(notify, WM_CONTROL, controlParam(id, LN_SELECT)); });
    QObject::connect(list, &QListWidget::itemActivated, list,
                     [notify, id] { send(notify, WM_CONTROL, controlParam(id, LN_ENTER)); });
    return list;
}

QWidget* makePushButton(const ControlTemplate& c, QWidget* parent, HWND notify, HWND help) {
    auto* button = new QPushButton(mnemonicText(c.label), parent);
    button->setAutoDefault(false);
    button->setDefault((c.style & STYLE_DEFAULT) != 0);
    std::uint32_t id = c.id;
    if ((c.style & STYLE_HELP) != 0)
        QObject::connect(button, &QPushButton::clicked, button, [help] { send(help, WM_HELP, 0); });
    else
        QObject::connect(button, &QPushButton::clicked, button,
                         [notify, id] { send(notify, WM_COMMAND, id); });
    return button;
}

QWidget* makeEntry(const ControlTemplate& c, QWidget* parent, HWND notify) {
    auto* entry = new QLineEdit(parent);
    if ((c.style & STYLE_PASSWORD) != 0)
        entry->setEchoMode(QLineEdit::Password);
    if ((c.style & STYLE_RIGHT) != 0)
        entry->setAlignment(Qt::AlignRight);
    std::uint32_t id = c.id;
    QObject::connect(entry, &QLineEdit::textChanged, entry,
                     [notify, id] { send(notify, WM_CONTROL, controlParam(id, EN_CHANGE)); });
    return entry;
}

QWidget* makeSpin(const ControlTemplate& c, QWidget* parent) {
    // Digits only, within its limits: text that is no valid value leaves the
    // value at the last valid one, which the box shows again on leaving it.
    auto* spin = new QSpinBox(parent);
    spin->setRange(0, 65535);
    spin->setKeyboardTracking(true);
    spin->setCorrectionMode(QAbstractSpinBox::CorrectToPreviousValue);
    if ((c.style & STYLE_RIGHT) != 0)
        spin->setAlignment(Qt::AlignRight);
    return spin;
}

QAbstractButton* makeButton(const ControlTemplate& c, QWidget* parent, HWND notify) {
    QAbstractButton* button = nullptr;
    if (c.kind == ControlKind::RadioButton)
        button = new QRadioButton(mnemonicText(c.label), parent);
    else
        button = new QCheckBox(mnemonicText(c.label), parent);
    std::uint32_t id = c.id;
    QObject::connect(button, &QAbstractButton::clicked, button,
                     [notify, id] { send(notify, WM_CONTROL, controlParam(id, BN_CLICKED)); });
    return button;
}

// Builds the controls of `t` into `container`, registered under `window`.
// Group boxes stay behind the controls they frame.
void buildControls(ScreenWindow window, const DialogTemplate& t, QWidget* container, HWND notify,
                   HWND help) {
    QFont font = qtFontFromName(t.font);
    container->setFont(font);
    QButtonGroup* radios = nullptr;
    std::vector<QWidget*> boxes;
    for (const ControlTemplate& c : t.controls) {
        QWidget* widget = nullptr;
        switch (c.kind) {
        case ControlKind::Label:
            widget = new QLabel(QString::fromLocal8Bit(c.label), container);
            break;
        case ControlKind::GroupBox:
            widget = new QGroupBox(QString::fromLocal8Bit(c.label), container);
            boxes.push_back(widget);
            break;
        case ControlKind::Entry:
            widget = makeEntry(c, container, notify);
            break;
        case ControlKind::CheckBox:
            widget = makeButton(c, container, notify);
            break;
        case ControlKind::RadioButton: {
            QAbstractButton* button = makeButton(c, container, notify);
            if (radios == nullptr || (c.style & STYLE_GROUP) != 0) {
                radios = new QButtonGroup(container);
                radios->setExclusive(true);
            }
            radios->addButton(button);
            widget = button;
            break;
        }
        case ControlKind::SpinButton:
            widget = makeSpin(c, container);
            break;
        case ControlKind::ListBox:
            widget = makeList(c, container, notify);
            break;
        case ControlKind::PushButton:
            widget = makePushButton(c, container, notify, help);
            break;
        case ControlKind::Notebook:
            widget = makeNotebook(container);
            break;
        }
        if (c.kind != ControlKind::Notebook)
            widget->setGeometry(qtDialogUnits(font, c.x, c.y, c.cx, c.cy, t.cy));
        widget->setEnabled((c.style & STYLE_DISABLED) == 0);
        qtRegisterControl(window, c.id, widget);
    }
    for (QWidget* box : boxes)
        box->lower();
}

QSize templateSize(const DialogTemplate& t) {
    return qtDialogUnits(qtFontFromName(t.font), 0, 0, t.cx, t.cy, t.cy).size();
}

} // namespace

int qtCreateDialog(const DialogTemplate& t, ScreenWindow owner, HWND notify) {
    if (openDialogs.count(t.id) != 0)
        return 1;
    auto* dialog = new TemplateDialog(t.id, qtFrame(owner));
    dialog->setWindowTitle(QString::fromLocal8Bit(t.title));
    dialog->setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowCloseButtonHint);
    dialog->setWindowModality(Qt::ApplicationModal);
    openDialogs[t.id] = OpenDialog{dialog, {Part{dialog, notify}}};
    qtRegisterWindow(t.id, dialog, owner);
    buildControls(t.id, t, dialog, notify, notify);
    dialog->resize(templateSize(t));
    return 0;
}

int qtInsertPage(ScreenWindow dialog, std::uint32_t notebook, const DialogTemplate& page,
                 HWND notify) {
    auto found = openDialogs.find(dialog);
    auto* tabs = qobject_cast<QTabWidget*>(qtControl(dialog, notebook));
    if (found == openDialogs.end() || tabs == nullptr)
        return 1;
    auto* widget = new QWidget();
    // The dialog background of a page is the desktop's window colour.
    widget->setAutoFillBackground(true);
    widget->setBackgroundRole(QPalette::Window);
    widget->setMinimumSize(templateSize(page));
    buildControls(dialog, page, widget, notify, found->second.parts.front().notify);
    tabs->addTab(widget, QString());
    qtRegisterControl(dialog, page.id, widget);
    found->second.parts.push_back(Part{widget, notify});
    // The dialog grows to show its largest page whole.
    TemplateDialog* frame = found->second.dialog;
    frame->resize(frame->size().expandedTo(frame->minimumSizeHint()));
    return 0;
}

void qtSetTabText(ScreenWindow dialog, std::uint32_t notebook, std::uint32_t page,
                  const std::string& text) {
    auto* tabs = qobject_cast<QTabWidget*>(qtControl(dialog, notebook));
    QWidget* widget = qtControl(dialog, page);
    if (tabs == nullptr || widget == nullptr)
        return;
    int index = tabs->indexOf(widget);
    if (index >= 0)
        tabs->setTabText(index,
                         QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size()))
                             .replace('&', "&&"));
}

void qtRunDialog(ScreenWindow dialog) {
    auto found = openDialogs.find(dialog);
    if (found == openDialogs.end() || found->second.dialog == nullptr)
        return;
    found->second.dialog->exec();
}

void qtEndDialog(ScreenWindow dialog) {
    auto found = openDialogs.find(dialog);
    if (found != openDialogs.end() && found->second.dialog != nullptr)
        found->second.dialog->end(0);
}

void qtDestroyDialog(ScreenWindow dialog) {
    auto found = openDialogs.find(dialog);
    if (found == openDialogs.end())
        return;
    qtForgetWindow(dialog);
    delete found->second.dialog.data();
    openDialogs.erase(found);
}
