// What the readers over GLib libraries (libgsf for OLE containers, GMime for
// mail) share: a reference held for one scope, and libgsf's one-time start.
#pragma once

#include <glib-object.h>
#include <gsf/gsf-utils.h>

#include <mutex>

// Holds one reference of a GLib object and drops it when it goes.
template <typename T>
struct TGObject {
    T* P = nullptr;
    explicit TGObject(T* AP = nullptr) : P(AP) {}
    ~TGObject()
    {
        if (P)
            g_object_unref(P);
    }
    TGObject(const TGObject&) = delete;
    TGObject& operator=(const TGObject&) = delete;
};

// libgsf registers its types once, before its first use.
inline void EnsureGsf()
{
    static std::once_flag once;
    std::call_once(once, [] { gsf_init(); });
}
