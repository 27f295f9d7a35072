#pragma once

#include "pipeline/runreport.h"

#include <QString>
#include <functional>

namespace fl {

// What the job runner asks of whoever shows the run (the window, the batch
// mode) beyond what the run model holds: boxes and questions. Nothing here
// may hold the run: it goes on while a box is on screen.
class RunUi
{
public:
    virtual ~RunUi() = default;
    // Start refused to begin (the window: a box with the caption "WARNING",
    // and the page or the box to put right).
    virtual void startRefused(StartProblem problem, const QString &detail) = 0;
    // Video `index` failed; the run model holds why.
    virtual void videoFailed(int index) = 0;
    // The trash cannot take video `index`'s original (`failure` says why):
    // may it be deleted permanently instead? `answer` may be called at any
    // time, once; the video is enlarged meanwhile and placed once answered.
    virtual void askDeleteInstead(int index, const Failure &failure,
                                  std::function<void(bool)> answer) = 0;
    virtual void beep() = 0; // a request that cannot be carried out now
};

} // namespace fl
