// Colours that stay readable under the desktop's palette, light or dark.
#pragma once

#include <QColor>

// The least contrast of text against its background that reads well (WCAG 2).
constexpr double READABLE_CONTRAST = 4.5;

// The contrast ratio of two colours, from 1 (the same) to 21 (black on white).
double qtContrast(const QColor& a, const QColor& b);

// `wanted`, or the nearest shade of it towards black or white (whichever
// `background` is farther from) that reaches READABLE_CONTRAST on it.
QColor qtReadableOn(const QColor& wanted, const QColor& background);
