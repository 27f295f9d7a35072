#pragma once

#include <string>
#include <vector>

namespace fl {

struct VulkanDevice
{
    enum class Type
    {
        Other,
        IntegratedGpu,
        DiscreteGpu,
        VirtualGpu,
        Cpu,
    };

    std::string name;
    Type type = Type::Other;
};

// The Vulkan loader's file name on this system: libvulkan.so.1, vulkan-1.dll.
const char *defaultVulkanLoader();

// The physical devices the Vulkan loader reports, with name and type. The
// loader is opened at run time, so the program neither links against it nor
// needs its headers; a machine without it (or without any driver) gives an
// empty list.
std::vector<VulkanDevice> listVulkanDevices(const std::string &loader = defaultVulkanLoader());

// The first device that is a graphics processor (integrated, discrete or
// virtual) rather than a software rasteriser such as Mesa's llvmpipe, or null.
const VulkanDevice *firstRealGpu(const std::vector<VulkanDevice> &devices);
bool hasRealGpu(const std::vector<VulkanDevice> &devices);

} // namespace fl
