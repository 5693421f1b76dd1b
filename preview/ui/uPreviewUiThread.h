// Work that must run on the application's thread (the system icon lists
// are made and read there) asked for from a preview worker.
#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <chrono>
#include <functional>
#include <future>
#include <memory>

// Runs AWork on the application's thread, at once when called there, else
// queued, and waits for it at most ATimeout. False when there is no
// application or the wait timed out (the work may still run later: it must
// keep what it writes alive itself, as a shared result does).
inline bool RunOnUiThread(std::function<void()> AWork,
                          std::chrono::milliseconds ATimeout = std::chrono::seconds(2))
{
    QCoreApplication* App = QCoreApplication::instance();
    if (!App)
        return false;
    if (QThread::currentThread() == App->thread()) {
        AWork();
        return true;
    }
    auto Done = std::make_shared<std::promise<void>>();
    auto Future = Done->get_future();
    QMetaObject::invokeMethod(
        App,
        [Work = std::move(AWork), Done] {
            Work();
            Done->set_value();
        },
        Qt::QueuedConnection);
    return Future.wait_for(ATimeout) == std::future_status::ready;
}
