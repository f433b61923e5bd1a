// The packet's wire form and the checks every received packet passes.
#include "net/net_packet.h"

#include <gtest/gtest.h>

#include "net/net_commands.h"
#include "net/net_state.h"
#include "tests/net/net_test_util.h"

namespace net_packet_test {

namespace {

// The table fixes each field's offset: target -1 fills bytes 9 to 12 with 0xFF, sender 0x01020304
// sits at 13 as 4, 3, 2, 1, lowest byte first, and the int payload follows at 17 the same way.
TEST(NetPacketTest, FieldsAreLittleEndianAtTheirOffsets) {
  NetPacket p;
  p.SetType(NetQueryIdAt);
  p.SetTarget(-1);
  p.SetSender(0x01020304);
  p.SetIntPayload(0x0A0B0C0D);
  const uint8_t expected[] = {'Z',  'M', 'B', 'N', 102, 4,    0,    0,    0,    0xFF, 0xFF, 0xFF,
                              0xFF, 4,   3,   2,   1,   0x0D, 0x0C, 0x0B, 0x0A, 0,    0,    0};
  // Only the first 24 bytes are compared, as many as the table holds.
  EXPECT_EQ(Bytes(p.bytes, p.bytes + sizeof expected), Bytes(expected, expected + sizeof expected));
}

TEST(NetPacketTest, CreatePlayerRecordIsWrittenFieldByField) {
  NetPacket p;
  // A 200-character name is cut to 127 characters: the name starts at payload byte 10, its
  // terminator is byte 137, and bytes up to 151 stay zero, giving the length of 152.
  WriteCreatePlayerPayload(p, true, std::string(200, 'q').c_str());
  EXPECT_EQ(p.Length(), 152);
  const uint8_t* r = p.Payload();
  // The payload begins at packet offset 17, so these read its first two 32-bit fields, each -1
  // here.
  EXPECT_EQ(p.Get32(17), -1);
  EXPECT_EQ(p.Get32(21), -1);
  // Byte 8 carries the hidden flag passed as true.
  EXPECT_EQ(r[8], 1);
  EXPECT_EQ(r[9], 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r + 10)), std::string(127, 'q'));
  for (int i = 137; i < 152; ++i) EXPECT_EQ(r[i], 0) << i;  // terminator, padding, unused
  bool hidden = false;
  char name[128];
  // Reading back fills a 128-byte buffer, room for the 127 characters and their terminator.
  ReadCreatePlayerPayload(p, hidden, name);
  EXPECT_TRUE(hidden);
  EXPECT_EQ(std::string(name), std::string(127, 'q'));
}

TEST(NetPacketTest, ReceivedPacketChecks) {
  const struct {
    const char* what;
    Bytes bytes;
    bool accepted;
  } cases[] = {
      {"20-byte leave", PacketBytes(NetLeave, 0, 101), true},
      {"text", PacketBytes(NetTextMessage, -1, 101, TextBytes("hi")), true},
      {"largest text", PacketBytes(NetTextMessage, -1, 101, Bytes(1024, 'a')), true},
      {"19 bytes", Bytes(19, 0), false},
      {"unknown type 0", PacketBytes(0, 0, 101), false},
      {"unknown type 5", PacketBytes(5, 0, 101), false},
      {"unknown type 105", PacketBytes(105, 0, 101), false},
      {"length -1", PacketBytes(NetTextMessage, -1, 101, {}, -1), false},
      {"length 1025", PacketBytes(NetTextMessage, -1, 101, Bytes(1024, 'a'), 1025), false},
      {"length past the bytes read", PacketBytes(NetTextMessage, -1, 101, TextBytes("abc"), 4),
       false},
      {"length INT32_MAX", PacketBytes(NetTextMessage, -1, 101, TextBytes("abc"), INT32_MAX),
       false},
  };
  for (const auto& c : cases) {
    NetPacket p;
    // Filling with 0x55 first means a zero after an accepted payload can only have been written by
    // AcceptReceivedPacket, not left over.
    std::memset(p.bytes, 0x55, sizeof p.bytes);
    std::memcpy(p.bytes, c.bytes.data(), c.bytes.size());
    // The size passed is how many bytes were read, so a declared length past them, such as 4 after
    // the text abc, is refused.
    EXPECT_EQ(AcceptReceivedPacket(p, static_cast<int32_t>(c.bytes.size())), c.accepted) << c.what;
    if (c.accepted) {
      EXPECT_EQ(p.Payload()[p.Length()], 0) << c.what;  // the text ends
    }
  }
  // At 20 bytes, the size of the accepted leave, a wrong first tag byte is enough for refusal.
  NetPacket wrongTag;
  wrongTag.bytes[0] = 'z';
  EXPECT_FALSE(AcceptReceivedPacket(wrongTag, 20));
}

TEST(NetPacketTest, TextPayloadIsCutTo1024Bytes) {
  NetPacket p;
  const std::string text(2000, 't');
  p.SetTextPayload(text.data(), static_cast<uint32_t>(text.size()));
  // 2000 bytes are cut to 1024, and the byte right after them is a terminator.
  EXPECT_EQ(p.Length(), 1024);
  EXPECT_EQ(p.Payload()[1024], 0);
}

// Binds the fixed port 26000: this binary runs alone.
TEST(ListLocalAddressesTest, EndsTheGameAndListsAddressesOnTheDefaultPort) {
  EngineNetwork net;
  ASSERT_EQ(StartHosting(EngineString::FromText(std::to_string(FreePort()).c_str())), 1.0);
  ASSERT_EQ(std::string(CreateLocalPlayer(EngineString::FromText("Ann")).Text()), "101");
  const std::string list = ListLocalAddresses().Text();
  // Listing the addresses ends hosting first, so the worker, the listener and the local players
  // are all gone afterwards.
  EXPECT_EQ(NetworkState->threadRunning, 0);
  EXPECT_EQ(NetworkState->listenSocket.load(), NL_INVALID);
  EXPECT_EQ(NetworkState->localPlayers.count, 0);
  if (list.empty()) GTEST_SKIP() << "port 26000 is taken on this machine";
  // "a.b.c.d:26000" items joined by "|", loopback among them.
  size_t start = 0;
  bool loopback = false;
  // Items are split at each bar; the last one runs to the end of the text.
  while (start <= list.size()) {
    const size_t bar = list.find('|', start);
    const std::string item =
        list.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
    unsigned a, b, c, d, port;
    char tail;
    // The trailing %c matches only if characters follow the port, so a count of 5 proves the item
    // ends right after it.
    EXPECT_EQ(std::sscanf(item.c_str(), "%u.%u.%u.%u:%u%c", &a, &b, &c, &d, &port, &tail), 5)
        << item;
    EXPECT_EQ(port, 26000u) << item;
    loopback |= item == "127.0.0.1:26000";
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  EXPECT_TRUE(loopback) << list;
}

TEST(ListLocalAddressesTest, ABusyDefaultPortGivesAnEmptyText) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_port = htons(26000);
  sin.sin_addr.s_addr = htonl(INADDR_ANY);
  // The test's own listener on 26000 keeps ListLocalAddresses from binding it; if this bind fails,
  // another program holds the port and the test is skipped.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin) != 0 || ::listen(fd, 1) != 0) {
    ::close(fd);
    GTEST_SKIP() << "port 26000 is taken on this machine";
  }
  EngineNetwork net;
  EXPECT_EQ(std::string(ListLocalAddresses().Text()), "");
  ::close(fd);
}

}  // namespace

}  // namespace net_packet_test
