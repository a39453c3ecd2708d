/*
 * Exercises a framed property-list transport over a connected pair of Unix stream sockets. Each
 * frame is a 4-byte big-endian length followed by an XML property list whose top level must be a
 * dictionary. The fixture writes on one end (Far) and reads on the other (Near), so one process
 * plays both peers. The tests cover round trips, malformed and oversized frames, end of stream,
 * and sending open descriptors with a response. In that last case the reader ends up with working
 * descriptors of its own.
 */
#include "HelperTestSupport.h"
#include "mac/ZerithPrivilegedHelper/BASWire.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

class BASWireTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, m_ends), 0); }
    // A test may already have closed an end and set it to -1, so only ends that are still open are
    // closed here.
    void TearDown() override
    {
        for (int fd : m_ends)
            if (fd >= 0)
                close(fd);
    }
    int Near() const { return m_ends[0]; }
    int Far() const { return m_ends[1]; }
    void CloseFar()
    {
        close(m_ends[1]);
        // Setting the end to -1 keeps TearDown from closing a number that the process may since
        // have reused.
        m_ends[1] = -1;
    }
    // Writes a raw frame: the length field, then the payload.
    void WriteFrame(uint32_t length, const std::string& payload)
    {
        // The length goes most significant byte first, so a length of 300 is sent as 00 00 01 2C.
        const unsigned char header[4] = {uint8_t(length >> 24), uint8_t(length >> 16), uint8_t(length >> 8),
                                         uint8_t(length)};
        ASSERT_EQ(BASWrite(Far(), header, 4, nullptr), 0);
        if (!payload.empty()) {
            ASSERT_EQ(BASWrite(Far(), payload.data(), payload.size(), nullptr), 0);
        }
    }

    int m_ends[2] = {-1, -1};
};

// Serialises a node to XML text so that two dictionaries can be compared as strings. The libplist
// buffer is freed once it has been copied.
std::string Xml(plist_t node)
{
    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(node, &xml, &length);
    std::string text(xml, length);
    plist_to_xml_free(xml);
    return text;
}

}  // namespace

TEST_F(BASWireTest, RequestRoundTrip)
{
    PlistHandle request = helpertest::Request("UnloadKext");
    // -128 is stored as an unsigned node that holds its two's-complement bits, and the read side
    // must turn it back into -128.
    plist_dict_set_item(request.get(), "com.zerith.test.Count", plist_new_uint(static_cast<uint64_t>(int64_t(-128))));
    ASSERT_EQ(BASWriteDictionary(request.get(), Far()), 0);
    plist_t read = nullptr;
    ASSERT_EQ(BASReadDictionary(Near(), &read), 0);
    PlistHandle owner(read);
    EXPECT_EQ(plist_compare_node_value(plist_dict_get_item(read, kBASCommandKey),
                                       plist_dict_get_item(request.get(), kBASCommandKey)),
              1);
    EXPECT_EQ(helpertest::NumberAt(read, "com.zerith.test.Count"), -128);
}

TEST_F(BASWireTest, RejectsMalformedFrames)
{
    const std::string arrayPlist =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><array><string>x</string></array></plist>";
    const std::string nulPlist = std::string("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>") +
                                 kBASCommandKey + "</key><string>Unload" + std::string(1, '\0') +
                                 "Kext</string></dict></plist>";
    struct Case {
        const char* name;
        uint32_t length;
        std::string payload;
    };
    // Each frame must be refused with EINVAL, and the output must stay null. The zero-length and
    // over-the-limit cases send only a header, so the next case's header follows straight after
    // it.
    const Case cases[] = {
        {"zero length", 0, ""},
        {"over the limit", uint32_t(kBASMaxNumberOfKBytes + 1), ""},
        {"binary property list", 16, std::string("bplist00") + std::string(8, '\0')},
        {"not a property list", 5, "hello"},
        {"array at the top", uint32_t(arrayPlist.size()), arrayPlist},
        // libplist aborts on reading a string with a NUL inside; such frames never reach it.
        {"NUL byte", uint32_t(nulPlist.size()), nulPlist},
    };
    for (const auto& c : cases) {
        WriteFrame(c.length, c.payload);
        plist_t read = nullptr;
        EXPECT_EQ(BASReadDictionary(Near(), &read), EINVAL) << c.name;
        EXPECT_EQ(read, nullptr) << c.name;
        PlistHandle owner(read);
    }
}

TEST_F(BASWireTest, EndOfStreamIsBrokenPipe)
{
    // The header promises 100 bytes, but only 5 arrive before the writer closes, so the read meets
    // end of stream partway through the payload.
    WriteFrame(100, "short");
    CloseFar();
    plist_t read = nullptr;
    EXPECT_EQ(BASReadDictionary(Near(), &read), EPIPE);
    char byte;
    // got starts at 7, so the check proves that BASRead writes 0 into it at end of stream.
    size_t got = 7;
    EXPECT_EQ(BASRead(Near(), &byte, 1, &got), EPIPE);
    EXPECT_EQ(got, 0u);
}

TEST_F(BASWireTest, OversizedCallsAreRefused)
{
    // The buffer is one byte over the limit. Nothing waits on either socket, so a read that got as
    // far as the socket would block; EINVAL therefore shows that the size is checked first.
    std::vector<char> buffer(kBASMaxNumberOfKBytes + 1);
    EXPECT_EQ(BASWrite(Far(), buffer.data(), buffer.size(), nullptr), EINVAL);
    EXPECT_EQ(BASRead(Near(), buffer.data(), buffer.size(), nullptr), EINVAL);
}

TEST_F(BASWireTest, WritingToAClosedPeerFailsWithoutSignal)
{
    // Writing after the reading end has closed would normally raise SIGPIPE and kill the test
    // process. Getting EPIPE back shows that the signal is kept from firing.
    close(m_ends[0]);
    m_ends[0] = -1;
    const char data[] = "x";
    EXPECT_EQ(BASWrite(Far(), data, 1, nullptr), EPIPE);
}

TEST_F(BASWireTest, ResponseCarriesUsableDescriptors)
{
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    PlistHandle response(plist_new_dict());
    plist_dict_set_item(response.get(), kBASErrorKey, plist_new_uint(0));
    plist_t array = plist_new_array();
    // The array holds the pipe's write end and then its read end, as plain numbers that only mean
    // something in the sender.
    plist_array_append_item(array, plist_new_uint(static_cast<uint64_t>(pipeEnds[1])));
    plist_array_append_item(array, plist_new_uint(static_cast<uint64_t>(pipeEnds[0])));
    plist_dict_set_item(response.get(), kBASDescriptorArrayKey, array);

    int written = -1;
    // The write runs on its own thread while this thread reads, so neither side is left waiting
    // alone on the socket.
    std::thread helper([&] { written = BASWriteDictionaryAndDescriptors(response.get(), Far()); });
    plist_t read = nullptr;
    const int readResult = BASReadDictioanaryTranslatingDescriptors(Near(), &read);
    helper.join();
    PlistHandle owner(read);
    ASSERT_EQ(readResult, 0);
    ASSERT_EQ(written, 0);
    // The original pipe ends are closed here, so the write and read below can only work through
    // descriptors that the reader received.
    close(pipeEnds[0]);
    close(pipeEnds[1]);

    plist_t local = plist_dict_get_item(read, kBASDescriptorArrayKey);
    ASSERT_EQ(plist_array_get_size(local), 2u);
    int64_t writeEnd = 0;
    int64_t readEnd = 0;
    ASSERT_TRUE(BASNumberValue(plist_array_get_item(local, 0), &writeEnd));
    ASSERT_TRUE(BASNumberValue(plist_array_get_item(local, 1), &readEnd));
    // Bytes written to the first received descriptor come out of the second, which proves they are
    // the two ends of one pipe, still in their original order.
    ASSERT_EQ(::write(static_cast<int>(writeEnd), "ok", 2), 2);
    char text[2];
    ASSERT_EQ(::read(static_cast<int>(readEnd), text, 2), 2);
    EXPECT_EQ(std::string(text, 2), "ok");
    BASCloseDescriptorArray(local);
}

TEST_F(BASWireTest, ResponseWithoutDescriptorsIsUnchanged)
{
    PlistHandle response(plist_new_dict());
    plist_dict_set_item(response.get(), kBASErrorKey, plist_new_uint(5));
    plist_dict_set_item(response.get(), "com.zerith.test.Text", plist_new_string("kept"));
    ASSERT_EQ(BASWriteDictionaryAndDescriptors(response.get(), Far()), 0);
    plist_t read = nullptr;
    ASSERT_EQ(BASReadDictioanaryTranslatingDescriptors(Near(), &read), 0);
    PlistHandle owner(read);
    // Matching XML shows that a response with no descriptor array passes through unchanged,
    // including its other keys and its nonzero error.
    EXPECT_EQ(Xml(read), Xml(response.get()));
}

TEST_F(BASWireTest, DescriptorMessagesMustBeExact)
{
    // A 'D' without a descriptor, and another byte with one: both refused, nothing leaks.
    const unsigned char plain = 'D';
    ASSERT_EQ(BASWrite(Far(), &plain, 1, nullptr), 0);
    // received starts at -2, so the check proves that a refused read sets it to -1.
    int received = -2;
    EXPECT_EQ(BASReadDescriptor(Near(), &received), EINVAL);
    EXPECT_EQ(received, -1);

    // This message is built by hand: it carries descriptor 0 with the byte 'X' instead of 'D', and
    // the reader must refuse it even though a descriptor came along.
    std::thread sender([&] {
        unsigned char byte = 'X';
        iovec io{&byte, 1};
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
        const int fd = 0;
        std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
        sendmsg(Far(), &message, 0);
    });
    sender.join();
    EXPECT_EQ(BASReadDescriptor(Near(), &received), EINVAL);
}

TEST_F(BASWireTest, DescriptorArrayMustHoldNonNegativeNumbers)
{
    PlistHandle response(plist_new_dict());
    plist_t array = plist_new_array();
    // -1 is stored as an unsigned node, so it reads back as a negative number, and the
    // descriptor-aware writer refuses it.
    plist_array_append_item(array, plist_new_uint(static_cast<uint64_t>(int64_t(-1))));
    plist_dict_set_item(response.get(), kBASDescriptorArrayKey, array);
    EXPECT_EQ(BASWriteDictionaryAndDescriptors(response.get(), Far()), EINVAL);

    // A peer that announces a bad entry gets refused before any descriptor is awaited.
    ASSERT_EQ(BASWriteDictionary(response.get(), Far()), 0);
    plist_t read = nullptr;
    EXPECT_EQ(BASReadDictioanaryTranslatingDescriptors(Near(), &read), EINVAL);
    EXPECT_EQ(read, nullptr);
}
