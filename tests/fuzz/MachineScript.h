#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// A fuzz input read as the machine's successive answers: each answer is a length byte and that many
// bytes; the length 0xFF takes the rest of the input. Answers cut short by the input's end are
// delivered as far as they go; after the last one the machine stays silent.
class MachineScript {
public:
    using Bytes = std::vector<unsigned char>;
    static constexpr unsigned char kRestOfInput = 0xFF;

    MachineScript(const uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}

    // The next answer; empty once the input is used up.
    Bytes Next();
    bool Exhausted() const { return m_position >= m_size; }

private:
    const uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_position = 0;
};
