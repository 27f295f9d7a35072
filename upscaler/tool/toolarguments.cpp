#include "upscaler/tool/toolarguments.h"

#include <cstdlib>
#include <stdexcept>

namespace fl {

namespace {

int wholeNumber(const std::string &text, const std::string &option)
{
    char *end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0')
        throw std::invalid_argument("invalid " + option + " argument '" + text + "'");
    return int(value);
}

} // namespace

const char *ToolArguments::usage()
{
    return "Usage: frameloom-upscale -i input-path -o output-path [options]...\n"
           "\n"
           "  -h, --help           show this help\n"
           "  -i input-path        input image (jpg/png) or directory\n"
           "  -o output-path       output image (jpg/png) or directory\n"
           "  -s scale             upscale ratio (2, 3, 4; default=4)\n"
           "  -m model-path        folder of the models (default=models beside this program)\n"
           "  -n model-name        model name (default=realesr-animevideov3)\n"
           "  -f format            output image format (jpg/png, default=ext/png); a 16-bit PNG\n"
           "                       is enlarged in 16 bits and, as PNG, written in 16 bits\n"
           "  -j load:proc:save    compute threads, as N or as the proc part (default=one per "
           "core)\n"
           "  -v                   verbose output\n"
           "  -g gpu-id, -t tile-size\n"
           "                       accepted and ignored: this tool runs on the processor and "
           "picks its own tiles\n"
           "  --precision p        auto, exact (f32), faster, int8, bf16 or f32 (default: auto:\n"
           "                       int8 where the processor has 8-bit dot products and the\n"
           "                       int8 calibration beside this program is within its quality\n"
           "                       gate, else bf16 where the processor computes it natively,\n"
           "                       else f32; faster: int8 where the processor can, else f32,\n"
           "                       saying so; int8 and bf16 fail where the processor lacks\n"
           "                       them)\n"
           "  --conv c             direct, winograd or auto: how f32 convolutions run\n"
           "                       (default: auto, the faster on this processor)\n"
           "  --isa i              use at most this instruction set: avx2, avx2-vnni, avx512,\n"
           "                       avx512-vnni, avx512-bf16 or native (default; DNNL_MAX_CPU_ISA\n"
           "                       caps it too)\n"
           "  --no-reuse           compute every frame whole, even where it equals the frame "
           "before\n";
}

ToolArguments ToolArguments::parse(const std::vector<std::string> &arguments)
{
    ToolArguments result;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string &option = arguments[i];
        auto value = [&]() -> const std::string & {
            if (i + 1 >= arguments.size())
                throw std::invalid_argument("option " + option + " needs a value");
            return arguments[++i];
        };
        if (option == "-i") {
            result.input = value();
        } else if (option == "-o") {
            result.output = value();
        } else if (option == "-n") {
            result.modelName = value();
        } else if (option == "-s") {
            result.scale = wholeNumber(value(), "scale");
            if (result.scale < 1 || result.scale > 16)
                throw std::invalid_argument("invalid scale argument");
        } else if (option == "-m") {
            result.modelsDir = value();
        } else if (option == "-f") {
            result.format = value();
        } else if (option == "-j") {
            // "N", or the Vulkan tool's "load:proc:save" where proc may list
            // one count per GPU: the first one counts.
            std::string text = value();
            const auto colon = text.find(':');
            if (colon != std::string::npos) {
                text = text.substr(colon + 1);
                text = text.substr(0, text.find_first_of(":,"));
            }
            result.options.threads = wholeNumber(text, "thread count");
            if (result.options.threads < 1)
                throw std::invalid_argument("invalid thread count argument");
        } else if (option == "-g" || option == "-t") {
            value();
        } else if (option == "-v") {
            result.verbose = true;
        } else if (option == "-x") {
            throw std::invalid_argument("tta mode (-x) is not supported");
        } else if (option == "--precision") {
            const std::string &precision = value();
            if (precision == "f32")
                result.options.precision = UpscalerOptions::Precision::F32;
            else if (precision == "bf16")
                result.options.precision = UpscalerOptions::Precision::Bf16;
            else if (precision == "int8")
                result.options.precision = UpscalerOptions::Precision::Int8;
            else if (precision == "auto")
                result.options.precision = UpscalerOptions::Precision::Automatic;
            else if (precision == "exact") // the network's own numbers
                result.options.precision = UpscalerOptions::Precision::F32;
            else if (precision == "faster")
                result.options.precision = UpscalerOptions::Precision::Faster;
            else
                throw std::invalid_argument("invalid precision '" + precision + "'");
        } else if (option == "--conv") {
            const std::string &convolutions = value();
            if (convolutions == "direct")
                result.options.convolutions = UpscalerOptions::Convolutions::Direct;
            else if (convolutions == "winograd")
                result.options.convolutions = UpscalerOptions::Convolutions::Winograd;
            else if (convolutions == "auto")
                result.options.convolutions = UpscalerOptions::Convolutions::Automatic;
            else
                throw std::invalid_argument("invalid convolutions '" + convolutions +
                                            "' (direct, winograd or auto)");
        } else if (option == "--isa") {
            result.instructionSet = value();
        } else if (option == "--no-reuse") {
            result.reuse = false;
        } else if (option == "-h" || option == "--help") {
            result.help = true;
            return result;
        } else {
            throw std::invalid_argument("unknown option " + option);
        }
    }
    if (result.input.empty() || result.output.empty())
        throw std::invalid_argument("");
    if (result.format == "jpeg")
        result.format = "jpg";
    if (result.format != "jpg" && result.format != "png")
        throw std::invalid_argument("invalid format argument '" + result.format + "' (jpg or png)");
    return result;
}

} // namespace fl
