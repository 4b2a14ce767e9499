/*
 * Forwards the window logic's screen calls to the backend table chosen at run time. Each function
 * names one table entry; call() looks it up in the current table and runs it, or answers a zero
 * value when the entry is null. Four functions test their entry themselves, because there 0 would
 * mean something real: the first line of a list, or a dialog or page that was built. The only
 * shared state is the pointer to the current table.
 */
#include "ui/screen.h"

#include <type_traits>

namespace {

// Borrowed, not copied: the table must outlive its use here. There is no lock, so set it while no
// other thread makes screen calls.
const ScreenBackend* current = nullptr;

// Calls one operation of the table, or answers the empty value of its result
// when the backend leaves it out.
template <typename R, typename... A>
R call(R (*ScreenBackend::*op)(A...), std::type_identity_t<A>... args) {
    // The types come from the table entry alone; type_identity_t keeps the arguments out of
    // deduction. Without it, a text passed for a const std::string& parameter would deduce plain
    // std::string as well, and the conflict would not compile.
    R (*fn)(A...) = screenBackend().*op;
    // R() fits each result type: 0, false, an empty string, a FrameState of zeros. For void it is
    // a valid expression too, so one template serves all.
    if (fn == nullptr)
        return R();
    return fn(args...);
}

} // namespace

// Null brings back the empty table. Windows of the previous backend are neither closed nor carried
// over.
void setScreenBackend(const ScreenBackend* backend) {
    current = backend;
}

const ScreenBackend& screenBackend() {
    // Before a view is chosen every call does nothing and answers its zero value.
    static const ScreenBackend none{};
    // The braces of none{} set its function pointers to null, which the tests before a call rely
    // on. Callers get a table either way.
    if (current == nullptr)
        return none;
    return *current;
}

// A table without createMainFrame answers 0, which counts as success; a backend that cannot show
// its window must fill the entry in and answer non-zero.
int screenCreateMainFrame(WindowId client, bool batch) {
    return call(&ScreenBackend::createMainFrame, client, batch);
}
void screenDestroyMainFrame() {
    call(&ScreenBackend::destroyMainFrame);
}
void screenRunLoop() {
    call(&ScreenBackend::runLoop);
}
FrameState screenQueryFrame(ScreenWindow window) {
    return call(&ScreenBackend::queryFrame, window);
}
void screenShowFrame(ScreenWindow window, std::uint32_t state, const Rect& rect) {
    call(&ScreenBackend::showFrame, window, state, rect);
}
void screenRestoreFrame(ScreenWindow window) {
    call(&ScreenBackend::restoreFrame, window);
}
void screenSetMinimumSize(ScreenWindow window, std::int32_t cx, std::int32_t cy) {
    call(&ScreenBackend::setMinimumSize, window, cx, cy);
}
void screenPlace(ScreenWindow window, std::uint32_t control, const Rect& rect) {
    call(&ScreenBackend::place, window, control, rect);
}
void screenMoveFrame(ScreenWindow window, std::int32_t x, std::int32_t y) {
    call(&ScreenBackend::moveFrame, window, x, y);
}
ScreenWindow screenQueryOwner(ScreenWindow window) {
    return call(&ScreenBackend::queryOwner, window);
}
void screenEnable(ScreenWindow window, std::uint32_t control, bool enabled) {
    call(&ScreenBackend::enable, window, control, enabled);
}
void screenEnableMenuItem(ScreenWindow window, std::uint32_t item, bool enabled) {
    call(&ScreenBackend::enableMenuItem, window, item, enabled);
}
void screenSetFocus(ScreenWindow window, std::uint32_t control) {
    call(&ScreenBackend::setFocus, window, control);
}
ScreenFocus screenQueryFocus() {
    return call(&ScreenBackend::queryFocus);
}
void screenSetText(ScreenWindow window, std::uint32_t control, const std::string& text) {
    call(&ScreenBackend::setText, window, control, text);
}
std::string screenQueryText(ScreenWindow window, std::uint32_t control) {
    return call(&ScreenBackend::queryText, window, control);
}
void screenSetTextLimit(ScreenWindow window, std::uint32_t control, std::size_t limit) {
    call(&ScreenBackend::setTextLimit, window, control, limit);
}
int screenInsertItem(ScreenWindow window, std::uint32_t control, int position,
                     const std::string& text) {
    // The first line has index 0, so 0 cannot stand for a missing list. With LIT_ERROR (-1) a
    // caller can tell that there is no line to attach a handle to.
    if (screenBackend().insertItem == nullptr)
        return LIT_ERROR;
    return screenBackend().insertItem(window, control, position, text);
}
void screenDeleteItem(ScreenWindow window, std::uint32_t control, int index) {
    call(&ScreenBackend::deleteItem, window, control, index);
}
void screenDeleteAll(ScreenWindow window, std::uint32_t control) {
    call(&ScreenBackend::deleteAll, window, control);
}
void screenSetItemText(ScreenWindow window, std::uint32_t control, int index,
                       const std::string& text) {
    call(&ScreenBackend::setItemText, window, control, index, text);
}
void screenSetItemHandle(ScreenWindow window, std::uint32_t control, int index,
                         std::uintptr_t handle) {
    call(&ScreenBackend::setItemHandle, window, control, index, handle);
}
std::uintptr_t screenItemHandle(ScreenWindow window, std::uint32_t control, int index) {
    return call(&ScreenBackend::itemHandle, window, control, index);
}
void screenSelectItem(ScreenWindow window, std::uint32_t control, int index) {
    call(&ScreenBackend::selectItem, window, control, index);
}
int screenSelection(ScreenWindow window, std::uint32_t control) {
    // Index 0 would claim that the first line is selected; LIT_NONE (-1) says that no line is.
    if (screenBackend().selection == nullptr)
        return LIT_NONE;
    return screenBackend().selection(window, control);
}
void screenSetTopIndex(ScreenWindow window, std::uint32_t control, int index) {
    call(&ScreenBackend::setTopIndex, window, control, index);
}
void screenSetCheck(ScreenWindow window, std::uint32_t control, int state) {
    call(&ScreenBackend::setCheck, window, control, state);
}
int screenQueryCheck(ScreenWindow window, std::uint32_t control) {
    return call(&ScreenBackend::queryCheck, window, control);
}
void screenSetSpinLimits(ScreenWindow window, std::uint32_t control, std::int32_t low,
                         std::int32_t high) {
    call(&ScreenBackend::setSpinLimits, window, control, low, high);
}
void screenSetSpinValue(ScreenWindow window, std::uint32_t control, std::int32_t value) {
    call(&ScreenBackend::setSpinValue, window, control, value);
}
std::int32_t screenQuerySpinValue(ScreenWindow window, std::uint32_t control) {
    return call(&ScreenBackend::querySpinValue, window, control);
}
void screenAlarm(std::uint32_t kind) {
    call(&ScreenBackend::alarm, kind);
}
void screenShowHelp(std::uint32_t panel) {
    call(&ScreenBackend::showHelp, panel);
}
void screenRunProductInfo(ScreenWindow owner) {
    call(&ScreenBackend::runProductInfo, owner);
}
// A backend without dialogs cannot build one: that is a failure, not 0.
int screenCreateDialog(const DialogTemplate& dialog, ScreenWindow owner, WindowId notify) {
    if (screenBackend().createDialog == nullptr)
        return 1;
    return screenBackend().createDialog(dialog, owner, notify);
}
int screenInsertPage(ScreenWindow dialog, std::uint32_t notebook, const DialogTemplate& page,
                     WindowId notify) {
    // Here too 0 would report a page that was never built, so a missing entry counts as failure.
    if (screenBackend().insertPage == nullptr)
        return 1;
    return screenBackend().insertPage(dialog, notebook, page, notify);
}
void screenSetTabText(ScreenWindow dialog, std::uint32_t notebook, std::uint32_t page,
                      const std::string& text) {
    call(&ScreenBackend::setTabText, dialog, notebook, page, text);
}
void screenRunDialog(ScreenWindow dialog) {
    call(&ScreenBackend::runDialog, dialog);
}
void screenEndDialog(ScreenWindow dialog) {
    call(&ScreenBackend::endDialog, dialog);
}
void screenDestroyDialog(ScreenWindow dialog) {
    call(&ScreenBackend::destroyDialog, dialog);
}
void screenShowProgress(ScreenWindow window, std::uint32_t control, int permille,
                        const std::string& rate) {
    call(&ScreenBackend::showProgress, window, control, permille, rate);
}
void screenNotifyDone(ScreenWindow window, const std::string& summary, const std::string& body) {
    call(&ScreenBackend::notifyDone, window, summary, body);
}
void screenShowNote(ScreenWindow owner, const std::string& text) {
    call(&ScreenBackend::showNote, owner, text);
}

void screenSetNumberLimits(ScreenWindow window, std::uint32_t control, std::uint32_t low,
                           std::uint32_t high) {
    call(&ScreenBackend::setNumberLimits, window, control, low, high);
}
// The parameter hides the file's pointer of the same name; call() still finds the backend through
// screenBackend(). A missing entry gives an empty string, as when the user picks no file.
std::string screenChooseFile(ScreenWindow window, const std::string& title,
                             const std::string& current) {
    return call(&ScreenBackend::chooseFile, window, title, current);
}
// The default, false, says that status text is not dropped, so callers have no reason to skip
// making it.
bool screenDropsStatus() {
    return call(&ScreenBackend::dropsStatus);
}
