#pragma once

#include <QString>

namespace fl {

// What becomes of an original once its enlarged video is ready.
enum class ResultAction
{
    ResizeOriginal, // the result takes the original's place
    CreateCopies,   // the result is written as a new file
};

// Where the frames are enlarged.
enum class UpscaleOn
{
    Automatic,    // the graphics card when there is one, else the processor
    GraphicsCard, // realesrgan-ncnn-vulkan
    Processor,    // frameloom-upscale
};

// The options of a run, read at the moment they are needed, so a change made
// during a run applies from then on.
class RunOptions
{
public:
    virtual ~RunOptions() = default;
    virtual ResultAction action() const = 0;
    // Copies go beside their originals ("Same Folder as Original") ...
    virtual bool destinationIsSameFolder() const = 0;
    // ... or into this folder, exactly as the user gave it.
    virtual QString destinationFolder() const = 0;
    // Resize Original: the original goes to the trash, else it is deleted.
    virtual bool sendToRecycleBin() const = 0;
    virtual UpscaleOn upscaleOn() const = 0;
};

} // namespace fl
