#pragma once

#include "pipeline/runsummary.h"

#include <QString>

namespace fl {

// How far a run has come, for the progress bars and the status bar.
struct RunProgress
{
    double video = -1;          // the current video, 0..1; below 0 while unknown
    double batch = -1;          // the whole list by frames, 0..1; below 0 while unknown
    double framesPerSecond = 0; // enlarged frames per second; 0 while unknown
    qint64 secondsLeft = -1;    // for the whole list; below 0 while unknown
    QString device;             // what the frames are enlarged on
};

// What the job runner asks of the window. Nothing here may wait for the
// user: a run goes on while a box is on screen.
class RunUi
{
public:
    virtual ~RunUi() = default;
    virtual void setStatusText(const QString &text) = 0; // first status-bar panel
    virtual void setButtonRunning(bool running) = 0;     // "STOP" look, or "Start" look
    virtual void setProgress(const RunProgress &progress) = 0;
    virtual void showVideosPage() = 0;
    virtual void focusDestination() = 0;
    // Start's own checks, caption "WARNING".
    virtual void warning(const QString &text) = 0;
    // A video failed (a box with the caption "WARNING"). While such a box is
    // open, further failures are added to it.
    virtual void reportFailure(const QString &text) = 0;
    virtual void beep() = 0; // a request that cannot be carried out now
    // The run ended by itself (not by STOP): summary and result window.
    virtual void runFinished(const RunSummary &summary) = 0;
};

} // namespace fl
