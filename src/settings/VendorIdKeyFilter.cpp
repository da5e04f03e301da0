#include "settings/VendorIdKeyFilter.h"

namespace qxt {

bool vendorIdKeyPasses(QChar key)
{
    const char16_t code = key.unicode();
    return (code >= u'0' && code <= u'9') || (code >= u'a' && code <= u'f') ||
           (code >= u'A' && code <= u'F') || code == 8;
}

} // namespace qxt
