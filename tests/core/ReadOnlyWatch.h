// Watches a folder with inotify and tells whether any file in it was opened
// for writing (the kernel reports IN_CLOSE_WRITE when such a file closes).
#pragma once

#include <sys/inotify.h>
#include <unistd.h>

#include <set>
#include <string>

class TReadOnlyWatch {
public:
    explicit TReadOnlyWatch(const std::string& AFolder)
    {
        FFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (FFd >= 0)
            FWatch = inotify_add_watch(FFd, AFolder.c_str(), IN_CLOSE_WRITE | IN_CLOSE_NOWRITE | IN_MODIFY);
    }
    ~TReadOnlyWatch()
    {
        if (FFd >= 0)
            ::close(FFd);
    }
    // Counts only events of these names (all when empty).
    void Only(std::set<std::string> ANames) { FOnly = std::move(ANames); }
    bool Active() const { return FFd >= 0 && FWatch >= 0; }
    // Drains the events so far: counts reads and write-mode closes.
    void Poll()
    {
        alignas(inotify_event) char buf[8192];
        for (;;) {
            const ssize_t n = ::read(FFd, buf, sizeof buf);
            if (n <= 0)
                break;
            for (char* p = buf; p < buf + n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(p);
                const std::string name = e->len > 0 ? std::string(e->name) : std::string();
                if (!FOnly.empty() && FOnly.count(name) == 0) {
                    p += sizeof(inotify_event) + e->len;
                    continue;
                }
                if (e->mask & (IN_CLOSE_WRITE | IN_MODIFY))
                    ++Writes;
                if (e->mask & IN_CLOSE_NOWRITE)
                    ++Reads;
                p += sizeof(inotify_event) + e->len;
            }
        }
    }
    int Reads = 0;
    int Writes = 0;

private:
    int FFd = -1;
    int FWatch = -1;
    std::set<std::string> FOnly;
};
