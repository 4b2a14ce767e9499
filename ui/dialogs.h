// Dialog templates as data: every control of the setup notebook's pages and of
// the server dialogs with its id, kind, label, place and style. A view builds
// its widgets from these; the logic only names controls by id.
//
// Places are in dialog units of the template's font: x, y of the lower-left
// corner inside the dialog (y growing upwards), then width and height. A
// horizontal unit is a quarter of the font's average character width, a
// vertical one an eighth of its height. A tilde in a label marks the mnemonic.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

enum class ControlKind : std::uint8_t {
    Label,
    GroupBox,
    Entry,
    CheckBox,
    RadioButton,
    SpinButton,
    ListBox,
    PushButton,
    Notebook,
};

// Control styles.
constexpr std::uint32_t STYLE_DISABLED = 0x0001; // starts disabled
constexpr std::uint32_t STYLE_DEFAULT = 0x0002;  // the default push button (Enter)
constexpr std::uint32_t STYLE_HELP = 0x0004;     // raises a help request, not a command
constexpr std::uint32_t STYLE_PASSWORD = 0x0008; // an entry that masks every character
constexpr std::uint32_t STYLE_GROUP = 0x0010;    // first radio button of a group
constexpr std::uint32_t STYLE_RIGHT = 0x0020;    // text aligned right
constexpr std::uint32_t STYLE_DIGITS = 0x0040;   // spin button that takes digits only
constexpr std::uint32_t STYLE_HSCROLL = 0x0080;  // list with a horizontal scroll bar
constexpr std::uint32_t STYLE_WHITE = 0x0100;    // white fill
constexpr std::uint32_t STYLE_TABBED = 0x0200;   // notebook with tabs along its top
constexpr std::uint32_t STYLE_NUMBER = 0x0400;   // an entry that takes decimal digits only

// Dialog styles.
constexpr std::uint32_t DLG_FRAME = 0x0001; // a frame with title bar and system menu
constexpr std::uint32_t DLG_PAGE = 0x0002;  // a notebook page, shown inside its notebook

struct ControlTemplate {
    std::uint32_t id;
    ControlKind kind;
    const char* label; // "" for none
    std::int16_t x;
    std::int16_t y;
    std::int16_t cx;
    std::int16_t cy;
    std::uint32_t style;
};

struct DialogTemplate {
    std::uint32_t id;
    const char* title; // frame text; "" for a page
    const char* font;  // "<points>.<face>"
    std::int16_t cx;
    std::int16_t cy;
    std::uint32_t style;
    std::span<const ControlTemplate> controls;
};

// The template with resource id `id` (IDD_SETUP, IDD_PAGE_*, IDD_SERVERLIST,
// IDD_SERVER), or none.
const DialogTemplate* dialogTemplate(std::uint32_t id);

// A text of the program's string table (the notebook's tab texts), "" when
// there is none.
const char* dialogString(std::uint32_t id);
// The longest text a string-table buffer holds (50 bytes with the NUL).
constexpr std::size_t DIALOG_STRING_WIDTH = 50;
