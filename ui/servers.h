// The Server settings dialog (the list of servers that need credentials, with
// New, Change and Delete) and the Server dialog that edits one entry. Unlike
// the Setup notebook these change Settings::servers at once.
#pragma once

#include <cstdint>

#include "core/settings.h"
#include "platform/window.h"
#include "ui/screen.h"

// Creation record of the Server dialog, on the opener's stack for its run.
struct ServerDlgParams {
    std::uint16_t size; // the record's own length
    ServerEntry* entry;
};

// Text limits of the Server dialog's fields, in characters.
constexpr std::size_t BASE_URL_LIMIT = 500;
constexpr std::size_t SERVER_USER_LIMIT = 50;
constexpr std::size_t SERVER_PASSWORD_LIMIT = 30;

// Runs the Server settings dialog over `owner` on `settings`.
void runServerListDialog(ScreenWindow owner, Settings& settings);

// One row per entry of `settings.servers`, at its sorted place, with the entry
// as the row's item handle; row 0 selected when there is one.
void fillServerList(ScreenWindow dialog, Settings& settings);

// Runs the Server dialog on the entry of the selected row; on OK the row
// shows the entry's new base URL in its old place.
void editSelectedServer(ScreenWindow dialog);

MsgResult serverListDlgProc(WindowId window, std::uint32_t msg, MsgParam mp1, MsgParam mp2);
MsgResult serverDlgProc(WindowId window, std::uint32_t msg, MsgParam mp1, MsgParam mp2);
