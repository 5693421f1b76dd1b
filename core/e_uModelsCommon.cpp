/*
 * Fills a printf-like template in one scan from left to right; the letter after "%" just marks a
 * place, since the arguments are already text.
 */
#include "e_uModelsCommon.h"

#include <cctype>
#include <vector>

std::string FormatTemplate(const std::string& ATemplate, std::initializer_list<std::string> AArgs)
{
    std::vector<std::string> args(AArgs);
    std::string result;
    result.reserve(ATemplate.size() + 16);
    std::size_t next = 0;
    for (std::size_t i = 0; i < ATemplate.size(); ++i) {
        const char c = ATemplate[i];
        if (c != '%') {
            result += c;
            continue;
        }
        if (i + 1 < ATemplate.size() && ATemplate[i + 1] == '%') {
            result += '%';
            ++i;
            continue;
        }
        // Width, precision and index characters are skipped without effect: "%-5d" with "7" gives
        // "7" unpadded, and "%1:s" takes the next argument in order.
        std::size_t j = i + 1;
        while (j < ATemplate.size() &&
               (ATemplate[j] == '-' || ATemplate[j] == '.' || ATemplate[j] == ':' ||
                std::isdigit(static_cast<unsigned char>(ATemplate[j]))))
            ++j;
        if (j < ATemplate.size()) {
            const char kind = static_cast<char>(std::tolower(static_cast<unsigned char>(ATemplate[j])));
            if (kind == 's' || kind == 'd' || kind == 'u' || kind == 'x') {
                // A placeholder beyond the last argument vanishes from the text; surplus arguments
                // are ignored.
                if (next < args.size())
                    result += args[next];
                ++next;
                i = j;
                continue;
            }
        }
        result += c;  // a lone "%" stays as it is
    }
    return result;
}
