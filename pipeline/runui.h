#pragma once

#include <QString>

namespace fl {

// What the job runner asks of the window. Boxes are modal: the call returns
// when the user has closed them, which holds the run as long as they are open.
class RunUi
{
public:
    virtual ~RunUi() = default;
    virtual void setStatusText(const QString &text) = 0; // first status-bar panel
    virtual void setButtonRunning(bool running) = 0;     // "STOP" look, or "Start" look
    virtual void setMarquee(bool on) = 0;
    virtual void showVideosPage() = 0;
    virtual void focusDestination() = 0;
    virtual void warning(const QString &text) = 0; // caption "WARNING"
    virtual void errorBox(const QString &title, const QString &text) = 0;
    virtual void processPendingEvents() = 0;
    virtual void runFinished() = 0; // the last video is done: summary and result window
};

} // namespace fl
