#pragma once

#include <QList>
#include <QtGlobal>

namespace fl {

// What one video of a run holds, as far as it is known: the time it takes
// follows its frames, their size and the scale.
struct VideoWork
{
    qint64 frames = 0; // 0 while unknown
    int width = 0;
    int height = 0;
    int scale = 2;
    int lastChunkFrames = 0; // its last chunk's frames (0: unknown)
    bool ended = false;      // done, failed or skipped: nothing of it is left

    bool isKnown() const { return frames > 0 && width > 0 && height > 0; }
    double pixels() const { return double(width) * double(height); } // of a source frame
    double outputPixels() const { return pixels() * scale * scale; } // of an enlarged frame
};

// Where the video being worked on stands.
struct VideoState
{
    enum class Stage
    {
        Lead,      // reading the source, decoding the first chunk
        Body,      // enlarging: from the upscaler's first start to its last frame
        Tail,      // encoding what is left once every frame is enlarged
        Finishing, // joining, checking and placing the result
    };
    Stage stage = Stage::Lead;
    qint64 enlarged = 0; // frames enlarged, by this run and earlier ones
    qint64 encoded = 0;  // frames encoded, by this run and earlier ones
    bool encoding = false; // an encoder is at work
    // The encoders' processor time in this video, and the frames of the
    // encodes it is for: those finished, and the one under way so far with
    // its whole chunk (a figure that can only be too low until it ends).
    double encoderCpuSeconds = 0;
    qint64 encoderCpuFrames = 0;
    double runningEncoderCpuSeconds = 0;
    qint64 runningEncoderFrames = 0;
};

// The time a run has left. A video's time is cut into what can be measured
// and foreseen on its own:
//   lead       from its start to the upscaler's first frame (reading the
//              source, decoding the first chunk): in proportion to its pixels;
//   body       from there to the upscaler's last frame, the decoder and the
//              encoder working alongside: frames x (a + b x pixels), the
//              upscaler's cost per frame and per pixel;
//   tail       the frames still to encode once all are enlarged (the last
//              chunk, and what the encoder, at a lower priority, left
//              behind), at the encoder's speed when it runs alone, per
//              enlarged pixel (so the scale counts squared);
//   finishing  joining, checking and placing: in proportion to the
//              enlarged pixels.
// Each is learned during the run from the videos and stages done so far; the
// encoder's speed alone, before any tail has been seen, from the processor
// time its chunks took and the cores it can use. Videos not yet read count
// with the size a quick look found (VideoWork), or as the average of those
// known.
class TimeLeftEstimator
{
public:
    // The run begins; `cores` the processors the encoder can use alone.
    void start(qint64 nowMs, int cores);
    // The run's videos and the one at work (-1: none), as they stand now.
    void update(qint64 nowMs, const QList<VideoWork> &videos, int current,
                const VideoState &state);
    // -1 while too little is known.
    qint64 secondsLeft() const { return m_secondsLeft; }

    // Before this much time nothing is said.
    static constexpr qint64 kWarmUpMs = 5000;

private:
    struct Sums
    {
        double seconds = 0;
        double units = 0;
        double rate(double fallback) const { return units > 0 ? seconds / units : fallback; }
    };
    // One video's measured body: seconds per frame at its frame size.
    struct BodySample
    {
        double pixels = 0;
        double frames = 0;
        double seconds = 0;
    };

    void enterStage(qint64 nowMs, const VideoState &state, const VideoWork &work);
    void leaveStage(qint64 nowMs, const VideoWork &work);
    // The upscaler's seconds per frame of `pixels`.
    double bodyFrameSeconds(double pixels) const;
    // The encoder's seconds alone per enlarged pixel; 0 while nothing says.
    double encodeAloneRate() const;
    double leadSeconds(const VideoWork &w) const;
    double bodySeconds(const VideoWork &w, qint64 framesLeft) const;
    double tailFrames(const VideoWork &w, qint64 encoded, double bodyLeftSeconds) const;
    double finishingSeconds(const VideoWork &w) const;
    double whole(const VideoWork &w) const;

    qint64 m_startMs = 0;
    int m_cores = 1;
    qint64 m_secondsLeft = -1;

    // The video at work and its stage.
    int m_current = -1;
    VideoState::Stage m_stage = VideoState::Stage::Lead;
    qint64 m_stageStartMs = 0;
    qint64 m_enlargedAtBodyStart = 0;
    qint64 m_encodedAtBodyStart = 0;
    qint64 m_backlogAtTailStart = 0;
    double m_tailForecast = 0; // seconds the tail's encoding was foreseen to take

    VideoState m_lastState; // of the video at work, as last told
    qint64 m_lastUpdateMs = 0;

    // What the run has measured: seconds per unit.
    Sums m_lead;       // per source pixel
    Sums m_tailEncode; // per enlarged pixel, the encoder alone
    Sums m_finishing;  // per enlarged pixel
    // The encoders' processor seconds per enlarged pixel: of the videos
    // done, with the current one's, and with the encode under way.
    Sums m_encoderCpuBefore, m_encoderCpu, m_encoderCpuRunning;
    // Seconds per enlarged pixel the encoder needs beside the upscaler.
    Sums m_overlapped;
    QList<BodySample> m_bodies; // finished bodies
    BodySample m_body;          // the current one, while it lasts
};

} // namespace fl
