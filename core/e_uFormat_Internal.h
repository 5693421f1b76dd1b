// Helpers that the parts of e_uFormat (e_uFormat*.cpp) share; not for
// other modules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "e_uFormat.h"

namespace FormatInternal {

// Space and the control characters below it.
inline bool IsBlankOrControl(unsigned char Ch)
{
    return Ch <= 0x20;
}

inline char UpperAscii(char Ch)
{
    return (Ch >= 'a' && Ch <= 'z') ? static_cast<char>(Ch - 'a' + 'A') : Ch;
}

// Equal when ASCII letters are compared without regard to case.
inline bool EqualUpperAscii(std::string_view A, std::string_view B)
{
    if (A.size() != B.size())
        return false;
    for (std::size_t i = 0; i < A.size(); ++i)
        if (UpperAscii(A[i]) != UpperAscii(B[i]))
            return false;
    return true;
}

// The value of a hexadecimal digit, -1 for any other character.
inline int HexDigit(char Ch)
{
    if (Ch >= '0' && Ch <= '9')
        return Ch - '0';
    if (Ch >= 'A' && Ch <= 'F')
        return Ch - 'A' + 10;
    if (Ch >= 'a' && Ch <= 'f')
        return Ch - 'a' + 10;
    return -1;
}
}  // namespace FormatInternal
