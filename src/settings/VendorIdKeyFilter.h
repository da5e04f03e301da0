#pragma once

#include <QChar>

namespace qxt {

// Edit2KeyPress: whether a typed character reaches the vendor-ID field. Hex
// digits of either case and backspace (code 8) pass; the field drops anything
// else. Only typing is filtered: the start-up load may set any text.
bool vendorIdKeyPasses(QChar key);

} // namespace qxt
