/*
 * Computes contrast from linear-light luminance and blends a wanted colour towards black or white
 * until it reads on its background.
 */
#include "ui/qt/qtcolours.h"

#include <algorithm>
#include <cmath>

namespace {

double channel(double value) {
    return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
}

double luminance(const QColor& c) {
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

} // namespace

double qtContrast(const QColor& a, const QColor& b) {
    double la = luminance(a);
    double lb = luminance(b);
    // The 0.05 also keeps black from dividing by zero: white on black gives 1.05 / 0.05 = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor qtReadableOn(const QColor& wanted, const QColor& background) {
    QColor towards = qtContrast(background, Qt::black) > qtContrast(background, Qt::white)
                         ? QColor(Qt::black)
                         : QColor(Qt::white);
    constexpr int STEPS = 20;
    // Step 0 tries `wanted` unchanged; later steps go 5% further each, up to 95%.
    for (int step = 0; step < STEPS; ++step) {
        double t = static_cast<double>(step) / STEPS;
        QColor shade = QColor::fromRgbF(
            static_cast<float>(wanted.redF() + (towards.redF() - wanted.redF()) * t),
            static_cast<float>(wanted.greenF() + (towards.greenF() - wanted.greenF()) * t),
            static_cast<float>(wanted.blueF() + (towards.blueF() - wanted.blueF()) * t));
        if (qtContrast(shade, background) >= READABLE_CONTRAST)
            return shade;
    }
    // Black's and white's contrasts with `background` multiply to 21, so the larger is at least
    // 4.58, above the limit.
    return towards;
}
