#pragma once

#include "pipeline/toolcommands.h"

#include <QString>

namespace fl {

// Which program enlarges the frames, and on what.
struct UpscalerChoice
{
    UpscalerTool upscaler = UpscalerTool::ProcessorTool;
    QString device; // shown in the status bar
};

// What the Vulkan loader offers: the Vulkan tool on a real graphics card,
// else frameloom-upscale on the processor. Takes a moment (the loader, the
// driver): call it off the GUI thread.
UpscalerChoice probeUpscalerChoice();

} // namespace fl
