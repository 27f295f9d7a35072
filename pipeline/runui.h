#pragma once

#include <QString>

namespace fl {

// What the job runner asks of the window. Nothing here may wait for the
// user: a run goes on while a box is on screen.
class RunUi
{
public:
    virtual ~RunUi() = default;
    virtual void setStatusText(const QString &text) = 0; // first status-bar panel
    virtual void setButtonRunning(bool running) = 0;     // "STOP" look, or "Start" look
    virtual void setMarquee(bool on) = 0;
    virtual void showVideosPage() = 0;
    virtual void focusDestination() = 0;
    // Start's own checks, caption "WARNING".
    virtual void warning(const QString &text) = 0;
    // A video failed: caption "WARNING" when the title is empty. While such a
    // box is open, further failures are added to it.
    virtual void reportFailure(const QString &title, const QString &text) = 0;
    virtual void beep() = 0;        // a request that cannot be carried out now
    virtual void runFinished() = 0; // the last video is done: summary and result window
};

} // namespace fl
