#pragma once

namespace fl {

// The picture pixel that index `i` of the mirrored border reads: mirrored
// without repeating the edge pixel (-1 reads 1), as the Vulkan tool's
// pre-processing does; repeated for pictures narrower than the border.
inline int mirrorIndex(int i, int size)
{
    if (size == 1)
        return 0;
    const int period = 2 * (size - 1);
    i %= period;
    if (i < 0)
        i += period;
    return i < size ? i : period - i;
}

} // namespace fl
