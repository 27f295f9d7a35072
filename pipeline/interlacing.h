#pragma once

#include "pipeline/mediainfo.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace fl {

// What ffmpeg's idet filter made of a sample of frames: each frame judged on
// its own (combed with the top or the bottom field first, progressive, or
// too still to tell), and whether one of its fields repeats the field of the
// frame before (the mark of 3:2 pulldown).
struct FieldSample
{
    int frames = 0;
    int topFirst = 0;
    int bottomFirst = 0;
    int progressive = 0;
    int undetermined = 0;
    int repeatedFields = 0;

    FieldSample &operator+=(const FieldSample &other);
};

// Reads idet's verdict on every frame from the metadata filter's print of
// the frames (fieldSampleCommand): a "frame:N ..." line starts a frame, then
// "key=value" lines follow; only idet's own keys count. False when no frame
// carries a verdict.
bool fieldSampleFromPrint(const QByteArray &text, FieldSample *sample);

// One stretch of frames the sample is taken from.
struct SampleStretch
{
    double startSeconds = 0; // from the file's start
    int frames = 0;
};

// Where the sample is taken: five stretches of 60 frames (twelve cycles of a
// 3:2 pattern each) at a tenth, three tenths, ... nine tenths of the video,
// so that a title card, a still opening or credits made another way do not
// decide for the whole video, and a long video costs no more than a short
// one. A video too short for that is sampled once from its start.
QList<SampleStretch> fieldSampleStretches(double durationSeconds, Rational frameRate);

// What is done with the pictures before they are enlarged.
struct FieldRestoration
{
    enum Kind
    {
        None,       // progressive (or too still to tell): enlarged as they are
        Telecined,  // film in 3:2 pulldown: fields matched, one frame in five dropped
        Interlaced, // video shot as fields: one frame per field
    };
    enum Parity
    {
        AutoParity, // as each frame says
        TopFirst,
        BottomFirst,
    };
    Kind kind = None;
    Parity parity = AutoParity;

    bool active() const { return kind != None; }
    // The ffmpeg filters that do it, to run on the decoded frames from the
    // video's first on; empty for None.
    QString filters() const;
    // The frame rate of the restored frames.
    Rational rate(Rational sourceRate) const;
    // A time base in which every restored frame of a regular source has an
    // exact time: the source's, halved for fields, quartered for film.
    Rational timeBase(Rational sourceTimeBase) const;
    // How many frames the filters make of `sourceFrames`.
    qint64 frameCount(qint64 sourceFrames) const;
    // Every restored frame's time, from the source frames' own times (strictly
    // increasing): a field is shown halfway to the next frame; film frames
    // are spread evenly over the cycle of five source frames they came from,
    // so each cycle starts where it started in the source (sound stays in
    // step also where the source skips or its times are irregular).
    // `nominalUs` is a source frame's length, for the last frame.
    QList<qint64> times(const QList<qint64> &sourceUs, qint64 nominalUs) const;

private:
    // Frames made of how many source frames: 4 of 5 (film), 2 of 1 (fields).
    int framesOut() const;
    int framesIn() const;
};

// Decides from the sample what the pictures are. Film needs an NTSC rate
// (29.97 or 30 frames a second) and repeated fields in at least a fifth of
// the frames idet could judge (3:2 pulldown repeats a field in two of five);
// video shot as fields shows combing in at least half of them. Fewer than
// 20 frames judged (a still picture) leaves the video as it is, as does a
// picture idet finds mostly progressive whatever the stream says.
FieldRestoration judgeFields(const FieldSample &sample, Rational frameRate);

} // namespace fl
