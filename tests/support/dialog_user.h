// A user at the recording screen's dialogs: each action changes the recorded
// controls as a view would and sends the dialog the message a view sends.
// Actions on a disabled control do nothing, as a user cannot reach it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "tests/support/recording_screen.h"

// What the user does while dialog `dialog` is open (see dialogScripts).
void whenDialogOpens(ScreenWindow dialog, std::function<void()> script);

// A check box toggles, a radio button is selected (the others of its group are
// not), a push button sends its command, a help button asks for help with the
// focus on it.
void userClick(ScreenWindow dialog, std::uint32_t control);
// Replaces the entry's text, cut to its text limit as the field would.
void userType(ScreenWindow dialog, std::uint32_t control, const std::string& text);
// Enter and Esc with the focus on `control`.
void userPressEnter(ScreenWindow dialog, std::uint32_t control);
void userPressEscape(ScreenWindow dialog, std::uint32_t control);
// The frame's close command (system menu, Alt+F4).
void userCloseFrame(ScreenWindow dialog);
void userSelectRow(ScreenWindow dialog, std::uint32_t list, int row);
// Enter or double-click on a row.
void userActivateRow(ScreenWindow dialog, std::uint32_t list, int row);
