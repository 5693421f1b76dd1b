// Small helpers shared by the model modules (drive list, file model,
// folder tree): guarded event calls.
#pragma once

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
