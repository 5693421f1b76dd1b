/*
 * Pins TZ to the system zone unless set, even to empty.
 */
#include "core/e_uLocalTime.h"

#include <stdlib.h>

#include <ctime>

void KeepLocalTimeZoneLoaded()
{
    if (::getenv("TZ"))
        return;
    ::setenv("TZ", ":/etc/localtime", 0);
    ::tzset();
}
