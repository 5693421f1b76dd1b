/*
 * Reads the preview of a described set on a worker thread and passes the result back through a
 * queued call to the thread that owns the builder. Requests end in Fire, which starts a build or,
 * while one runs, clears Analysing and leaves FPending for Finished to act on. FGeneration counts
 * requests and cancels, FBuilding holds the number of the running build, and a result reaches
 * OnBuilt only while the two agree.
 */
#include "raid/ui/uRaidPreview.h"

#include <QMetaObject>

#include "core/e_uAnalyse.h"
#include "raid/e_uRaid.h"

TRaidPreview BuildRaidPreview(const TRaidInfo& ARaidInfo)
{
    TRaidPreview P;
    try {
        P.Info = ARaidInfo;
        P.Physical = TRaid::GetRaidPhysical(ARaidInfo);
        if (Raid == nullptr)
            return P;
        P.Drives = Raid->FindDrives(ARaidInfo, false);
        // Every volume is read before the tree gets any node.
        for (TDriveInfo& D : P.Drives) {
            if (!Analysing)
                break;
            P.Files.push_back(Raid->FindRootFiles(&D));
        }
        // After a stop some volumes are unread; empty entries are added for them so that Files[i]
        // still belongs to Drives[i]. With 5 drives and 2 read, Files grows from 2 to 5.
        P.Files.resize(P.Drives.size());
    } catch (...) {
    }
    return P;
}

TRaidPreviewBuilder::TRaidPreviewBuilder(QObject* AParent) : QObject(AParent)
{
    FTimer.setSingleShot(true);
    FTimer.setInterval(DebounceMs);
    connect(&FTimer, &QTimer::timeout, this, [this] { Fire(); });
}

TRaidPreviewBuilder::~TRaidPreviewBuilder() { Stop(); }

void TRaidPreviewBuilder::Schedule(const TRaidInfo& ARaidInfo)
{
    FNewest = ARaidInfo;
    ++FGeneration;
    FTimer.start();
}

void TRaidPreviewBuilder::BuildNow(const TRaidInfo& ARaidInfo)
{
    FNewest = ARaidInfo;
    ++FGeneration;
    FTimer.stop();
    Fire();
}

void TRaidPreviewBuilder::Fire()
{
    if (FRunning) {
        // Ask the running build to stop; the newest follows once it ended.
        Analysing = false;
        FPending = true;
        return;
    }
    Start();
}

void TRaidPreviewBuilder::Start()
{
    // Assigning to a std::thread that is still joinable ends the program, so the old one is joined
    // first.
    Join();
    FPending = false;
    FRunning = true;
    FBuilding = FGeneration;
    ++FBuildsStarted;
    Analysing = true;
    if (OnRunningChanged)
        OnRunningChanged(true);
    // The worker gets its own copies, so a later request can change FNewest without touching a
    // running build.
    const TRaidInfo Info = FNewest;
    const std::uint64_t Generation = FBuilding;
    auto Work = Build;
    FThread = std::thread([this, Info, Generation, Work] {
        TRaidPreview P;
        try {
            P = Work ? Work(Info) : TRaidPreview{};
        } catch (...) {
        }
        QMetaObject::invokeMethod(
            this, [this, Generation, P = std::move(P)]() mutable { Finished(Generation, std::move(P)); },
            Qt::QueuedConnection);
    });
}

void TRaidPreviewBuilder::Join()
{
    if (FThread.joinable())
        FThread.join();
}

void TRaidPreviewBuilder::Finished(std::uint64_t AGeneration, TRaidPreview APreview)
{
    if (!FRunning || AGeneration != FBuilding)
        return;  // a build that Stop already ended
    Join();
    FRunning = false;
    Analysing = false;
    if (OnRunningChanged)
        OnRunningChanged(false);
    if (FPending) {
        Start();
        return;
    }
    // A newer description waits on the timer: this result is already old.
    if (AGeneration == FGeneration && OnBuilt)
        OnBuilt(APreview);
}

void TRaidPreviewBuilder::Cancel()
{
    FTimer.stop();
    FPending = false;
    // The running build keeps its old number, so Finished finds the mismatch and skips OnBuilt.
    ++FGeneration;
    if (FRunning)
        Analysing = false;
}

void TRaidPreviewBuilder::Stop()
{
    Cancel();
    if (FRunning) {
        Analysing = false;
        Join();
        FRunning = false;
        ++FBuilding;  // its queued result is dropped
        if (OnRunningChanged)
            OnRunningChanged(false);
    }
}
