// A screen backend for the tests: keeps every control's state in memory, so a
// test drives the window logic through its messages and reads back what a user
// would see.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ui/dialogs.h"
#include "ui/screen.h"

struct RecordedControl {
    bool enabled = true;
    std::string text;
    std::size_t textLimit = 0;
    std::vector<std::string> items;
    std::vector<std::uintptr_t> handles;
    int selection = LIT_NONE;
    int topIndex = -1;
    int check = 0;
    std::int32_t spinValue = 0;
    std::int32_t spinLow = 0;
    std::int32_t spinHigh = 0;
    // A number entry's limits (setNumberLimits).
    std::uint32_t numberLow = 0;
    std::uint32_t numberHigh = 0;
    Rect rect{};
    bool placed = false;
    // Controls built from a dialog template: their kind, style, the window
    // their messages go to, and the first radio button of their group.
    ControlKind kind = ControlKind::Label;
    std::uint32_t style = 0;
    WindowId notify = 0;
    std::uint32_t radioGroup = 0;
};

struct RecordedDialog {
    ScreenWindow owner = 0;
    WindowId notify = 0;
    int runs = 0;
    bool running = false;
    bool ended = false;
    bool destroyed = false;
};

struct RecordingScreen {
    std::map<std::pair<ScreenWindow, std::uint32_t>, RecordedControl> controls;
    std::map<std::pair<ScreenWindow, std::uint32_t>, bool> menuItems; // item -> enabled
    std::map<ScreenWindow, FrameState> frames;
    std::map<ScreenWindow, ScreenWindow> owners;
    bool created = false;
    bool refuseCreation = false;
    std::uint32_t shownState = 0;
    Rect shownRect{};
    int showCount = 0;
    int restoreCount = 0;
    Rect minimumSize{};
    ScreenFocus focus{};
    std::vector<std::uint32_t> alarms;
    std::vector<std::uint32_t> helpPanels;
    std::vector<std::string> notes;
    // Notifications, as summary and body.
    std::vector<std::pair<std::string, std::string>> notifications;
    // The status strip's progress as last shown.
    int progressPermille = -1;
    std::string progressRate;
    int productInfoRuns = 0;
    // Lines the message list takes before it answers LIT_ERROR; -1: no bound.
    int listCapacity = -1;
    // Called for every line the message list receives, after it is stored.
    std::function<void(const std::string&)> onLogLine;
    // Dialogs built from templates, by id; their controls stay readable after
    // they close, until the same dialog is built again.
    std::map<ScreenWindow, RecordedDialog> dialogs;
    // What the user does while a dialog runs; the run ends when the script
    // returns, closed or not. A dialog without a script returns at once.
    std::map<ScreenWindow, std::function<void()>> dialogScripts;
    bool refuseDialogs = false;
    // What the user picks in every file chooser ("" for none), and the title
    // and start of each one shown.
    std::string chosenFile;
    std::vector<std::pair<std::string, std::string>> fileChoosers;
};

// Resets the recorded state and makes the recording backend the current one.
RecordingScreen& useRecordingScreen();
RecordingScreen& recordingScreen();
RecordedControl& recorded(ScreenWindow window, std::uint32_t control);
bool menuItemEnabled(ScreenWindow window, std::uint32_t item);
