/*
 * Maps each computed value to a reusable buffer slot, keeping per slot a count of values still
 * held and per value a count of reads to come. add or addInPlaceOf makes a value and holds its
 * slot; expectReads must then give its reads, and read or dropIfUnread lets the slot go once none
 * remain.
 */
#include "upscaler/bufferslots.h"

#include <algorithm>

namespace fl {

int BufferSlots::add(std::size_t bytes)
{
    int chosen = -1;
    for (int slot = 0; slot < int(m_sizes.size()); ++slot) {
        if (m_holders[std::size_t(slot)] != 0)
            continue;
        if (chosen < 0) {
            chosen = slot;
            continue;
        }
        const std::size_t size = m_sizes[std::size_t(slot)];
        const std::size_t chosenSize = m_sizes[std::size_t(chosen)];
        const bool fits = size >= bytes;
        const bool chosenFits = chosenSize >= bytes;
        // Example: for 100 bytes with free sizes 80, 120, 200, it first takes 80, switches to 120
        // (fits), and keeps 120 over 200 (fits but larger).
        if ((fits && (!chosenFits || size < chosenSize)) ||
            (!fits && !chosenFits && size > chosenSize))
            chosen = slot;
    }
    if (chosen < 0) {
        chosen = int(m_sizes.size());
        m_sizes.push_back(0);
        m_holders.push_back(0);
    }
    // A slot never shrinks, so an unfitting choice is enlarged to the request.
    m_sizes[std::size_t(chosen)] = std::max(m_sizes[std::size_t(chosen)], bytes);
    ++m_holders[std::size_t(chosen)];
    m_values.push_back({chosen, 0});
    return int(m_values.size()) - 1;
}

int BufferSlots::addInPlaceOf(int value)
{
    const int slot = slotOf(value);
    ++m_holders[std::size_t(slot)];
    m_values.push_back({slot, 0});
    return int(m_values.size()) - 1;
}

void BufferSlots::expectReads(int value, int count)
{
    m_values[std::size_t(value)].remaining += count;
}

void BufferSlots::dropIfUnread(int value)
{
    if (m_values[std::size_t(value)].remaining == 0)
        release(slotOf(value));
}

void BufferSlots::read(int value)
{
    if (--m_values[std::size_t(value)].remaining == 0)
        release(slotOf(value));
}

} // namespace fl
