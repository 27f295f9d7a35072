#pragma once

#include "pipeline/placement.h"
#include "pipeline/runmodel.h"
#include "pipeline/runreport.h"

#include <QString>

namespace fl {

// Every text a run shows, written once from the run's data: in the user's
// language for the window, in fixed English for the batch mode's lines, which
// scripts read whatever the interface language.
class RunTexts
{
public:
    enum class Wording
    {
        Translated,
        English,
    };
    explicit RunTexts(Wording wording = Wording::Translated) : m_wording(wording) {}

    // "Decoding", "Placing", ...
    QString stepName(Step step) const;
    // The list's Status column: "Upscaling 37 %", "Completed", "Already enlarged", ...
    QString statusText(const VideoRun &video) const;
    // The row's tooltip: why it failed, or what the user should know.
    QString statusTip(const VideoRun &video) const;
    // The status bar's first panel while the video runs.
    QString panelText(const VideoRun &video) const;
    // "Resuming at 63 %".
    QString resumeText(const VideoRun &video) const;
    // A time left: "45 s", "12 min", "2 h 05 min"; rounded up to the minute
    // from a minute on, so what is shown never runs out before the work.
    QString durationText(qint64 seconds) const;

    // A failure in one line: the step, what went wrong, and the tool's or
    // the system's own words.
    QString failureLine(const Failure &failure) const;
    // The whole report of a failed video (the window's box, the batch
    // mode's standard error): a heading for the step, the video, the cause
    // with the tool's or the system's words, and what became of the original
    // and of the finished result.
    QString failureReport(const QString &video, const Failure &failure) const;
    QString noticeText(const VideoNotice &notice) const;
    QString skipText(const VideoRun &video) const;
    QString startProblemText(StartProblem problem, const QString &detail) const;
    QString recoveryText(const RecoveryNotice &notice) const;
    // Why a path that names no regular file is no video: "It is a named
    // pipe, not a video file."
    QString notAFileText(FileKind kind) const;

private:
    QString tr_(const char *english) const;
    QString causeText(const Failure &failure) const;
    QString heading(Step step) const;
    QString whereThingsAre(const Failure &failure) const;
    QString rateText(double framesPerSecond) const;

    Wording m_wording;
};

// "Error creating Process: %s - (%s)" with each %s filled in order; a %s in
// what is filled in stays as it is.
QString fillPercentS(const QString &text, const QStringList &values);

} // namespace fl
