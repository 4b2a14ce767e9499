/*
 * Plays a user at recorded dialogs by updating a control's recorded state and then sending its
 * dialog the matching message. The state changes first, so a handler that reads the control back
 * sees the new value.
 */
#include "tests/support/dialog_user.h"

#include "ui/dialogbox.h"
#include "ui/dlgids.h"

namespace {

void notify(const RecordedControl& c, std::uint32_t control, std::uint16_t code) {
    windowSend(c.notify, WM_CONTROL, controlParam(control, code), 0);
}

void selectRadio(ScreenWindow dialog, std::uint32_t control, std::uint32_t group) {
    // The controls of all dialogs share one map keyed by dialog and control, so both the dialog
    // and the group must match. One pass sets the chosen button and clears the others.
    for (auto& [key, c] : recordingScreen().controls) {
        if (key.first == dialog && c.kind == ControlKind::RadioButton && c.radioGroup == group)
            c.check = key.second == control ? 1 : 0;
    }
}

} // namespace

void whenDialogOpens(ScreenWindow dialog, std::function<void()> script) {
    recordingScreen().dialogScripts[dialog] = std::move(script);
}

void userClick(ScreenWindow dialog, std::uint32_t control) {
    RecordedControl& c = recorded(dialog, control);
    if (!c.enabled)
        return;
    switch (c.kind) {
    case ControlKind::CheckBox:
        c.check = c.check != 0 ? 0 : 1;
        notify(c, control, BN_CLICKED);
        break;
    case ControlKind::RadioButton:
        selectRadio(dialog, control, c.radioGroup);
        notify(c, control, BN_CLICKED);
        break;
    case ControlKind::PushButton:
        if ((c.style & STYLE_HELP) != 0) {
            // WM_HELP is sent here without a control id, so the focus must already be on the
            // button for the dialog to tell where help was asked.
            recordingScreen().focus = ScreenFocus{dialog, control};
            windowSend(c.notify, WM_HELP, 0, 0);
        } else {
            windowSend(c.notify, WM_COMMAND, control, 0);
        }
        break;
    default:
        break;
    }
}

void userType(ScreenWindow dialog, std::uint32_t control, const std::string& text) {
    RecordedControl& c = recorded(dialog, control);
    if (!c.enabled)
        return;
    // A limit of 0 means unlimited; with a limit of 3, "abcd" becomes "abc". The limit counts
    // bytes.
    c.text = c.textLimit > 0 && text.size() > c.textLimit ? text.substr(0, c.textLimit) : text;
    notify(c, control, EN_CHANGE);
}

void userPressEnter(ScreenWindow dialog, std::uint32_t control) {
    recordingScreen().focus = ScreenFocus{dialog, control};
    windowSend(recorded(dialog, control).notify, WM_COMMAND, DID_OK, 0);
}

void userPressEscape(ScreenWindow dialog, std::uint32_t control) {
    recordingScreen().focus = ScreenFocus{dialog, control};
    windowSend(recorded(dialog, control).notify, WM_COMMAND, DID_CANCEL, 0);
}

void userCloseFrame(ScreenWindow dialog) {
    windowSend(recordingScreen().dialogs[dialog].notify, WM_CLOSE, 0, 0);
}

void userSelectRow(ScreenWindow dialog, std::uint32_t list, int row) {
    RecordedControl& c = recorded(dialog, list);
    c.selection = row;
    notify(c, list, LN_SELECT);
}

void userActivateRow(ScreenWindow dialog, std::uint32_t list, int row) {
    // The selection comes first, so the LN_ENTER handler finds the activated row selected.
    userSelectRow(dialog, list, row);
    notify(recorded(dialog, list), list, LN_ENTER);
}
