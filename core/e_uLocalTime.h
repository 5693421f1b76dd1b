// The local time zone, loaded once for the whole run. While TZ is unset the
// C library looks at /etc/localtime again on every local-time conversion (a
// path lookup per call); libarchive converts two times of every zip entry,
// so listing 100 000 entries spent most of its time there. Naming the same
// default zone in TZ keeps the zone loaded after the first conversion; the
// times shown do not change.
#pragma once

// Sets TZ to ":/etc/localtime" when it is unset (nothing when it is set).
// Call at the start of main, before any thread starts.
void KeepLocalTimeZoneLoaded();
