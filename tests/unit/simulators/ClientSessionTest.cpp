/*
 * Checks a client session against an independent OpenSSL reference. Until it accepts an
 * authentication answer made for its own blob, it passes bodies through unchanged and opens
 * nothing. After that, it seals with AES-CBC, keyed by the last 32 bytes of the unwrapped block,
 * with blob bytes 32 to 47 as IV. Ending the session returns it to plain mode and clears the
 * unwrapped block.
 */
#include "ClientSession.h"

#include "OpenSslReference.h"

#include "AuthenticationAnswer.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using clientframing::Bytes;

TEST(ClientSessionTest, SessionStartsOnlyWithAnAnswerWrappedForItsBlob)
{
    const Bytes blob = ClientSession::RandomBlob();
    const Bytes block = reference::RandomBytes(128);
    const Bytes body{0xFF, 0x00, 0x04, 'p', 'i', 'n', 'g'};

    ClientSession session(blob);
    EXPECT_EQ(session.Seal(body), body) << "plain before the answer";
    EXPECT_FALSE(session.Open(Bytes(16, 0)));
    EXPECT_FALSE(session.Accept(clientframing::Frame({0xFF, 'E', 0x00})));
    Bytes cut = AuthenticationAnswerFor(blob, block);
    // Dropping one byte leaves a length that is not a whole number of cipher blocks, so the answer
    // is refused and the session stays inactive.
    cut.erase(cut.begin() + 6);  // no longer whole blocks
    EXPECT_FALSE(session.Accept(cut));
    EXPECT_FALSE(session.Active());

    ASSERT_TRUE(session.Accept(AuthenticationAnswerFor(blob, block)));
    EXPECT_EQ(session.Unwrapped(), block);
    EXPECT_EQ(session.SessionKey(), Bytes(block.end() - 32, block.end()));

    // Bodies are zero-padded to whole blocks under the session key and the blob's IV.
    Bytes padded = body;
    // Seven body bytes padded with zeros to one 16-byte block; a 15-byte input to Open is refused
    // for the same reason.
    padded.resize(16, 0);
    const Bytes sealed = session.Seal(body);
    EXPECT_EQ(sealed, reference::AesCbcEncrypt(session.SessionKey(), Bytes(blob.begin() + 32, blob.begin() + 48), padded));
    EXPECT_EQ(session.Open(sealed), padded);
    EXPECT_FALSE(session.Open(Bytes(15, 0)));

    session.End();
    EXPECT_EQ(session.Seal(body), body);
    EXPECT_TRUE(session.Unwrapped().empty());
}

TEST(ClientSessionTest, BlobShorterThanKeyAndIVCannotUnwrap)
{
    const Bytes blob = ClientSession::RandomBlob(48);
    // Forty-seven bytes is one short of the 32 bytes before the IV plus the 16-byte IV, so this
    // session cannot unwrap even a well-formed answer.
    ClientSession shortSession(Bytes(blob.begin(), blob.begin() + 47));
    EXPECT_FALSE(shortSession.Accept(AuthenticationAnswerFor(blob, reference::RandomBytes(64))));
}

}  // namespace
