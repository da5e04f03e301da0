#include "ui/LinkFocusFrame.h"

#include <QLabel>

namespace qxt {

void showLinkFocusFrame(QLabel& link, bool shown)
{
    if (shown == (link.frameShape() != QFrame::NoFrame))
        return;
    if (!shown) {
        const int ring = link.frameWidth();
        link.setFrameShape(QFrame::NoFrame);
        link.setGeometry(link.geometry().adjusted(ring, ring, -ring, -ring));
        return;
    }
    link.setFrameShape(QFrame::Box);
    const int ring = link.frameWidth();
    link.setGeometry(link.geometry().adjusted(-ring, -ring, ring, ring));
}

} // namespace qxt
