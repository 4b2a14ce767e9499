/*
 * Stands in for the user interface with a backend that draws nothing: its functions write what the
 * program asks for into one global state, and its queries answer from that same state. A test
 * installs it with useRecordingScreen(), which also clears it, then sets up refusals, scripts or
 * control contents, runs the program's code and reads the records. Controls are keyed by window
 * and control id, and the pages of a dialog are filed under the dialog. Dialogs do not wait for a
 * user; a script set by the test acts in the user's place.
 */
#include "tests/support/recording_screen.h"

#include "ui/dlgids.h"

namespace {

RecordingScreen state;

RecordedControl& at(ScreenWindow window, std::uint32_t control) {
    // A missing control is created with default values, even by a query, so a test can fill one in
    // before the dialog code reads it.
    return state.controls[{window, control}];
}

bool validIndex(const RecordedControl& c, int index) {
    // With 3 lines, 0 to 2 pass. The sign is tested before the cast, which would turn -1 into a
    // huge number.
    return index >= 0 && static_cast<std::size_t>(index) < c.items.size();
}

int createMainFrame(WindowId, bool) {
    if (state.refuseCreation)
        return 1;
    state.created = true;
    return 0;
}

void destroyMainFrame() {
    state.created = false;
}

void runLoop() {
    WindowMessage msg{};
    // Runs on the caller's thread until windowGetMessage answers false, so something must end the
    // queue or the test hangs here.
    while (windowGetMessage(&msg))
        windowDispatch(&msg);
}

FrameState queryFrame(ScreenWindow window) {
    return state.frames[window];
}

void showFrame(ScreenWindow window, std::uint32_t frameState, const Rect& rect) {
    // The last call for whichever window; frames below keeps the values per window.
    state.shownState = frameState;
    state.shownRect = rect;
    ++state.showCount;
    state.frames[window] = FrameState{frameState, rect, rect};
}

void restoreFrame(ScreenWindow window) {
    ++state.restoreCount;
    // Clears this one bit; other state bits and the rectangles stay as they were.
    state.frames[window].state &= ~FRAME_MINIMIZED;
}

void setMinimumSize(ScreenWindow, std::int32_t cx, std::int32_t cy) {
    state.minimumSize = Rect{0, 0, cx, cy};
}

void place(ScreenWindow window, std::uint32_t control, const Rect& rect) {
    at(window, control).rect = rect;
    // Tells a control that was moved here from one whose rectangle buildControls took from the
    // template.
    at(window, control).placed = true;
}

void moveFrame(ScreenWindow window, std::int32_t x, std::int32_t y) {
    // Only the position in rect changes; the size and the frame's second rectangle stay.
    state.frames[window].rect.x = x;
    state.frames[window].rect.y = y;
}

ScreenWindow queryOwner(ScreenWindow window) {
    return state.owners[window];
}

void enable(ScreenWindow window, std::uint32_t control, bool enabled) {
    at(window, control).enabled = enabled;
}
void enableMenuItem(ScreenWindow window, std::uint32_t item, bool enabled) {
    state.menuItems[{window, item}] = enabled;
}
void setFocus(ScreenWindow window, std::uint32_t control) {
    // Recorded without a check that the control exists or is enabled.
    state.focus = ScreenFocus{window, control};
}
ScreenFocus queryFocus() {
    return state.focus;
}

void setText(ScreenWindow window, std::uint32_t control, const std::string& text) {
    at(window, control).text = text;
}
std::string queryText(ScreenWindow window, std::uint32_t control) {
    return at(window, control).text;
}
void setTextLimit(ScreenWindow window, std::uint32_t control, std::size_t limit) {
    // Only recorded: setText still stores a longer text whole.
    at(window, control).textLimit = limit;
}

int insertItem(ScreenWindow window, std::uint32_t control, int position, const std::string& text) {
    RecordedControl& c = at(window, control);
    c.handles.resize(c.items.size()); // a test may have set the lines alone
    // A negative capacity means no limit. With a capacity of 2, the third insertion fails and
    // leaves the list unchanged.
    if (state.listCapacity >= 0 && c.items.size() >= static_cast<std::size_t>(state.listCapacity))
        return LIT_ERROR;
    std::size_t index = c.items.size();
    // Goes before the first greater line and so after equal ones: "b" into "a", "b", "c" gets
    // index 2. The comparison is by bytes, and the lines must already be in order.
    if (position == LIT_SORTASCENDING) {
        index = 0;
        while (index < c.items.size() && c.items[index] <= text)
            ++index;
    } else if (position >= 0 && static_cast<std::size_t>(position) < c.items.size()) {
        // Any other position, negative or past the last line, keeps the index at the end and
        // appends.
        index = static_cast<std::size_t>(position);
    }
    c.items.insert(c.items.begin() + static_cast<std::ptrdiff_t>(index), text);
    // Keeps handles parallel to items. The 0 is also what itemHandle answers for an invalid index.
    c.handles.insert(c.handles.begin() + static_cast<std::ptrdiff_t>(index), 0);
    // Called after the insertion, so the test's callback already finds the line in the list.
    // setItemText does not call it.
    if (window == ID_MAINWND && control == ID_MSGLIST && state.onLogLine)
        state.onLogLine(text);
    return static_cast<int>(index);
}

void deleteItem(ScreenWindow window, std::uint32_t control, int index) {
    RecordedControl& c = at(window, control);
    if (!validIndex(c, index))
        return;
    c.items.erase(c.items.begin() + index);
    c.handles.erase(c.handles.begin() + index);
}

void deleteAll(ScreenWindow window, std::uint32_t control) {
    RecordedControl& c = at(window, control);
    c.items.clear();
    c.handles.clear();
    // Reset with the lines, so that neither index points into the emptied list.
    c.selection = LIT_NONE;
    c.topIndex = -1;
}

void setItemText(ScreenWindow window, std::uint32_t control, int index, const std::string& text) {
    RecordedControl& c = at(window, control);
    if (validIndex(c, index))
        c.items[static_cast<std::size_t>(index)] = text;
}

void setItemHandle(ScreenWindow window, std::uint32_t control, int index, std::uintptr_t handle) {
    RecordedControl& c = at(window, control);
    if (validIndex(c, index))
        c.handles[static_cast<std::size_t>(index)] = handle;
}

std::uintptr_t itemHandle(ScreenWindow window, std::uint32_t control, int index) {
    RecordedControl& c = at(window, control);
    return validIndex(c, index) ? c.handles[static_cast<std::size_t>(index)] : 0;
}

void selectItem(ScreenWindow window, std::uint32_t control, int index) {
    RecordedControl& c = at(window, control);
    // An invalid index clears the selection: with 3 lines, selecting 3 leaves LIT_NONE.
    c.selection = validIndex(c, index) ? index : LIT_NONE;
}
int selection(ScreenWindow window, std::uint32_t control) {
    return at(window, control).selection;
}
void setTopIndex(ScreenWindow window, std::uint32_t control, int index) {
    at(window, control).topIndex = index;
}

void setCheck(ScreenWindow window, std::uint32_t control, int checked) {
    // Changes this control alone; other radio buttons with the same radioGroup keep their marks.
    at(window, control).check = checked;
}
int queryCheck(ScreenWindow window, std::uint32_t control) {
    return at(window, control).check;
}
void setSpinLimits(ScreenWindow window, std::uint32_t control, std::int32_t low,
                   std::int32_t high) {
    // Recorded, not enforced: setSpinValue stores a value outside these limits as given.
    at(window, control).spinLow = low;
    at(window, control).spinHigh = high;
}
// A spin button shows its value as its text.
void setSpinValue(ScreenWindow window, std::uint32_t control, std::int32_t value) {
    at(window, control).spinValue = value;
    at(window, control).text = std::to_string(value);
}

void setNumberLimits(ScreenWindow window, std::uint32_t control, std::uint32_t low,
                     std::uint32_t high) {
    at(window, control).numberLow = low;
    at(window, control).numberHigh = high;
}

std::string chooseFile(ScreenWindow, const std::string& title, const std::string& current) {
    // Returns at once with the path the test put in chosenFile, after noting the question.
    state.fileChoosers.emplace_back(title, current);
    return state.chosenFile;
}
std::int32_t querySpinValue(ScreenWindow window, std::uint32_t control) {
    // The value last given to setSpinValue; a text stored by setText does not change it.
    return at(window, control).spinValue;
}

void alarm(std::uint32_t kind) {
    state.alarms.push_back(kind);
}
void showHelp(std::uint32_t panel) {
    state.helpPanels.push_back(panel);
}
void runProductInfo(ScreenWindow) {
    ++state.productInfoRuns;
}

// A template's controls as a view would build them, under `window`.
void buildControls(ScreenWindow window, const DialogTemplate& dialog, WindowId notify) {
    std::uint32_t group = 0;
    bool lastWasRadio = false;
    for (const ControlTemplate& t : dialog.controls) {
        RecordedControl c;
        c.enabled = (t.style & STYLE_DISABLED) == 0;
        c.text = t.label;
        c.rect = Rect{t.x, t.y, t.cx, t.cy};
        c.kind = t.kind;
        c.style = t.style;
        c.notify = notify;
        bool radio = t.kind == ControlKind::RadioButton;
        // A group starts at a radio button with STYLE_GROUP or at one that follows another kind of
        // control, and takes that button's id. Radio buttons 10 (with the style), 11 and 12 (with
        // the style), then a label and radio button 13, get the groups 10, 10, 12 and 13.
        if (radio && ((t.style & STYLE_GROUP) != 0 || !lastWasRadio))
            group = t.id;
        c.radioGroup = radio ? group : 0;
        lastWasRadio = radio;
        // Replaces the whole entry, so contents a test set before the dialog was built are lost.
        state.controls[{window, t.id}] = c;
    }
}

int createDialog(const DialogTemplate& dialog, ScreenWindow owner, WindowId notify) {
    // Refused before anything is touched, so the records of an earlier dialog with this id
    // survive.
    if (state.refuseDialogs)
        return 1;
    // Drops the controls of an earlier dialog with this id, those of its pages included. Pages
    // must therefore be inserted after this call.
    std::erase_if(state.controls,
                  [&](const auto& entry) { return entry.first.first == dialog.id; });
    buildControls(dialog.id, dialog, notify);
    RecordedDialog& d = state.dialogs[dialog.id];
    // Clears the run count and the flags of an earlier dialog. Its script is kept apart in
    // dialogScripts and stays.
    d = RecordedDialog{};
    d.owner = owner;
    d.notify = notify;
    state.owners[dialog.id] = owner;
    Rect size{0, 0, dialog.cx, dialog.cy};
    state.frames[dialog.id] = FrameState{0, size, size};
    return 0;
}

int insertPage(ScreenWindow dialog, std::uint32_t notebook, const DialogTemplate& page,
               WindowId notify) {
    // Filed under the dialog's id, not the page's, so a control id used on two pages would keep
    // only the later one.
    buildControls(dialog, page, notify);
    RecordedControl& tabs = at(dialog, notebook);
    tabs.items.emplace_back();
    // The page id serves as the tab's handle, by which setTabText finds the tab; its text is empty
    // until then.
    tabs.handles.push_back(page.id);
    return 0;
}

void setTabText(ScreenWindow dialog, std::uint32_t notebook, std::uint32_t page,
                const std::string& text) {
    RecordedControl& tabs = at(dialog, notebook);
    for (std::size_t i = 0; i < tabs.handles.size(); ++i) {
        if (tabs.handles[i] == page)
            tabs.items[i] = text;
    }
}

void runDialog(ScreenWindow dialog) {
    RecordedDialog& d = state.dialogs[dialog];
    ++d.runs;
    d.running = true;
    // The script runs to its end within this call, as a user's actions would before a modal dialog
    // returns. Without a script the dialog returns at once.
    auto script = state.dialogScripts.find(dialog);
    if (script != state.dialogScripts.end()) {
        std::function<void()> act = script->second; // the script may replace itself
        act();
    }
    // Looked up again, since the script may have changed the dialogs and with them what d refers
    // to.
    state.dialogs[dialog].running = false;
}

void endDialog(ScreenWindow dialog) {
    // Only sets the flag; running stays true until the script returns.
    state.dialogs[dialog].ended = true;
}

void destroyDialog(ScreenWindow dialog) {
    // The record, the controls and the frame remain, so a test can still read them after the
    // dialog is gone.
    state.dialogs[dialog].destroyed = true;
}

void showProgress(ScreenWindow, std::uint32_t, int permille, const std::string& rate) {
    // Holds only the latest progress, whereas notifications and notes are collected in order.
    state.progressPermille = permille;
    state.progressRate = rate;
}

void notifyDone(ScreenWindow, const std::string& summary, const std::string& body) {
    state.notifications.emplace_back(summary, body);
}

void showNote(ScreenWindow, const std::string& text) {
    state.notes.push_back(text);
}

// Has static storage, so the pointer given to setScreenBackend stays valid between tests. C++
// wants the designated initializers in the order of the struct's fields.
const ScreenBackend RECORDING = {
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
    .showHelp = showHelp,
    .runProductInfo = runProductInfo,
    .createDialog = createDialog,
    .insertPage = insertPage,
    .setTabText = setTabText,
    .runDialog = runDialog,
    .endDialog = endDialog,
    .destroyDialog = destroyDialog,
    .showProgress = showProgress,
    .notifyDone = notifyDone,
    .showNote = showNote,
    .setNumberLimits = setNumberLimits,
    .chooseFile = chooseFile,
    .dropsStatus = nullptr,
};

} // namespace

RecordingScreen& useRecordingScreen() {
    // Assigns to the same object, so a reference from an earlier call stays valid but sees the
    // cleared state. Refusals, scripts and callbacks go as well, so set them after this call.
    state = RecordingScreen{};
    setScreenBackend(&RECORDING);
    return state;
}

RecordingScreen& recordingScreen() {
    return state;
}

RecordedControl& recorded(ScreenWindow window, std::uint32_t control) {
    // The entry the backend itself uses: what a test writes here, the program's next query
    // returns.
    return at(window, control);
}

bool menuItemEnabled(ScreenWindow window, std::uint32_t item) {
    auto found = state.menuItems.find({window, item});
    // An item that enableMenuItem has not touched counts as enabled; find keeps the question from
    // adding an entry.
    return found == state.menuItems.end() || found->second;
}
