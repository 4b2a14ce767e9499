// Dialogs and notebook pages of the Qt view, built from the templates of
// ui/dialogs.h: the operations of the screen backend that make, run and end them.
#pragma once

#include <cstdint>
#include <string>

#include "platform/window.h"
#include "ui/screen.h"

int qtCreateDialog(const DialogTemplate& dialog, ScreenWindow owner, WindowId notify);
int qtInsertPage(ScreenWindow dialog, std::uint32_t notebook, const DialogTemplate& page,
                 WindowId notify);
void qtSetTabText(ScreenWindow dialog, std::uint32_t notebook, std::uint32_t page,
                  const std::string& text);
void qtRunDialog(ScreenWindow dialog);
void qtEndDialog(ScreenWindow dialog);
void qtDestroyDialog(ScreenWindow dialog);
void qtSetNumberLimits(ScreenWindow window, std::uint32_t control, std::uint32_t low,
                       std::uint32_t high);
std::string qtChooseFile(ScreenWindow window, const std::string& title, const std::string& current);
