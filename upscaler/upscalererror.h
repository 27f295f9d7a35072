#pragma once

#include <stdexcept>
#include <string>

namespace fl {

// Every failure of the upscaler library: unreadable or unsupported model
// files, undecodable pictures, failed writes. The message is meant for a
// person: it names the file and says what is wrong with it.
class UpscalerError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

} // namespace fl
