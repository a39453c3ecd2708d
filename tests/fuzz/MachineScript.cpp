/*
 * Reads length-prefixed answers by moving one cursor through the borrowed input.
 */
#include "MachineScript.h"

#include <algorithm>

MachineScript::Bytes MachineScript::Next()
{
    if (Exhausted())
        return {};
    const unsigned char length = m_data[m_position++];
    const std::size_t left = m_size - m_position;
    // A length of 10 with 4 bytes left yields those 4 and exhausts the script.
    const std::size_t taken = length == kRestOfInput ? left : std::min<std::size_t>(length, left);
    Bytes answer(m_data + m_position, m_data + m_position + taken);
    m_position += taken;
    return answer;
}
