/*
 * Tests the pieces the simulated designer is built from, each on its own without a device.
 * Packet64 builds a get transfer with its quoted-name header and splits it into 64-byte packets,
 * optionally from a resume offset. PutReceiver parses put streams and gathers them packet by
 * packet. FileStore lists its files with sizes and digests, and CtrStream's AES-256 counter mode
 * is compared block by block with OpenSSL. The put packets are built here by PutPackets,
 * independently of the receiver they feed.
 */
#include "CtrStream.h"
#include "FileStore.h"
#include "Packet64.h"
#include "PutReceiver.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes FromText(const std::string& text) { return Bytes(text.begin(), text.end()); }

// The put packets the bridge sends for a stream: 63 payload bytes each, 0x80 on all but the last.
std::vector<Packet64::Bytes> PutPackets(const Bytes& stream)
{
    std::vector<Packet64::Bytes> packets;
    // The test at == 0 keeps the loop from skipping an empty stream, which still yields one packet
    // of length 0 with no continuation bit.
    for (size_t at = 0; at == 0 || at < stream.size(); at += 63) {
        Packet64::Bytes packet{};
        const size_t length = std::min<size_t>(63, stream.size() - at);
        // The length fits in the low six bits; a 100-byte stream gives packets headed 0xBF (63,
        // more to come) and 0x25 (37, the last).
        packet[0] = static_cast<uint8_t>(length | (at + length < stream.size() ? 0x80 : 0));
        std::copy_n(stream.begin() + static_cast<long>(at), length, packet.begin() + 1);
        packets.push_back(packet);
    }
    return packets;
}

TEST(WandraPacketSplit, TransfersReassembleAndNeverEndOnAHeaderPacket)
{
    struct Case {
        const char* name;
        size_t fileSize;
    };
    const Case cases[] = {{"empty file", 0}, {"tiny file", 3}, {"one piece exactly", 59 - 6}, {"many pieces", 1000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes file(c.fileSize);
        for (size_t i = 0; i < file.size(); ++i)
            file[i] = static_cast<uint8_t>(i * 7);
        size_t headerLength = 0;
        const Bytes transfer = Packet64::Transfer("a.bin", file, headerLength);
        EXPECT_EQ(std::string(transfer.begin(), transfer.begin() + static_cast<long>(headerLength)),
                  "\"a.bin\"," + std::to_string(c.fileSize) + ",");
        const auto packets = Packet64::SplitTransfer(transfer, headerLength, 0);
        Bytes joined;
        for (size_t i = 0; i < packets.size(); ++i) {
            const auto& p = packets[i];
            const bool last = i + 1 == packets.size();
            // Every get packet has 0x40 set, has 0x80 set on all but the last, carries its offset
            // in the transfer, and counts the four offset bytes in its low six bits, so at most 59
            // payload bytes follow from byte 5.
            EXPECT_EQ(p[0] & 0x80, last ? 0 : 0x80);
            EXPECT_EQ(p[0] & 0x40, 0x40);
            EXPECT_EQ(Packet64::Offset(p), joined.size());
            const size_t count = (p[0] & 0x3F) - 4u;
            if (last) {
                // The last packet starts at or beyond the end of the header, so a transfer never
                // ends with a packet holding only header bytes.
                EXPECT_GE(Packet64::Offset(p), headerLength) << "the last packet carries header bytes";
            }
            joined.insert(joined.end(), p.begin() + 5, p.begin() + 5 + static_cast<long>(count));
        }
        EXPECT_EQ(joined, transfer);
    }
}

TEST(WandraPacketSplit, ResumeStartsAtTheAskedOffset)
{
    size_t headerLength = 0;
    const Bytes transfer = Packet64::Transfer("f", Bytes(500, 1), headerLength);
    // Resuming at 118, two full packets of 59 bytes in, gives a first packet at that offset and a
    // packet count rounded up over the remaining bytes.
    const auto packets = Packet64::SplitTransfer(transfer, headerLength, 118);
    EXPECT_EQ(Packet64::Offset(packets.front()), 118u);
    EXPECT_EQ(packets.size(), (transfer.size() - 118 + 58) / 59);
}

TEST(WandraPutReceiverTest, ParsesPutStreams)
{
    struct Case {
        const char* name;
        std::string stream;
        bool valid;
        std::string target, extra, content;
    };
    // For fw:upgradeData the number after the size is read as an extra argument, while a plain
    // name reads the same digits as content; an argument that is not a number reads as an extra
    // for any name.
    const Case cases[] = {
        {"plain", "put f,\"a.txt\",3,abc", true, "a.txt", "", "abc"},
        {"empty file", "put f,\"e\",0,", true, "e", "", ""},
        {"extra argument", "put f,\"fw:upgradeData\",7,5,a,b,c", true, "fw:upgradeData", "7", "a,b,c"},
        {"upgrade with extra that also reads as a size", "put f,\"fw:upgradeData\",4,2,ab", true, "fw:upgradeData", "4", "ab"},
        {"plain name that also reads with an extra", "put f,\"x\",4,2,ab", true, "x", "", "2,ab"},
        {"extra on a plain name", "put f,\"x\",v2,2,ab", true, "x", "v2", "ab"},
        {"size larger than data", "put f,\"x\",9,abc", false, "", "", ""},
        {"size smaller than data", "put f,\"x\",1,abc", false, "", "", ""},
        {"no quotes", "put f,x,1,a", false, "", "", ""},
        {"other command", "get \"x\"", false, "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = PutReceiver::Parse(FromText(c.stream));
        ASSERT_EQ(file.has_value(), c.valid);
        if (!file)
            continue;
        EXPECT_EQ(file->name, c.target);
        EXPECT_EQ(file->extra, c.extra);
        EXPECT_EQ(std::string(file->content.begin(), file->content.end()), c.content);
    }
}

TEST(WandraPutReceiverTest, CollectsPacketsAndStops)
{
    // The header has 83 bytes, so with 100 content bytes the stream of 183 bytes goes out as
    // packets of 63, 63 and 57 bytes.
    std::string header = "put f,\"" + std::string(70, 'n') + "\",100,";  // a header longer than one packet
    Bytes stream = FromText(header);
    for (int i = 0; i < 100; ++i)
        stream.push_back(static_cast<uint8_t>(i));
    PutReceiver receiver;
    const auto packets = PutPackets(stream);
    for (size_t i = 0; i + 1 < packets.size(); ++i)
        EXPECT_EQ(receiver.Take(packets[i]), PutReceiver::Step::More);
    ASSERT_EQ(receiver.Take(packets.back()), PutReceiver::Step::Complete);
    EXPECT_EQ(receiver.Received().content.size(), 100u);
    EXPECT_EQ(receiver.Received().content[99], 99);

    // After a completed put the receiver starts a new one; an all-zero packet stops it and leaves
    // it inactive, and a packet that is not a put is reported as NotPut.
    EXPECT_EQ(receiver.Take(packets[0]), PutReceiver::Step::More);
    EXPECT_EQ(receiver.Take(Packet64::Bytes{}), PutReceiver::Step::Stopped);
    EXPECT_FALSE(receiver.Active());
    EXPECT_EQ(receiver.Take(Packet64::Reply("pwd")), PutReceiver::Step::NotPut);
}

TEST(WandraFileStoreTest, ListsNamesSizesAndDigests)
{
    FileStore store;
    store.Store("b", FromText("abc"));
    store.Store("a", Bytes{});
    const auto list = store.List();
    ASSERT_EQ(list.size(), 2u);
    // "a" comes first although it was stored second, so List is ordered by name.
    EXPECT_EQ(list[0].name, "a");
    EXPECT_EQ(list[0].sha256, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(list[1].size, 3u);
    EXPECT_EQ(list[1].sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // An unknown name gives an empty optional.
    EXPECT_FALSE(store.Load("c").has_value());
}

// OpenSSL's counter mode counts big-endian; the link counts little-endian. Each block is checked
// against OpenSSL started at the counter the link must have reached.
Bytes OpenSslCtrBlock(const CtrStream::Key& key, const CtrStream::Iv& iv)
{
    // Enciphering a zero block in counter mode yields the keystream block for the given counter
    // alone.
    Bytes out(16);
    const Bytes zeros(16, 0);
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    int length = 0;
    EVP_EncryptInit_ex(context, EVP_aes_256_ctr(), nullptr, key.data(), iv.data());
    EVP_EncryptUpdate(context, out.data(), &length, zeros.data(), 16);
    EVP_CIPHER_CTX_free(context);
    return out;
}

TEST(WandraCtrStreamTest, CountsLittleEndianAndContinuesAcrossCalls)
{
    CtrStream::Key key{};
    for (size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<uint8_t>(i + 1);
    CtrStream::Iv iv{};
    // Counting little-endian, the first increment wraps byte 0 from 0xFF to 0x00 and carries into
    // byte 1, and the next sets byte 0 to 0x01; a big-endian count would change byte 15 instead,
    // so the blocks differ.
    iv[0] = 0xFF;  // the second block carries into byte 1
    iv[15] = 0x10;
    CtrStream stream(key, iv);
    Bytes data(48, 0);
    // The split at 10 bytes makes the second call begin inside a block, so the stream must carry
    // over the part of the block it has not yet used.
    stream.Apply(data.data(), 10);
    stream.Apply(data.data() + 10, 38);

    CtrStream::Iv second = iv;
    second[0] = 0x00;
    second[1] = 0x01;
    CtrStream::Iv third = second;
    third[0] = 0x01;
    EXPECT_EQ(Bytes(data.begin(), data.begin() + 16), OpenSslCtrBlock(key, iv));
    EXPECT_EQ(Bytes(data.begin() + 16, data.begin() + 32), OpenSslCtrBlock(key, second));
    EXPECT_EQ(Bytes(data.begin() + 32, data.end()), OpenSslCtrBlock(key, third));
}

}  // namespace
