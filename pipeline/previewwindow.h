#pragma once

#include "pipeline/framepreview.h"

#include <QByteArray>
#include <QDialog>

class QAbstractButton;
class QLabel;
class QPushButton;
class QSlider;

namespace fl {

class BackgroundWork;
class SplitView;

// One frame of a video before and after, chosen with a slider: left the
// frame enlarged with bicubic, right the upscaler's picture, a divider
// between them; how long the frame took and what the whole video would
// take. The work is FramePreview's; this window shows it.
class PreviewWindow : public QDialog
{
    Q_OBJECT
public:
    // `request` names the video, the tools, the scale and where to begin.
    // Nothing runs until start(): the upscaler may have to be found first.
    explicit PreviewWindow(const PreviewRequest &request, QWidget *parent = nullptr,
                           const QString &tempFolder = {});

    // Begins (again) at the slider's position with this upscaler.
    void start(const UpscalerChoice &upscaler);

    // Centred on the screen, modal.
    void showModal();

    FramePreview *preview() const { return m_preview; }
    SplitView *view() const { return m_view; }

private:
    void positionChosen(int value);
    void showPosition(int value);
    void stepChanged(FramePreview::Step step);
    void sourceReady(const PreviewSource &source);
    void enlargedReady(const PreviewEnlarged &enlarged);
    void estimateReady(const PreviewEstimate &estimate);
    void failed(const PreviewFailure &failure);
    void saveFrame();
    QString deviceText() const;

    FramePreview *m_preview;
    BackgroundWork *m_pictures; // makes the pictures ready to draw, off the GUI thread
    PreviewRequest m_request;
    bool m_started = false;

    SplitView *m_view;
    QSlider *m_slider;
    QLabel *m_positionText;
    QLabel *m_frameText;
    QLabel *m_estimateText;
    QPushButton *m_saveButton;

    // Counts the frames handed to the view: a picture made ready for an
    // earlier one is dropped.
    quint64 m_shown = 0;
    QString m_rightNote; // over the right side while it has no picture
    // The frame shown now, and the upscaler's file of it for Save Frame.
    qint64 m_frame = 0;
    double m_seconds = 0;
    QByteArray m_enlargedPng;
};

} // namespace fl
