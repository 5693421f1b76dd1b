// The local time zone kept loaded: TZ names the default zone only when it
// was unset, and local times stay what they were.
#include <stdlib.h>

#include <ctime>
#include <string>

#include <gtest/gtest.h>

#include "core/e_uLocalTime.h"

namespace {

std::string LocalText(std::time_t AT)
{
    std::tm Local{};
    ::localtime_r(&AT, &Local);
    char Text[64];
    std::strftime(Text, sizeof Text, "%Y-%m-%d %H:%M:%S %z", &Local);
    return Text;
}

}  // namespace

TEST(LocalTime, DefaultZoneNamedOnlyWhenUnset)
{
    const char* Was = ::getenv("TZ");
    const std::string Saved = Was ? Was : "";
    struct TCase {
        const char* Before;  // nullptr: unset
        const char* After;
    };
    for (const TCase& C : {TCase{nullptr, ":/etc/localtime"}, TCase{"UTC", "UTC"}, TCase{"Europe/Berlin", "Europe/Berlin"}}) {
        if (C.Before)
            ::setenv("TZ", C.Before, 1);
        else
            ::unsetenv("TZ");
        ::tzset();
        const std::string Summer = LocalText(1'000'000'000), Winter = LocalText(1'200'000'000);
        KeepLocalTimeZoneLoaded();
        ASSERT_NE(::getenv("TZ"), nullptr);
        EXPECT_STREQ(::getenv("TZ"), C.After);
        EXPECT_EQ(LocalText(1'000'000'000), Summer);
        EXPECT_EQ(LocalText(1'200'000'000), Winter);
    }
    if (Was)
        ::setenv("TZ", Saved.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}
