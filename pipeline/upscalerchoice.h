#pragma once

#include "pipeline/toolcommands.h"

#include <QString>

namespace fl {

// Which program enlarges the frames, and on what.
struct UpscalerChoice
{
    Upscaler upscaler = Upscaler::ProcessorTool;
    QString device; // shown in the status bar
};

// What the Vulkan loader offers, asked once per program run.
UpscalerChoice probeUpscalerChoice();

} // namespace fl
