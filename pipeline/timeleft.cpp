#include "pipeline/timeleft.h"

#include <algorithm>
#include <cmath>

namespace fl {
namespace {

// What enlarging a frame costs besides its pixels (reading and writing its
// picture files, starting on it), as pixels' worth: a 320x240 frame takes
// 0.20 s and a 640x360 one 0.48 s on two cores (README), so a frame costs
// about 20,000 pixels' worth more than its pixels. Used only until frames of
// two sizes have been enlarged, which says it for the machine at hand.
constexpr double kFrameOverheadPixels = 20000;
// A body under way counts among others from this many frames and seconds.
constexpr double kSampleFrames = 3;
constexpr double kSampleSeconds = 5;
// Frame sizes closer than this are one size for the fit.
constexpr double kSameSize = 1.3;
// Of the processors, what an encoder running alone keeps busy.
constexpr double kEncoderShareOfCores = 0.85;
// Before the first video's lead is measured: its share of the body.
constexpr double kLeadShareOfBody = 0.02;
// Joining, checking and placing: the tools' start and the file's moves,
// whatever the size, and (before the first video is finished) the rest as a
// share of encoding.
constexpr double kFinishingSeconds = 1.0;
constexpr double kFinishingShareOfEncoding = 0.03;
// Of a tail's encoding that takes longer than foreseen, the share of what
// is still unencoded that counts as left.
constexpr double kOverrunShare = 0.25;
// A tail's encoding that took less than this tells nothing of its pace.
constexpr double kTailSampleSeconds = 5;
// A video's last chunk when its own is not known yet.
constexpr int kLastChunkFrames = 30;

double seconds(qint64 ms)
{
    return double(ms) / 1000.0;
}

} // namespace

void TimeLeftEstimator::start(qint64 nowMs, int cores)
{
    *this = TimeLeftEstimator{};
    m_startMs = nowMs;
    m_cores = std::max(1, cores);
}

void TimeLeftEstimator::enterStage(qint64 nowMs, const VideoState &state, const VideoWork &work)
{
    m_stage = state.stage;
    m_stageStartMs = nowMs;
    switch (state.stage) {
    case VideoState::Stage::Body:
        m_enlargedAtBodyStart = state.enlarged;
        m_encodedAtBodyStart = state.encoded;
        m_body = BodySample{work.pixels(), 0, 0};
        break;
    case VideoState::Stage::Tail:
        m_backlogAtTailStart = std::max<qint64>(0, work.frames - state.encoded);
        m_tailForecast =
            double(m_backlogAtTailStart) * work.outputPixels() * encodeAloneRate();
        break;
    case VideoState::Stage::Lead:
    case VideoState::Stage::Finishing:
        break;
    }
}

void TimeLeftEstimator::leaveStage(qint64 nowMs, const VideoWork &work)
{
    const double spent = seconds(nowMs - m_stageStartMs);
    switch (m_stage) {
    case VideoState::Stage::Lead:
        if (work.isKnown()) {
            m_lead.seconds += spent;
            m_lead.units += double(work.frames) * work.pixels();
        }
        break;
    case VideoState::Stage::Body:
        if (m_body.frames >= 1 && m_body.seconds > 0)
            m_bodies.append(m_body);
        m_body = BodySample{};
        break;
    case VideoState::Stage::Tail:
        // A tail of a moment says more of starting the encoder and of how
        // often progress is told than of the encoder's pace.
        if (m_backlogAtTailStart > 0 && work.isKnown() && spent >= kTailSampleSeconds) {
            m_tailEncode.seconds += spent;
            m_tailEncode.units += double(m_backlogAtTailStart) * work.outputPixels();
        }
        break;
    case VideoState::Stage::Finishing:
        if (work.isKnown()) {
            m_finishing.seconds += std::max(0.0, spent - kFinishingSeconds);
            m_finishing.units += double(work.frames) * work.outputPixels();
        }
        break;
    }
}

double TimeLeftEstimator::bodyFrameSeconds(double pixels) const
{
    // The body under way counts once a few of its frames are done (a frame
    // of a large picture takes seconds: the first one alone says little of
    // the cost per pixel), or from its first frame when it is all there is.
    QList<BodySample> samples = m_bodies;
    if (m_body.seconds > 0 &&
        ((m_bodies.isEmpty() && m_body.frames >= 1) ||
         (m_body.frames >= kSampleFrames && m_body.seconds >= kSampleSeconds)))
        samples.append(m_body);
    double frames = 0, spent = 0, smallest = 0, largest = 0;
    for (const BodySample &s : std::as_const(samples)) {
        frames += s.frames;
        spent += s.seconds;
        smallest = smallest > 0 ? std::min(smallest, s.pixels) : s.pixels;
        largest = std::max(largest, s.pixels);
    }
    if (frames <= 0 || smallest <= 0)
        return 0;
    const double meanPixels = [&] {
        double sum = 0;
        for (const BodySample &s : std::as_const(samples))
            sum += s.pixels * s.frames;
        return sum / frames;
    }();
    // One frame size: its cost split into the frame's and the pixels' by
    // the usual share.
    auto fromOneSize = [&] {
        const double perPixel = spent / frames / (meanPixels + kFrameOverheadPixels);
        return perPixel * (pixels + kFrameOverheadPixels);
    };
    if (largest / smallest < kSameSize)
        return fromOneSize();
    // Several sizes: seconds per frame = a + b x pixels, fitted to the
    // videos' own figures, each weighing its frames.
    const double meanSeconds = spent / frames;
    double sxy = 0, sxx = 0;
    for (const BodySample &s : std::as_const(samples)) {
        const double dx = s.pixels - meanPixels;
        sxy += s.frames * dx * (s.seconds / s.frames - meanSeconds);
        sxx += s.frames * dx * dx;
    }
    double b = sxx > 0 ? sxy / sxx : 0;
    double a = meanSeconds - b * meanPixels;
    if (b <= 0)
        return fromOneSize();
    if (a < 0) {
        // No cost of its own per frame: all of it by the pixels.
        double sxyOrigin = 0, sxxOrigin = 0;
        for (const BodySample &s : std::as_const(samples)) {
            sxyOrigin += s.frames * s.pixels * (s.seconds / s.frames);
            sxxOrigin += s.frames * s.pixels * s.pixels;
        }
        a = 0;
        b = sxyOrigin / sxxOrigin;
    }
    return a + b * pixels;
}

double TimeLeftEstimator::encodeAloneRate() const
{
    if (m_tailEncode.units > 0)
        return m_tailEncode.rate(0);
    // The processor time the encoder took for its chunks, spread over the
    // cores it keeps busy when nothing else runs. An encode under way says
    // at least that much per pixel.
    const double cpu = std::max(m_encoderCpu.rate(0), m_encoderCpuRunning.rate(0));
    return cpu / std::max(1.0, kEncoderShareOfCores * m_cores);
}

double TimeLeftEstimator::leadSeconds(const VideoWork &w) const
{
    const double pixels = double(w.frames) * w.pixels();
    if (m_lead.units > 0)
        return m_lead.rate(0) * pixels;
    return kLeadShareOfBody * bodySeconds(w, w.frames);
}

double TimeLeftEstimator::bodySeconds(const VideoWork &w, qint64 framesLeft) const
{
    return double(std::max<qint64>(0, framesLeft)) * bodyFrameSeconds(w.pixels());
}

double TimeLeftEstimator::tailFrames(const VideoWork &w, qint64 encoded,
                                     double bodyLeftSeconds) const
{
    const double backlog = double(std::max<qint64>(0, w.frames - encoded));
    const double last =
        std::min(backlog, double(w.lastChunkFrames > 0 ? w.lastChunkFrames : kLastChunkFrames));
    // What the encoder gets done while the upscaler is still at work.
    const double meanwhile = m_overlapped.seconds > 0
                                 ? m_overlapped.units / m_overlapped.seconds * bodyLeftSeconds /
                                       w.outputPixels()
                                 : 0;
    return std::max(last, backlog - meanwhile);
}

double TimeLeftEstimator::finishingSeconds(const VideoWork &w) const
{
    const double pixels = double(w.frames) * w.outputPixels();
    if (m_finishing.units > 0)
        return kFinishingSeconds + m_finishing.rate(0) * pixels;
    return kFinishingSeconds + kFinishingShareOfEncoding * encodeAloneRate() * pixels;
}

double TimeLeftEstimator::whole(const VideoWork &w) const
{
    const double body = bodySeconds(w, w.frames);
    return leadSeconds(w) + body + tailFrames(w, 0, body) * w.outputPixels() * encodeAloneRate() +
           finishingSeconds(w);
}

void TimeLeftEstimator::update(qint64 nowMs, const QList<VideoWork> &videos, int current,
                               const VideoState &state)
{
    const VideoWork none;
    const VideoWork &work = current >= 0 && current < videos.size() ? videos.at(current) : none;
    const bool newVideo = current != m_current;
    if (current != m_current) {
        if (m_current >= 0 && m_current < videos.size()) {
            const VideoWork &done = videos.at(m_current);
            leaveStage(nowMs, done);
            if (done.isKnown() && m_lastState.encoderCpuFrames > 0) {
                m_encoderCpuBefore.seconds += m_lastState.encoderCpuSeconds;
                m_encoderCpuBefore.units +=
                    double(m_lastState.encoderCpuFrames) * done.outputPixels();
            }
        }
        m_current = current;
        m_lastState = VideoState{};
        m_stage = VideoState::Stage::Lead;
        m_stageStartMs = nowMs;
        if (current >= 0 && state.stage != VideoState::Stage::Lead)
            enterStage(nowMs, state, work);
    } else if (current >= 0 && state.stage != m_stage) {
        leaveStage(nowMs, work);
        enterStage(nowMs, state, work);
    }
    const double inStage = seconds(nowMs - m_stageStartMs);
    if (current >= 0 && m_stage == VideoState::Stage::Body) {
        // Measured up to the last frame done: between two frames the time
        // grows while the count does not.
        const double frames = double(state.enlarged - m_enlargedAtBodyStart);
        if (frames > m_body.frames) {
            m_body.frames = frames;
            m_body.seconds = inStage;
        }
        m_body.pixels = work.pixels();
    }

    // The encoder's processor time: the finished videos' and this one's.
    m_encoderCpu = m_encoderCpuRunning = m_encoderCpuBefore;
    if (current >= 0 && work.isKnown()) {
        if (state.encoderCpuFrames > 0 && state.encoderCpuSeconds > 0) {
            m_encoderCpu.seconds += state.encoderCpuSeconds;
            m_encoderCpu.units += double(state.encoderCpuFrames) * work.outputPixels();
        }
        m_encoderCpuRunning = m_encoderCpu;
        if (state.runningEncoderFrames > 0 && state.runningEncoderCpuSeconds > 0) {
            m_encoderCpuRunning.seconds += state.runningEncoderCpuSeconds;
            m_encoderCpuRunning.units += double(state.runningEncoderFrames) * work.outputPixels();
        }
        // The encoder's pace beside the upscaler, while it has frames to
        // encode.
        if (m_stage == VideoState::Stage::Body && m_lastState.encoding && !newVideo &&
            state.encoded >= m_lastState.encoded) {
            m_overlapped.seconds += seconds(nowMs - m_lastUpdateMs);
            m_overlapped.units += double(state.encoded - m_lastState.encoded) * work.outputPixels();
        }
    }
    m_lastState = state;
    m_lastUpdateMs = nowMs;

    m_secondsLeft = -1;
    // Nothing is said before the upscaler's speed is known.
    if (nowMs - m_startMs < kWarmUpMs || bodyFrameSeconds(1) <= 0)
        return;

    double left = 0;
    if (current >= 0 && !work.ended) {
        const double rate = encodeAloneRate() * work.outputPixels();
        switch (m_stage) {
        case VideoState::Stage::Lead:
            if (work.isKnown())
                left = std::max(0.0, leadSeconds(work) - inStage) + whole(work) -
                       leadSeconds(work);
            break;
        case VideoState::Stage::Body: {
            const double body = bodySeconds(work, work.frames - state.enlarged);
            left = body + tailFrames(work, state.encoded, body) * rate + finishingSeconds(work);
            break;
        }
        case VideoState::Stage::Tail:
            // As foreseen when the tail began; once it overruns, a share of
            // what is still unencoded, which shrinks as segments are done.
            left = std::max(m_tailForecast - inStage,
                            kOverrunShare *
                                double(std::max<qint64>(0, work.frames - state.encoded)) * rate) +
                   finishingSeconds(work);
            break;
        case VideoState::Stage::Finishing:
            left = std::max(0.0, finishingSeconds(work) - inStage);
            break;
        }
    }
    // The videos still to come; those not read yet as the average of the known.
    double known = 0;
    int knownCount = 0;
    for (const VideoWork &w : videos) {
        if (w.isKnown()) {
            known += whole(w);
            ++knownCount;
        }
    }
    const double average = knownCount > 0 ? known / knownCount : 0;
    for (qsizetype i = current + 1; i < videos.size(); ++i) {
        const VideoWork &w = videos.at(i);
        if (!w.ended)
            left += w.isKnown() ? whole(w) : average;
    }
    m_secondsLeft = qint64(std::ceil(std::max(0.0, left)));
}

} // namespace fl
