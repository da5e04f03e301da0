#pragma once

#include <QIODevice>
#include <algorithm>
#include <cstdint>
#include <limits>

// A read-only device that serves a byte pattern a few bytes per call and can
// fail part-way, the way a disk or a network share does. It counts what it
// handed out, so a test can tell how much a reader asked for.
class ScriptedDevice : public QIODevice
{
public:
    static constexpr qint64 Endless = std::numeric_limits<qint64>::max();

    // Serves size bytes (byte k = k mod 251), at most chunk per read; once
    // failAfter bytes are out, every further read fails.
    ScriptedDevice(qint64 size, qint64 chunk, qint64 failAfter = Endless)
        : m_size(size), m_chunk(chunk), m_failAfter(failAfter)
    {
        // Unbuffered, so served() is what the reader itself asked for.
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }

    bool isSequential() const override { return true; }
    qint64 served() const { return m_served; }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        if (m_served >= m_failAfter)
            return -1;
        const qint64 count =
            std::min({maxSize, m_chunk, m_size - m_served, m_failAfter - m_served});
        for (qint64 i = 0; i < count; ++i)
            data[i] = char(std::uint8_t((m_served + i) % 251));
        m_served += count;
        return count;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    qint64 m_size;
    qint64 m_chunk;
    qint64 m_failAfter;
    qint64 m_served = 0;
};
