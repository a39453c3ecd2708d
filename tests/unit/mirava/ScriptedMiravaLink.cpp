/*
 * Forwards each link call to the shared ScriptedMiravaMachine, tagging writes with the link's
 * name, such as "serial" or "wifi". Each call holds an Inside on m_inside for its duration, and
 * the destructor hands m_inside to the machine. Close sets m_closed, so writes return 0 and reads
 * pass the flag to the machine.
 */
#include "ScriptedMiravaLink.h"

ScriptedMiravaLink::ScriptedMiravaLink(std::shared_ptr<ScriptedMiravaMachine> machine, std::string name)
    : m_machine(std::move(machine)), m_name(std::move(name))
{
}

ScriptedMiravaLink::~ScriptedMiravaLink()
{
    m_machine->LinkReleased(m_inside);
}

int ScriptedMiravaLink::Write(const unsigned char* data, int length)
{
    const Inside inside(m_inside);
    if (m_closed)
        return 0;
    return m_machine->LinkWrite(m_name, data, length);
}

int ScriptedMiravaLink::Read(unsigned char* data, int length)
{
    const Inside inside(m_inside);
    return m_machine->LinkRead(data, length, m_closed);
}

int ScriptedMiravaLink::WriteRead(const unsigned char* out, int outLength, unsigned char* in, int inLength)
{
    const Inside inside(m_inside);
    if (outLength > 0) {
        // A failed or empty write returns its result without reading.
        const int written = Write(out, outLength);
        if (written <= 0)
            return written;
    }
    return Read(in, inLength);
}

void ScriptedMiravaLink::SetReadTimeout(int milliseconds)
{
    m_machine->LinkTimeout(milliseconds);
}

void ScriptedMiravaLink::SetSecure(std::shared_ptr<Crypto> crypto)
{
    m_secure = static_cast<bool>(crypto);
}

void ScriptedMiravaLink::Close()
{
    m_closed = true;
    m_machine->LinkClosed();
}
