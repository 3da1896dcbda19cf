// The wire format: XDR words and padding, call and reply headers, record marking, and
// the protocol's structures both ways.
#include <gtest/gtest.h>

#include <string>

#include "bus/vxi11_rpc.hpp"

namespace {

namespace v = bus::vxi11;

std::string Hex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

TEST(Vxi11Rpc, CallHeaderIsBigEndianWithEmptyAuthentication) {
  // xid 1, CALL, RPC 2, program 0x0607AF, version 1, create_link, AUTH_NONE twice.
  EXPECT_EQ(Hex(v::EncodeCall(1, v::kCoreProgram, v::kVersion, v::kCreateLink, "")),
            "00000001"
            "00000000"
            "00000002"
            "000607af"
            "00000001"
            "0000000a"
            "0000000000000000"
            "0000000000000000");
  EXPECT_EQ(Hex(v::FrameRecord("abc")), "80000003616263");
}

TEST(Vxi11Rpc, OpaqueDataIsPaddedToWholeWords) {
  const struct {
    std::string data;
    std::string hex;
  } cases[] = {
      {"", "00000000"},
      {"a", "0000000161000000"},
      {"abcd", "0000000461626364"},
      {"abcde", "000000056162636465000000"},
  };
  for (const auto& c : cases) {
    v::XdrWriter w;
    w.Bytes(c.data);
    EXPECT_EQ(Hex(w.Data()), c.hex) << c.data;
    v::XdrReader r(w.Data());
    EXPECT_EQ(r.Bytes(), c.data);
    EXPECT_TRUE(r.AtEnd());
  }
  // A length beyond the bytes there, or beyond the limit, fails the reader.
  const std::string eightPromised = v::EncodeWord(8) + "abcd";
  v::XdrReader shortBody(eightPromised);
  shortBody.Bytes();
  EXPECT_FALSE(shortBody.Ok());
  const std::string four = v::EncodeWord(4) + "abcd";
  v::XdrReader tooLong(four);
  tooLong.Bytes(3);
  EXPECT_FALSE(tooLong.Ok());
}

TEST(Vxi11Rpc, RepliesOfEveryAcceptStatus) {
  const v::ReplyStatus statuses[] = {
      v::ReplyStatus::Success,          v::ReplyStatus::ProgramUnavailable,
      v::ReplyStatus::VersionMismatch,  v::ReplyStatus::ProcedureUnavailable,
      v::ReplyStatus::GarbageArguments, v::ReplyStatus::SystemError,
      v::ReplyStatus::Denied,
  };
  for (const auto status : statuses) {
    const v::Reply r = v::DecodeReply(v::EncodeReply(77, status, v::EncodeWord(5)));
    EXPECT_EQ(r.xid, 77u);
    EXPECT_EQ(r.status, status) << v::ReplyStatusText(status);
    EXPECT_EQ(r.results, status == v::ReplyStatus::Success ? v::EncodeWord(5) : "");
  }
  // A call is not a reply; nor are a few stray words.
  EXPECT_EQ(v::DecodeReply(v::EncodeCall(1, 2, 3, 4, "")).status, v::ReplyStatus::Malformed);
  EXPECT_EQ(v::DecodeReply(v::EncodeWord(9) + v::EncodeWord(7)).status, v::ReplyStatus::Malformed);
}

TEST(Vxi11Rpc, CallsDecodeWithTheirArguments) {
  v::Call call;
  ASSERT_TRUE(v::DecodeCall(v::EncodeCall(9, v::kCoreProgram, 1, v::kDeviceWrite, "ARGS"), call));
  EXPECT_EQ(call.xid, 9u);
  EXPECT_EQ(call.program, v::kCoreProgram);
  EXPECT_EQ(call.procedure, static_cast<std::uint32_t>(v::kDeviceWrite));
  EXPECT_EQ(call.args, "ARGS");
  EXPECT_FALSE(v::DecodeCall(v::EncodeReply(9, v::ReplyStatus::Success), call));
}

TEST(Vxi11Rpc, RecordsAcrossFragmentsAndPartialReads) {
  v::RecordReader reader;
  // Two fragments of one record, fed a byte at a time, then a whole second record.
  const std::string first =
      std::string("\x00\x00\x00\x02", 4) + "ab" + std::string("\x80\x00\x00\x01", 4) + "c";
  for (char ch : first) {
    EXPECT_FALSE(reader.Next());
    reader.Feed(std::string_view(&ch, 1));
  }
  reader.Feed(v::FrameRecord("xyz"));
  EXPECT_EQ(reader.Next(), "abc");
  EXPECT_EQ(reader.Next(), "xyz");
  EXPECT_FALSE(reader.Next());
  // A record larger than the limit breaks the stream rather than filling memory.
  v::RecordReader small(8);
  small.Feed(v::FrameRecord("123456789"));
  EXPECT_FALSE(small.Next());
  EXPECT_TRUE(small.Broken());
}

TEST(Vxi11Rpc, StructuresSurviveTheWireBothWays) {
  v::CreateLinkParms cl{42, true, 1500, "gpib0,4"};
  v::CreateLinkParms cl2;
  ASSERT_TRUE(v::Decode(v::Encode(cl), cl2));
  EXPECT_EQ(cl2.clientId, 42);
  EXPECT_TRUE(cl2.lockDevice);
  EXPECT_EQ(cl2.lockTimeout, 1500u);
  EXPECT_EQ(cl2.device, "gpib0,4");

  v::WriteParms w{7, 3000, 2000, v::kFlagEnd | v::kFlagWaitLock, std::string("ID?\0\n", 5)};
  v::WriteParms w2;
  ASSERT_TRUE(v::Decode(v::Encode(w), w2));
  EXPECT_EQ(w2.lid, 7);
  EXPECT_EQ(w2.ioTimeout, 3000u);
  EXPECT_EQ(w2.lockTimeout, 2000u);
  EXPECT_EQ(w2.flags, 9u);
  EXPECT_EQ(w2.data, w.data);

  v::ReadResp rr{0, v::kReasonEnd, "ID QRT80\n"};
  v::ReadResp rr2;
  ASSERT_TRUE(v::Decode(v::Encode(rr), rr2));
  EXPECT_EQ(rr2.reason, v::kReasonEnd);
  EXPECT_EQ(rr2.data, rr.data);

  v::DocmdParms d;
  d.lid = 3;
  d.cmd = v::kCmdBusStatus;
  d.dataSize = 2;
  d.dataIn = std::string("\0\2", 2);
  v::DocmdParms d2;
  ASSERT_TRUE(v::Decode(v::Encode(d), d2));
  EXPECT_EQ(d2.cmd, v::kCmdBusStatus);
  EXPECT_TRUE(d2.networkOrder);
  EXPECT_EQ(d2.dataIn, d.dataIn);

  // A body cut short is refused, not read as zeros.
  v::ReadResp cut;
  EXPECT_FALSE(v::Decode(v::Encode(rr).substr(0, 10), cut));
  // The status byte of a readstb reply is a whole word on the wire; only its low byte counts.
  v::ReadStbResp stb;
  ASSERT_TRUE(v::Decode(v::EncodeWord(0) + v::EncodeWord(0x141), stb));
  EXPECT_EQ(stb.stb, 0x41u);
}

TEST(Vxi11Rpc, GatewayErrorsHaveTheirNames) {
  EXPECT_EQ(v::ErrorText(17), "I/O error");
  EXPECT_EQ(v::ErrorText(15), "I/O timeout");
  EXPECT_EQ(v::ErrorText(3), "device not accessible");
  EXPECT_EQ(v::ErrorText(99), "error 99");
}

}  // namespace
