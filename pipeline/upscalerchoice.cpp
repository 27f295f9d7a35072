/*
 * Lists the Vulkan devices and picks the Vulkan tool on the first one firstRealGpu accepts;
 * otherwise it picks the processor tool, named by processorName.
 */
#include "pipeline/upscalerchoice.h"

#include "platform/processorname.h"
#include "upscaler/vulkanprobe.h"

namespace fl {

UpscalerChoice probeUpscalerChoice()
{
    const std::vector<VulkanDevice> devices = listVulkanDevices();
    if (const VulkanDevice *gpu = firstRealGpu(devices))
        return {Upscaler::VulkanTool, QString::fromStdString(gpu->name)};
    return {Upscaler::ProcessorTool, processorName()};
}

} // namespace fl
