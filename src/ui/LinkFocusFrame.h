#pragma once

class QLabel;

namespace qxt {

// Shows or hides the box that marks a link label's keyboard focus, a label
// having no focus mark of its own. The box goes around the label's place
// rather than inside it: the labels are barely taller than their text, and
// the line of a Chinese font such as Noto Sans CJK fills all of it, so a box
// inside would cover the underline or push the text out of view. The text
// stays where it was, whatever the font.
void showLinkFocusFrame(QLabel& link, bool shown);

} // namespace qxt
