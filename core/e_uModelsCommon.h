// Small helpers shared by the model modules (drive list, file model,
// folder tree): guarded event calls.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "e_uLanguage.h"

// Calls an assigned event; an exception thrown by its handler stops there.
template <typename TEvent, typename... TArgs>
void RaiseEvent(const TEvent& AEvent, TArgs&&... AArgs)
{
    if (!AEvent)
        return;
    try {
        AEvent(std::forward<TArgs>(AArgs)...);
    } catch (...) {
    }
}

// Asks an assigned query event; ADefault when unassigned or failing.
template <typename TResult, typename TEvent, typename... TArgs>
TResult AskEvent(const TEvent& AEvent, TResult ADefault, TArgs&&... AArgs)
{
    if (!AEvent)
        return ADefault;
    try {
        return AEvent(std::forward<TArgs>(AArgs)...);
    } catch (...) {
        return ADefault;
    }
}

// Walks AList from its end and hands every run of consecutive elements that
// ARemove picks to ADeleteRun (count, first index), last run first, so that
// removing a run leaves the indexes still to be visited in place.
template <typename TList, typename TPred, typename TDeleteRun>
void DeleteRunsFromEnd(const TList& AList, TPred ARemove, TDeleteRun ADeleteRun)
{
    std::int64_t runEnd = -1;  // last index of the open run, -1 when none
    for (std::int64_t i = static_cast<std::int64_t>(AList.size()) - 1; i >= -1; --i) {
        if (i >= 0 && ARemove(AList[static_cast<std::size_t>(i)])) {
            if (runEnd < 0)
                runEnd = i;
            continue;
        }
        if (runEnd >= 0) {
            ADeleteRun(runEnd - i, i + 1);
            runEnd = -1;
        }
    }
}

// AText without leading and trailing blanks and control characters.
inline std::string TrimmedText(const std::string& AText)
{
    std::size_t b = 0, e = AText.size();
    while (b < e && static_cast<unsigned char>(AText[b]) <= ' ')
        ++b;
    while (e > b && static_cast<unsigned char>(AText[e - 1]) <= ' ')
        --e;
    return AText.substr(b, e - b);
}
