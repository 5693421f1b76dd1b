// Small helpers shared by the model modules (drive list, file model,
// folder tree): guarded event calls and the filling of language templates.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "e_uLanguage_Standin.h"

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

// Fills a language template: each %s, %d, %u or %x (with optional flags and
// width, which are ignored) takes the next argument as text; "%%" is one
// percent sign. Missing arguments give nothing; a template is never
// handed to printf, so "%n" or a stray "%" in a text is harmless.
std::string FormatTemplate(const std::string& ATemplate, std::initializer_list<std::string> AArgs);
