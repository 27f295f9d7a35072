#pragma once

class QWidget;

namespace fl {

// Places a window, frame included, in the middle of the primary screen's
// free area. Windows that are shown centred on the screen call it from
// their first show, when the frame's size is known.
void centreOnScreen(QWidget *window);

} // namespace fl
