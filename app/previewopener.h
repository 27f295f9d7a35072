#pragma once

#include "pipeline/runoptions.h"
#include "pipeline/upscalerchoice.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <functional>

class QWidget;

namespace fl {

class BackgroundWork;

// The upscaler a setting names, with the device's name: for Automatic what
// the Vulkan loader offers; the graphics card's (or the Vulkan driver's)
// name; the processor's. Asks the system: call it off the GUI thread.
UpscalerChoice upscalerChoiceFor(UpscaleOn where);

// Opens the preview window for a video with the options as they are now:
// the upscaler the setting names (asked of the system once per setting and
// program run, away from the GUI thread, while the window is already open),
// the scale and the tools folder.
class PreviewOpener : public QObject
{
    Q_OBJECT
public:
    // `options` gives the options as they are when a preview is opened.
    PreviewOpener(std::function<RunOptions()> options, const QString &toolsDir,
                  const QString &tempFolder, QWidget *window);

    void open(const QString &video);

    // Tests: where the choice comes from instead of the system.
    void setChoiceSource(std::function<UpscalerChoice(UpscaleOn)> source);

private:
    std::function<RunOptions()> m_options;
    QString m_toolsDir;
    QString m_tempFolder;
    QWidget *m_window;
    BackgroundWork *m_background;
    std::function<UpscalerChoice(UpscaleOn)> m_choiceSource;
    QHash<int, UpscalerChoice> m_choices; // by UpscaleOn
};

} // namespace fl
