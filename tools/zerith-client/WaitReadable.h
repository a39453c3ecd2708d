#pragma once

#include <chrono>

// Waits until the descriptor has something to read (or its peer closed), at most timeout; a
// signal that interrupts the wait does not end it early. False on time-out or error.
bool WaitReadable(int fd, std::chrono::milliseconds timeout);
