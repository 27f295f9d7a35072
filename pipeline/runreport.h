#pragma once

#include "platform/fileidentity.h"
#include "platform/oserror.h"

#include <QList>
#include <QMetaType>
#include <QString>

namespace fl {

// The steps of one video, in order. Below the windows, what happened is told
// as these values and their data; the window words them in the user's
// language, the batch mode in fixed English (see runtexts.h).
enum class Step
{
    Preparing,     // work folder, locks, what placing will need
    Reading,       // the video's streams and every frame's time
    CheckingSpace, // free space for frames, segments and the result
    Decoding,
    Upscaling,
    Encoding,
    Joining,  // segments and every other stream into one file
    Checking, // the joined result against the source
    Placing,  // the result where the options say, the original as chosen
};

// Why a video failed.
enum class Cause
{
    NotAVideo,          // the file holds no picture ffmpeg can read; detail: ffprobe's words
    ToolFailed,         // a tool ended with an error; detail: its last words
    ToolNotStarted,     // a tool could not be started; detail: the system's words, path: the tool
    NoFrames,           // the video gave no frame
    BrokenFrame,        // an enlarged frame is missing, cut short or of the wrong size; detail
    WrongPicture,       // enlarged frames do not match their sources; detail: the figures
    NotEnoughSpace,     // path: the folder; needBytes, freeBytes
    CannotWrite,        // path: a folder no file can be made in; system
    FileError,          // path: a file the program could not write or rename; system
    Busy,               // another copy of the program is working on this video
    EncoderMissing,     // the tools' ffmpeg has no encoder for the chosen codec; detail: its name
    HdrNeedsOtherCodec, // an HDR source and H.264 chosen; detail: "PQ" or "HLG"
    TimingMismatch,     // the result's frame times differ from the source's; detail
    ResultMismatch,     // the result holds other frames than were enlarged; detail
    CannotSave,         // the result could not be copied to its place; system
    CannotTrash,        // the original could not be moved to the trash; system
    NoTrash,            // the original's volume has no trash
    TrashNameTooLong,   // the trash cannot record a name this long
    CannotReplace,      // the original cannot be renamed or removed (protected, read-only); path
    CannotPutInPlace,   // the original is in the trash, the result could not take its name; system
    SourceChanged,      // the source was replaced, rewritten or removed while it was enlarged; path
    NotAFile,           // the source is a named pipe, a socket or a device (fileKind); path
    ToolSilent,         // a tool gave no sign of life for the limit and was stopped; path: the tool
    PartsMissing,       // the join lacks parts of the video; detail: which, and why
};

// What became of the original when a video failed.
enum class OriginalState
{
    Kept,    // unchanged, under its name
    InTrash, // in the trash; the result is at keptResult
    Changed, // another file (or none) is under its name now, left as it is; the result is
             // kept as a copy at keptResult
};

// A video that failed: where, why, and where things are now.
struct Failure
{
    Step step = Step::Preparing;
    Cause cause = Cause::ToolFailed;
    QString detail; // the tool's or the system's own words, never translated
    QString path;   // the file or folder concerned, where there is one
    OsError system; // the system's error, where there is one
    qint64 needBytes = 0;
    qint64 freeBytes = 0;
    FileKind fileKind = FileKind::Regular; // NotAFile: what the path names
    qint64 silentMs = 0;                   // ToolSilent: how long the tool gave no sign
    OriginalState original = OriginalState::Kept;
    // Where the finished result is when placing it failed: the next run
    // places it from there without enlarging again.
    QString keptResult;
};

// Something the user should know about a video that did complete.
struct VideoNotice
{
    enum Kind
    {
        NotKept,    // streams the result's file type cannot hold; items: "subtitles #2 subrip"
        EndsEarly,  // the source ends before its stated length; found, stated
        KeptResult, // placed the result kept from an earlier run, without enlarging again
        OriginalNotRemoved, // the result has its new name, but the original could not be deleted
        // The file counts more frames than it holds pictures, and none is
        // missing: the count takes in the time its first picture is held
        // (microseconds: how long it is shown), or the time before its
        // picture starts (microseconds: where it starts on the file's
        // clock, after a preroll).
        HeldFirstPicture,
        LateStart,
        // One part of the video is done (items: the part, "1/3", then the
        // parts not done yet; first and end: its frames, end below 0 when
        // not known); the video is joined by the last part to finish, or by
        // the join.
        PartDone,
        JoinedBefore, // another task joined the parts and put the result in place
        FilmRestored,       // telecined film returned to its frames; rateBefore, rateAfter
        Deinterlaced,       // interlaced video given a frame per field; rateBefore, rateAfter
        // Faster (8-bit) was chosen, but the upscaler computed exactly; items:
        // its reason, in its own words ("no 8-bit dot products ... on this
        // processor", a damaged calibration)
        ExactInsteadOfFaster,
    };
    Kind kind = NotKept;
    QStringList items;
    qint64 found = 0;
    qint64 stated = 0;
    qint64 microseconds = 0;
    qint64 first = 0;
    qint64 end = 0;
    double rateBefore = 0; // frames a second
    double rateAfter = 0;
};

// Why a video was not worked on at all.
enum class SkipReason
{
    AlreadyEnlarged, // it is a result this program put in its original's place
    SameFileAgain,   // the same file is earlier in the list (another name for it)
};

// Why Start refused to begin.
enum class StartProblem
{
    NoVideos,
    DestinationMissing,     // the destination does not exist and cannot be made
    DestinationNotWritable, // no file can be made in it
    NoTemporaryFolder,      // the frame folders cannot be made; detail
};

} // namespace fl

Q_DECLARE_METATYPE(fl::Failure)
