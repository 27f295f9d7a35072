#pragma once

#include "pipeline/framecheck.h"
#include "pipeline/toolcommands.h"

#include <QObject>
#include <QString>
#include <memory>

namespace fl {

class BackgroundWork;

// What one fetch brought.
struct FetchedFrames
{
    int count = 0;           // frames written, numbered from the fetch's first number
    bool endOfVideo = false; // the decoder has no more frames
    QString error;           // not empty: decoding failed; the decoder's or the system's words
    bool silent = false;     // the decoder gave no sign of life for the limit and was stopped
};

// Runs the decoder over a whole video and hands its frames out in chunks:
// each fetch writes the next frames as JPEG or 16-bit PNG files into a
// folder and then waits. Between fetches nothing is read from the decoder, so it pauses on
// its full pipe: the frames of a video of any length never take more disk
// than one chunk, and no frame is decoded twice or skipped at a chunk's edge.
// The decoder is read by a background job; results come back on the thread
// that owns this object. Nothing here waits: stop() and the destructor ask
// the job to end (it ends the decoder within a fraction of a second).
class FrameSource : public QObject
{
    Q_OBJECT
public:
    explicit FrameSource(QObject *parent = nullptr);
    ~FrameSource() override;

    // Starts the decoder; its frames are width x height RGB, 16-bit
    // (rgb48le) for 16-bit PNG files, else 8-bit. A decoder that gives no
    // sign of life (see SilenceClock) for `silenceLimitMs` while a fetch
    // waits for it is stopped (0: never); between fetches it waits for the
    // next one, which is no silence of its own.
    void start(const ToolCommand &decoder, int width, int height,
               FrameFormat format = FrameFormat::Jpeg, qint64 silenceLimitMs = 0);
    // Writes up to `count` more frames into `folder` as frame%08d.jpg (or
    // .png) from `firstNumber` on; fetched() follows.
    void fetch(const QString &folder, qint64 firstNumber, int count);
    // Ends the decoder; no fetched() follows for a fetch under way.
    void stop();

    // What this object and its reading job share.
    struct Shared;

signals:
    // Frames written so far by the fetch under way.
    void progress(int framesWritten);
    void fetched(const FetchedFrames &result);

private:
    std::shared_ptr<Shared> m_shared;
    BackgroundWork *m_work;
};

} // namespace fl

Q_DECLARE_METATYPE(fl::FetchedFrames)
