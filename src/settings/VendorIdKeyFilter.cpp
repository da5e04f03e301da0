/*
 * Combines a hex-digit test with an exact match on code 8.
 */
#include "settings/VendorIdKeyFilter.h"

#include "common/HexText.h"

namespace qxt {

bool vendorIdKeyPasses(QChar key)
{
    return isHexDigit(key) || key.unicode() == 8;
}

} // namespace qxt
