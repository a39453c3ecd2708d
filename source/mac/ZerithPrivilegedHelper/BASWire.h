#pragma once

#include "mac/ZerithPrivilegedHelper/BASTypes.h"

#include <chrono>
#include <cstddef>
#include <optional>

// The helper socket's wire format. Every function returns 0 or an errno value.

// The moment by which the peer must have done its part. Once it has passed, a read or write that
// still waits for the peer gives up with ETIMEDOUT; the whole exchange shares one deadline, so a
// peer that trickles its bytes cannot stretch it. Without a deadline the calls wait for the peer as
// long as it takes.
using BASDeadline = std::optional<std::chrono::steady_clock::time_point>;

// Move exactly size bytes (at most kBASMaxNumberOfKBytes), retrying on interruption. Meeting the end
// of the stream is EPIPE. Writes never raise SIGPIPE.
int BASRead(int fd, void* buffer, size_t size, size_t* bytesRead, const BASDeadline& deadline = std::nullopt);
int BASWrite(int fd, const void* buffer, size_t size, size_t* bytesWritten, const BASDeadline& deadline = std::nullopt);

// A frame: 4-byte big-endian length (1 to kBASMaxNumberOfKBytes), then an XML property list whose
// top level is a dictionary. Binary property lists are refused.
int BASWriteDictionary(plist_t dictionary, int fd, const BASDeadline& deadline = std::nullopt);
int BASReadDictionary(int fd, plist_t* dictionary, const BASDeadline& deadline = std::nullopt);
// Parses one frame's payload; the same checks as BASReadDictionary. Shared with the fuzz target.
int BASParseDictionaryData(const unsigned char* data, size_t length, plist_t* dictionary);

// One byte 'D' carrying one descriptor, answered by one byte 'A'.
int BASWriteDescriptor(int fd, int descriptorToSend, const BASDeadline& deadline = std::nullopt);
int BASReadDescriptor(int fd, int* descriptorRead, const BASDeadline& deadline = std::nullopt);

// The response with the descriptors its descriptor array lists.
int BASWriteDictionaryAndDescriptors(plist_t dictionary, int fd, const BASDeadline& deadline = std::nullopt);
// Reads a response and receives its descriptors; the returned dictionary lists the local numbers.
// On failure every descriptor received so far is closed.
int BASReadDictioanaryTranslatingDescriptors(int fd, plist_t* dictionary, const BASDeadline& deadline = std::nullopt);

// Closes every descriptor a descriptor array lists; entries that are not numbers are skipped.
void BASCloseDescriptorArray(plist_t descriptorArray);

// A number entry (integer or real) as a 64-bit value; false when the node is not a number.
bool BASNumberValue(plist_t node, int64_t* value);
