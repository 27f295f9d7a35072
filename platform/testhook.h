#pragma once

#include <functional>
#include <utility>

namespace fl {

// A seam where tests answer instead of the desktop (a box, a file dialog, the
// shell, a window shown modally). `Owner` keeps the hooks of different seams
// apart; an empty function means the real thing.
template <typename Owner, typename Signature> class TestHook
{
public:
    using Function = std::function<Signature>;

    static void set(Function f) { get() = std::move(f); }
    static bool isSet() { return bool(get()); }
    static Function &get()
    {
        static Function f;
        return f;
    }
};

} // namespace fl
