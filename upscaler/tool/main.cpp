// frameloom-upscale: enlarges pictures with realesr-animevideov3 on the
// processor, taking realesrgan-ncnn-vulkan's command line.

#include "platform/native/nativefiles.h"
#include "upscaler/computethreads.h"
#include "upscaler/processorfeatures.h"
#include "upscaler/tool/framebatch.h"
#include "upscaler/tool/toolarguments.h"
#include "upscaler/upscaler.h"

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

std::filesystem::path executableDirectory(const char *argv0)
{
    const std::filesystem::path folder = fl::runningProgramFolder();
    // When the platform cannot report the running program's folder, argv[0] is made absolute
    // against the current directory instead.
    return folder.empty() ? std::filesystem::absolute(argv0).parent_path() : folder;
}

void printError(const std::string &message)
{
    std::fprintf(stderr, "frameloom-upscale: %s\n", message.c_str());
    // Flushed at once so errors appear next to progress lines even when both streams go to pipes.
    std::fflush(stderr);
}

} // namespace

int main(int argc, char **argv)
{
    fl::ensurePassiveWaiting(argv);

    fl::ToolArguments arguments;
    try {
        // The program name in argv[0] is left out of the parsed arguments.
        arguments = fl::ToolArguments::parse(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::invalid_argument &error) {
        // An empty message prints only the usage text; either way the exit code is 1.
        if (*error.what())
            printError(error.what());
        std::fputs(fl::ToolArguments::usage(), stderr);
        return 1;
    }
    if (arguments.help) {
        // Help goes to standard output and succeeds, unlike a usage error.
        std::fputs(fl::ToolArguments::usage(), stdout);
        return 0;
    }
    // Before anything asks oneDNN what the processor has.
    if (!arguments.instructionSet.empty()) {
        try {
            fl::limitInstructionSet(arguments.instructionSet);
        } catch (const std::exception &failure) {
            printError(failure.what());
            return 1;
        }
    }

    namespace fs = std::filesystem;
    // One error_code is shared by the checks below; with it, is_directory and exists report false
    // on failure instead of throwing.
    std::error_code error;
    fl::FrameBatch batch;
    if (fs::is_directory(arguments.input, error)) {
        if (!fs::is_directory(arguments.output, error)) {
            // A missing output folder is created with its parents; if the path exists but is a
            // file, the message falls back to "not a folder".
            fs::create_directories(arguments.output, error);
            if (error || !fs::is_directory(arguments.output)) {
                printError("cannot create the output folder " + arguments.output.string() + ": " +
                           (error ? error.message() : std::string("not a folder")));
                return 1;
            }
        }
        try {
            batch =
                fl::FrameBatch::fromFolders(arguments.input, arguments.output, arguments.format);
        } catch (const fs::filesystem_error &listError) {
            printError("cannot list " + arguments.input.string() + ": " +
                       listError.code().message());
            return 1;
        }
    } else if (fs::exists(arguments.input, error)) {
        const std::string extension = arguments.output.extension().string();
        // Only all-lower or all-upper spellings pass, so an output named "x.Png" is refused here.
        if (extension != ".png" && extension != ".jpg" && extension != ".jpeg" &&
            extension != ".PNG" && extension != ".JPG" && extension != ".JPEG") {
            printError("the output file " + arguments.output.string() +
                       " needs a .png or .jpg extension");
            return 1;
        }
        batch = fl::FrameBatch::single(arguments.input, arguments.output);
    } else {
        printError("the input " + arguments.input.string() + " does not exist");
        return 1;
    }

    const fs::path toolDir = executableDirectory(argv[0]);
    // An empty models folder argument means the models folder beside the program.
    const fs::path modelsDir =
        arguments.modelsDir.empty() ? toolDir / "models" : arguments.modelsDir;
    // The int8 calibration ships beside this program, one per model name.
    arguments.options.int8Calibration = toolDir / (arguments.modelName + ".int8");
    // Any std::exception from loading the model or from the run ends the program with its message
    // and exit code 1.
    try {
        fl::Upscaler upscaler = fl::Upscaler::fromModelsFolder(modelsDir, arguments.modelName,
                                                               arguments.scale, arguments.options);
        const auto printLine = [](const std::string &line) {
            // Each progress line is flushed, so a process reading standard output gets it as soon
            // as the frame is written.
            std::fputs((line + "\n").c_str(), stdout);
            std::fflush(stdout);
        };
        // int8 asked for and f32 computed instead: a line of its own on the
        // progress output, for whoever reads it (the job runner tells the
        // user), and a warning.
        if (upscaler.int8Unavailable()) {
            printLine("precision: " + upscaler.precisionNote());
            printError("warning: " + upscaler.precisionNote());
        }
        if (arguments.verbose) {
            // Verbose details go to standard error, keeping standard output to progress, precision
            // and summary lines.
            const fl::ProcessorFeatures features = fl::ProcessorFeatures::detect();
            printError(std::to_string(batch.frames().size()) + " frame(s), " +
                       upscaler.precisionName() + ", " + std::to_string(upscaler.threads()) +
                       " thread(s), " + features.name);
            printError("automatic precision: " +
                       fl::Upscaler::automaticPrecision(upscaler.graph(), arguments.options));
            printError("convolutions: " + upscaler.convolutionsNote());
        }
        // Without verbose an empty std::function is passed, which run tests before calling.
        const std::string failure =
            batch.run(upscaler, arguments.reuse, printLine,
                      arguments.verbose ? std::function<void(const std::string &)>(printError)
                                        : std::function<void(const std::string &)>());
        if (!failure.empty()) {
            printError(failure);
            return 1;
        }
        // The summary line appears only with reuse and covers every frame, since run succeeded.
        if (arguments.reuse)
            printLine("reused " + std::to_string(batch.reusedPercent()) + "% of the pixels of " +
                      std::to_string(batch.frames().size()) + " frame(s)");
    } catch (const std::exception &failure) {
        printError(failure.what());
        return 1;
    }
    return 0;
}
