#include "ui/qt/qtdialogs.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDialog>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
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
#include <QValidator>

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
    WindowId notify;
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

void send(WindowId window, std::uint32_t msg, MsgParam mp1) {
    windowSend(window, msg, mp1, 0);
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
    WindowId topNotify() const { return openDialogs[id_].parts.front().notify; }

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

// Digits only, and never more than the limit: the field refuses a key that
// would make it so. Below the lower limit (empty, or 0 where 1 is the least)
// it is a number still being typed; the logic decides at close.
class NumberValidator : public QValidator {
  public:
    NumberValidator(std::uint32_t low, std::uint32_t high, QObject* parent)
        : QValidator(parent), low_(low), high_(high) {}

    State validate(QString& input, int&) const override {
        if (input.isEmpty())
            return Intermediate;
        std::uint64_t value = 0;
        for (QChar c : input) {
            if (c < '0' || c > '9')
                return Invalid;
            value = value * 10 + static_cast<std::uint64_t>(c.unicode() - '0');
            if (value > high_)
                return Invalid;
        }
        return value < low_ ? Intermediate : Acceptable;
    }

  private:
    std::uint32_t low_;
    std::uint32_t high_;
};

QVBoxLayout* makeNotebook(QWidget* parent) {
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
    return layout;
}

// The dialog's own push buttons sit in a row under its notebook, in the
// order of the template, from the left.
void addButtonRow(QVBoxLayout* layout, const std::vector<QWidget*>& buttons) {
    if (buttons.empty())
        return;
    auto* row = new QHBoxLayout();
    row->setContentsMargins(4, 0, 4, 4);
    for (QWidget* button : buttons)
        row->addWidget(button);
    row->addStretch();
    layout->addLayout(row);
}

QWidget* makeList(const ControlTemplate& c, QWidget* parent, WindowId notify) {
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

QWidget* makePushButton(const ControlTemplate& c, QWidget* parent, WindowId notify, WindowId help) {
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

QWidget* makeEntry(const ControlTemplate& c, QWidget* parent, WindowId notify) {
    auto* entry = new QLineEdit(parent);
    if ((c.style & STYLE_PASSWORD) != 0)
        entry->setEchoMode(QLineEdit::Password);
    if ((c.style & STYLE_NUMBER) != 0)
        entry->setValidator(new NumberValidator(0, UINT32_MAX, entry));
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

QAbstractButton* makeButton(const ControlTemplate& c, QWidget* parent, WindowId notify) {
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
void buildControls(ScreenWindow window, const DialogTemplate& t, QWidget* container,
                   WindowId notify, WindowId help) {
    QFont font = qtFontFromName(t.font);
    container->setFont(font);
    QButtonGroup* radios = nullptr;
    std::vector<QWidget*> boxes;
    QVBoxLayout* notebookLayout = nullptr;
    std::vector<QWidget*> buttons;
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
            buttons.push_back(widget);
            break;
        case ControlKind::Notebook:
            notebookLayout = makeNotebook(container);
            widget = notebookLayout->itemAt(0)->widget();
            break;
        }
        if (c.kind != ControlKind::Notebook)
            widget->setGeometry(qtDialogUnits(font, c.x, c.y, c.cx, c.cy, t.cy));
        widget->setEnabled((c.style & STYLE_DISABLED) == 0);
        qtRegisterControl(window, c.id, widget);
    }
    for (QWidget* box : boxes)
        box->lower();
    if (notebookLayout != nullptr)
        addButtonRow(notebookLayout, buttons);
}

QSize templateSize(const DialogTemplate& t) {
    return qtDialogUnits(qtFontFromName(t.font), 0, 0, t.cx, t.cy, t.cy).size();
}

} // namespace

int qtCreateDialog(const DialogTemplate& t, ScreenWindow owner, WindowId notify) {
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
                 WindowId notify) {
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

void qtSetNumberLimits(ScreenWindow window, std::uint32_t control, std::uint32_t low,
                       std::uint32_t high) {
    auto* entry = qobject_cast<QLineEdit*>(qtControl(window, control));
    if (entry == nullptr)
        return;
    delete entry->validator();
    entry->setValidator(new NumberValidator(low, high, entry));
}

std::string qtChooseFile(ScreenWindow window, const std::string& title,
                         const std::string& current) {
    QString path = QFileDialog::getOpenFileName(
        qtFrame(window), QString::fromLocal8Bit(title),
        QString::fromLocal8Bit(current.data(), static_cast<qsizetype>(current.size())));
    return path.toLocal8Bit().toStdString();
}
