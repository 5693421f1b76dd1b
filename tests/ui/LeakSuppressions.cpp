// Leak checks of the window tests (sanitizer build): fontconfig keeps its
// font cache for the life of the process and never frees it, and
// libemf2svg leaks a few bytes of its own on every conversion. Nothing of
// ours is suppressed.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\nleak:libemf2svg.so\n";
}
