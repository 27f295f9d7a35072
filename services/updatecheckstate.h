#pragma once

#include <QString>
#include <atomic>

namespace fl {

// What the update check shares with the main window. The check thread writes
// everything else first and sets CheckDone last (release); the GUI thread
// reads the rest only after it has seen CheckDone (acquire). No lock.
struct UpdateCheckState
{
    bool CheckStarted = false; // GUI thread only
    std::atomic<bool> CheckDone{false};
    bool PopupDue = false;
    int ShowUpdate = 1;
    QString LatestVersion;
    QString DownloadURL;
    QString CheckLog; // failures, for a developer's eyes only
    bool CheckFailed = false;

    void reset()
    {
        CheckStarted = false;
        CheckDone.store(false, std::memory_order_relaxed);
        PopupDue = false;
        ShowUpdate = 1;
        LatestVersion.clear();
        DownloadURL.clear();
        CheckLog.clear();
        CheckFailed = false;
    }
};

// The program's one instance.
UpdateCheckState &updateCheckState();

} // namespace fl
