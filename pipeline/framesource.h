#pragma once

#include "pipeline/frametimes.h"
#include "pipeline/toolcommands.h"

#include <QList>
#include <QObject>
#include <QString>
#include <atomic>
#include <memory>

class QThread;

namespace fl {

// What one fetch brought.
struct FetchedFrames
{
    QList<DecodedFrame> frames; // in order; frame i went to file firstNumber + i
    bool endOfVideo = false;    // the decoder has no more frames
    QString error;              // not empty: decoding failed; the decoder's words
    Rational timeBase;          // the time base of the frames' timestamps
};

// Runs the decoder over a whole video and hands its frames out in chunks:
// each fetch writes the next frames as JPEG files into a folder and then
// waits. Between fetches nothing is read from the decoder, so it pauses on
// its full pipe: the frames of a video of any length never take more disk
// than one chunk, and no frame is decoded twice or skipped at a chunk's edge.
// The decoder is read on a thread of its own; results come back on the
// thread that owns this object.
class FrameSource : public QObject
{
    Q_OBJECT
public:
    explicit FrameSource(QObject *parent = nullptr);
    // Ends the decoder and waits for the reading thread.
    ~FrameSource() override;

    // Starts the decoder; its frames are width x height RGB.
    void start(const ToolCommand &decoder, int width, int height);
    // Writes up to `count` more frames into `folder` as frame%08d.jpg from
    // `firstNumber` on; fetched() follows.
    void fetch(const QString &folder, qint64 firstNumber, int count);
    // Ends the decoder; no fetched() follows for a fetch under way.
    void stop();

signals:
    // Frames written so far by the fetch under way.
    void progress(int framesWritten);
    void fetched(const FetchedFrames &result);

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
    QThread *m_thread = nullptr;
};

} // namespace fl

Q_DECLARE_METATYPE(fl::FetchedFrames)
