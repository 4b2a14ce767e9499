#include "ui/qt/qtdialogs.h"

int qtCreateDialog(const DialogTemplate&, ScreenWindow, HWND) {
    return 1;
}
int qtInsertPage(ScreenWindow, std::uint32_t, const DialogTemplate&, HWND) {
    return 1;
}
void qtSetTabText(ScreenWindow, std::uint32_t, std::uint32_t, const std::string&) {}
void qtRunDialog(ScreenWindow) {}
void qtEndDialog(ScreenWindow) {}
void qtDestroyDialog(ScreenWindow) {}
