/*
 * Carries the helper protocol over a stream socket. It moves raw bytes, dictionaries framed as a
 * 4-byte big-endian length followed by XML, and descriptors passed one at a time with SCM_RIGHTS.
 * Every transfer takes an optional deadline; with one, each step polls for readiness first and
 * sends do not block, so the exchange stops with ETIMEDOUT once the deadline passes. A dictionary
 * may list descriptor numbers under kBASDescriptorArrayKey. The sender writes the dictionary, then
 * each descriptor, waiting for a one-byte acknowledgement after each, and the receiver reads them
 * in the same order and swaps the sender's numbers for its own.
 */
#include "mac/ZerithPrivilegedHelper/BASWire.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr unsigned char kDescriptorByte = 'D';
constexpr unsigned char kAcknowledgeByte = 'A';

// Waits until the peer lets fd make progress (events), or the deadline passes. Without a deadline the
// blocking call that follows does the waiting itself.
int WaitForPeer(int fd, short events, const BASDeadline& deadline)
{
    if (!deadline)
        return 0;
    for (;;) {
        // ceil stops a remainder under 1 ms from becoming a zero-time poll. A deadline already
        // past clamps to 0, so poll returns at once with ETIMEDOUT unless the descriptor is ready.
        const auto remaining =
            std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now()).count();
        pollfd entry{fd, events, 0};
        const int ready = poll(&entry, 1, static_cast<int>(std::clamp<int64_t>(remaining, 0, INT_MAX)));
        // Hang-up and error conditions also count as ready, and the read or write that follows
        // reports them.
        if (ready > 0)
            return 0;
        if (ready == 0)
            return ETIMEDOUT;
        if (errno != EINTR)
            return errno;
    }
}

// Under a deadline a send must not block past it: it moves what fits and the caller waits again.
int SendFlags(const BASDeadline& deadline)
{
    return MSG_NOSIGNAL | (deadline ? MSG_DONTWAIT : 0);
}

// A call that found nothing to do yet and is simply tried again.
bool IsRetry(int errNum, const BASDeadline& deadline)
{
    // Without a deadline, EAGAIN is a real error because the socket is expected to block. With
    // one, it means the non-blocking call found nothing to do, and the loop polls again.
    return errNum == EINTR || (deadline && (errNum == EAGAIN || errNum == EWOULDBLOCK));
}

ssize_t WriteNoSignal(int fd, const void* data, size_t size, const BASDeadline& deadline)
{
    // Linux has no per-socket option to suppress SIGPIPE; the send flag does it per call.
    const ssize_t sent = send(fd, data, size, SendFlags(deadline));
    // For a descriptor that is not a socket, send fails with ENOTSOCK and a plain write is used
    // instead, without the flags.
    if (sent < 0 && errno == ENOTSOCK)
        return write(fd, data, size);
    return sent;
}

// Collects the descriptor numbers a dictionary lists. When the key is absent, valid stays true and
// the result is empty. Valid turns false when the value is not an array or any entry is not a
// number from 0 to INT32_MAX.
std::vector<int64_t> DescriptorNumbers(plist_t dictionary, bool* valid)
{
    std::vector<int64_t> numbers;
    *valid = true;
    plist_t array = plist_dict_get_item(dictionary, kBASDescriptorArrayKey);
    if (array == nullptr)
        return numbers;
    if (plist_get_node_type(array) != PLIST_ARRAY) {
        *valid = false;
        return numbers;
    }
    const uint32_t count = plist_array_get_size(array);
    for (uint32_t i = 0; i < count; ++i) {
        int64_t number = 0;
        if (!BASNumberValue(plist_array_get_item(array, i), &number) || number < 0 || number > INT32_MAX) {
            *valid = false;
            return {};
        }
        numbers.push_back(number);
    }
    return numbers;
}

}  // namespace

bool BASNumberValue(plist_t node, int64_t* value)
{
    if (node == nullptr)
        return false;
    // An unsigned value above INT64_MAX wraps negative in the cast, which is how a negative status
    // stored as unsigned comes back.
    if (plist_get_node_type(node) == PLIST_UINT) {
        uint64_t raw = 0;
        plist_get_uint_val(node, &raw);
        *value = static_cast<int64_t>(raw);
        return true;
    }
    if (plist_get_node_type(node) == PLIST_REAL) {
        double raw = 0;
        plist_get_real_val(node, &raw);
        // The bounds keep the conversion inside int64's range. A NaN fails both comparisons and is
        // refused.
        if (!(raw >= -9.2e18 && raw <= 9.2e18))
            return false;
        *value = static_cast<int64_t>(raw);
        return true;
    }
    return false;
}

int BASRead(int fd, void* buffer, size_t size, size_t* bytesRead, const BASDeadline& deadline)
{
    size_t done = 0;
    int error = 0;
    // A request over kBASMaxNumberOfKBytes fails with EINVAL before any byte moves, and bytesRead
    // is still set, to 0.
    if (size > kBASMaxNumberOfKBytes)
        error = EINVAL;
    auto* bytes = static_cast<unsigned char*>(buffer);
    while (error == 0 && done < size) {
        error = WaitForPeer(fd, POLLIN, deadline);
        if (error != 0)
            break;
        // End of stream before size bytes have arrived is reported as EPIPE, with the partial
        // count left in bytesRead.
        const ssize_t got = read(fd, bytes + done, size - done);
        if (got > 0)
            done += static_cast<size_t>(got);
        else if (got == 0)
            error = EPIPE;
        else if (!IsRetry(errno, deadline))
            error = errno;
    }
    if (bytesRead != nullptr)
        *bytesRead = done;
    return error;
}

int BASWrite(int fd, const void* buffer, size_t size, size_t* bytesWritten, const BASDeadline& deadline)
{
    size_t done = 0;
    int error = 0;
    if (size > kBASMaxNumberOfKBytes)
        error = EINVAL;
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    while (error == 0 && done < size) {
        error = WaitForPeer(fd, POLLOUT, deadline);
        if (error != 0)
            break;
        // Partial sends advance done and loop. A send of zero bytes counts as EPIPE.
        const ssize_t put = WriteNoSignal(fd, bytes + done, size - done, deadline);
        if (put > 0)
            done += static_cast<size_t>(put);
        else if (put == 0)
            error = EPIPE;
        else if (!IsRetry(errno, deadline))
            error = errno;
    }
    if (bytesWritten != nullptr)
        *bytesWritten = done;
    return error;
}

int BASWriteDictionary(plist_t dictionary, int fd, const BASDeadline& deadline)
{
    if (dictionary == nullptr || plist_get_node_type(dictionary) != PLIST_DICT)
        return EINVAL;
    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(dictionary, &xml, &length);
    const std::unique_ptr<char, void (*)(char*)> xmlOwner(xml, plist_to_xml_free);
    if (xml == nullptr || length == 0 || length > kBASMaxNumberOfKBytes)
        return EINVAL;
    // The length goes out big-endian, so 300 bytes of XML give the header 00 00 01 2C.
    const unsigned char header[4] = {static_cast<unsigned char>(length >> 24), static_cast<unsigned char>(length >> 16),
                                     static_cast<unsigned char>(length >> 8), static_cast<unsigned char>(length)};
    int error = BASWrite(fd, header, sizeof header, nullptr, deadline);
    if (error == 0)
        error = BASWrite(fd, xml, length, nullptr, deadline);
    return error;
}

int BASParseDictionaryData(const unsigned char* data, size_t length, plist_t* dictionary)
{
    *dictionary = nullptr;
    if (length == 0 || length > kBASMaxNumberOfKBytes)
        return EINVAL;
    // This is checked on the raw frame, before the XML parser sees it.
    if (length >= kBASBinaryPlistWatermarkLength &&
        std::memcmp(data, kBASBinaryPlistWatermark, kBASBinaryPlistWatermarkLength) == 0)
        return EINVAL;
    // No XML property list holds a NUL byte; refusing them keeps strings and the text parser in step.
    if (std::memchr(data, '\0', length) != nullptr)
        return EINVAL;
    // The parser is handed a terminated copy so it can never run past the frame.
    const std::string text(reinterpret_cast<const char*>(data), length);
    plist_t parsed = nullptr;
    plist_from_xml(text.c_str(), static_cast<uint32_t>(length), &parsed);
    PlistHandle owner(parsed);
    // A property list whose root is not a dictionary is freed by owner and refused.
    if (parsed == nullptr || plist_get_node_type(parsed) != PLIST_DICT)
        return EINVAL;
    *dictionary = owner.release();
    return 0;
}

int BASReadDictionary(int fd, plist_t* dictionary, const BASDeadline& deadline)
{
    *dictionary = nullptr;
    unsigned char header[4];
    int error = BASRead(fd, header, sizeof header, nullptr, deadline);
    if (error != 0)
        return error;
    const uint32_t length = (uint32_t(header[0]) << 24) | (uint32_t(header[1]) << 16) | (uint32_t(header[2]) << 8) |
                            uint32_t(header[3]);
    // The length is checked before allocating, so a header can make the reader allocate at most
    // kBASMaxNumberOfKBytes.
    if (length == 0 || length > kBASMaxNumberOfKBytes)
        return EINVAL;
    std::vector<unsigned char> data(length);
    error = BASRead(fd, data.data(), length, nullptr, deadline);
    if (error != 0)
        return error;
    return BASParseDictionaryData(data.data(), length, dictionary);
}

int BASWriteDescriptor(int fd, int descriptorToSend, const BASDeadline& deadline)
{
    unsigned char byte = kDescriptorByte;
    iovec io{&byte, 1};
    // Room for exactly one descriptor, which travels with the single data byte 'D' that the
    // receiver checks.
    alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &descriptorToSend, sizeof(int));
    ssize_t sent = -1;
    int error = 0;
    do {
        error = WaitForPeer(fd, POLLOUT, deadline);
        if (error != 0)
            return error;
        sent = sendmsg(fd, &message, SendFlags(deadline));
    } while (sent < 0 && IsRetry(errno, deadline));
    if (sent < 0)
        return errno;
    // Anything other than the one byte having gone out counts as EPIPE.
    if (sent != 1)
        return EPIPE;
    unsigned char answer = 0;
    // Waiting for the peer's 'A' means it has taken this descriptor before anything else is sent.
    // Any other byte gives EINVAL.
    error = BASRead(fd, &answer, 1, nullptr, deadline);
    if (error != 0)
        return error;
    return answer == kAcknowledgeByte ? 0 : EINVAL;
}

int BASReadDescriptor(int fd, int* descriptorRead, const BASDeadline& deadline)
{
    *descriptorRead = -1;
    unsigned char byte = 0;
    iovec io{&byte, 1};
    // Room for more than one descriptor, so that a peer sending several is seen and refused.
    alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(int) * 4)] = {};
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t got = -1;
    do {
        const int waited = WaitForPeer(fd, POLLIN, deadline);
        if (waited != 0)
            return waited;
        // MSG_CMSG_CLOEXEC marks the received descriptors close-on-exec as they arrive.
        got = recvmsg(fd, &message, MSG_CMSG_CLOEXEC);
    } while (got < 0 && IsRetry(errno, deadline));
    if (got < 0)
        return errno;

    std::vector<int> received;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr; header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS)
            continue;
        // Each SCM_RIGHTS header holds (cmsg_len - CMSG_LEN(0)) / sizeof(int) descriptors. All of
        // them are gathered, so any extras can be closed.
        const size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; ++i) {
            int descriptor;
            std::memcpy(&descriptor, CMSG_DATA(header) + i * sizeof(int), sizeof(int));
            received.push_back(descriptor);
        }
    }
    int error = 0;
    // The message must be exactly one 'D' byte carrying exactly one descriptor, with no truncated
    // control data. Otherwise every descriptor received is closed.
    if (got == 0)
        error = EPIPE;
    else if (byte != kDescriptorByte || received.size() != 1 || (message.msg_flags & MSG_CTRUNC) != 0)
        error = EINVAL;
    if (error != 0) {
        for (int descriptor : received)
            close(descriptor);
        return error;
    }
    const unsigned char answer = kAcknowledgeByte;
    // The acknowledgement is written before the descriptor is handed out. If writing it fails, the
    // descriptor is closed and -1 stays in *descriptorRead.
    error = BASWrite(fd, &answer, 1, nullptr, deadline);
    if (error != 0) {
        close(received[0]);
        return error;
    }
    *descriptorRead = received[0];
    return 0;
}

int BASWriteDictionaryAndDescriptors(plist_t dictionary, int fd, const BASDeadline& deadline)
{
    bool valid = true;
    // The list is checked before anything is written, so a malformed list sends nothing at all.
    const std::vector<int64_t> descriptors = DescriptorNumbers(dictionary, &valid);
    if (!valid)
        return EINVAL;
    int error = BASWriteDictionary(dictionary, fd, deadline);
    for (size_t i = 0; error == 0 && i < descriptors.size(); ++i)
        error = BASWriteDescriptor(fd, static_cast<int>(descriptors[i]), deadline);
    return error;
}

int BASReadDictioanaryTranslatingDescriptors(int fd, plist_t* dictionary, const BASDeadline& deadline)
{
    *dictionary = nullptr;
    plist_t read = nullptr;
    int error = BASReadDictionary(fd, &read, deadline);
    if (error != 0)
        return error;
    PlistHandle response(read);
    // A response without the key passes through as it was read.
    if (plist_dict_get_item(read, kBASDescriptorArrayKey) == nullptr) {
        *dictionary = response.release();
        return 0;
    }
    bool valid = true;
    const std::vector<int64_t> remote = DescriptorNumbers(read, &valid);
    if (!valid)
        return EINVAL;
    PlistHandle local(plist_new_array());
    std::vector<int> received;
    // One descriptor is read for each number the sender listed, in order, and the local numbers
    // are appended in that same order.
    for (size_t i = 0; error == 0 && i < remote.size(); ++i) {
        int descriptor = -1;
        error = BASReadDescriptor(fd, &descriptor, deadline);
        if (error == 0) {
            received.push_back(descriptor);
            plist_array_append_item(local.get(), plist_new_uint(static_cast<uint64_t>(descriptor)));
        }
    }
    if (error != 0) {
        // On failure, every descriptor already received is closed and no dictionary is returned.
        for (int descriptor : received)
            close(descriptor);
        return error;
    }
    // The copy gets the local numbers in place of the sender's, while the dictionary as read is
    // freed by response.
    PlistHandle translated(plist_copy(read));
    plist_dict_set_item(translated.get(), kBASDescriptorArrayKey, local.release());
    *dictionary = translated.release();
    return 0;
}

void BASCloseDescriptorArray(plist_t descriptorArray)
{
    if (descriptorArray == nullptr || plist_get_node_type(descriptorArray) != PLIST_ARRAY)
        return;
    const uint32_t count = plist_array_get_size(descriptorArray);
    for (uint32_t i = 0; i < count; ++i) {
        int64_t descriptor = 0;
        // Entries that are not numbers from 0 to INT32_MAX are skipped, not closed.
        if (BASNumberValue(plist_array_get_item(descriptorArray, i), &descriptor) && descriptor >= 0 &&
            descriptor <= INT32_MAX)
            close(static_cast<int>(descriptor));
    }
}
