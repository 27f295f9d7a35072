/*
 * Finds which Vulkan devices the machine offers without linking against Vulkan. listVulkanDevices
 * loads the loader library at run time and creates a minimal Vulkan 1.0 instance from
 * hand-declared structs. It then enumerates the physical devices, records each one's name and
 * type, and destroys the instance. Each failure along the way ends the probe with the list built
 * so far, possibly empty, rather than an error. firstRealGpu and hasRealGpu count integrated,
 * discrete and virtual GPUs as real, and not CPU or other devices.
 */
#include "upscaler/vulkanprobe.h"

#include "platform/native/sharedlibrary.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

namespace fl {

namespace {

// The few Vulkan 1.0 declarations the probe needs, as the Vulkan headers
// define them (the ABI is frozen).
using VkResult = std::int32_t;
using VkInstance = struct VkInstanceOpaque *;
using VkPhysicalDevice = struct VkPhysicalDeviceOpaque *;
using VkVoidFunction = void (*)();

// Member order and types must match the Vulkan C layout exactly, since a pointer to this struct
// goes straight to the driver.
struct VkApplicationInfo
{
    std::int32_t sType; // VK_STRUCTURE_TYPE_APPLICATION_INFO = 0
    const void *pNext;
    const char *pApplicationName;
    std::uint32_t applicationVersion;
    const char *pEngineName;
    std::uint32_t engineVersion;
    std::uint32_t apiVersion;
};

struct VkInstanceCreateInfo
{
    std::int32_t sType; // VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO = 1
    const void *pNext;
    std::uint32_t flags;
    const VkApplicationInfo *pApplicationInfo;
    std::uint32_t enabledLayerCount;
    const char *const *ppEnabledLayerNames;
    std::uint32_t enabledExtensionCount;
    const char *const *ppEnabledExtensionNames;
};

// The leading members of VkPhysicalDeviceProperties; the limits and sparse
// properties that follow (about 530 bytes) land in the generous tail.
struct VkPhysicalDevicePropertiesHead
{
    std::uint32_t apiVersion;
    std::uint32_t driverVersion;
    std::uint32_t vendorID;
    std::uint32_t deviceID;
    std::int32_t deviceType;
    char deviceName[256];
    std::uint8_t pipelineCacheUUID[16];
    // The driver writes the whole properties struct here, so rest must cover everything after
    // pipelineCacheUUID. alignas(8) keeps the 64-bit limit fields that follow on their natural
    // alignment.
    alignas(8) unsigned char rest[4096];
};

using GetInstanceProcAddr = VkVoidFunction (*)(VkInstance, const char *);
using CreateInstance = VkResult (*)(const VkInstanceCreateInfo *, const void *, VkInstance *);
using DestroyInstance = void (*)(VkInstance, const void *);
using EnumeratePhysicalDevices = VkResult (*)(VkInstance, std::uint32_t *, VkPhysicalDevice *);
using GetPhysicalDeviceProperties = void (*)(VkPhysicalDevice, VkPhysicalDevicePropertiesHead *);

} // namespace

const char *defaultVulkanLoader()
{
    return vulkanLoaderFileName();
}

std::vector<VulkanDevice> listVulkanDevices(const std::string &loader)
{
    std::vector<VulkanDevice> devices;
    // The library stays loaded: drivers register exit handlers that would
    // point into unloaded code.
    void *library = openSharedLibrary(loader);
    // A missing library, vkGetInstanceProcAddr or vkCreateInstance each end the probe with an
    // empty list.
    if (!library)
        return devices;
    auto getProcAddr = reinterpret_cast<GetInstanceProcAddr>(
        sharedLibrarySymbol(library, "vkGetInstanceProcAddr"));
    if (!getProcAddr)
        return devices;
    auto createInstance =
        reinterpret_cast<CreateInstance>(getProcAddr(nullptr, "vkCreateInstance"));
    if (!createInstance)
        return devices;

    VkApplicationInfo application{};
    application.sType = 0;
    application.pApplicationName = "Frameloom";
    application.pEngineName = "Frameloom";
    // Vulkan keeps the major version from bit 22 upward, so this value is 1.0.0.
    application.apiVersion = 1u << 22; // 1.0
    VkInstanceCreateInfo create{};
    create.sType = 1;
    create.pApplicationInfo = &application;
    VkInstance instance = nullptr;
    // Failure is any non-zero VkResult, or a null handle despite success.
    if (createInstance(&create, nullptr, &instance) != 0 || !instance)
        return devices; // no driver, or none that accepts Vulkan 1.0

    auto destroyInstance =
        reinterpret_cast<DestroyInstance>(getProcAddr(instance, "vkDestroyInstance"));
    auto enumerate = reinterpret_cast<EnumeratePhysicalDevices>(
        getProcAddr(instance, "vkEnumeratePhysicalDevices"));
    auto properties = reinterpret_cast<GetPhysicalDeviceProperties>(
        getProcAddr(instance, "vkGetPhysicalDeviceProperties"));
    std::uint32_t count = 0;
    // Two calls: the first asks only for the count, the second fills the handles and may lower
    // count; only that many handles are read.
    if (enumerate && properties && enumerate(instance, &count, nullptr) == 0 && count > 0) {
        std::vector<VkPhysicalDevice> handles(count);
        // VK_INCOMPLETE (5) still fills what it reports.
        const VkResult result = enumerate(instance, &count, handles.data());
        if (result == 0 || result == 5) {
            for (std::uint32_t i = 0; i < count; ++i) {
                // The struct is over 4 KB, so it goes on the heap. Zeroing it first means a driver
                // that writes less leaves an empty name and type 0.
                auto head = std::make_unique<VkPhysicalDevicePropertiesHead>();
                std::memset(head.get(), 0, sizeof *head);
                properties(handles[i], head.get());
                VulkanDevice device;
                // strnlen stops the name at 256 bytes even if the driver leaves it unterminated.
                device.name.assign(head->deviceName,
                                   strnlen(head->deviceName, sizeof head->deviceName));
                // Vulkan's device type numbers; 0 and any unknown value become Other.
                switch (head->deviceType) {
                case 1:
                    device.type = VulkanDevice::Type::IntegratedGpu;
                    break;
                case 2:
                    device.type = VulkanDevice::Type::DiscreteGpu;
                    break;
                case 3:
                    device.type = VulkanDevice::Type::VirtualGpu;
                    break;
                case 4:
                    device.type = VulkanDevice::Type::Cpu;
                    break;
                default:
                    device.type = VulkanDevice::Type::Other;
                }
                devices.push_back(device);
            }
        }
    }
    // The instance is destroyed even when enumeration failed; the library itself stays open.
    if (destroyInstance)
        destroyInstance(instance, nullptr);
    return devices;
}

const VulkanDevice *firstRealGpu(const std::vector<VulkanDevice> &devices)
{
    // The returned pointer points into the vector and stays valid only while the vector is
    // unchanged.
    const auto found = std::find_if(devices.begin(), devices.end(), [](const VulkanDevice &d) {
        return d.type == VulkanDevice::Type::IntegratedGpu ||
               d.type == VulkanDevice::Type::DiscreteGpu ||
               d.type == VulkanDevice::Type::VirtualGpu;
    });
    return found == devices.end() ? nullptr : &*found;
}

bool hasRealGpu(const std::vector<VulkanDevice> &devices)
{
    return firstRealGpu(devices) != nullptr;
}

} // namespace fl
