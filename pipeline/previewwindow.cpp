/*
 * A window that shows one video frame, bicubic on the left and the upscaler's result on the right.
 * The slider picks the position and positionChosen restarts FramePreview with the request. The
 * constructor wires everything but runs nothing; start() must come before any frame is made, and
 * showModal then blocks. FramePreview's signals drive the labels and the split view. Pictures are
 * converted to QImage and scaled on BackgroundWork, and the m_shown counter lets a result that
 * arrives for an earlier frame be dropped. The enlarged PNG bytes are kept for Save Frame.
 */
#include "pipeline/previewwindow.h"

#include "core/identity.h"
#include "localisation/catalogue.h"
#include "platform/backgroundwork.h"
#include "platform/filenames.h"
#include "pipeline/splitview.h"
#include "platform/filedialogs.h"
#include "platform/messageboxes.h"
#include "platform/modalwindows.h"
#include "platform/screenplacement.h"
#include "resources/imagecollection.h"

#include <QButtonGroup>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QVBoxLayout>
#include <cmath>
#include <cstring>

namespace fl {

namespace {

// The slider's steps over the video's length.
constexpr int kSliderSteps = 1000;

// Copies row by row because QImage pads each RGB888 scan line to a 4-byte boundary. For any width
// not a multiple of 4, one block copy would shear the rows. Each row copies width*3 bytes,
// starting at pixel(0, y).
QImage toImage(const RgbImage &picture)
{
    QImage image(picture.width, picture.height, QImage::Format_RGB888);
    for (int y = 0; y < picture.height; ++y)
        std::memcpy(image.scanLine(y), picture.pixel(0, y), std::size_t(picture.width) * 3);
    return image;
}

// "1:05", "12:30", "1:02:03".
QString clockText(double seconds)
{
    // Negative input clamps to 0 and fractions are dropped: 65.9 gives "1:05" and 3723 gives
    // "1:02:03".
    const qint64 s = qint64(std::floor(std::max(0.0, seconds)));
    if (s >= 3600)
        return QStringLiteral("%1:%2:%3")
            .arg(s / 3600)
            .arg(s / 60 % 60, 2, 10, QLatin1Char('0'))
            .arg(s % 60, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

// An estimate's length: seconds up to a minute and a half, then to the
// nearest minute (a run's "time left" rounds up instead).
QString estimatedText(double seconds)
{
    // 0.3 s shows as "1 s" (the minimum) and 89.4 s as "89 s". 89.5 s rounds to 1 min. 3599 s
    // rounds to 60 min, so it falls through and shows "1 h 00 min".
    if (seconds < 89.5)
        return translateText("%1 s").arg(std::max<qint64>(1, std::llround(seconds)));
    const qint64 minutes = std::llround(seconds / 60);
    if (minutes < 60)
        return translateText("%1 min").arg(minutes);
    return translateText("%1 h %2 min")
        .arg(minutes / 60)
        .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

QString secondsText(double seconds)
{
    // Uses the locale's decimal separator and always two places, e.g. "1,25 s" in a locale with a
    // decimal comma.
    return translateText("%1 s").arg(QLocale().toString(seconds, 'f', 2));
}

QLabel *namedLabel(const QString &objectName, const QString &text = {})
{
    auto *l = new QLabel(text);
    l->setObjectName(objectName);
    return l;
}

QPushButton *zoomButton(const QString &objectName, const QString &text)
{
    auto *b = new QPushButton(text);
    b->setObjectName(objectName);
    b->setCheckable(true);
    b->setAutoDefault(false);
    return b;
}

} // namespace

PreviewWindow::PreviewWindow(const PreviewRequest &request, QWidget *parent,
                             const QString &tempFolder)
    : QDialog(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint),
      m_preview(new FramePreview(tempFolder, this)), m_pictures(new BackgroundWork(this)),
      m_request(request)
{
    setWindowTitle(translateText("Preview") + QStringLiteral(" - ") +
                   escapedText(QFileInfo(request.video).fileName()));

    m_view = new SplitView;
    m_view->setObjectName(QStringLiteral("splitView"));
    m_view->setCaptions(translateText("Bicubic"), identity().product);

    m_slider = new QSlider(Qt::Horizontal);
    m_slider->setObjectName(QStringLiteral("positionSlider"));
    m_slider->setRange(0, kSliderSteps);
    m_slider->setPageStep(kSliderSteps / 20);
    // A request position of 0.37 gives step 370. Values outside 0..1 are clamped first.
    m_slider->setValue(int(std::lround(std::clamp(request.position, 0.0, 1.0) * kSliderSteps)));
    // A frame is made when the slider is let go, not for every step of a drag.
    m_slider->setTracking(false);
    m_positionText = namedLabel(QStringLiteral("positionText"));
    // Room is reserved for the longest clock text, so the slider does not shift width while the
    // text changes during a drag.
    m_positionText->setMinimumWidth(
        m_positionText->fontMetrics().horizontalAdvance(QStringLiteral("00:00:00 / 00:00:00")));
    m_positionText->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    auto *positionRow = new QHBoxLayout;
    positionRow->addWidget(m_slider, 1);
    positionRow->addWidget(m_positionText);

    m_frameText = namedLabel(QStringLiteral("frameText"));
    m_estimateText = namedLabel(QStringLiteral("estimateText"));
    for (QLabel *l : {m_frameText, m_estimateText}) {
        l->setTextInteractionFlags(Qt::TextSelectableByMouse);
        l->setWordWrap(true);
    }
    auto *facts = new QGridLayout;
    facts->setHorizontalSpacing(8);
    facts->setVerticalSpacing(4);
    facts->addWidget(namedLabel(QStringLiteral("frameCaption"), translateText("This frame:")), 0, 0,
                     Qt::AlignTop);
    facts->addWidget(m_frameText, 0, 1);
    facts->addWidget(namedLabel(QStringLiteral("estimateCaption"), translateText("Whole video:")),
                     1, 0, Qt::AlignTop);
    facts->addWidget(m_estimateText, 1, 1);
    facts->setColumnStretch(1, 1);

    auto *zoomFit = zoomButton(QStringLiteral("zoomFit"), translateText("Fit"));
    auto *zoom100 = zoomButton(QStringLiteral("zoom100"), translateText("%1 %").arg(100));
    auto *zoom200 = zoomButton(QStringLiteral("zoom200"), translateText("%1 %").arg(200));
    auto *zoomGroup = new QButtonGroup(this);
    zoomGroup->addButton(zoomFit);
    zoomGroup->addButton(zoom100);
    zoomGroup->addButton(zoom200);
    zoomFit->setChecked(true);
    connect(zoomFit, &QPushButton::clicked, this, [this] { m_view->setZoom(SplitView::kFit); });
    connect(zoom100, &QPushButton::clicked, this, [this] { m_view->setZoom(1); });
    connect(zoom200, &QPushButton::clicked, this, [this] { m_view->setZoom(2); });

    m_saveButton = new QPushButton(namedIcon(QStringLiteral("save")), translateText("Save Frame…"));
    m_saveButton->setObjectName(QStringLiteral("saveButton"));
    m_saveButton->setAutoDefault(false);
    m_saveButton->setEnabled(false);
    connect(m_saveButton, &QPushButton::clicked, this, &PreviewWindow::saveFrame);
    auto *close = new QPushButton(translateText("Close"));
    close->setObjectName(QStringLiteral("closeButton"));
    close->setAutoDefault(false);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(4);
    buttons->addWidget(zoomFit);
    buttons->addWidget(zoom100);
    buttons->addWidget(zoom200);
    buttons->addStretch(1);
    buttons->addSpacing(12);
    buttons->addWidget(m_saveButton);
    buttons->addWidget(close);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(8);
    column->addWidget(m_view, 1);
    column->addLayout(positionRow);
    column->addLayout(facts);
    column->addLayout(buttons);

    // With tracking off, valueChanged fires only when the handle is released, on page steps or
    // when the value is set in code. sliderMoved fires during the drag and only refreshes the
    // text.
    connect(m_slider, &QSlider::valueChanged, this, &PreviewWindow::positionChosen);
    connect(m_slider, &QSlider::sliderMoved, this, &PreviewWindow::showPosition);
    connect(m_preview, &FramePreview::stepChanged, this, &PreviewWindow::stepChanged);
    // The video's length is known only once it has been read, so the position text is redrawn at
    // that point.
    connect(m_preview, &FramePreview::videoRead, this, [this] { showPosition(m_slider->value()); });
    connect(m_preview, &FramePreview::sourceReady, this, &PreviewWindow::sourceReady);
    connect(m_preview, &FramePreview::enlargedReady, this, &PreviewWindow::enlargedReady);
    connect(m_preview, &FramePreview::estimateReady, this, &PreviewWindow::estimateReady);
    connect(m_preview, &FramePreview::failed, this, &PreviewWindow::failed);
    // Closing the window ends the tool at once.
    connect(this, &QDialog::finished, m_preview, &FramePreview::cancel);

    // Large enough to compare detail, never larger than the screen.
    QSize size(960, 720);
    if (const QScreen *s = screen())
        size = size.boundedTo(s->availableGeometry().size() * 0.9);
    // expandedTo keeps the layout from being squeezed below its minimum on a small screen.
    resize(size.expandedTo(minimumSizeHint()));
    stepChanged(FramePreview::Step::Reading);
}

// May be called again to restart with another upscaler. Setting m_started before positionChosen is
// what lets that call reach FramePreview.
void PreviewWindow::start(const UpscalerChoice &upscaler)
{
    m_request.upscaler = upscaler;
    m_started = true;
    positionChosen(m_slider->value());
}

void PreviewWindow::showModal()
{
    centreOnScreen(this);
    ModalWindows::exec(*this);
}

void PreviewWindow::positionChosen(int value)
{
    showPosition(value);
    if (!m_started)
        return;
    // Slider step 500 becomes position 0.5 of the video.
    m_request.position = double(value) / kSliderSteps;
    m_preview->start(m_request);
}

void PreviewWindow::showPosition(int value)
{
    const MediaInfo &info = m_preview->videoInfo();
    if (!info.hasVideo()) {
        m_positionText->clear();
        return;
    }
    // Prefers frames divided by rate, e.g. 1500 frames at 25 fps gives 60 s and "1:00". It falls
    // back to the container's duration when either value is unknown.
    const double length = info.frameCount > 0 && info.frameRate.isValid()
                              ? double(info.frameCount) / info.frameRate.value()
                              : info.duration;
    m_positionText->setText(clockText(framePlace(info, double(value) / kSliderSteps).seconds) +
                            QStringLiteral(" / ") + clockText(length));
}

QString PreviewWindow::deviceText() const
{
    // A device name reported by the upscaler choice wins. Otherwise only the kind of device is
    // named, from the tool.
    if (!m_request.upscaler.device.isEmpty())
        return m_request.upscaler.device;
    return translateText(m_request.upscaler.upscaler == UpscalerTool::VulkanTool ? "Graphics card"
                                                                             : "Processor");
}

void PreviewWindow::stepChanged(FramePreview::Step step)
{
    QString busy;
    // Measuring only touches the estimate line and Idle changes nothing. Reading and Enlarging
    // replace the frame line.
    switch (step) {
    case FramePreview::Step::Reading:
        busy = translateText("Reading the frame...");
        break;
    case FramePreview::Step::Enlarging:
        busy = translateText("Enlarging the frame...");
        break;
    case FramePreview::Step::Measuring:
        m_estimateText->setText(translateText("Estimating..."));
        return;
    case FramePreview::Step::Idle:
        return;
    }
    m_frameText->setText(busy);
    // Until a frame is there, the view itself says what is happening.
    if (!m_view->hasPictures())
        m_view->setMessage(busy);
}

// A new frame makes the previous enlarged bytes stale, so Save is disabled until enlargedReady.
// The right side shows only a note until then.
void PreviewWindow::sourceReady(const PreviewSource &source)
{
    m_frame = source.frame;
    m_seconds = source.seconds;
    m_enlargedPng.clear();
    m_saveButton->setEnabled(false);
    m_rightNote = translateText("Enlarging the frame...");
    // Incrementing here invalidates any conversion still pending for an earlier frame, for both
    // sides.
    const quint64 shown = ++m_shown;
    const std::shared_ptr<const RgbImage> bicubic = source.bicubic;
    // The shared_ptr is captured by value, so the pixels outlive `source` while the background
    // conversion runs.
    m_pictures->run<ScaledPicture>([bicubic] { return ScaledPicture::make(toImage(*bicubic)); },
                                   [this, shown](ScaledPicture picture) {
                                       if (shown != m_shown)
                                           return;
                                       m_view->setMessage({});
                                       // The left side gets the bicubic picture and the right side
                                       // is left empty for the upscaler's result.
                                       m_view->setPictures(picture, {});
                                       m_view->setRightNote(m_rightNote);
                                   });
}

void PreviewWindow::enlargedReady(const PreviewEnlarged &enlarged)
{
    m_enlargedPng = enlarged.png;
    m_rightNote.clear();
    // Not incremented, because this result belongs to the current frame. If a new source arrives
    // before the conversion ends, the counter moves on and this picture is dropped.
    const quint64 shown = m_shown;
    const std::shared_ptr<const RgbImage> picture = enlarged.picture;
    m_pictures->run<ScaledPicture>([picture] { return ScaledPicture::make(toImage(*picture)); },
                                   [this, shown](ScaledPicture made) {
                                       if (shown != m_shown)
                                           return;
                                       m_view->setRightPicture(made);
                                       m_view->setRightNote({});
                                   });
    // Enabled at once, because the PNG bytes are already held even before the picture is drawn.
    m_saveButton->setEnabled(true);
    m_frameText->setText(
        translateText("%1 on %2").arg(secondsText(double(enlarged.toolMs) / 1000.0), deviceText()));
}

void PreviewWindow::estimateReady(const PreviewEstimate &e)
{
    const QString device = e.device.isEmpty() ? deviceText() : e.device;
    // A positive frame count gives a whole-video total; otherwise only the per-frame time is
    // shown.
    if (e.frames > 0) {
        m_estimateText->setText(
            translateText("about %1 for %2 frames on %3")
                .arg(estimatedText(e.totalSeconds), QLocale().toString(e.frames), device));
    } else {
        m_estimateText->setText(
            translateText("%1 per frame on %2").arg(secondsText(e.frameSeconds), device));
    }
}

void PreviewWindow::failed(const PreviewFailure &failure)
{
    m_frameText->clear();
    if (failure.stage == PreviewFailure::Enlarging) {
        // The frame itself is there; the right side says why it stays empty.
        m_rightNote = translateText("This frame could not be enlarged.") + QStringLiteral("\n\n") +
                      failure.details;
        m_view->setRightNote(m_rightNote);
        return;
    }
    // Any failure other than enlarging drops pending conversions and clears both pictures, the
    // estimate and the saved bytes.
    ++m_shown;
    m_estimateText->clear();
    m_enlargedPng.clear();
    m_saveButton->setEnabled(false);
    m_view->setPictures({}, {});
    m_view->setRightNote({});
    m_view->setMessage((failure.stage == PreviewFailure::WorkFolder
                            ? translateText("Unable to write to directory!")
                            : translateText("This video cannot be read.")) +
                       QStringLiteral("\n\n") + failure.details);
}

void PreviewWindow::saveFrame()
{
    if (m_enlargedPng.isEmpty())
        return;
    const QFileInfo video(m_request.video);
    QString title = translateText("Save Frame…");
    // Strips both the single ellipsis character and three dots, so either form in a translation
    // gives a bare title.
    title.remove(QChar(0x2026)).remove(QStringLiteral("..."));
    FileDialogRequest r;
    r.kind = FileDialogRequest::SaveFile;
    r.title = title;
    r.filters = {translateText("PNG Images") + QStringLiteral(" (*.png)")};
    r.defaultSuffix = QStringLiteral("png");
    r.startFolder = video.absolutePath();
    // Example: "clip.mp4", frame 120, scale 2 gives "clip_frame120_x2.png". A negative frame
    // number falls back to whole seconds.
    r.fileName = QStringLiteral("%1_frame%2_x%3.png")
                     .arg(video.completeBaseName())
                     .arg(m_frame >= 0 ? m_frame : qint64(std::floor(m_seconds)))
                     .arg(m_request.scale);
    QString path = FileDialogs::saveFile(this, r);
    if (path.isEmpty())
        return;
    // A PNG file always ends in .png: a name typed without it can never
    // land on the video or any other file of another kind.
    if (!path.endsWith(QStringLiteral(".png"), Qt::CaseInsensitive))
        path += QStringLiteral(".png");
    QString error;
    // On failure, the shown path and the writer's error text go into the warning.
    if (!writeWholeFile(path, m_enlargedPng, &error))
        MessageBoxes::warning(this, translateText("WARNING"),
                              translateText("The frame could not be saved.") +
                                  QStringLiteral("\n\n") + shownPath(path) +
                                  QLatin1Char('\n') + error);
}

} // namespace fl
