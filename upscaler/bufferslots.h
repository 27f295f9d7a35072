#pragma once

#include <cstddef>
#include <vector>

namespace fl {

// Which of a few shared buffers holds each value a window of the network
// computes. A new value takes the smallest free buffer that is large
// enough, else the largest free one (made larger), else a new one; a buffer
// is free again once every value in it has been read as often as expected.
// Along a chain of layers two buffers take turns.
class BufferSlots
{
public:
    // A new value of `bytes`; returns its number.
    int add(std::size_t bytes);
    // A new value written over `value`, in its buffer (an in-place step).
    int addInPlaceOf(int value);
    // `count` more reads of `value` are to come.
    void expectReads(int value, int count);
    // Frees the value's buffer when no read of it is to come (a value made
    // but never read).
    void dropIfUnread(int value);
    // One read of `value` done; after its last, its buffer may be free.
    void read(int value);

    int slotOf(int value) const { return m_values[std::size_t(value)].slot; }
    int readsToCome(int value) const { return m_values[std::size_t(value)].remaining; }
    // The bytes each buffer must hold.
    const std::vector<std::size_t> &sizes() const { return m_sizes; }

private:
    struct Value
    {
        int slot = -1;
        int remaining = 0;
    };

    void release(int slot) { --m_holders[std::size_t(slot)]; }

    std::vector<Value> m_values;
    std::vector<std::size_t> m_sizes;
    std::vector<int> m_holders; // values still to be read, per buffer
};

} // namespace fl
