// The control API: how the toolkit-free window logic of ui/ reaches its
// controls. A backend is a table of functions chosen at run time; the Qt view,
// the console and the tests' recording screen each provide one. An operation a
// backend leaves empty does nothing and answers 0, empty or none, so a backend
// fills in only what it can show.
//
// Windows are named by their resource id (ID_MAINWND for the main window, the
// dialog id for a dialog); controls and menu items by their id in that window.
// Rectangles use the logic's coordinates: origin at the bottom-left corner of
// the client area (of the desktop for frames), y growing upwards, in pixels. A
// backend with another origin converts once, where it applies or reads them.
#pragma once

#include <cstdint>
#include <string>

#include "core/settings.h"
#include "platform/window.h"

using ScreenWindow = std::uint32_t;

struct DialogTemplate; // ui/dialogs.h

struct Rect {
    std::int32_t x;
    std::int32_t y;
    std::int32_t cx;
    std::int32_t cy;
};

constexpr std::uint32_t SWP_RESTORE = 0x1000;

// Sent by a view to its client when the client area's size changes: mp2 holds
// the new width in its low 16 bits and the height in its high 16 bits.
constexpr std::uint32_t WM_SIZE = 0x0007;

// A frame as the logic sees it: FRAME_MINIMIZED / FRAME_MAXIMIZED in `state`, its
// rectangle now and the normal rectangle it returns to when restored.
struct FrameState {
    std::uint32_t state;
    Rect rect;
    Rect restore;
};

// The window and control that hold the keyboard focus (both 0 when none does).
struct ScreenFocus {
    ScreenWindow window;
    std::uint32_t control;
};

// Alarm kinds.
constexpr std::uint32_t WA_WARNING = 0;
constexpr std::uint32_t WA_NOTE = 1;
constexpr std::uint32_t WA_ERROR = 2;

// Positions in a list: insert at the end, or at the sorted place.
constexpr int LIT_END = -1;
constexpr int LIT_SORTASCENDING = -3;
// A list answers this instead of an index when it takes no more lines.
constexpr int LIT_ERROR = -1;
constexpr int LIT_NONE = -1;

struct ScreenBackend {
    // The main window's frame and controls, built around the client window
    // `client`, which receives WM_COMMAND, WM_SIZE, WM_CLOSE and WM_HELP from
    // the view. Non-zero when no window can be shown; with `batch` false the
    // console has nothing to show.
    int (*createMainFrame)(WindowId client, bool batch);
    void (*destroyMainFrame)();
    // Runs the main thread's loop until WM_QUIT has been handled.
    void (*runLoop)();

    FrameState (*queryFrame)(ScreenWindow window);
    // Shows the frame at `rect`, minimized or maximized as `state` says
    // (FRAME_MINIMIZED, FRAME_MAXIMIZED, else normal) with `rect` as its normal
    // rectangle; a zero rectangle lets the system choose.
    void (*showFrame)(ScreenWindow window, std::uint32_t state, const Rect& rect);
    // Brings a minimized frame back to its normal or maximized state.
    void (*restoreFrame)(ScreenWindow window);
    void (*setMinimumSize)(ScreenWindow window, std::int32_t cx, std::int32_t cy);
    void (*place)(ScreenWindow window, std::uint32_t control, const Rect& rect);
    // Moves a frame (desktop coordinates) without resizing it.
    void (*moveFrame)(ScreenWindow window, std::int32_t x, std::int32_t y);
    ScreenWindow (*queryOwner)(ScreenWindow window);

    void (*enable)(ScreenWindow window, std::uint32_t control, bool enabled);
    void (*enableMenuItem)(ScreenWindow window, std::uint32_t item, bool enabled);
    void (*setFocus)(ScreenWindow window, std::uint32_t control);
    ScreenFocus (*queryFocus)();

    void (*setText)(ScreenWindow window, std::uint32_t control, const std::string& text);
    std::string (*queryText)(ScreenWindow window, std::uint32_t control);
    // The most characters an entry field takes.
    void (*setTextLimit)(ScreenWindow window, std::uint32_t control, std::size_t limit);

    // Lists (list boxes and the list of a combination box). insertItem answers
    // the new line's index, or LIT_ERROR when the list takes no more lines.
    int (*insertItem)(ScreenWindow window, std::uint32_t control, int position,
                      const std::string& text);
    void (*deleteItem)(ScreenWindow window, std::uint32_t control, int index);
    void (*deleteAll)(ScreenWindow window, std::uint32_t control);
    void (*setItemText)(ScreenWindow window, std::uint32_t control, int index,
                        const std::string& text);
    void (*setItemHandle)(ScreenWindow window, std::uint32_t control, int index,
                          std::uintptr_t handle);
    std::uintptr_t (*itemHandle)(ScreenWindow window, std::uint32_t control, int index);
    // Selects one line (LIT_NONE: none); selection answers LIT_NONE when none is.
    void (*selectItem)(ScreenWindow window, std::uint32_t control, int index);
    int (*selection)(ScreenWindow window, std::uint32_t control);
    // Scrolls the list so that line `index` is in view (the newest, for the log).
    void (*setTopIndex)(ScreenWindow window, std::uint32_t control, int index);

    // Check boxes and radio buttons: 0 off, 1 on.
    void (*setCheck)(ScreenWindow window, std::uint32_t control, int state);
    int (*queryCheck)(ScreenWindow window, std::uint32_t control);
    // Spin buttons.
    void (*setSpinLimits)(ScreenWindow window, std::uint32_t control, std::int32_t low,
                          std::int32_t high);
    void (*setSpinValue)(ScreenWindow window, std::uint32_t control, std::int32_t value);
    std::int32_t (*querySpinValue)(ScreenWindow window, std::uint32_t control);

    void (*alarm)(std::uint32_t kind);
    // Shows a help panel (HELP_FIRST to HELP_LAST).
    void (*showHelp)(std::uint32_t panel);
    // Runs the product-information dialog modally, owned by `owner`.
    void (*runProductInfo)(ScreenWindow owner);

    // Dialogs built from a template (ui/dialogs.h), named by the template's id.
    // What the user does in one reaches `notify` as WM_CONTROL, WM_COMMAND,
    // WM_CLOSE and WM_HELP. createDialog builds it hidden; non-zero when it
    // cannot be built.
    int (*createDialog)(const DialogTemplate& dialog, ScreenWindow owner, WindowId notify);
    // Builds `page` under a new last tab of notebook `notebook` of `dialog`;
    // the page's controls join the dialog's (their ids differ), and what the
    // user does on the page reaches `notify`. Non-zero when it cannot be built.
    int (*insertPage)(ScreenWindow dialog, std::uint32_t notebook, const DialogTemplate& page,
                      WindowId notify);
    void (*setTabText)(ScreenWindow dialog, std::uint32_t notebook, std::uint32_t page,
                       const std::string& text);
    // Shows the dialog, modal over its owner, and returns once endDialog has
    // been called for it (or the view could not keep it open).
    void (*runDialog)(ScreenWindow dialog);
    void (*endDialog)(ScreenWindow dialog);
    void (*destroyDialog)(ScreenWindow dialog);

    // The current item's progress beside a status line: a bar at `permille`
    // of the item (none when -1) and its rate; an empty `rate` hides both.
    void (*showProgress)(ScreenWindow window, std::uint32_t control, int permille,
                         const std::string& rate);
    // A desktop notification that a job or batch ended, sent only when
    // `window` is not the active window.
    void (*notifyDone)(ScreenWindow window, const std::string& summary, const std::string& body);
    // A note the user acknowledges (a message box over `owner`).
    void (*showNote)(ScreenWindow owner, const std::string& text);
    // A number entry (STYLE_NUMBER) takes no more than a value up to `high`;
    // below `low` it is only on the way to a value.
    void (*setNumberLimits)(ScreenWindow window, std::uint32_t control, std::uint32_t low,
                            std::uint32_t high);
    // Lets the user pick an existing file, starting at `current`, modal over
    // `window`; empty when the user picked none.
    std::string (*chooseFile)(ScreenWindow window, const std::string& title,
                              const std::string& current);
    // True while the status line's text would be dropped unseen (the console
    // with no terminal for it), so that it need not be made at all.
    bool (*dropsStatus)();
};

// The backend every call below goes to; until one is set, none.
void setScreenBackend(const ScreenBackend* backend);
const ScreenBackend& screenBackend();

// One call per operation of the table; an operation the backend leaves empty
// does nothing and answers 0 / empty.
int screenCreateMainFrame(WindowId client, bool batch);
void screenDestroyMainFrame();
void screenRunLoop();
FrameState screenQueryFrame(ScreenWindow window);
void screenShowFrame(ScreenWindow window, std::uint32_t state, const Rect& rect);
void screenRestoreFrame(ScreenWindow window);
void screenSetMinimumSize(ScreenWindow window, std::int32_t cx, std::int32_t cy);
void screenPlace(ScreenWindow window, std::uint32_t control, const Rect& rect);
void screenMoveFrame(ScreenWindow window, std::int32_t x, std::int32_t y);
ScreenWindow screenQueryOwner(ScreenWindow window);
void screenEnable(ScreenWindow window, std::uint32_t control, bool enabled);
void screenEnableMenuItem(ScreenWindow window, std::uint32_t item, bool enabled);
void screenSetFocus(ScreenWindow window, std::uint32_t control);
ScreenFocus screenQueryFocus();
void screenSetText(ScreenWindow window, std::uint32_t control, const std::string& text);
std::string screenQueryText(ScreenWindow window, std::uint32_t control);
void screenSetTextLimit(ScreenWindow window, std::uint32_t control, std::size_t limit);
int screenInsertItem(ScreenWindow window, std::uint32_t control, int position,
                     const std::string& text);
void screenDeleteItem(ScreenWindow window, std::uint32_t control, int index);
void screenDeleteAll(ScreenWindow window, std::uint32_t control);
void screenSetItemText(ScreenWindow window, std::uint32_t control, int index,
                       const std::string& text);
void screenSetItemHandle(ScreenWindow window, std::uint32_t control, int index,
                         std::uintptr_t handle);
std::uintptr_t screenItemHandle(ScreenWindow window, std::uint32_t control, int index);
void screenSelectItem(ScreenWindow window, std::uint32_t control, int index);
int screenSelection(ScreenWindow window, std::uint32_t control);
void screenSetTopIndex(ScreenWindow window, std::uint32_t control, int index);
void screenSetCheck(ScreenWindow window, std::uint32_t control, int state);
int screenQueryCheck(ScreenWindow window, std::uint32_t control);
void screenSetSpinLimits(ScreenWindow window, std::uint32_t control, std::int32_t low,
                         std::int32_t high);
void screenSetSpinValue(ScreenWindow window, std::uint32_t control, std::int32_t value);
std::int32_t screenQuerySpinValue(ScreenWindow window, std::uint32_t control);
void screenAlarm(std::uint32_t kind);
void screenShowHelp(std::uint32_t panel);
void screenRunProductInfo(ScreenWindow owner);
int screenCreateDialog(const DialogTemplate& dialog, ScreenWindow owner, WindowId notify);
int screenInsertPage(ScreenWindow dialog, std::uint32_t notebook, const DialogTemplate& page,
                     WindowId notify);
void screenSetTabText(ScreenWindow dialog, std::uint32_t notebook, std::uint32_t page,
                      const std::string& text);
void screenRunDialog(ScreenWindow dialog);
void screenEndDialog(ScreenWindow dialog);
void screenDestroyDialog(ScreenWindow dialog);
void screenShowProgress(ScreenWindow window, std::uint32_t control, int permille,
                        const std::string& rate);
void screenNotifyDone(ScreenWindow window, const std::string& summary, const std::string& body);
void screenShowNote(ScreenWindow owner, const std::string& text);
void screenSetNumberLimits(ScreenWindow window, std::uint32_t control, std::uint32_t low,
                           std::uint32_t high);
std::string screenChooseFile(ScreenWindow window, const std::string& title,
                             const std::string& current);
bool screenDropsStatus();
