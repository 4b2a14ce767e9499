/*
 * Carries out the logic's requests on Qt widgets: qtScreen() hands out a table of functions that
 * name their target by window and control number. The qtRegister functions enter frames, controls
 * and menu items in three shared maps; a request looks its target up there and picks the Qt call
 * by the widget's class, so a window must be registered first and a number not found is passed
 * over or answered with a neutral value. Frame and control rectangles are turned over on the way,
 * because the logic counts y upwards from the bottom and Qt downwards from the top.
 */
#include "ui/qt/qtscreen.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QScreen>
#include <QSpinBox>
#include <QStyle>

#include <algorithm>
#include <map>
#include <utility>

#include "ui/dlgids.h"
#include "ui/qt/loglist.h"
#include "ui/qt/qtdialogs.h"
#include "ui/qt/qthelp.h"
#include "ui/qt/qtmainwindow.h"
#include "ui/qt/qtnotify.h"

namespace {

using ControlKey = std::pair<ScreenWindow, std::uint32_t>;

// The map does not own the frame: QPointer turns null when the widget is destroyed, so a late
// request finds null and no dangling pointer.
struct WindowEntry {
    QPointer<QWidget> frame;
    // 0 for a window without an owner, as the main window is registered.
    ScreenWindow owner;
};

std::map<ScreenWindow, WindowEntry> windows;
// The key needs the window as well, since two windows may use the same control number. The entry
// of a destroyed widget stays, with a null pointer, until qtForgetWindow() removes it.
std::map<ControlKey, QPointer<QWidget>> controls;
std::map<ControlKey, QPointer<QAction>> menuItems;
// Owned here: made by createMainFrame(), deleted by destroyMainFrame().
QtMainWindow* mainFrame = nullptr;

// The text a control was given, kept because a label shows "\r" as a line break.
constexpr char GIVEN_TEXT[] = "quillomatText";

// Null both for an item never registered and for one whose action has been destroyed.
QAction* menuItem(ScreenWindow window, std::uint32_t item) {
    auto found = menuItems.find({window, item});
    return found == menuItems.end() ? nullptr : found->second.data();
}

// The bottom edge of the desktop, where the logic's frame coordinates start.
int desktopBottom(const QWidget* frame) {
    // A frame without a screen is measured against the primary one.
    QScreen* screen =
        frame->screen() != nullptr ? frame->screen() : QGuiApplication::primaryScreen();
    QRect desktop = screen->virtualGeometry();
    // The virtual desktop spans the screens together and may start at a negative y: with one
    // 1080-line screen above another it is -1080 + 2160 = 1080.
    return desktop.y() + desktop.height();
}

// The logic's y is the distance from the desktop's bottom to the rectangle's lower edge. On a
// desktop ending at 1080, a Qt rectangle with top 100 and height 300 gets y = 1080 - 400 = 680.
Rect toLogic(const QWidget* frame, const QRect& r) {
    return Rect{r.x(), desktopBottom(frame) - (r.y() + r.height()), r.width(), r.height()};
}

// The inverse of toLogic(): y 680 with height 300 gives the top 1080 - 980 = 100 again.
QRect fromLogic(const QWidget* frame, const Rect& r) {
    return QRect(r.x, desktopBottom(frame) - (r.y + r.cy), r.cx, r.cy);
}

// A QListWidget passes the first cast too, being a QListView, but its model is of another class,
// so the result is null for it. A null widget also gives null.
LogListModel* logModelOf(QWidget* widget) {
    auto* view = qobject_cast<QListView*>(widget);
    return view == nullptr ? nullptr : qobject_cast<LogListModel*>(view->model());
}

// The place before the first greater item, so an equal text goes behind those already there: "c"
// into a, c, d gets index 2. The items must already be in order, as the search stops at the first
// greater one.
int sortedPlace(const QStringList& items, const QString& text) {
    int index = 0;
    while (index < items.size() && items[index] <= text)
        ++index;
    return index;
}

QStringList comboItems(const QComboBox* combo) {
    QStringList items;
    for (int i = 0; i < combo->count(); ++i)
        items << combo->itemText(i);
    return items;
}

// The frame's constructor registers the window, its menu items and its controls, so requests find
// them from here on. It stays hidden until showFrame() or restoreFrame().
int createMainFrame(WindowId client, bool) {
    mainFrame = new QtMainWindow(client);
    return 0;
}

// The frame's destructor takes the window's entries out of the maps. Deleting null is harmless, so
// a second call does nothing to the frame.
void destroyMainFrame() {
    delete mainFrame;
    mainFrame = nullptr;
    qtCloseHelp();
}

void runLoop() {
    QApplication::exec();
}

// An unknown window is answered with an empty state. Both flags can be set at once.
FrameState queryFrame(ScreenWindow window) {
    QWidget* frame = qtFrame(window);
    if (frame == nullptr)
        return FrameState{};
    FrameState state{};
    if (frame->isMinimized())
        state.state |= FRAME_MINIMIZED;
    if (frame->isMaximized())
        state.state |= FRAME_MAXIMIZED;
    state.rect = toLogic(frame, frame->geometry());
    // The normal geometry is the place the window returns to from the maximized state. While Qt
    // has none to give, the current geometry stands in for it.
    QRect normal = frame->normalGeometry();
    state.restore = toLogic(frame, normal.isEmpty() ? frame->geometry() : normal);
    return state;
}

// The screen that holds the largest part of `r`, else the primary one.
QScreen* screenMostlyHolding(const QRect& r) {
    QScreen* best = QGuiApplication::primaryScreen();
    // Starting at 0 and asking for more keeps the primary screen when no screen touches `r`, and
    // the earlier of two equal ones. A rectangle from x 1500 to 2500 over two screens 1920 wide
    // has 420 columns on the first and 580 on the second, which wins.
    long long bestArea = 0;
    for (QScreen* screen : QGuiApplication::screens()) {
        QRect common = screen->geometry().intersected(r);
        long long area = static_cast<long long>(common.width()) * common.height();
        if (area > bestArea) {
            best = screen;
            bestArea = area;
        }
    }
    return best;
}

// The frame's decorations around the client rectangle. Before the window
// manager has framed the window they are not known: a title bar of the
// style's height is assumed at the least.
QMargins frameMargins(QWidget* frame) {
    frame->winId(); // the platform window, which knows what it can of its frame
    QRect outer = frame->frameGeometry();
    QRect inner = frame->geometry();
    // If outer and inner tops are still equal, their difference is 0 and the style's height, say
    // 24, becomes the top margin.
    int titleBar = frame->style()->pixelMetric(QStyle::PM_TitleBarHeight);
    return QMargins(inner.left() - outer.left(), std::max(inner.top() - outer.top(), titleBar),
                    outer.right() - inner.right(), outer.bottom() - inner.bottom());
}

// The geometry is set before the window is shown, so it appears in its place, and a maximized
// window has a normal rectangle to go back to.
void showFrame(ScreenWindow window, std::uint32_t state, const Rect& rect) {
    QWidget* frame = qtFrame(window);
    if (frame == nullptr)
        return;
    if (rect.cx > 0 && rect.cy > 0) {
        // A position saved on a larger screen, or at another scale, must not
        // put the window out of reach.
        qtPlaceOnScreen(frame, fromLogic(frame, rect));
    } else {
        // Without a usable rectangle only the size is set; the position is left open.
        frame->resize(640, 480);
    }
    // With both flags set, minimized wins.
    if ((state & FRAME_MINIMIZED) != 0)
        frame->showMinimized();
    else if ((state & FRAME_MAXIMIZED) != 0)
        frame->showMaximized();
    else
        frame->show();
}

void restoreFrame(ScreenWindow window) {
    QWidget* frame = qtFrame(window);
    if (frame == nullptr)
        return;
    // Only the minimized bit is cleared, so a window that was maximized before comes back
    // maximized.
    frame->setWindowState(frame->windowState() & ~Qt::WindowMinimized);
    frame->show();
    frame->raise();
    frame->activateWindow();
}

void setMinimumSize(ScreenWindow window, std::int32_t cx, std::int32_t cy) {
    if (QWidget* frame = qtFrame(window))
        frame->setMinimumSize(cx, cy);
}

// The rectangle counts from the parent's lower-left corner: in a parent 400 high, y 10 and height
// 200 give the top 400 - 210 = 190. The result depends on the parent's present height, so the
// control must be placed again when that changes.
void place(ScreenWindow window, std::uint32_t control, const Rect& rect) {
    QWidget* widget = qtControl(window, control);
    if (widget == nullptr || widget->parentWidget() == nullptr)
        return;
    int top = widget->parentWidget()->height() - (rect.y + rect.cy);
    int height = rect.cy;
    // A drop-down box's rectangle includes its list; the widget is the entry part.
    if (qobject_cast<QComboBox*>(widget) != nullptr)
        height = widget->sizeHint().height();
    // For a drop-down box the top still comes from the full rectangle: the entry part sits at its
    // upper edge.
    widget->setGeometry(rect.x, top, rect.cx, height);
}

// `x` and `y` name the client area's lower-left corner, without the frame's decorations; the size
// is kept.
void moveFrame(ScreenWindow window, std::int32_t x, std::int32_t y) {
    QWidget* frame = qtFrame(window);
    if (frame == nullptr)
        return;
    QRect now = frame->geometry();
    frame->setGeometry(fromLogic(frame, Rect{x, y, now.width(), now.height()}));
}

// 0 stands both for a window without an owner and for an unknown one.
ScreenWindow queryOwner(ScreenWindow window) {
    auto found = windows.find(window);
    return found == windows.end() ? 0 : found->second.owner;
}

void enable(ScreenWindow window, std::uint32_t control, bool enabled) {
    if (QWidget* widget = qtControl(window, control))
        widget->setEnabled(enabled);
}

void enableMenuItem(ScreenWindow window, std::uint32_t item, bool enabled) {
    if (QAction* action = menuItem(window, item))
        action->setEnabled(enabled);
}

void setFocus(ScreenWindow window, std::uint32_t control) {
    if (QWidget* widget = qtControl(window, control))
        widget->setFocus();
}

ScreenFocus queryFocus() {
    QWidget* focus = QApplication::focusWidget();
    if (focus == nullptr)
        focus = QApplication::activeWindow();
    // A focused widget that is not registered is answered by its nearest registered ancestor.
    // Controls are tried before windows at each step; a hit on a frame gives control 0. The climb
    // does not stop at a window's edge: a window with a parent leads on to that parent.
    for (QWidget* w = focus; w != nullptr; w = w->parentWidget()) {
        for (const auto& [key, widget] : controls) {
            if (widget == w)
                return ScreenFocus{key.first, key.second};
        }
        for (const auto& [id, entry] : windows) {
            if (entry.frame == w)
                return ScreenFocus{id, 0};
        }
    }
    return ScreenFocus{};
}

// An unknown control gives a null widget, for which the casts below fail one after another, so
// nothing happens. The same holds for the other operations built on such casts.
void setText(ScreenWindow window, std::uint32_t control, const std::string& text) {
    QWidget* widget = qtControl(window, control);
    QString value = QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size()));
    if (auto* combo = qobject_cast<QComboBox*>(widget)) {
        combo->setEditText(value);
    } else if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
        edit->setText(value);
    } else if (auto* label = qobject_cast<QLabel*>(widget)) {
        // queryText() reads this property, so "a\rb" comes back as it was given although the label
        // shows "a\nb".
        label->setProperty(GIVEN_TEXT, value);
        label->setText(QString(value).replace('\r', '\n'));
    } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        button->setText(value);
    }
}

// A spin box answers without prefix and suffix, a label with the text kept by setText(). An
// unknown control gives an empty string.
std::string queryText(ScreenWindow window, std::uint32_t control) {
    QWidget* widget = qtControl(window, control);
    QString value;
    if (auto* combo = qobject_cast<QComboBox*>(widget))
        value = combo->currentText();
    else if (auto* edit = qobject_cast<QLineEdit*>(widget))
        value = edit->text();
    else if (auto* spin = qobject_cast<QSpinBox*>(widget))
        value = spin->cleanText();
    else if (auto* label = qobject_cast<QLabel*>(widget))
        value = label->property(GIVEN_TEXT).toString();
    else if (auto* button = qobject_cast<QAbstractButton*>(widget))
        value = button->text();
    return value.toLocal8Bit().toStdString();
}

void setTextLimit(ScreenWindow window, std::uint32_t control, std::size_t limit) {
    QWidget* widget = qtControl(window, control);
    int length = static_cast<int>(limit);
    if (auto* combo = qobject_cast<QComboBox*>(widget))
        combo->lineEdit()->setMaxLength(length);
    else if (auto* edit = qobject_cast<QLineEdit*>(widget))
        edit->setMaxLength(length);
}

// Returns the index at which the item landed, which callers need for the calls that take an index.
// A position outside the list means the end: 7 in a list of three gives 3.
int insertItem(ScreenWindow window, std::uint32_t control, int position, const std::string& text) {
    QWidget* widget = qtControl(window, control);
    QString value = QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size()));
    // The log only grows at its end, so `position` is not looked at.
    if (LogListModel* model = logModelOf(widget))
        return model->append(value);
    if (auto* combo = qobject_cast<QComboBox*>(widget)) {
        int index = position == LIT_SORTASCENDING ? sortedPlace(comboItems(combo), value)
                    : position >= 0 && position < combo->count() ? position
                                                                 : combo->count();
        // Inserting into an empty editable box would replace the typed text.
        QString typed = combo->currentText();
        // The text is put back after the insertion because the insertion is what may change it.
        combo->insertItem(index, value);
        combo->setEditText(typed);
        return index;
    }
    if (auto* list = qobject_cast<QListWidget*>(widget)) {
        QStringList items;
        for (int i = 0; i < list->count(); ++i)
            items << list->item(i)->text();
        int index = position == LIT_SORTASCENDING               ? sortedPlace(items, value)
                    : position >= 0 && position < list->count() ? position
                                                                : list->count();
        list->insertItem(index, value);
        return index;
    }
    return LIT_ERROR;
}

// takeItem() hands the item over to the caller, so it must be deleted here; for an index outside
// the list it returns null, which delete accepts.
void deleteItem(ScreenWindow window, std::uint32_t control, int index) {
    QWidget* widget = qtControl(window, control);
    if (auto* combo = qobject_cast<QComboBox*>(widget))
        combo->removeItem(index);
    else if (auto* list = qobject_cast<QListWidget*>(widget))
        delete list->takeItem(index);
}

void deleteAll(ScreenWindow window, std::uint32_t control) {
    QWidget* widget = qtControl(window, control);
    if (LogListModel* model = logModelOf(widget)) {
        model->clear();
    } else if (auto* combo = qobject_cast<QComboBox*>(widget)) {
        // clear() empties the entry field as well as the list, so the typed text is saved and put
        // back.
        QString typed = combo->currentText();
        combo->clear();
        combo->setEditText(typed);
    } else if (auto* list = qobject_cast<QListWidget*>(widget)) {
        list->clear();
    }
}

void setItemText(ScreenWindow window, std::uint32_t control, int index, const std::string& text) {
    QWidget* widget = qtControl(window, control);
    QString value = QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size()));
    if (auto* combo = qobject_cast<QComboBox*>(widget))
        combo->setItemText(index, value);
    else if (auto* list = qobject_cast<QListWidget*>(widget); list && list->item(index))
        list->item(index)->setText(value);
}

// The handle is stored as a plain number under Qt::UserRole, the role setItemData() uses by
// default. Removing the item drops the number only; whatever it refers to stays the caller's
// business.
void setItemHandle(ScreenWindow window, std::uint32_t control, int index, std::uintptr_t handle) {
    QWidget* widget = qtControl(window, control);
    QVariant value = QVariant::fromValue<qulonglong>(handle);
    if (auto* combo = qobject_cast<QComboBox*>(widget))
        combo->setItemData(index, value);
    else if (auto* list = qobject_cast<QListWidget*>(widget); list && list->item(index))
        list->item(index)->setData(Qt::UserRole, value);
}

// An item without a handle, a wrong index and an unknown control all give 0.
std::uintptr_t itemHandle(ScreenWindow window, std::uint32_t control, int index) {
    QWidget* widget = qtControl(window, control);
    if (auto* combo = qobject_cast<QComboBox*>(widget))
        return combo->itemData(index).toULongLong();
    if (auto* list = qobject_cast<QListWidget*>(widget); list && list->item(index))
        return list->item(index)->data(Qt::UserRole).toULongLong();
    return 0;
}

// Index -1 takes the selection away. In an editable box, choosing an item also puts its text in
// the entry field.
void selectItem(ScreenWindow window, std::uint32_t control, int index) {
    QWidget* widget = qtControl(window, control);
    if (auto* list = qobject_cast<QListWidget*>(widget))
        list->setCurrentRow(index);
    else if (auto* combo = qobject_cast<QComboBox*>(widget))
        combo->setCurrentIndex(index);
}

// Qt gives -1 when nothing is selected; LIT_NONE is the answer for a control that is neither kind
// of list.
int selection(ScreenWindow window, std::uint32_t control) {
    QWidget* widget = qtControl(window, control);
    if (auto* list = qobject_cast<QListWidget*>(widget))
        return list->currentRow();
    if (auto* combo = qobject_cast<QComboBox*>(widget))
        return combo->currentIndex();
    return LIT_NONE;
}

// The log view is scrolled through its model, which is asked first. In a list widget an index
// without an item is ignored.
void setTopIndex(ScreenWindow window, std::uint32_t control, int index) {
    QWidget* widget = qtControl(window, control);
    if (LogListModel* model = logModelOf(widget))
        model->scrollTo(index);
    else if (auto* list = qobject_cast<QListWidget*>(widget); list && list->item(index))
        list->scrollToItem(list->item(index), QAbstractItemView::PositionAtTop);
}

void setCheck(ScreenWindow window, std::uint32_t control, int state) {
    if (auto* button = qobject_cast<QAbstractButton*>(qtControl(window, control)))
        button->setChecked(state != 0);
}

// Answers only 1 or 0: a state of 2 given to setCheck() is read back as 1. An unknown control
// counts as unchecked.
int queryCheck(ScreenWindow window, std::uint32_t control) {
    auto* button = qobject_cast<QAbstractButton*>(qtControl(window, control));
    return button != nullptr && button->isChecked() ? 1 : 0;
}

// Limits belong before the value, since QSpinBox forces values into its range: with the default 0
// to 99, a value of 500 set first becomes 99 and stays so when the limit is raised.
void setSpinLimits(ScreenWindow window, std::uint32_t control, std::int32_t low,
                   std::int32_t high) {
    if (auto* spin = qobject_cast<QSpinBox*>(qtControl(window, control)))
        spin->setRange(low, high);
}

void setSpinValue(ScreenWindow window, std::uint32_t control, std::int32_t value) {
    if (auto* spin = qobject_cast<QSpinBox*>(qtControl(window, control)))
        spin->setValue(value);
}

// 0 is also the answer for a control that is no spin box.
std::int32_t querySpinValue(ScreenWindow window, std::uint32_t control) {
    auto* spin = qobject_cast<QSpinBox*>(qtControl(window, control));
    return spin == nullptr ? 0 : spin->value();
}

// The argument is not used: the same beep sounds for all kinds of alarm.
void alarm(std::uint32_t) {
    QApplication::beep();
}

// An empty `rate` hides the bar, whatever `permille` says. A negative `permille` means the
// progress is not known, and only the rate is shown.
void showProgress(ScreenWindow window, std::uint32_t control, int permille,
                  const std::string& rate) {
    QWidget* line = qtControl(window, control);
    auto* bar = line == nullptr ? nullptr : line->findChild<QProgressBar*>(QT_PROGRESS_NAME);
    if (bar == nullptr)
        return;
    // The bar is 170 wide and stands 4 from the right edge, so a margin of 178 leaves 4 between it
    // and the text. Hiding it sets the margin back to 0.
    bool shown = !rate.empty();
    // The status text wraps before the bar rather than under it.
    line->setContentsMargins(0, 0, shown ? bar->width() + 8 : 0, 0);
    bar->setVisible(shown);
    if (!shown)
        return;
    QString text = QString::fromStdString(rate);
    // The bar ignores values outside its range of 0 to 1000, so a negative one would leave the
    // previous item's position standing; 0 clears it. A value of 425 is shown as 42%, followed by
    // the rate.
    bar->setValue(permille < 0 ? 0 : permille);
    bar->setFormat(permille < 0 ? text : QString("%p% \u00b7 ") + text);
}

// Returns when the user has closed the box; events are still handled meanwhile. An unknown owner
// gives a box without a parent.
void showNote(ScreenWindow owner, const std::string& text) {
    QMessageBox::information(
        qtFrame(owner), "Quillomat",
        QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size())));
}

// The entries must stand in the order in which ScreenBackend declares them, or the designated
// initializers do not compile.
const ScreenBackend QT_SCREEN = {
    .createMainFrame = createMainFrame,
    .destroyMainFrame = destroyMainFrame,
    .runLoop = runLoop,
    .queryFrame = queryFrame,
    .showFrame = showFrame,
    .restoreFrame = restoreFrame,
    .setMinimumSize = setMinimumSize,
    .place = place,
    .moveFrame = moveFrame,
    .queryOwner = queryOwner,
    .enable = enable,
    .enableMenuItem = enableMenuItem,
    .setFocus = setFocus,
    .queryFocus = queryFocus,
    .setText = setText,
    .queryText = queryText,
    .setTextLimit = setTextLimit,
    .insertItem = insertItem,
    .deleteItem = deleteItem,
    .deleteAll = deleteAll,
    .setItemText = setItemText,
    .setItemHandle = setItemHandle,
    .itemHandle = itemHandle,
    .selectItem = selectItem,
    .selection = selection,
    .setTopIndex = setTopIndex,
    .setCheck = setCheck,
    .queryCheck = queryCheck,
    .setSpinLimits = setSpinLimits,
    .setSpinValue = setSpinValue,
    .querySpinValue = querySpinValue,
    .alarm = alarm,
    .showHelp = qtShowHelp,
    .runProductInfo = qtRunProductInfo,
    .createDialog = qtCreateDialog,
    .insertPage = qtInsertPage,
    .setTabText = qtSetTabText,
    .runDialog = qtRunDialog,
    .endDialog = qtEndDialog,
    .destroyDialog = qtDestroyDialog,
    .showProgress = showProgress,
    .notifyDone = qtNotifyDone,
    .showNote = showNote,
    .setNumberLimits = qtSetNumberLimits,
    .chooseFile = qtChooseFile,
    .dropsStatus = nullptr,
};

} // namespace

const ScreenBackend& qtScreen() {
    return QT_SCREEN;
}

// Registering a number again replaces its frame and owner. The widget still belongs to whoever
// made it.
void qtRegisterWindow(ScreenWindow window, QWidget* frame, ScreenWindow owner) {
    windows[window] = WindowEntry{frame, owner};
}

void qtRegisterControl(ScreenWindow window, std::uint32_t control, QWidget* widget) {
    controls[{window, control}] = widget;
}

void qtRegisterMenuItem(ScreenWindow window, std::uint32_t item, QAction* action) {
    menuItems[{window, item}] = action;
}

// Clears the maps only and deletes no widget. The main window's destructor calls it, so that no
// entries are left under its number.
void qtForgetWindow(ScreenWindow window) {
    windows.erase(window);
    std::erase_if(controls, [window](const auto& entry) { return entry.first.first == window; });
    std::erase_if(menuItems, [window](const auto& entry) { return entry.first.first == window; });
}

// Null for a number not registered and for a widget already destroyed, so the result must be
// tested or passed through qobject_cast.
QWidget* qtControl(ScreenWindow window, std::uint32_t control) {
    auto found = controls.find({window, control});
    return found == controls.end() ? nullptr : found->second.data();
}

QWidget* qtFrame(ScreenWindow window) {
    auto found = windows.find(window);
    return found == windows.end() ? nullptr : found->second.frame.data();
}

// The name is a point size, a dot and a face: "10.Helv" gives 10 and "Helv". Without a dot the
// whole name is the face and its number reads as 0, so the size becomes 8.
QFont qtFontFromName(const char* name) {
    QString text = QString::fromLatin1(name);
    int dot = text.indexOf('.');
    int points = text.left(dot).toInt();
    QString face = text.mid(dot + 1);
    QFont font;
    font.setPointSize(points > 0 ? points : 8);
    font.setStyleHint(QFont::SansSerif);
    // Helv is the short name of Helvetica: take Helvetica itself, else the
    // first installed look-alike.
    if (face == "Helv" || face == "Helvetica") {
        for (const char* family :
             {"Helvetica", "Nimbus Sans", "Nimbus Sans L", "Liberation Sans", "Arial"}) {
            if (QFontDatabase::hasFamily(family)) {
                font.setFamily(family);
                return font;
            }
        }
        // With none of them installed the family is left unset, and Qt chooses with the sans-serif
        // hint.
        return font;
    }
    font.setFamily(face);
    return font;
}

void qtPlaceOnScreen(QWidget* window, const QRect& client) {
    QMargins margins = frameMargins(window);
    // The screen is chosen by the window with its frame. The available geometry leaves out panels
    // and task bars.
    QRect available = screenMostlyHolding(client.marginsAdded(margins))->availableGeometry();
    window->setGeometry(qtFitOnScreen(client, margins, available));
}

// Shrinks the client rectangle to the room inside the frame, then moves it in. On 1920 by 1080
// with a top margin of 24, a client of 400 by 300 at 1800, 1000 goes to x 1520 and y 24 + 1056 -
// 300 = 780.
QRect qtFitOnScreen(const QRect& client, const QMargins& frame, const QRect& available) {
    QRect room = available.marginsRemoved(frame);
    // Must come before the clamps: a size larger than the room would put their upper bound below
    // the lower one, which std::clamp does not allow.
    QSize size = client.size().boundedTo(room.size());
    int x = std::clamp(client.x(), room.left(), room.left() + room.width() - size.width());
    int y = std::clamp(client.y(), room.top(), room.top() + room.height() - size.height());
    return QRect(QPoint(x, y), size);
}

// A unit is a quarter of the average character width across and an eighth of the font height down,
// with y counted from the dialog's bottom. For an 8 by 16 font and a dialog 100 high, (10, 20, 40,
// 12) becomes x 20, y (100 - 20 - 12) * 16 / 8 = 136, 80 wide and 24 high.
QRect qtDialogUnits(const QFont& font, int x, int y, int cx, int cy, int dialogHeight) {
    QFontMetrics metrics(font);
    int unitX = metrics.averageCharWidth();
    int unitY = metrics.height();
    // Multiplying before dividing keeps the fraction: with a width of 6, 10 * 6 / 4 is 15, while 6
    // / 4 first would give 10.
    return QRect(x * unitX / 4, (dialogHeight - y - cy) * unitY / 8, cx * unitX / 4,
                 cy * unitY / 8);
}
