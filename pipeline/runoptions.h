#pragma once

#include "pipeline/encodesettings.h"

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

// How exactly the processor's upscaler computes the network.
enum class UpscalePrecision
{
    Automatic, // 8-bit where the processor is fast at it and the pictures stay within the gate
    Exact,     // never 8-bit
    Faster,    // 8-bit where the processor can ("Faster (nearly exact)")
};

// What becomes of interlaced and telecined sources.
enum class Deinterlace
{
    Automatic, // telecined film back to its frames, interlaced video a frame per field
    Off,       // every source's frames enlarged as they are stored
};

// The options of a run as the user chose them: the window fills one from its
// controls, the batch mode from its command line and settings.ini. The runner
// takes a copy when each video starts, so a change made during a run applies
// from the next video on, never halfway through one.
struct RunOptions
{
    ResultAction action = ResultAction::CreateCopies;
    // Copies go beside their originals ("Same Folder as Original") ...
    bool sameFolder = true;
    // ... or into this folder, exactly as the user gave it.
    QString destination;
    // Resize Original: the original goes to the trash, else it is deleted.
    bool sendToRecycleBin = true;
    UpscaleOn upscaleOn = UpscaleOn::Automatic;
    int scale = 2; // 2, 3 or 4
    VideoCodec codec = VideoCodec::H264;
    Quality quality = Quality::High;
    UpscalePrecision precision = UpscalePrecision::Automatic;
    Deinterlace deinterlace = Deinterlace::Automatic;

    // Copies into a folder of the user's choice.
    bool usesDestination() const { return action == ResultAction::CreateCopies && !sameFolder; }
};

// The scales the model files offer.
inline bool isSupportedScale(int scale)
{
    return scale >= 2 && scale <= 4;
}

} // namespace fl
