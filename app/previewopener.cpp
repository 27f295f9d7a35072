/*
 * Opens a preview window for one video and chooses which upscaler, on which device, the preview
 * starts with. The choice for each "Upscale on" setting is asked for once and kept in m_choices. A
 * later preview with the same setting starts at once. A first preview opens its window straight
 * away and starts when the background answer arrives. setChoiceSource replaces where answers come
 * from and drops the kept ones.
 */
#include "app/previewopener.h"

#include "platform/backgroundwork.h"
#include "pipeline/previewwindow.h"
#include "platform/processorname.h"
#include "upscaler/vulkanprobe.h"

#include <QPointer>
#include <QWidget>

namespace fl {

namespace {

// Where the preview begins: past titles and fades, into the video itself.
constexpr double kStartPosition = 0.1;

} // namespace

// For the graphics card it takes the first real GPU among the Vulkan devices, else the first
// device listed, else an empty name. Automatic falls through to probeUpscalerChoice.
UpscalerChoice upscalerChoiceFor(UpscaleOn where)
{
    switch (where) {
    case UpscaleOn::Processor:
        return {UpscalerTool::ProcessorTool, processorName()};
    case UpscaleOn::GraphicsCard: {
        // Asked for by the user even without a real card: then the Vulkan
        // driver that will do the work (a software one) is named.
        const std::vector<VulkanDevice> devices = listVulkanDevices();
        const VulkanDevice *gpu = firstRealGpu(devices);
        if (!gpu && !devices.empty())
            gpu = &devices.front();
        return {UpscalerTool::VulkanTool, gpu ? QString::fromStdString(gpu->name) : QString()};
    }
    case UpscaleOn::Automatic:
        break;
    }
    return probeUpscalerChoice();
}

PreviewOpener::PreviewOpener(std::function<RunOptions()> options, const QString &toolsDir,
                             const QString &tempFolder, QWidget *window)
    : QObject(window), m_options(std::move(options)), m_toolsDir(toolsDir), m_tempFolder(tempFolder),
      m_window(window), m_background(new BackgroundWork(this)), m_choiceSource(upscalerChoiceFor)
{
}

void PreviewOpener::setChoiceSource(std::function<UpscalerChoice(UpscaleOn)> source)
{
    m_choiceSource = std::move(source);
    // Answers from the old source are dropped so that none of them is reused for the new one.
    m_choices.clear();
}

void PreviewOpener::open(const QString &video)
{
    PreviewRequest request;
    request.video = video;
    request.toolsDir = m_toolsDir;
    // The options are read afresh on every open, so a changed scale, precision or setting applies
    // to the next preview.
    const RunOptions options = m_options();
    request.scale = options.scale;
    request.precision = options.precision;
    request.position = kStartPosition;
    PreviewWindow window(request, m_window, m_tempFolder);

    const UpscaleOn where = options.upscaleOn;
    // The cache is keyed by the setting's integer value, so GraphicsCard and Processor each get
    // one entry.
    const auto known = m_choices.constFind(int(where));
    if (known != m_choices.constEnd()) {
        window.start(known.value());
    } else {
        // The window lives only until showModal returns. The QPointer turns null when the window
        // is destroyed, so an answer that comes later is still kept but starts nothing.
        QPointer<PreviewWindow> alive(&window);
        // The lambda captures a copy, so the background job never reads the member that
        // setChoiceSource may replace on the GUI thread.
        auto source = m_choiceSource;
        m_background->run<UpscalerChoice>([source, where] { return source(where); },
                                          [this, alive, where](UpscalerChoice found) {
                                              m_choices.insert(int(where), found);
                                              if (alive)
                                                  alive->start(found);
                                          });
    }
    window.showModal();
}

} // namespace fl
