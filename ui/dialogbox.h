// Modal dialogs and notebook pages run by a dialog procedure, on any screen
// backend that builds dialogs from templates.
//
// A dialog is a window (platform/window.h) whose procedure gets WM_INITDLG
// with the creation record as mp2 once its controls exist, WM_CONTROL and
// WM_COMMAND for what the user does, and WM_DESTROY while its controls can
// still be read. The creation record is the window's own word
// (windowData) for its whole life.
#pragma once

#include <cstdint>

#include "platform/window.h"
#include "ui/screen.h"

struct DialogTemplate;

constexpr std::uint32_t WM_CONTROL = 0x0030;
constexpr std::uint32_t WM_INITDLG = 0x003B;

// Notification codes of WM_CONTROL, in the high 16 bits of mp1 (the control
// id in the low 16 bits).
constexpr std::uint16_t BN_CLICKED = 1; // check box or radio button
constexpr std::uint16_t EN_CHANGE = 4;  // entry field text
constexpr std::uint16_t LN_SELECT = 1;  // list selection
constexpr std::uint16_t LN_ENTER = 5;   // Enter or double-click on a list row

// The result of a dialog that could not be shown.
constexpr std::uint32_t DID_ERROR = 0xFFFF;

constexpr MsgParam controlParam(std::uint32_t control, std::uint16_t notification) {
    return (static_cast<MsgParam>(notification) << 16) | (control & 0xFFFF);
}

// Runs dialog `dialog` modally over `owner` with procedure `proc` and creation
// record `createData`; returns the result given to dialogDismiss, DID_CANCEL
// when the view closed it otherwise, DID_ERROR when it could not be built.
// Every page and the dialog itself have had WM_DESTROY when it returns.
std::uint32_t dialogRun(ScreenWindow owner, const DialogTemplate& dialog, WindowProc proc,
                        void* createData);

// Builds `page` as the next page of notebook `notebook` in the running dialog
// `dialog`, and sends the page its WM_INITDLG before returning the page's
// window (0 when it could not be built). The page lives as long as the dialog.
WindowId dialogLoadPage(ScreenWindow dialog, std::uint32_t notebook, const DialogTemplate& page,
                        WindowProc proc, void* createData);

// Ends the modal run of `dialog` with `result`.
void dialogDismiss(WindowId dialog, std::uint32_t result);

// Default processing. A dialog: WM_COMMAND dismisses it with the command's id,
// WM_CLOSE means Cancel, WM_HELP shows the panel for the control in focus. A
// page: DID_CANCEL (Esc) goes to its dialog, other commands are dropped (a
// page never closes by itself); WM_HELP goes to its dialog.
MsgResult dialogDefaultProc(WindowId window, std::uint32_t msg, MsgParam mp1, MsgParam mp2);
