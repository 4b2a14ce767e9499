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
    Rect rect{};
    bool placed = false;
};

struct RecordingScreen {
    std::map<std::pair<ScreenWindow, std::uint32_t>, RecordedControl> controls;
    std::map<std::pair<ScreenWindow, std::uint32_t>, bool> menuItems; // item -> enabled
    std::map<ScreenWindow, FrameState> frames;
    std::map<ScreenWindow, ScreenWindow> owners;
    bool created = false;
    bool refuseCreation = false;
    std::uint32_t shownFl = 0;
    Rect shownRect{};
    int showCount = 0;
    int restoreCount = 0;
    Rect minimumSize{};
    ScreenFocus focus{};
    std::vector<std::uint32_t> alarms;
    std::vector<std::uint32_t> helpPanels;
    int productInfoRuns = 0;
    // Lines the message list takes before it answers LIT_ERROR; -1: no bound.
    int listCapacity = -1;
    // Called for every line the message list receives, after it is stored.
    std::function<void(const std::string&)> onLogLine;
};

// Resets the recorded state and makes the recording backend the current one.
RecordingScreen& useRecordingScreen();
RecordingScreen& recordingScreen();
RecordedControl& recorded(ScreenWindow window, std::uint32_t control);
bool menuItemEnabled(ScreenWindow window, std::uint32_t item);
