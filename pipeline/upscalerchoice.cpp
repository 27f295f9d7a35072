#include "pipeline/upscalerchoice.h"

#include "platform/processorname.h"
#include "upscaler/vulkanprobe.h"

namespace fl {

UpscalerChoice probeUpscalerChoice()
{
    const std::vector<VulkanDevice> devices = listVulkanDevices();
    if (const VulkanDevice *gpu = firstRealGpu(devices))
        return {UpscalerTool::VulkanTool, QString::fromStdString(gpu->name)};
    return {UpscalerTool::ProcessorTool, processorName()};
}

} // namespace fl
