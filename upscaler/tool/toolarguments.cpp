/*
 * Turns the tool's argument list into a ToolArguments in one left-to-right pass. Each recognised
 * option sets a field or an UpscalerOptions member, and an option that takes a value consumes the
 * next element. A repeated option overwrites the earlier one. After the pass it checks that input
 * and output were given, then normalises and checks the output format. Every rejection is a
 * std::invalid_argument; -h and a missing -i or -o throw an empty message.
 */
#include "upscaler/tool/toolarguments.h"

#include "upscaler/dnnlnetwork.h"

#include <cstdlib>
#include <stdexcept>

namespace fl {

namespace {

// Parses base-10 text that must be used up completely: "12" gives 12, while "", "12x" or "1.5"
// throw with the option's name in the message. Leading whitespace and a sign pass, because strtol
// accepts them.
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
           "  -h                   show this help\n"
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
           "  --precision p        int8, bf16, f32, exact or auto (default: int8 where the\n"
           "                       processor has 8-bit dot products and the int8 calibration\n"
           "                       beside this program is within its quality gate, else bf16\n"
           "                       where the processor has it, else f32; exact: never int8)\n"
           "  --no-reuse           compute every frame whole, even where it equals the frame "
           "before\n";
}

ToolArguments ToolArguments::parse(const std::vector<std::string> &arguments)
{
    ToolArguments result;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string &option = arguments[i];
        // Returns the element after the option and advances i past it, so the loop does not read
        // the value as an option; an option given last, with nothing after it, throws.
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
            // Only the range is checked here: "4" passes, while "0" and "17" throw.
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
            // Examples: "8" stays "8"; "1:2:2" becomes "2:2" and then "2"; "1:4,2:2" becomes
            // "4,2:2" and then "4". A trailing "1:" leaves an empty text, which wholeNumber
            // rejects.
            if (colon != std::string::npos) {
                text = text.substr(colon + 1);
                text = text.substr(0, text.find_first_of(":,"));
            }
            result.options.threads = wholeNumber(text, "thread count");
            if (result.options.threads < 1)
                throw std::invalid_argument("invalid thread count argument");
        } else if (option == "-g" || option == "-t") {
            // Consumes the value and discards it, so it is not read as the next option.
            value();
        } else if (option == "-v") {
            result.verbose = true;
        } else if (option == "-x") {
            throw std::invalid_argument("tta mode (-x) is not supported");
        } else if (option == "--precision") {
            // "exact" is resolved here, at parse time, to bf16 where the processor computes it
            // natively and to f32 otherwise. It therefore never reaches the automatic choice and
            // never gets int8.
            const std::string &precision = value();
            if (precision == "f32")
                result.options.precision = UpscalerOptions::Precision::F32;
            else if (precision == "bf16")
                result.options.precision = UpscalerOptions::Precision::Bf16;
            else if (precision == "int8")
                result.options.precision = UpscalerOptions::Precision::Int8;
            else if (precision == "auto")
                result.options.precision = UpscalerOptions::Precision::Automatic;
            else if (precision == "exact") // the network's own numbers, no 8-bit codes
                result.options.precision = DnnlNetwork::hasNativeBf16()
                                               ? UpscalerOptions::Precision::Bf16
                                               : UpscalerOptions::Precision::F32;
            else
                throw std::invalid_argument("invalid precision '" + precision + "'");
        } else if (option == "--no-reuse") {
            result.reuse = false;
        } else if (option == "-h") {
            // The empty message is the same signal as a missing -i or -o below, so -h ends parsing
            // at once whatever follows it.
            throw std::invalid_argument("");
        } else {
            throw std::invalid_argument("unknown option " + option);
        }
    }
    // This check comes after the loop, so options may appear in any order.
    if (result.input.empty() || result.output.empty())
        throw std::invalid_argument("");
    // "jpeg" is accepted as a spelling of "jpg", and the default "png" passes when -f is absent;
    // case is not folded, so "PNG" throws.
    if (result.format == "jpeg")
        result.format = "jpg";
    if (result.format != "jpg" && result.format != "png")
        throw std::invalid_argument("invalid format argument '" + result.format + "' (jpg or png)");
    return result;
}

} // namespace fl
