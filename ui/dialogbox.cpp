#include "ui/dialogbox.h"

#include <map>
#include <vector>

#include "ui/dialogs.h"
#include "ui/dlgids.h"
#include "ui/helptable.h"

namespace {

struct DialogRecord {
    ScreenWindow id;
    WindowId dialog; // for a page, the dialog that holds it; 0 for a dialog
    std::vector<WindowId> pages;
    bool dismissed;
    std::uint32_t result;
};

// Every dialog and page now open, by window. Nodes of a map stay put while
// nested dialogs add and remove theirs.
std::map<WindowId, DialogRecord> open;

DialogRecord* recordOf(WindowId window) {
    auto found = open.find(window);
    return found == open.end() ? nullptr : &found->second;
}

WindowId dialogNamed(ScreenWindow id) {
    for (const auto& [window, record] : open) {
        if (record.id == id && record.dialog == 0)
            return window;
    }
    return 0;
}

void showHelpByFocus(ScreenWindow dialog) {
    ScreenFocus focus = screenQueryFocus();
    std::uint32_t control = focus.window == dialog ? focus.control : 0;
    screenShowHelp(helpPanelFor(dialog, control));
}

// Pages first: each writes itself back while its dialog's controls still exist.
void destroyDialog(WindowId window) {
    DialogRecord& record = open[window];
    for (WindowId page : record.pages) {
        windowDestroy(page);
        open.erase(page);
    }
    record.pages.clear();
    windowDestroy(window);
    screenDestroyDialog(record.id);
}

} // namespace

std::uint32_t dialogRun(ScreenWindow owner, const DialogTemplate& dialog, WindowProc proc,
                        void* createData) {
    // One template is one window of the screen; it cannot be open twice.
    if (dialogNamed(dialog.id) != 0)
        return DID_ERROR;
    WindowId window = windowCreate(proc, createData);
    if (window == 0)
        return DID_ERROR;
    open[window] = DialogRecord{dialog.id, 0, {}, false, DID_CANCEL};
    if (screenCreateDialog(dialog, owner, window) != 0) {
        open.erase(window);
        windowDestroy(window);
        return DID_ERROR;
    }
    windowSend(window, WM_INITDLG, 0, reinterpret_cast<MsgParam>(createData));
    if (!open[window].dismissed)
        screenRunDialog(dialog.id);
    destroyDialog(window);
    std::uint32_t result = open[window].result;
    open.erase(window);
    return result;
}

WindowId dialogLoadPage(ScreenWindow dialog, std::uint32_t notebook, const DialogTemplate& page,
                        WindowProc proc, void* createData) {
    WindowId holder = dialogNamed(dialog);
    if (holder == 0)
        return 0;
    WindowId window = windowCreate(proc, createData);
    if (window == 0)
        return 0;
    open[window] = DialogRecord{page.id, holder, {}, false, 0};
    if (screenInsertPage(dialog, notebook, page, window) != 0) {
        open.erase(window);
        windowDestroy(window);
        return 0;
    }
    open[holder].pages.push_back(window);
    windowSend(window, WM_INITDLG, 0, reinterpret_cast<MsgParam>(createData));
    return window;
}

void dialogDismiss(WindowId dialog, std::uint32_t result) {
    DialogRecord* record = recordOf(dialog);
    if (record == nullptr || record->dialog != 0 || record->dismissed)
        return;
    record->dismissed = true;
    record->result = result;
    screenEndDialog(record->id);
}

MsgResult dialogDefaultProc(WindowId window, std::uint32_t msg, MsgParam mp1, MsgParam) {
    DialogRecord* record = recordOf(window);
    if (record == nullptr)
        return 0;
    bool page = record->dialog != 0;
    switch (msg) {
    case WM_COMMAND:
        // Esc on a page is Esc for its dialog; no other command closes a page.
        if (!page)
            dialogDismiss(window, static_cast<std::uint32_t>(mp1 & 0xFFFF));
        else if ((mp1 & 0xFFFF) == DID_CANCEL)
            windowSend(record->dialog, WM_COMMAND, DID_CANCEL, 0);
        return 0;
    case WM_CLOSE:
        if (!page)
            windowSend(window, WM_COMMAND, DID_CANCEL, 0);
        return 0;
    case WM_HELP:
        showHelpByFocus(page ? open[record->dialog].id : record->id);
        return 0;
    default:
        return 0;
    }
}
