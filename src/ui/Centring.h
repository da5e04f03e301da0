#pragma once

class QWidget;

namespace qxt {

// Places a window or box, frame included, in the middle of the primary
// screen's free area: every window of the tool opens there, not over its
// parent. A box whose size is fixed only as it is shown is placed then.
void centreOnScreen(QWidget& window);

} // namespace qxt
