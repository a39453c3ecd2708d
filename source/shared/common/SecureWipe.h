#pragma once

#include <cstddef>

// Overwrites key material with zeros in a way the compiler may not drop, also when the memory is
// freed right after.
void SecureWipe(void* data, std::size_t length);
