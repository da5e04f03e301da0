// The firmware reader against a device that hands out its bytes in pieces of
// any size and may fail at any point. The reader must gather the pieces
// exactly, report a failure as "Stream read error", tell "too long" from
// "exactly the limit", and never take more than the limit plus one byte.
//
// Input: limit (2 bytes), fail-after (2 bytes, 0xFFFF: never), then pairs of
// (piece size, content byte).
#include "FuzzCheck.h"

#include "common/SystemError.h"
#include "image/FirmwareFile.h"

#include <QIODevice>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

class PieceDevice : public QIODevice
{
public:
    PieceDevice(std::vector<QByteArray> pieces, qint64 failAfter)
        : m_pieces(std::move(pieces)), m_failAfter(failAfter)
    {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }
    bool isSequential() const override { return true; }
    qint64 served() const { return m_served; }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        if (m_failAfter >= 0 && m_served >= m_failAfter)
            return -1;
        if (m_next >= m_pieces.size())
            return 0;
        QByteArray& piece = m_pieces[m_next];
        qint64 count = std::min<qint64>(maxSize, piece.size());
        if (m_failAfter >= 0)
            count = std::min(count, m_failAfter - m_served);
        std::copy_n(piece.constData(), count, data);
        piece.remove(0, count);
        if (piece.isEmpty())
            ++m_next;
        m_served += count;
        return count;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    std::vector<QByteArray> m_pieces;
    std::size_t m_next = 0;
    qint64 m_failAfter;
    qint64 m_served = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 4)
        return 0;
    const qsizetype limit = data[0] | data[1] << 8;
    const int failField = data[2] | data[3] << 8;
    const qint64 failAfter = failField == 0xFFFF ? -1 : failField;
    std::vector<QByteArray> pieces;
    QByteArray whole;
    for (std::size_t i = 4; i + 1 < size; i += 2) {
        // Empty pieces would end the file early; a piece is 1 to 256 bytes.
        const QByteArray piece(qsizetype(data[i]) + 1, char(data[i + 1]));
        pieces.push_back(piece);
        whole += piece;
    }
    PieceDevice device(pieces, failAfter);
    // The reader asks again while it has at most `limit` bytes and the device
    // has not ended: a failure point within that range is met.
    const bool failsBeforeTheEnd =
        failAfter >= 0 && failAfter <= std::min<qint64>(whole.size(), limit);
    try {
        const qxt::FirmwareFile file = qxt::readFirmware(device, limit);
        FUZZ_CHECK(!failsBeforeTheEnd);
        FUZZ_CHECK(device.served() <= limit + 1);
        if (whole.size() > limit) {
            FUZZ_CHECK(file.tooLong);
            FUZZ_CHECK(file.bytes.isEmpty());
        } else {
            FUZZ_CHECK(!file.tooLong);
            FUZZ_CHECK(file.bytes == whole);
        }
    } catch (const qxt::SystemError& error) {
        FUZZ_CHECK(failsBeforeTheEnd);
        FUZZ_CHECK(error.text() == QLatin1String("Stream read error"));
        FUZZ_CHECK(device.served() <= limit + 1);
    }
    return 0;
}
