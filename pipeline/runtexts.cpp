/*
 * Turns a run's states, failures, notices and start problems into the texts shown to the user.
 * Each text goes through tr_, which keeps the English literal for the English wording and
 * otherwise asks the catalogue for a translation. Paths pass through native, and the words of
 * tools and of the system pass through escapedText, before they are placed into a text.
 * failureReport is built on failureLine, which joins stepName, causeText, the tool's detail and
 * the system's error. statusText, panelText and statusTip each pick their text from a VideoRun's
 * state, step and skip reason. Percentages are clamped and floored, durations are rounded up to
 * the minute, and frame rates keep at most three decimals.
 */
#include "pipeline/runtexts.h"

#include "localisation/catalogue.h"
#include "pipeline/runsummary.h"
#include "platform/filenames.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <cmath>

namespace fl {
namespace {

// Names and the words of tools and of the system come from outside: each is
// escaped where it goes into a text, so none can break a line or reach a
// terminal as a control sequence. The texts' own line breaks stay.
QString native(const QString &path)
{
    // Every path put into a text goes through here, so all of them are shown the same way.
    return shownPath(path);
}

QString systemText(const OsError &error)
{
    // The caller's error is copied so that it keeps its raw message; only the message is escaped,
    // and the code is used as it is.
    OsError shown = error;
    shown.message = escapedText(error.message);
    return shown.text();
}

// "0.16", "0.406", "2": seconds to the millisecond, without trailing zeros.
QString shortSeconds(qint64 microseconds)
{
    // Rounds to whole milliseconds with integer arithmetic before dividing. For example, 405600 µs
    // gives (405600+500)/1000 = 406 ms, shown as "0.406"; 160000 µs gives "0.160", which becomes
    // "0.16"; 2000000 µs gives "2.000", which becomes "2".
    QString text = QString::number(double((microseconds + 500) / 1000) / 1000.0, 'f', 3);
    // 'f' with three decimals always writes a decimal separator, so chopping zeros stops there and
    // never eats integer digits ("10.000" becomes "10.", then "10").
    while (text.endsWith(QLatin1Char('0')))
        text.chop(1);
    if (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    return text;
}

int percentOf(double fraction)
{
    // Clamping first keeps the result within 0..100 for any fraction. Flooring shows 100 only when
    // the fraction reaches 1, so 0.999 reads 99.
    return int(std::floor(std::clamp(fraction, 0.0, 1.0) * 100.0));
}

} // namespace

QString fillPercentS(const QString &text, const QStringList &values)
{
    QString out;
    qsizetype from = 0;
    for (const QString &value : values) {
        // The search starts after the last inserted value, in the original text, so a %s inside a
        // value is never filled. Values beyond the placeholders are dropped, and placeholders
        // beyond the values stay: "a %s b %s" with {"x"} gives "a x b %s".
        const qsizetype at = text.indexOf(QStringLiteral("%s"), from);
        if (at < 0)
            break;
        out += text.mid(from, at - from) + value;
        from = at + 2;
    }
    return out + text.mid(from);
}

QString RunTexts::tr_(const char *english) const
{
    // The English wording returns the literal untouched, so batch output reads the same whatever
    // the interface language.
    return m_wording == Wording::English ? QString::fromUtf8(english) : translateText(english);
}

QString RunTexts::durationText(qint64 seconds) const
{
    // Under a minute the seconds are exact, but never below 1, so 0 or a negative count reads "1
    // s".
    if (seconds < 60)
        return tr_("%1 s").arg(std::max<qint64>(seconds, 1));
    // Rounds up: 61 s gives 2 min, and 3599 s or 3600 s give 60 min, which falls through to "1 h
    // 00 min".
    const qint64 minutes = (seconds + 59) / 60;
    if (minutes < 60)
        return tr_("%1 min").arg(minutes);
    // Minutes are padded to two digits: 125 min reads "2 h 05 min".
    return tr_("%1 h %2 min").arg(minutes / 60).arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

QString RunTexts::stepName(Step step) const
{
    switch (step) {
    case Step::Preparing:
        return tr_("Preparing");
    case Step::Reading:
        return tr_("Reading");
    case Step::CheckingSpace:
        return tr_("Checking the free space");
    case Step::Decoding:
        return tr_("Decoding");
    case Step::Upscaling:
        return tr_("Upscaling");
    case Step::Encoding:
        return tr_("Encoding");
    case Step::Joining:
        return tr_("Joining");
    case Step::Checking:
        return tr_("Checking the result");
    case Step::Placing:
        return tr_("Placing");
    }
    // Reached only for a value outside Step's enumerators; the same holds for the other switches
    // that end in an empty return.
    return {};
}

QString RunTexts::resumeText(const VideoRun &v) const
{
    // The max keeps a zero frame total from dividing by zero. For example, resumedAt 630 of 1000
    // gives 0.63, which reads "Resuming at 63 %".
    return tr_("Resuming at %1 %")
        .arg(percentOf(double(v.resumedAt) / double(std::max<qint64>(1, v.framesTotal))));
}

QString RunTexts::statusText(const VideoRun &v) const
{
    switch (v.state) {
    case VideoRun::State::Waiting:
        return {};
    case VideoRun::State::Completed:
        return tr_("Completed");
    case VideoRun::State::Failed:
        return tr_("Failed");
    case VideoRun::State::Aborted:
        return tr_("Aborted");
    case VideoRun::State::Skipped:
        // Any skip reason other than AlreadyEnlarged reads "Skipped".
        return v.skip == SkipReason::AlreadyEnlarged ? tr_("Already enlarged") : tr_("Skipped");
    case VideoRun::State::Running:
        break;
    }
    // Until the first new frame, a resumed video says where it resumes.
    const bool resuming = v.resumedAt > 0 && v.framesDone <= v.resumedAt &&
                          (v.step == Step::Decoding || v.step == Step::Upscaling);
    // Once framesDone passes resumedAt, or the step leaves Decoding and Upscaling, the step's own
    // percentage takes over.
    if (resuming)
        return resumeText(v);
    return stepText(v);
}

QString RunTexts::stepText(const VideoRun &v) const
{
    // Computed for every step, but used only by the three steps that show a percentage.
    const int percent = percentOf(v.fraction);
    switch (v.step) {
    case Step::Decoding:
        return tr_("Decoding %1 %").arg(percent);
    case Step::Upscaling:
        return tr_("Upscaling %1 %").arg(percent);
    case Step::Encoding:
        return tr_("Encoding %1 %").arg(percent);
    case Step::Joining:
    // Checking is shown with the same text as Joining.
    case Step::Checking:
        return tr_("Joining...");
    case Step::Placing:
        return tr_("Placing...");
    case Step::Preparing:
    case Step::Reading:
    case Step::CheckingSpace:
        break;
    }
    // Preparing, Reading and CheckingSpace all end here.
    return tr_("Processing...");
}

QString RunTexts::panelText(const VideoRun &v) const
{
    // A row that is not running shows its Status column text. A running row shows one sentence per
    // step, and Joining and Checking both read as encoding.
    if (v.state != VideoRun::State::Running)
        return statusText(v);
    switch (v.step) {
    case Step::Decoding:
        return tr_("Decoding in progress, please wait...");
    case Step::Upscaling:
        return tr_("Upscaling in progress, please wait...");
    case Step::Encoding:
    case Step::Joining:
    case Step::Checking:
        return tr_("Encoding in progress, please wait...");
    case Step::Placing:
        return v.placingKeptResult ? tr_("Placing the result kept from the last run")
                                   : tr_("Placing...");
    case Step::Preparing:
    case Step::Reading:
    case Step::CheckingSpace:
        break;
    }
    return tr_("Processing...");
}

QString RunTexts::skipText(const VideoRun &v) const
{
    if (v.skip == SkipReason::AlreadyEnlarged)
        return tr_(
            "It is a video Frameloom has already enlarged and put in place of its original.");
    // sameAs is counted from 0 and the list is counted from 1, so sameAs 2 reads "video 3".
    return tr_("It is the same file as video %1 of the list.").arg(v.sameAs + 1);
}

QString RunTexts::statusTip(const VideoRun &v) const
{
    // Waiting, Running and Aborted rows get no tooltip through default. A completed row gives one
    // line per notice, or an empty text when it has none.
    switch (v.state) {
    case VideoRun::State::Failed:
        return failureLine(v.failure);
    case VideoRun::State::Skipped:
        return skipText(v);
    case VideoRun::State::Completed: {
        QStringList lines;
        for (const VideoNotice &n : v.notices)
            lines << noticeText(n);
        return lines.join(QLatin1Char('\n'));
    }
    default:
        return {};
    }
}

QString RunTexts::causeText(const Failure &f) const
{
    const QString path = native(f.path);
    switch (f.cause) {
    case Cause::NotAVideo:
        return tr_("The file holds no video that can be read.");
    case Cause::ToolFailed:
        // Without a path the tool stays unnamed; with one, only its escaped file name is shown,
        // not the folder.
        return f.path.isEmpty() ? tr_("A tool failed.")
                                : tr_("%1 failed.").arg(escapedText(QFileInfo(f.path).fileName()));
    case Cause::ToolNotStarted:
        // This text uses %s placeholders, so fillPercentS fills it. The detail goes in here, which
        // is why failureLine does not append it again.
        return fillPercentS(tr_("Error creating Process: %s - (%s)"),
                            {path, escapedText(f.detail)});
    case Cause::NoFrames:
        return tr_("No frame of the video could be decoded.");
    case Cause::BrokenFrame:
        return tr_("An enlarged frame is damaged or missing.");
    case Cause::WrongPicture:
        return tr_("The upscaler drew wrong pictures.");
    case Cause::NotEnoughSpace:
        return tr_("Not enough free space in %1: %2 needed, %3 free.")
            .arg(path, sizeToText(f.needBytes), sizeToText(f.freeBytes));
    case Cause::CannotWrite:
        return tr_("Unable to write to directory!") + QLatin1Char(' ') + path;
    case Cause::FileError:
        return tr_("A file could not be written or read: %1").arg(path);
    case Cause::Busy:
        return tr_("Another copy of Frameloom is working on this video.");
    case Cause::EncoderMissing:
        return tr_("The ffmpeg in the tools folder has no encoder for %1.")
            .arg(escapedText(f.detail));
    case Cause::HdrNeedsOtherCodec:
        return tr_("The video is in HDR (%1), which H.264 would show washed out: choose H.265 "
                   "or AV1.")
            .arg(escapedText(f.detail));
    case Cause::TimingMismatch:
        return tr_("The enlarged video's frames are not shown at the source's times.");
    case Cause::ResultMismatch:
        return tr_("The enlarged video does not hold the source's frames.");
    case Cause::CannotSave:
        return tr_("The enlarged video of %1 could not be saved.").arg(path);
    case Cause::CannotTrash:
        return tr_("%1 could not be moved to the Recycle Bin.").arg(path);
    case Cause::NoTrash:
        return tr_("The drive of %1 has no Recycle Bin.").arg(path);
    case Cause::TrashNameTooLong:
        return tr_("The name of %1 is too long for the Recycle Bin.").arg(path);
    case Cause::CannotReplace:
        return tr_("%1 is protected: it cannot be replaced or removed.").arg(path);
    case Cause::CannotPutInPlace:
        return tr_("The enlarged video of %1 could not be put in its place.").arg(path);
    case Cause::PartsMissing:
        // Ends with a colon because failureLine appends the detail after it.
        return tr_("Not every part of the video is done:");
    case Cause::SourceChanged:
        return tr_("The video changed while it was enlarged.");
    case Cause::NotAFile:
        return notAFileText(f.fileKind);
    case Cause::ToolSilent:
        return tr_("%1 showed no sign of activity for %2 seconds and was stopped.")
            .arg(QFileInfo(f.path).fileName())
            .arg(f.silentMs / 1000);
    }
    return {};
}

QString RunTexts::notAFileText(FileKind kind) const
{
    switch (kind) {
    case FileKind::Pipe:
        return tr_("It is a named pipe, not a video file.");
    case FileKind::Socket:
        return tr_("It is a socket, not a video file.");
    case FileKind::Device:
        return tr_("It is a device, not a video file.");
    case FileKind::Folder:
        return tr_("It is a folder, not a video file.");
    case FileKind::Missing:
    case FileKind::Regular:
    case FileKind::Other:
        break;
    }
    // Missing, Regular, Other and any unlisted kind share the general sentence.
    return tr_("It is not a regular file.");
}

QString RunTexts::failureLine(const Failure &f) const
{
    QString line = stepName(f.step) + QStringLiteral(": ") + causeText(f);
    // The tool's words (never translated) and the system's, on the same line.
    if (!f.detail.isEmpty() && f.cause != Cause::ToolNotStarted &&
        f.cause != Cause::EncoderMissing && f.cause != Cause::HdrNeedsOtherCodec)
        line += QLatin1Char(' ') + escapedText(f.detail);
    // The system's words are added when either the code or the message is set.
    if (f.system.code != 0 || !f.system.message.isEmpty())
        line += QLatin1Char(' ') + systemText(f.system);
    return line;
}

QString RunTexts::heading(Step step) const
{
    switch (step) {
    case Step::Preparing:
        return tr_("The video could not be prepared!");
    case Step::Reading:
        return tr_("The video could not be read!");
    case Step::CheckingSpace:
        return tr_("Not enough free space for the video!");
    case Step::Decoding:
        return tr_("Failed to decode video!");
    case Step::Upscaling:
        return tr_("Failed to upscale video!");
    case Step::Encoding:
        return tr_("Failed to encode video!");
    case Step::Joining:
        return tr_("Failed to join video!");
    case Step::Checking:
        return tr_("The enlarged video does not match its source!");
    case Step::Placing:
        return tr_("The enlarged video could not be put in place!");
    }
    return {};
}

QString RunTexts::whereThingsAre(const Failure &f) const
{
    QStringList lines;
    // InTrash and Changed have their own sentences; every other state reads as kept.
    if (f.original == OriginalState::InTrash)
        lines << tr_("The original is in the Recycle Bin.");
    else if (f.original == OriginalState::Changed)
        lines << tr_("What is under the original's name now was left as it is.");
    else
        lines << tr_("The original was kept.");
    if (!f.keptResult.isEmpty()) {
        // When the original was moved or changed, the full path of the kept result is given. When
        // the original was kept, only the folder is named, because the next Start places the
        // result from there.
        if (f.original != OriginalState::Kept)
            lines << tr_("The enlarged video was kept as:") + QLatin1Char('\n') +
                         native(f.keptResult);
        else
            lines << tr_("The enlarged video is kept in %1; the next Start places it without "
                         "enlarging it again.")
                         .arg(native(QFileInfo(f.keptResult).absolutePath()));
    }
    return lines.join(QLatin1Char('\n'));
}

QString RunTexts::failureReport(const QString &video, const Failure &f) const
{
    // Layout: heading, blank line, the video's path, the failure line, then one line for each fact
    // about the original and the result.
    return heading(f.step) + QStringLiteral("\n\n") + native(video) + QLatin1Char('\n') +
           failureLine(f) + QLatin1Char('\n') + whereThingsAre(f);
}

QString RunTexts::noticeText(const VideoNotice &n) const
{
    switch (n.kind) {
    case VideoNotice::NotKept:
        // The items are joined first and then escaped as a single text.
        return tr_("Not kept:") + QLatin1Char(' ') + escapedText(n.items.join(QStringLiteral(", ")));
    case VideoNotice::EndsEarly:
        return tr_("The video ends after %1 of the %2 frames its file states.")
            .arg(n.found)
            .arg(n.stated);
    case VideoNotice::HeldFirstPicture:
        return tr_("The first picture is shown for %1 s, as in the source.")
            .arg(shortSeconds(n.microseconds));
    case VideoNotice::LateStart:
        return tr_("The picture starts at %1 s, as in the source.")
            .arg(shortSeconds(n.microseconds));
    case VideoNotice::KeptResult:
        return tr_("Placed the result kept from the last run, without enlarging it again.");
    case VideoNotice::OriginalNotRemoved:
        // value(0) gives an empty path when there are no items.
        return tr_("The original could not be deleted: %1").arg(native(n.items.value(0)));
    case VideoNotice::PartDone:
        // The first item is not listed as a pending part. With two or more items the rest are
        // named; otherwise another task joins.
        return n.items.size() > 1
                   ? tr_("The video is joined once these parts are done: %1")
                         .arg(n.items.mid(1).join(QStringLiteral(", ")))
                   : tr_("Another task is joining the video.");
    case VideoNotice::JoinedBefore:
        return tr_("Another task has joined the parts and put the result in place.");
    case VideoNotice::FilmRestored:
        // The new rate fills %1 and the source's rate fills %2.
        return tr_("Telecined film was returned to its own frames: %1 frames a second instead "
                   "of %2.")
            .arg(rateText(n.rateAfter), rateText(n.rateBefore));
    case VideoNotice::Deinterlaced:
        return tr_("Interlaced video was given one frame per field: %1 frames a second instead "
                   "of %2.")
            .arg(rateText(n.rateAfter), rateText(n.rateBefore));
    case VideoNotice::ExactInsteadOfFaster:
        // The detail is matched against a fixed English phrase to choose the sentence that names
        // the missing instruction set; any other detail is shown as it is.
        if (n.items.value(0).contains(QLatin1String("8-bit dot products")))
            return tr_("Enlarged exactly: the faster precision needs 8-bit dot products (VNNI), "
                       "which this processor lacks.");
        return tr_("Enlarged exactly: the faster precision is not available (%1).")
            .arg(n.items.value(0));
    }
    return {};
}

QString RunTexts::rateText(double framesPerSecond) const
{
    // The English wording uses the C locale so batch lines always use '.' as the decimal
    // separator: 23.976 reads "23.976", and 30.0 reads "30".
    return decimalText(framesPerSecond, 3,
                       m_wording == Wording::English ? QLocale::c() : QLocale());
}

QString RunTexts::startProblemText(StartProblem problem, const QString &detail) const
{
    switch (problem) {
    case StartProblem::NoVideos:
        return tr_("No image files have been added!");
    case StartProblem::DestinationMissing:
        return tr_("Directory does not exist!");
    case StartProblem::DestinationNotWritable:
        return tr_("Unable to write to directory!");
    case StartProblem::NoTemporaryFolder:
        // Unlike DestinationNotWritable, this adds the folder that failed after a blank line.
        return tr_("Unable to write to directory!") + QStringLiteral("\n\n") + native(detail);
    }
    return {};
}

QString RunTexts::recoveryText(const RecoveryNotice &n) const
{
    switch (n.kind) {
    case RecoveryNotice::Saved:
        return tr_("After an interruption, the enlarged video of %1 was saved as %2.")
            .arg(native(n.original), native(n.target));
    case RecoveryNotice::RemovedUnfinished: {
        QString text = tr_("After an interruption, an unfinished enlarged video of %1 was removed.")
                           .arg(native(n.original));
        // The original is mentioned only when it was kept.
        if (n.originalKept)
            text += QLatin1Char('\n') + tr_("The original was kept.");
        return text;
    }
    case RecoveryNotice::NotPutInPlace:
        // Four lines: what failed, the system's error, the caption, and where the result now is.
        return tr_("The enlarged video of %1 could not be put in its place.")
                   .arg(native(n.original)) +
               QLatin1Char('\n') + systemText(n.system) + QLatin1Char('\n') +
               tr_("The enlarged video was kept as:") + QLatin1Char('\n') + native(n.target);
    }
    return {};
}

} // namespace fl
