// The manual page's preview of the described set: its disk entry, the
// volumes found on it and each volume's root folder. Builds run on a
// worker thread, 100 ms after the last request; a request during a build
// asks the build to stop (through Analysing, the engine's stop signal) and
// the newest description is built once it has ended. Stop ends a running
// build before it returns, so a closing window never leaves one behind.
#pragma once

#include <QObject>
#include <QTimer>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "core/e_uDriveInfo.h"
#include "core/e_uFileInfo.h"

struct TRaidPreview {
    TRaidInfo Info;
    TDriveInfo Physical;
    TDrivesInfo Drives;
    std::vector<TFileArray> Files;  // per volume, its root folder's entries
};

// The preview of one description, read now on the calling thread.
TRaidPreview BuildRaidPreview(const TRaidInfo& ARaidInfo);

class TRaidPreviewBuilder : public QObject {
    Q_OBJECT
public:
    explicit TRaidPreviewBuilder(QObject* AParent = nullptr);
    ~TRaidPreviewBuilder() override;
    static constexpr int DebounceMs = 100;
    // Restarts the 100 ms wait with this description as the newest.
    void Schedule(const TRaidInfo& ARaidInfo);
    // Builds now (after a running build has ended).
    void BuildNow(const TRaidInfo& ARaidInfo);
    // Drops what is waiting; a running build is asked to stop and its
    // result is not delivered.
    void Cancel();
    // Cancel, and wait for a running build to end.
    void Stop();
    bool Running() const { return FRunning; }
    bool Waiting() const { return FTimer.isActive() || FPending; }
    int BuildsStarted() const { return FBuildsStarted; }
    // Called on the window's thread with each delivered preview.
    std::function<void(const TRaidPreview&)> OnBuilt;
    // Called on the window's thread when a build starts or ends.
    std::function<void(bool ARunning)> OnRunningChanged;
    // The builder's work, replaceable by tests.
    std::function<TRaidPreview(const TRaidInfo&)> Build = BuildRaidPreview;

private:
    void Fire();
    void Start();
    void Finished(std::uint64_t AGeneration, TRaidPreview APreview);
    void Join();
    QTimer FTimer;
    TRaidInfo FNewest;
    std::uint64_t FGeneration = 0;  // of FNewest
    std::uint64_t FBuilding = 0;    // generation of the running build
    bool FRunning = false;
    bool FPending = false;  // the timer fired during a build
    int FBuildsStarted = 0;
    std::thread FThread;
};
