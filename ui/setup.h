// The Setup dialog: a notebook of six pages (Servers, Paths, Logging,
// Options, Web, Requests) that edits Settings in place. Each page fills itself from the
// record when it opens and writes itself back when it is destroyed; there is
// no Cancel, so every way of closing the dialog (Close, Esc, the frame's close
// command) commits. A number field that is empty or beyond its limits at that
// moment keeps the record's value, and the dialog sounds the "note" alarm.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/settings.h"
#include "platform/window.h"
#include "ui/screen.h"

// Creation record of the Setup dialog, its pages and the Server settings
// dialog, on the opener's stack for the modal run.
struct SettingsDlgParams {
    std::uint16_t size; // the record's own length
    Settings* settings;
    bool numberRefused; // a page kept a value because its field could not be stored
};

// Text limits of the entry fields, in characters.
constexpr std::size_t PROXY_HOST_LIMIT = 500;
constexpr std::size_t PROXY_USER_LIMIT = 50;
constexpr std::size_t PROXY_PASSWORD_LIMIT = 30;
constexpr std::size_t MAIL_ADDRESS_LIMIT = 150;
constexpr std::size_t PATH_LIMIT = 260;
constexpr std::size_t EXTENSIONS_LIMIT = 100;

// Runs the Setup dialog over `owner` on `settings`; every page has written
// back when it returns.
void runSetupDialog(ScreenWindow owner, Settings& settings);

// Adds page `page` with the tab text of string `stringId` at the end of
// `notebook` in `dialog`; the page fills itself before this returns. Answers
// the page's id, 0 when it could not be added.
std::uint32_t addSetupPage(ScreenWindow dialog, std::uint32_t notebook, std::uint32_t page,
                           std::uint32_t stringId, WindowProc proc, SettingsDlgParams* params);

// The text of entry `control` as a field of the record: none for an empty
// field. The overload for a server entry's fields stores the empty text.
void readFieldString(ScreenWindow dialog, std::uint32_t control, std::optional<std::string>& field);
void readFieldString(ScreenWindow dialog, std::uint32_t control, std::string& field);

// A number entry (STYLE_NUMBER) holding `value` in decimal.
void setFieldNumber(ScreenWindow dialog, std::uint32_t control, std::uint32_t value);
// The field's number when its text is decimal digits alone within low..high;
// none for anything else, an empty field included.
std::optional<std::uint32_t> readFieldNumber(ScreenWindow dialog, std::uint32_t control,
                                             std::uint32_t low, std::uint32_t high);

MsgResult setupDlgProc(WindowId window, std::uint32_t msg, MsgParam mp1, MsgParam mp2);
MsgResult serversPageProc(WindowId window, std::uint32_t msg, MsgParam mp1, MsgParam mp2);
MsgResult pathsPageProc(WindowId window, std::uint32_t msg, MsgParam mp1, MsgParam mp2);
MsgResult loggingPageProc(WindowId window, std::uint32_t msg, MsgParam mp1, MsgParam mp2);
MsgResult optionsPageProc(WindowId window, std::uint32_t msg, MsgParam mp1, MsgParam mp2);
MsgResult webPageProc(WindowId window, std::uint32_t msg, MsgParam mp1, MsgParam mp2);
MsgResult requestsPageProc(WindowId window, std::uint32_t msg, MsgParam mp1, MsgParam mp2);
