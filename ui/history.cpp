/*
 * Keeps the URL history held in Settings and shows it in a list; the list does not follow the
 * slots by itself, so it is refilled after rememberUrl.
 */
#include "ui/history.h"

#include <utility>

#include "core/url.h"

void rememberUrl(Settings& settings, std::string url) {
    // The history is kept in the profile in the clear: never with a password.
    takeUserinfo(url);
    auto& slots = settings.urlHistory;
    for (std::size_t i = 0; i < slots.size(); ++i) {
        if (slots[i].empty() || slots[i] != url)
            continue;
        // With A, B, C held, starting C again gives C, B, A.
        if (i > 0)
            std::swap(slots[i], slots[0]);
        return;
    }
    // Runs from the last slot down, so each text moves on before its slot is overwritten.
    for (std::size_t i = slots.size() - 1; i > 0; --i)
        slots[i] = std::move(slots[i - 1]);
    slots[0] = url;
}

void fillUrlHistoryList(const Settings& settings, ScreenWindow window, std::uint32_t control) {
    screenDeleteAll(window, control);
    for (const std::string& url : settings.urlHistory) {
        if (!url.empty())
            screenInsertItem(window, control, LIT_END, url);
    }
}
