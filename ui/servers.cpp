/*
 * Runs the dialog that lists the configured servers and the form that edits one of them. The list
 * procedure works directly on the doubly linked list in Settings, so a new, changed or deleted
 * server counts at once and closing the list undoes nothing. Each row carries the pointer to its
 * entry as its handle, so a row must go before its entry is freed. The form writes to its entry
 * only on OK, and its callers touch rows and links only after that result.
 */
#include "ui/servers.h"

#include <new>

#include "ui/dialogbox.h"
#include "ui/dialogs.h"
#include "ui/dlgids.h"
#include "ui/mainwindow.h"
#include "ui/setup.h"

namespace {

// The window data must be the SettingsDlgParams that runServerListDialog passes. That block is a
// local variable there, so this works only while the dialog runs.
Settings& settingsOf(WindowId list) {
    return *static_cast<SettingsDlgParams*>(windowData(list))->settings;
}

ServerEntry& entryOf(WindowId server) {
    return *static_cast<ServerDlgParams*>(windowData(server))->entry;
}

void enableEntryButtons(bool enabled) {
    screenEnable(IDD_SERVERLIST, ID_SERVER_CHANGE, enabled);
    screenEnable(IDD_SERVERLIST, ID_SERVER_DELETE, enabled);
}

void insertRow(ServerEntry* entry) {
    // The list picks the sorted place and answers its index. If it takes no more lines it answers
    // LIT_ERROR (-1), and the entry stays in the settings without a row.
    int row = screenInsertItem(IDD_SERVERLIST, ID_SERVER_LIST, LIT_SORTASCENDING, entry->baseUrl);
    if (row >= 0)
        screenSetItemHandle(IDD_SERVERLIST, ID_SERVER_LIST, row,
                            reinterpret_cast<std::uintptr_t>(entry));
}

// The selected row and its entry; none when no row is selected or the row
// carries no entry. Rows are matched to entries by handle, never by text.
ServerEntry* selectedEntry(int& row) {
    row = screenSelection(IDD_SERVERLIST, ID_SERVER_LIST);
    if (row < 0)
        return nullptr;
    return reinterpret_cast<ServerEntry*>(screenItemHandle(IDD_SERVERLIST, ID_SERVER_LIST, row));
}

// The entry stays the caller's. Both callers take any result but DID_OK, a missing template
// included, as no change.
std::uint32_t runServerDialog(ServerEntry* entry) {
    const DialogTemplate* server = dialogTemplate(IDD_SERVER);
    if (server == nullptr)
        return DID_ERROR;
    ServerDlgParams params{};
    params.size = sizeof params;
    params.entry = entry;
    return dialogRun(IDD_SERVERLIST, *server, serverDlgProc, &params);
}

void newServer(Settings& settings) {
    auto* entry = new (std::nothrow) ServerEntry{};
    if (entry == nullptr) {
        screenAlarm(WA_NOTE);
        return;
    }
    // The entry is not linked yet, so giving up needs no more than freeing it.
    if (runServerDialog(entry) != DID_OK) {
        delete entry;
        return;
    }
    // The newest entry goes first: of two with the same base URL it is the
    // one requests use. The rows stay sorted whatever the list's order.
    entry->next = settings.servers;
    // The old head must get its back link before the head moves. Adding A to B, C: A's next is B,
    // B's prev becomes A, then the head is A.
    if (settings.servers != nullptr)
        settings.servers->prev = entry;
    settings.servers = entry;
    insertRow(entry);
    enableEntryButtons(true);
}

void deleteServer(Settings& settings) {
    int row = 0;
    ServerEntry* entry = selectedEntry(row);
    if (entry == nullptr)
        return;
    screenDeleteItem(IDD_SERVERLIST, ID_SERVER_LIST, row);
    // Some lists hand the selection on to a neighbour; nothing is selected
    // after a delete, so the next Change or Delete needs a deliberate choice.
    screenSelectItem(IDD_SERVERLIST, ID_SERVER_LIST, LIT_NONE);
    // From A, B, C, deleting B sets C's prev to A and A's next to C. Deleting A sets B's prev to
    // null, and the head moves to B. The entry is freed last because these steps read its links.
    if (entry->next != nullptr)
        entry->next->prev = entry->prev;
    if (entry->prev != nullptr)
        entry->prev->next = entry->next;
    if (settings.servers == entry)
        settings.servers = entry->next;
    delete entry;
    // While entries remain the buttons stay enabled without a selection; Change and Delete then
    // find no entry and do nothing.
    if (settings.servers == nullptr)
        enableEntryButtons(false);
}

bool serverFieldsFilled() {
    for (std::uint32_t id : {ID_BASEURL, ID_USER, ID_PASSWORD}) {
        if (screenQueryText(IDD_SERVER, id).empty())
            return false;
    }
    return true;
}

void fillServerDialog(const ServerEntry& entry) {
    screenSetTextLimit(IDD_SERVER, ID_BASEURL, BASE_URL_LIMIT);
    screenSetTextLimit(IDD_SERVER, ID_USER, SERVER_USER_LIMIT);
    screenSetTextLimit(IDD_SERVER, ID_PASSWORD, SERVER_PASSWORD_LIMIT);
    screenSetText(IDD_SERVER, ID_BASEURL, entry.baseUrl);
    screenSetText(IDD_SERVER, ID_USER, entry.user);
    screenSetText(IDD_SERVER, ID_PASSWORD, entry.password);
    // Sets the button's first state from the entry; later states come from the fields, through
    // serverFieldsFilled().
    bool complete = !entry.baseUrl.empty() && !entry.user.empty() && !entry.password.empty();
    screenEnable(IDD_SERVER, DID_OK, complete);
    centreDialog(IDD_SERVER);
}

} // namespace

void runServerListDialog(ScreenWindow owner, Settings& settings) {
    const DialogTemplate* list = dialogTemplate(IDD_SERVERLIST);
    if (list == nullptr)
        return;
    SettingsDlgParams params{};
    params.size = sizeof params;
    params.settings = &settings;
    dialogRun(owner, *list, serverListDlgProc, &params);
}

// insertRow always fills IDD_SERVERLIST, so `dialog` must be that id. Row 0, selected at the end,
// is the first in sorted order and need not be the head of the linked list.
void fillServerList(ScreenWindow dialog, Settings& settings) {
    for (ServerEntry* entry = settings.servers; entry != nullptr; entry = entry->next)
        insertRow(entry);
    if (settings.servers == nullptr)
        return;
    screenEnable(dialog, ID_SERVER_CHANGE, true);
    screenEnable(dialog, ID_SERVER_DELETE, true);
    screenSelectItem(dialog, ID_SERVER_LIST, 0);
}

// The entry is changed in place, so its links and the row's handle stay valid and only the row's
// text needs renewing.
void editSelectedServer(ScreenWindow dialog) {
    int row = 0;
    ServerEntry* entry = selectedEntry(row);
    if (entry == nullptr)
        return;
    if (runServerDialog(entry) != DID_OK)
        return;
    // The row keeps its place even where the new text would sort elsewhere.
    screenSetItemText(dialog, ID_SERVER_LIST, row, entry->baseUrl);
}

MsgResult serverListDlgProc(WindowId window, std::uint32_t msg, MsgParam mp1, MsgParam mp2) {
    switch (msg) {
    case WM_INITDLG:
        centreDialog(IDD_SERVERLIST);
        fillServerList(IDD_SERVERLIST, settingsOf(window));
        return 0;
    case WM_COMMAND:
        switch (mp1 & 0xFFFF) {
        case ID_SERVER_NEW:
            newServer(settingsOf(window));
            return 0;
        case ID_SERVER_CHANGE:
            editSelectedServer(IDD_SERVERLIST);
            return 0;
        case ID_SERVER_DELETE:
            deleteServer(settingsOf(window));
            return 0;
        case DID_CANCEL:
            return dialogDefaultProc(window, msg, mp1, mp2);
        default:
            return 0;
        }
    case WM_CONTROL:
        // The low 16 bits of mp1 name the control, the next 16 the event. LN_ENTER on the list
        // takes the same path as the Change button.
        if ((mp1 & 0xFFFF) == ID_SERVER_LIST && ((mp1 >> 16) & 0xFFFF) == LN_ENTER)
            editSelectedServer(IDD_SERVERLIST);
        return dialogDefaultProc(window, msg, mp1, mp2);
    default:
        return dialogDefaultProc(window, msg, mp1, mp2);
    }
}

MsgResult serverDlgProc(WindowId window, std::uint32_t msg, MsgParam mp1, MsgParam mp2) {
    switch (msg) {
    case WM_INITDLG:
        fillServerDialog(entryOf(window));
        return 0;
    case WM_CONTROL: {
        std::uint32_t control = static_cast<std::uint32_t>(mp1 & 0xFFFF);
        if (control == ID_BASEURL || control == ID_USER || control == ID_PASSWORD)
            screenEnable(IDD_SERVER, DID_OK, serverFieldsFilled());
        return 0;
    }
    case WM_COMMAND:
        switch (mp1 & 0xFFFF) {
        case DID_OK: {
            // OK is disabled then, but a view may still send it: an entry
            // accepted here always has all three texts.
            if (!serverFieldsFilled())
                return 0;
            // The entry is written here alone, after the check, so Cancel leaves it as it was. The
            // fields are read before OK goes on to the default handling.
            ServerEntry& entry = entryOf(window);
            readFieldString(IDD_SERVER, ID_BASEURL, entry.baseUrl);
            readFieldString(IDD_SERVER, ID_USER, entry.user);
            readFieldString(IDD_SERVER, ID_PASSWORD, entry.password);
            return dialogDefaultProc(window, msg, mp1, mp2);
        }
        case DID_CANCEL:
            return dialogDefaultProc(window, msg, mp1, mp2);
        default:
            return 0;
        }
    default:
        return dialogDefaultProc(window, msg, mp1, mp2);
    }
}
