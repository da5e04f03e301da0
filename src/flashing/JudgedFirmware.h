#pragma once

#include "image/ImageLoad.h"
#include "image/Verdict.h"
#include "protocol/FlashProcedure.h"

#include <QString>

#include <optional>

namespace qxt {

// A firmware file as a front end reads and judges it once, before any
// controller is touched: every flash then writes these bytes, even if the
// file is replaced meanwhile, and the flash core judges them as they were
// judged here.
struct JudgedFirmware
{
    QString path;   // absolute
    FlashFile file; // as the flash's own reader takes it
    // As a load takes it: checksum and identity; empty for a file too long
    // for a load.
    ImageLoad load;

    // What flashing these bytes refuses whatever controller they meet.
    std::optional<FlashRefusal> refusal(bool force) const
    {
        return fileRefusal({file.size, load.identity, file.tooLong}, force);
    }
    // Larger than the flash's room: refused even when forced.
    bool tooLarge() const { return refusal(true) == FlashRefusal::FileTooLarge; }
    // The size of the dump its flash leaves.
    qint64 dumpSize() const { return FlashProcedure::dumpSize(file.size); }
    // Lower-case hex digits.
    QString sha256() const;
};

// Throws SystemError when the file cannot be opened or read.
JudgedFirmware judgeFirmware(const QString& path);

} // namespace qxt
