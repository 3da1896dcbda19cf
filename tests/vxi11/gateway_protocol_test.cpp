// The software gateway on the wire, as other clients of LAN/GPIB gateways expect it: RPC
// replies of every kind, the portmapper's versions over TCP and UDP, locks between links
// of different connections, the abort channel, device_trigger, the interface commands of
// device_docmd and a read's terminating character. Raw calls, so each row states the
// bytes a client sends and the reply it must get.
#include <chrono>
#include <future>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "gateway_fixture.hpp"
#include "raw_rpc.hpp"

namespace vxi11_test {
namespace {

using Clock = std::chrono::steady_clock;

// The RPC program number of the portmapper. It reappears as text in the list checks below, which
// look for entries such as "100000 2 17 port".
constexpr std::uint32_t kPortmapper = 100000;
// IP protocol numbers, as GETPORT takes them and the version 2 list gives them back; versions 3
// and 4 use the names "tcp" and "udp" instead.
constexpr std::uint32_t kTcp = 6, kUdp = 17;

// Takes the first word of a call's results as its error code. That serves the lock, write, trigger
// and abort results alike, because VXI-11 puts the error first in each of them. The word starts at
// all ones, which the cast turns into -1, an error no test here expects.
std::int32_t ErrorOf(std::string_view results) {
  std::uint32_t w = 0xffffffff;
  v::DecodeWord(results, w);
  return static_cast<std::int32_t>(w);
}

// Arguments for the calls that share one parameter layout: serial poll, trigger, clear, remote and
// local. By default they do not wait for a lock and give the device one second.
std::string Generic(std::int32_t lid, std::uint32_t flags = 0, std::uint32_t lockMs = 0,
                    std::uint32_t ioMs = 1000) {
  v::GenericParms p;
  p.lid = lid;
  p.flags = flags;
  p.lockTimeout = lockMs;
  p.ioTimeout = ioMs;
  return v::Encode(p);
}

// The three words of device_lock, 12 bytes in all: link, flags, lock timeout. The timeout counts
// when the flags carry kFlagWaitLock; with flags 0 a held lock is refused at once.
std::string LockParms(std::int32_t lid, std::uint32_t flags, std::uint32_t lockMs) {
  return WordsBytes({static_cast<std::uint32_t>(lid), flags, lockMs});
}

// The END flag is set by default, so the last byte of the data ends the message. A caller that
// passes flags 0 sends a piece of a message that is still open.
std::string WriteArgs(std::int32_t lid, std::string data, std::uint32_t flags = v::kFlagEnd,
                      std::uint32_t lockMs = 0) {
  v::WriteParms p;
  p.lid = lid;
  p.ioTimeout = 1000;
  p.lockTimeout = lockMs;
  p.flags = flags;
  p.data = std::move(data);
  return v::Encode(p);
}

// The terminating character has an effect when the flags carry kFlagTermCharSet, so the defaults
// read up to END, the byte count or the I/O timeout, whichever comes first.
std::string ReadArgs(std::int32_t lid, std::uint32_t size = 1024, std::uint32_t flags = 0,
                     int termChar = 0, std::uint32_t ioMs = 1000) {
  v::ReadParms p;
  p.lid = lid;
  p.requestSize = size;
  p.ioTimeout = ioMs;
  p.flags = flags;
  p.termChar = termChar;
  return v::Encode(p);
}

std::string DocmdArgs(std::int32_t lid, std::int32_t cmd, std::string data,
                      bool networkOrder = true) {
  v::DocmdParms p;
  p.lid = lid;
  p.ioTimeout = 1000;
  p.cmd = cmd;
  p.networkOrder = networkOrder;
  // The size must be taken before the next line moves the data away; afterwards the string's
  // length can no longer be relied on.
  p.dataSize = static_cast<std::int32_t>(data.size());
  p.dataIn = std::move(data);
  return v::Encode(p);
}

// Each test gets its own bench and gateway, so locks, links, faults and bus settings left by one
// test do not reach the next. The helpers make a link and run one query over a raw connection.
class GatewayProtocol : public GatewayFixture {
 protected:
  // StartGateway asserts that the gateway came up. A fatal failure here makes gtest skip the
  // test's body, so the tests can use gateway_ without checking it.
  void SetUp() override { StartGateway(); }

  // Makes a link over the given connection and returns the whole response, since callers also need
  // its abort port, its maxRecvSize or its error. With lock set, the link is made holding the
  // device's lock, and lockMs is how long the gateway may wait for it.
  v::CreateLinkResp Link(RawRpc& rpc, const std::string& device, bool lock = false,
                         std::uint32_t lockMs = 0) {
    v::CreateLinkParms p;
    p.clientId = 7;
    p.lockDevice = lock;
    p.lockTimeout = lockMs;
    p.device = device;
    v::CreateLinkResp r;
    // Preset to a value that is not success, so that a reply that fails to decode is not taken for
    // a link without error. The failure is an EXPECT because a function that returns a value
    // cannot use ASSERT.
    r.error = -1;
    EXPECT_TRUE(v::Decode(rpc.Core(v::kCreateLink, v::Encode(p)), r)) << device;
    return r;
  }

  // The instrument at 9 answers "ID COUNTER" to "ID?".
  v::ReadResp Ask(RawRpc& rpc, std::int32_t lid, const std::string& query,
                  const std::string& readArgs) {
    // The write must go through first, as the read that follows collects the answer to it. The
    // caller supplies the read's arguments, so a test can vary the size, the flags and the
    // terminating character.
    EXPECT_EQ(ErrorOf(rpc.Core(v::kDeviceWrite, WriteArgs(lid, query))), 0);
    v::ReadResp r;
    r.error = -1;
    EXPECT_TRUE(v::Decode(rpc.Core(v::kDeviceRead, readArgs), r));
    return r;
  }
};

TEST_F(GatewayProtocol, RepliesOfEveryKindAndTheConnectionStaysOpen) {
  // The transaction id of every message in the table. A reply has to bring it back as its first
  // word.
  const std::uint32_t x = 0x51;
  // The words are the id, 0 for a call, RPC version 2, the program and its version.
  const Words header = {x, 0, 2, v::kCoreProgram, v::kVersion};  // then procedure, auth
  // After the procedure come two pairs of zeros, the flavor and length of the credentials and of
  // the verifier: AUTH_NONE, with no body.
  auto call = [&](std::uint32_t procedure, std::string_view args) {
    return WordsBytes(header) + WordsBytes({procedure, 0, 0, 0, 0}) + std::string(args);
  };
  const struct {
    const char* name;
    std::string message;
    // An accepted reply is id, 1 (reply), 0 (accepted), two words of empty verifier and the accept
    // status: 1 unknown program, 2 wrong version followed by the lowest and highest one offered, 3
    // unknown procedure, 4 bad arguments. A refused reply has 1 as its third word, then either 0
    // with the RPC versions 2 to 2, or 1 for an authentication error and its reason, 1 for bad
    // credentials.
    Words reply;
  } cases[] = {
      {"NULL procedure", call(0, ""), {x, 1, 0, 0, 0, 0}},
      {"unknown procedure", call(99, ""), {x, 1, 0, 0, 0, 3}},
      {"another program", WordsBytes({x, 0, 2, 0x123456, 1, 0, 0, 0, 0, 0}), {x, 1, 0, 0, 0, 1}},
      {"another version",
       WordsBytes({x, 0, 2, v::kCoreProgram, 2, 0, 0, 0, 0, 0}),
       {x, 1, 0, 0, 0, 2, 1, 1}},
      {"another RPC version",
       WordsBytes({x, 0, 3, v::kCoreProgram, 1, 0, 0, 0, 0, 0}),
       {x, 1, 1, 0, 2, 2}},
      {"create_link cut short", call(v::kCreateLink, WordsBytes({7})), {x, 1, 0, 0, 0, 4}},
      {"device_write longer than its bytes",
       call(v::kDeviceWrite, WordsBytes({1, 1000, 0, 8, 100, 0})),
       {x, 1, 0, 0, 0, 4}},
      {"device_lock cut short", call(v::kDeviceLock, WordsBytes({1})), {x, 1, 0, 0, 0, 4}},
      {"credentials cut short",
       WordsBytes({x, 0, 2, v::kCoreProgram, 1, 0, 1, 40, 0}),
       {x, 1, 1, 1, 1}},
  };
  // One connection serves the whole table, so a malformed message that upset the gateway's reading
  // of the stream would show in the rows after it too.
  RawRpc rpc(gateway_->CorePort());
  ASSERT_TRUE(rpc.Connected());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto reply = rpc.Ask(c.message);
    ASSERT_TRUE(reply) << "no reply";
    EXPECT_EQ(ReplyWords(*reply), c.reply);
    // The same connection answers the next call.
    const auto next = rpc.Call(v::kCoreProgram, v::kVersion, 0, "");
    // A NULL call after each row proves that the gateway took the bad message off the stream whole
    // and still finds the start of the next one.
    ASSERT_TRUE(next) << "the connection did not answer after it";
    EXPECT_EQ(v::DecodeReply(*next).status, v::ReplyStatus::Success);
  }
}

// Every procedure of the core and abort channels takes exactly its own arguments: the
// same body cut short by a word, or with a word (or the 4 bytes of a generic call's
// io_timeout behind device_lock's 12, or 8 junk bytes behind a write) beyond it, is
// GARBAGE_ARGS and is not carried out; the body itself is taken. A client that sends
// more than the procedure's arguments is wrong, and an independent gateway says so.
TEST_F(GatewayProtocol, EveryProcedureTakesExactlyItsOwnArguments) {
  RawRpc rpc(gateway_->CorePort());
  const std::int32_t lid = Link(rpc, "gpib0,9").lid;
  // device_docmd is a command to the interface, so its row needs a link to "gpib0" itself and not
  // to an instrument.
  const std::int32_t interfaceLid = Link(rpc, "gpib0").lid;
  ASSERT_GT(lid, 0);
  ASSERT_GT(interfaceLid, 0);
  v::CreateLinkParms link;
  link.device = "gpib0,9";
  v::EnableSrqParms srq;
  srq.lid = lid;
  srq.handle = "h";
  v::RemoteFunc intr;
  intr.hostAddr = 0x7f000001;
  intr.hostPort = 1;  // nobody there: error 6, and no channel to give back
  v::LockParms lock;
  lock.lid = lid;
  const std::string word = WordsBytes({std::uint32_t(lid)});
  // The rows run in order on the same links. The lock taken by device_lock is given back by the
  // device_unlock row, and destroy_link names 0x7fff instead of lid, so that lid still stands for
  // device_abort.
  const struct {
    const char* name;
    std::uint32_t program, procedure;
    std::string args;
    std::string extra;  // what goes beyond the arguments ("": a word)
  } cases[] = {
      {"create_link", v::kCoreProgram, v::kCreateLink, v::Encode(link), ""},
      {"device_write", v::kCoreProgram, v::kDeviceWrite, WriteArgs(lid, "ID?"),
       std::string(8, 'J')},
      {"device_read", v::kCoreProgram, v::kDeviceRead, ReadArgs(lid, 1024, 0, 0, 10), ""},
      {"device_readstb", v::kCoreProgram, v::kDeviceReadStb, Generic(lid), ""},
      {"device_trigger", v::kCoreProgram, v::kDeviceTrigger, Generic(lid), ""},
      {"device_clear", v::kCoreProgram, v::kDeviceClear, Generic(lid), ""},
      {"device_remote", v::kCoreProgram, v::kDeviceRemote, Generic(lid), ""},
      {"device_local", v::kCoreProgram, v::kDeviceLocal, Generic(lid), ""},
      {"device_lock with a generic call's 16 bytes", v::kCoreProgram, v::kDeviceLock,
       v::Encode(lock), WordsBytes({1000})},
      {"device_unlock", v::kCoreProgram, v::kDeviceUnlock, word, ""},
      {"device_enable_srq", v::kCoreProgram, v::kDeviceEnableSrq, v::Encode(srq), ""},
      {"device_docmd", v::kCoreProgram, v::kDeviceDocmd,
       DocmdArgs(interfaceLid, v::kCmdBusStatus, std::string("\0\2", 2)), ""},
      {"create_intr_chan", v::kCoreProgram, v::kCreateIntrChan, v::Encode(intr), ""},
      {"destroy_intr_chan (none)", v::kCoreProgram, v::kDestroyIntrChan, "", ""},
      {"destroy_link", v::kCoreProgram, v::kDestroyLink, WordsBytes({0x7fff}), ""},
      {"device_abort", v::kAbortProgram, v::kDeviceAbort, word, ""},
  };
  // Returns the RPC accept status and leaves the device error inside the results alone. A call
  // that was taken but failed, like create_intr_chan with nobody at the other end, therefore still
  // counts as 0 here.
  auto status = [&](RawRpc& on, std::uint32_t program, std::uint32_t procedure,
                    const std::string& args) -> std::uint32_t {
    const auto reply = on.Call(program, v::kVersion, procedure, args);
    // 99 and, below, 98 are no accept statuses: a missing reply or one of fewer than six words
    // fails the comparison instead of being read out of range.
    if (!reply) return 99;
    const Words w = ReplyWords(*reply);
    return w.size() > 5 ? w[5] : 98;  // the accept status
  };
  // This link is made for its response, which names the port of the abort channel. That channel is
  // a connection of its own and a different RPC program.
  const v::CreateLinkResp core = Link(rpc, "gpib0,9");
  RawRpc abort(static_cast<int>(core.abortPort));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawRpc& on = c.program == v::kAbortProgram ? abort : rpc;
    const std::string extra = c.extra.empty() ? WordsBytes({0}) : c.extra;
    // Cleared for each row so that the check for an empty log sees the two refused calls alone.
    // The valid call has to come after that check, since it leaves lines of its own.
    ClearLog();
    EXPECT_EQ(status(on, c.program, c.procedure, c.args + extra), 4u) << "with bytes beyond";
    // destroy_intr_chan takes no arguments, so there is nothing to cut. Without this test the
    // unsigned size minus 4 would wrap around, substr would return the same empty arguments, and
    // the call would rightly be accepted.
    if (c.args.size() >= 4) {
      EXPECT_EQ(status(on, c.program, c.procedure, c.args.substr(0, c.args.size() - 4)), 4u)
          << "cut short";
    }
    // Refused before anything was done.
    EXPECT_TRUE(Logged("rpc ").empty() && Logged("data ").empty());
    EXPECT_EQ(status(on, c.program, c.procedure, c.args), 0u) << "as they are";
  }
}

// A write of more than the maxRecvSize create_link answered is refused (error 5,
// nothing written); up to it is taken, and a client sends a longer message in pieces.
TEST_F(GatewayProtocol, AWriteAboveMaxRecvSizeIsRefused) {
  RawRpc rpc(gateway_->CorePort());
  const v::CreateLinkResp link = Link(rpc, "gpib0,9");
  ASSERT_GT(link.lid, 0);
  // The table below is built around this limit: 1025 is the first size refused and 1024 the last
  // one taken. A gateway with another limit stops the test here.
  ASSERT_EQ(link.maxRecvSize, 1024u);
  const struct {
    std::size_t size;
    std::int32_t error;
    std::uint32_t taken;
  } cases[] = {{20001, 5, 0}, {1025, 5, 0}, {1024, 0, 1024}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    ClearLog();
    v::WriteResp r;
    r.error = -1;
    // The flags are 0, without END, as in a piece of a longer message.
    ASSERT_TRUE(
        v::Decode(rpc.Core(v::kDeviceWrite, WriteArgs(link.lid, std::string(c.size, 'A'), 0)), r));
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(r.size, c.taken);
    // The log has a "data " line exactly when the write was accepted, which shows that a refused
    // write passed on nothing, not even its first 1024 bytes.
    EXPECT_EQ(Logged("data ").empty(), c.error != 0);
  }
}

// The portmapper's lookups, lists and versions, alike over TCP and UDP.
TEST_F(GatewayProtocol, PortmapperVersionsTwoToFourOverTcpAndUdp) {
  const auto core = static_cast<std::uint32_t>(gateway_->CorePort());
  const auto pm = static_cast<std::uint32_t>(gateway_->PortmapPort());
  // The universal address of portmapper versions 3 and 4: the host's four numbers, then the high
  // and the low byte of the port. Port 5111 is 19 * 256 + 247 and gives "127.0.0.1.19.247".
  auto uaddr = [](std::uint32_t port) {
    return "127.0.0.1." + std::to_string(port >> 8) + "." + std::to_string(port & 0xff);
  };
  // The argument of the version 3 and 4 lookups: program, version, network id, address and owner.
  // The last two are left empty, as a lookup goes by the first three.
  auto rpcb = [](std::uint32_t program, std::uint32_t version, std::string netid) {
    v::XdrWriter w;
    w.U32(program);
    w.U32(version);
    w.Bytes(netid);
    w.Bytes("");
    w.Bytes("");
    return w.Take();
  };
  // An XDR string is a length word and then its bytes, padded to a multiple of four. The empty
  // string is thus one zero word and not an empty result, so a row expecting string("") is still
  // compared by its results.
  auto string = [](std::string s) {
    v::XdrWriter w;
    w.Bytes(s);
    return w.Take();
  };
  const struct {
    const char* name;
    std::uint32_t version, procedure;
    std::string args;
    // The first word is the accept status: 0 success, 2 wrong version with the range 2 to 4 behind
    // it, 3 unknown procedure, 4 bad arguments. A row fills in either this or results.
    Words reply;          // the words after the reply's header, when results is empty
    std::string results;  // the results of a successful reply
  } cases[] = {
      {"v2 NULL", 2, 0, "", {0}, ""},
      {"v3 NULL", 3, 0, "", {0}, ""},
      {"v4 NULL", 4, 0, "", {0}, ""},
      {"v1: mismatch, versions 2 to 4", 1, 0, "", {2, 2, 4}, ""},
      {"v5: mismatch, versions 2 to 4", 5, 3, "", {2, 2, 4}, ""},
      {"v2 GETPORT core TCP",
       2,
       3,
       WordsBytes({v::kCoreProgram, 1, kTcp, 0}),
       {},
       WordsBytes({core})},
      {"v2 GETPORT core UDP: none",
       2,
       3,
       WordsBytes({v::kCoreProgram, 1, kUdp, 0}),
       {},
       WordsBytes({0})},
      {"v2 GETPORT itself on UDP",
       2,
       3,
       WordsBytes({kPortmapper, 2, kUdp, 0}),
       {},
       WordsBytes({pm})},
      {"v2 GETPORT cut short", 2, 3, WordsBytes({v::kCoreProgram, 1}), {4}, ""},
      {"v2 SET: refused", 2, 1, WordsBytes({0x20000001, 1, kTcp, 999}), {}, WordsBytes({0})},
      {"v2 CALLIT: not carried", 2, 5, "", {3}, ""},
      {"v3 GETADDR core tcp", 3, 3, rpcb(v::kCoreProgram, 1, "tcp"), {}, string(uaddr(core))},
      {"v4 GETADDR core tcp", 4, 3, rpcb(v::kCoreProgram, 1, "tcp"), {}, string(uaddr(core))},
      {"v4 GETADDR core udp: none", 4, 3, rpcb(v::kCoreProgram, 1, "udp"), {}, string("")},
      {"v4 GETADDR itself udp", 4, 3, rpcb(kPortmapper, 4, "udp"), {}, string(uaddr(pm))},
      {"v4 GETADDR another version: the program's address",
       4,
       3,
       rpcb(v::kCoreProgram, 9, "tcp"),
       {},
       string(uaddr(core))},
      {"v4 GETVERSADDR another version: none",
       4,
       9,
       rpcb(v::kCoreProgram, 9, "tcp"),
       {},
       string("")},
      {"v4 GETADDR unknown program", 4, 3, rpcb(0x20000001, 1, "tcp"), {}, string("")},
      {"v3 GETADDR cut short", 3, 3, WordsBytes({v::kCoreProgram, 1}), {4}, ""},
      {"v3 GETVERSADDR is version 4's", 3, 9, rpcb(v::kCoreProgram, 1, "tcp"), {3}, ""},
  };
  for (const bool udp : {false, true}) {
    SCOPED_TRACE(udp ? "UDP" : "TCP");
    RawRpc rpc(gateway_->PortmapPort(), udp);
    ASSERT_TRUE(rpc.Connected());
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      const auto reply = rpc.Call(kPortmapper, c.version, c.procedure, c.args, 2);
      ASSERT_TRUE(reply) << "no reply";
      const Words words = ReplyWords(*reply);
      ASSERT_GE(words.size(), 5u);
      // These five words are the same in each row, a version mismatch and bad arguments included,
      // since those are accepted calls with an error status. The id is compared with itself
      // because the call picks it.
      EXPECT_EQ(Words(words.begin(), words.begin() + 5),
                (Words{words[0], 1, 0, 0, 0}));  // accepted, AUTH_NONE verifier
      // The NULL rows come this way too. Comparing all the remaining words with {0} also shows
      // that nothing follows the status.
      if (c.results.empty() && !c.reply.empty()) {
        EXPECT_EQ(Words(words.begin() + 5, words.end()), c.reply);
      } else {
        EXPECT_EQ(words[5], 0u);
        EXPECT_EQ(Results(*reply), c.results);
      }
    }
    // The lists hold the core channel and the portmapper itself.
    std::set<std::string> v2, v4;
    const std::string dump2 = Results(rpc.Call(kPortmapper, 2, 4, "").value_or(""));
    v::XdrReader list2(dump2);
    // The list is a chain: a true word stands before each entry and a false word ends it.
    while (list2.Bool()) {
      // The words must be read in wire order. Initializers within one declaration run from left to
      // right, while arguments of one function call would have no fixed order.
      const std::uint32_t prog = list2.U32(), vers = list2.U32(), prot = list2.U32();
      const std::uint32_t port = list2.U32();
      v2.insert(std::to_string(prog) + " " + std::to_string(vers) + " " + std::to_string(prot) +
                " " + std::to_string(port));
    }
    EXPECT_TRUE(list2.Ok());
    // 395183 is 0x0607AF, the core channel's program number, in decimal, and 6 is TCP.
    EXPECT_TRUE(v2.count("395183 1 6 " + std::to_string(core)));
    EXPECT_TRUE(v2.count("100000 2 17 " + std::to_string(pm)));
    const std::string dump4 = Results(rpc.Call(kPortmapper, 4, 4, "").value_or(""));
    v::XdrReader list4(dump4);
    while (list4.Bool()) {
      const std::uint32_t prog = list4.U32(), vers = list4.U32();
      const std::string netid = list4.Bytes(), addr = list4.Bytes();
      // The owner is not compared, but it has to be read off so that the next Bool() lands on the
      // word before the next entry.
      list4.Bytes();  // owner
      v4.insert(std::to_string(prog) + " " + std::to_string(vers) + " " + netid + " " + addr);
    }
    EXPECT_TRUE(list4.Ok());
    EXPECT_TRUE(v4.count("395183 1 tcp " + uaddr(core)));
    EXPECT_TRUE(v4.count("100000 4 udp " + uaddr(pm)));
  }
}

// Two clients, each on its own connection, with a link to the same device: the lock
// keeps one out while the other holds it.
TEST_F(GatewayProtocol, ALockKeepsEveryOtherLinkOut) {
  RawRpc a(gateway_->CorePort()), b(gateway_->CorePort());
  // A lock belongs to a link and covers its device, so two links to the same address compete, even
  // though each has its own connection.
  const std::int32_t la = Link(a, "gpib0,9").lid, lb = Link(b, "gpib0,9").lid;
  const std::int32_t interfaceB = Link(b, "gpib0").lid;
  ASSERT_GT(la, 0);
  ASSERT_GT(lb, 0);
  constexpr std::uint32_t kWait = v::kFlagWaitLock;
  // Each step starts from the lock state the steps before it left, so their order matters. Error
  // 11 means another link holds the lock, 12 that this link holds none, and 4 that there is no
  // such link. Locks are not counted: A locks twice and unlocks once, and its next unlock already
  // gives 12. The last row is refused, so A still holds the lock when the table ends.
  const struct {
    const char* name;
    RawRpc* who;
    std::uint32_t procedure;
    std::string args;
    std::int32_t error;
  } steps[] = {
      {"unlock without a lock", &a, v::kDeviceUnlock, WordsBytes({std::uint32_t(la)}), 12},
      {"A locks", &a, v::kDeviceLock, LockParms(la, 0, 0), 0},
      {"A locks again", &a, v::kDeviceLock, LockParms(la, 0, 0), 0},
      {"B cannot, at once", &b, v::kDeviceLock, LockParms(lb, 0, 0), 11},
      {"B cannot, waiting 200 ms", &b, v::kDeviceLock, LockParms(lb, kWait, 200), 11},
      {"B's write is refused", &b, v::kDeviceWrite, WriteArgs(lb, "ID?"), 11},
      {"B's waiting write too", &b, v::kDeviceWrite, WriteArgs(lb, "ID?", 8 | kWait, 100), 11},
      {"B's read", &b, v::kDeviceRead, ReadArgs(lb), 11},
      {"B's serial poll", &b, v::kDeviceReadStb, Generic(lb), 11},
      {"B's clear", &b, v::kDeviceClear, Generic(lb), 11},
      {"B's trigger", &b, v::kDeviceTrigger, Generic(lb), 11},
      {"B's local", &b, v::kDeviceLocal, Generic(lb), 11},
      {"B's interface link is another device", &b, v::kDeviceLock, LockParms(interfaceB, 0, 0), 0},
      {"B cannot unlock A's lock", &b, v::kDeviceUnlock, WordsBytes({std::uint32_t(lb)}), 12},
      {"A writes", &a, v::kDeviceWrite, WriteArgs(la, "ID?"), 0},
      {"A unlocks", &a, v::kDeviceUnlock, WordsBytes({std::uint32_t(la)}), 0},
      {"A holds no lock now", &a, v::kDeviceUnlock, WordsBytes({std::uint32_t(la)}), 12},
      {"B locks", &b, v::kDeviceLock, LockParms(lb, 0, 0), 0},
      {"A cannot", &a, v::kDeviceLock, LockParms(la, 0, 0), 11},
      {"B's link goes, its lock with it", &b, v::kDestroyLink, WordsBytes({std::uint32_t(lb)}), 0},
      {"A locks again", &a, v::kDeviceLock, LockParms(la, 0, 0), 0},
      {"a link that is not there", &a, v::kDeviceLock, LockParms(999, 0, 0), 4},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    EXPECT_EQ(ErrorOf(s.who->Core(s.procedure, s.args)), s.error);
  }
  // The instrument got A's message alone.
  EXPECT_EQ(Received(9), (std::vector<std::string>{"ID?"}));

  // A link made with the lock wanted waits for it, and fails when it stays held.
  RawRpc c(gateway_->CorePort());
  // A holds the lock from the table, so the wait runs out after its 100 ms.
  EXPECT_EQ(Link(c, "gpib0,9", true, 100).error, 11);
  // A waiting lock is granted once the holder gives it back; a closing connection gives
  // back its links' locks.
  auto waiting = std::async(std::launch::async, [&] {
    // The connection lives inside the lambda and closes when it returns, which frees the lock that
    // came with the link. The next block depends on that.
    RawRpc d(gateway_->CorePort());
    return Link(d, "gpib0,9", true, 10000).error;
  });
  // Gives the other thread time to be waiting at the gateway before A unlocks. If it came later
  // still, it would find the lock free and the result would be the same.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(ErrorOf(a.Core(v::kDeviceUnlock, WordsBytes({std::uint32_t(la)}))), 0);
  EXPECT_EQ(waiting.get(), 0);
  {
    // The block limits how long this connection holds the lock: A is refused inside it and gets
    // the lock after it.
    RawRpc e(gateway_->CorePort());
    // Waits while the gateway takes in that the last connection closed.
    const auto held = Link(e, "gpib0,9", true, 5000);
    EXPECT_EQ(held.error, 0);
    EXPECT_EQ(ErrorOf(a.Core(v::kDeviceLock, LockParms(la, 0, 0))), 11);
  }
  // Has to wait, because the gateway notices the closed connection a moment later; an attempt
  // without waiting could still meet the old lock.
  EXPECT_EQ(ErrorOf(a.Core(v::kDeviceLock, LockParms(la, kWait, 5000))), 0);
}

TEST_F(GatewayProtocol, TheAbortChannelEndsTheCallInProgress) {
  RawRpc core(gateway_->CorePort());
  const auto link = Link(core, "gpib0,9");
  ASSERT_EQ(link.error, 0);
  ASSERT_NE(link.abortPort, 0u) << "create_link names no abort channel";
  // The abort needs a connection of its own, since the core connection is taken up by the very
  // call that is to be ended.
  RawRpc abort(static_cast<int>(link.abortPort));
  ASSERT_TRUE(abort.Connected());
  auto abortCall = [&](std::uint32_t procedure, std::string args) {
    return abort.Call(v::kAbortProgram, v::kVersion, procedure, args);
  };
  const struct {
    const char* name;
    std::uint32_t procedure;
    std::string args;
    // The last word is the accept status, or the device error after a status of 0. An abort of an
    // unknown link is thus an accepted call with error 4, while one without its argument is
    // refused with status 4.
    Words reply;  // after the xid
  } cases[] = {
      {"NULL", 0, "", {1, 0, 0, 0, 0}},
      {"device_abort while idle",
       v::kDeviceAbort,
       WordsBytes({std::uint32_t(link.lid)}),
       {1, 0, 0, 0, 0, 0}},
      {"device_abort of no link", v::kDeviceAbort, WordsBytes({999}), {1, 0, 0, 0, 0, 4}},
      {"device_abort cut short", v::kDeviceAbort, "", {1, 0, 0, 0, 4}},
      {"unknown procedure", 2, "", {1, 0, 0, 0, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto reply = abortCall(c.procedure, c.args);
    ASSERT_TRUE(reply);
    const Words words = ReplyWords(*reply);
    EXPECT_EQ(Words(words.begin() + 1, words.end()), c.reply);
  }
  // An abort while idle leaves the next call alone.
  EXPECT_EQ(Ask(core, link.lid, "ID?", ReadArgs(link.lid)).data, "ID COUNTER\n");

  // A read with nothing to come, a wait for a lock another link holds, and a read the
  // gateway holds past its time (the stall fault): each ends with error 23 soon after
  // the abort, long before its own time limit.
  RawRpc other(gateway_->CorePort());
  // A second link to the same device, on another connection, to hold the lock that the "lock" row
  // waits for.
  const std::int32_t holder = Link(other, "gpib0,9").lid;
  // The plain read has nothing to collect, as the answer to the query above was read to its end.
  // The stalled read's own limit is 100 ms, so by the time of the abort at 200 ms it is already
  // overdue and only the fault holds it.
  const struct {
    const char* name;
    std::uint32_t procedure;
    std::string args;
  } waits[] = {
      {"read", v::kDeviceRead, ReadArgs(link.lid, 1024, 0, 0, 20000)},
      {"lock", v::kDeviceLock, LockParms(link.lid, v::kFlagWaitLock, 20000)},
      {"stalled read", v::kDeviceRead, ReadArgs(link.lid, 1024, 0, 0, 100)},
  };
  for (const auto& w : waits) {
    SCOPED_TRACE(w.name);
    const bool lock = w.procedure == v::kDeviceLock;
    if (lock) {
      ASSERT_EQ(ErrorOf(other.Core(v::kDeviceLock, LockParms(holder, 0, 0))), 0);
    }
    // Added just before its own row, as the first row is a device_read as well and could meet the
    // fault instead. The string_view compares the text and not the pointers.
    if (std::string_view(w.name) == "stalled read") AddFault("stall@device_read");
    const auto started = Clock::now();
    // The call blocks until it ends, so it runs on another thread while this one sends the abort.
    // The 30 s the client allows exceed the call's own 20 s, so the client does not give up before
    // the gateway does.
    auto call = std::async(std::launch::async, [&] { return core.Core(w.procedure, w.args, 30); });
    // The call must be in progress when the abort arrives. An abort that came first would find the
    // link idle and leave the call to run to its own limit.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto reply = abortCall(v::kDeviceAbort, WordsBytes({std::uint32_t(link.lid)}));
    ASSERT_TRUE(reply);
    // The abort itself succeeds with 0; it is the call it ended that reports 23.
    EXPECT_EQ(ErrorOf(Results(*reply)), 0);
    EXPECT_EQ(ErrorOf(call.get()), 23);
    // Generous: the calls' own limits are 20 s and 30 s.
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(5));
    if (lock) {
      // Without this the lock would stay with the other link, and the stalled read of the next row
      // would be refused with 11 before it began.
      EXPECT_EQ(ErrorOf(other.Core(v::kDeviceUnlock, WordsBytes({std::uint32_t(holder)}))), 0);
    }
  }
}

TEST_F(GatewayProtocol, TriggerAndTheInterfaceCommands) {
  RawRpc rpc(gateway_->CorePort());
  // Interface commands go to the bus link and messages to the device link; the end of the test
  // shows that they cannot be exchanged.
  const std::int32_t dev = Link(rpc, "gpib0,9").lid, bus = Link(rpc, "gpib0").lid;
  EXPECT_EQ(ErrorOf(rpc.Core(v::kDeviceTrigger, Generic(dev))), 0);
  EXPECT_EQ(ErrorOf(rpc.Core(v::kDeviceTrigger, Generic(bus))), 0);
  EXPECT_EQ(ErrorOf(rpc.Core(v::kDeviceTrigger, Generic(999))), 4);

  // Two bytes, high byte first: s16(21) is the bytes 0 and 21.
  auto s16 = [](int v) { return std::string{static_cast<char>(v >> 8), static_cast<char>(v)}; };
  // Four bytes, of which the upper two are always zero, so it serves values up to 65535; the table
  // needs no more than 31.
  auto s32 = [](int v) { return std::string(2, '\0') + std::string{char(v >> 8), char(v)}; };
  // The rows share the state of the bus and run in order: "REN now" reads the 0 that "REN off"
  // set, and "bus address now" the 21 set two rows above it. 31 is refused because GPIB addresses
  // end at 30. The command bytes "?)" and 4 are unlisten (0x3F), listen address 9 (0x20 + 9) and
  // selected device clear, and they come back as the output.
  const struct {
    const char* name;
    std::int32_t cmd;
    std::string data;
    // False puts the low byte first in both directions: the bytes 1 and 0 ask for status 1, and
    // the answer 1 comes back as the same two bytes.
    bool networkOrder;
    std::int32_t error;
    std::string out;
  } cases[] = {
      {"IFC", 0x020010, "", true, 0, ""},
      {"SRQ line", 0x020001, s16(2), true, 0, s16(0)},
      {"REN", 0x020001, s16(1), true, 0, s16(1)},
      {"system controller", 0x020001, s16(4), true, 0, s16(1)},
      {"controller in charge", 0x020001, s16(5), true, 0, s16(1)},
      {"talker", 0x020001, s16(6), true, 0, s16(0)},
      {"listener", 0x020001, s16(7), true, 0, s16(0)},
      {"bus address", 0x020001, s16(8), true, 0, s16(0)},
      {"REN in the other byte order", 0x020001, std::string("\1\0", 2), false, 0,
       std::string("\1\0", 2)},
      {"no such status", 0x020001, s16(99), true, 5, ""},
      {"status with one byte", 0x020001, std::string(1, '\2'), true, 5, ""},
      {"command bytes: UNL, listen 9, SDC", 0x020000, "?)\x04", true, 0, "?)\x04"},
      {"ATN on", 0x020002, s16(1), true, 0, s16(1)},
      {"ATN off", 0x020002, s16(0), true, 0, s16(0)},
      {"REN off", 0x020003, s16(0), true, 0, s16(0)},
      {"REN now", 0x020001, s16(1), true, 0, s16(0)},
      {"REN on", 0x020003, s16(1), true, 0, s16(1)},
      {"bus address 21", 0x02000A, s32(21), true, 0, s32(21)},
      {"bus address now", 0x020001, s16(8), true, 0, s16(21)},
      {"bus address 31", 0x02000A, s32(31), true, 5, ""},
      {"pass control: nobody takes it", 0x020004, s32(9), true, 8, ""},
      {"an unknown command", 0x020099, "", true, 8, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    v::DocmdResp r;
    r.error = -1;
    ASSERT_TRUE(
        v::Decode(rpc.Core(v::kDeviceDocmd, DocmdArgs(bus, c.cmd, c.data, c.networkOrder)), r));
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(r.dataOut, c.out);
  }
  v::DocmdResp onDevice;
  // The same question the "SRQ line" row asks with success, but on an instrument's link, where it
  // is not supported.
  ASSERT_TRUE(v::Decode(rpc.Core(v::kDeviceDocmd, DocmdArgs(dev, 0x020001, s16(2))), onDevice));
  EXPECT_EQ(onDevice.error, 8);

  // A selected device clear sent as command bytes clears the device's reply.
  EXPECT_EQ(ErrorOf(rpc.Core(v::kDeviceWrite, WriteArgs(dev, "ID?"))), 0);
  v::DocmdResp sdc;
  ASSERT_TRUE(v::Decode(rpc.Core(v::kDeviceDocmd, DocmdArgs(bus, 0x020000, "?)\x04")), sdc));
  EXPECT_EQ(sdc.error, 0);
  v::ReadResp r;
  // Had the clear not reached the instrument, this read would return "ID COUNTER". Instead nothing
  // is left to send, and the read ends at its 200 ms I/O timeout with error 15.
  ASSERT_TRUE(v::Decode(rpc.Core(v::kDeviceRead, ReadArgs(dev, 1024, 0, 0, 200)), r));
  EXPECT_EQ(r.error, 15);
  EXPECT_EQ(r.data, "");
}

TEST_F(GatewayProtocol, AReadEndsAtItsTerminatingCharacter) {
  RawRpc rpc(gateway_->CorePort());
  const std::int32_t lid = Link(rpc, "gpib0,9").lid;
  constexpr std::uint32_t kTerm = v::kFlagTermCharSet;
  // The double query "ID?;ID?" is answered by the 22 bytes "ID COUNTER;ID COUNTER\n". The reason
  // is a sum of bits: 1 the requested count was reached, 2 the terminating character was met, 4
  // END. So 6 is the character on the last byte, and 3 is a request for 11 bytes whose eleventh is
  // the ';'.
  const struct {
    const char* name;
    std::uint32_t size, flags;
    int termChar;
    std::string first;
    std::uint32_t reason;
    std::string rest;  // what the next read (up to END) gives
  } cases[] = {
      {"at ';'", 1024, kTerm, ';', "ID COUNTER;", 2, "ID COUNTER\n"},
      {"at the last byte: END too", 1024, kTerm, '\n', "ID COUNTER;ID COUNTER\n", 6, ""},
      {"the character is not sent", 1024, kTerm, '#', "ID COUNTER;ID COUNTER\n", 4, ""},
      {"without the flag the character counts for nothing", 1024, 0, ';', "ID COUNTER;ID COUNTER\n",
       4, ""},
      {"the count comes first", 4, kTerm, ';', "ID C", 1, "OUNTER;ID COUNTER\n"},
      {"count and character at once", 11, kTerm, ';', "ID COUNTER;", 3, "ID COUNTER\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const v::ReadResp r = Ask(rpc, lid, "ID?;ID?", ReadArgs(lid, c.size, c.flags, c.termChar));
    EXPECT_EQ(r.error, 0);
    EXPECT_EQ(r.data, c.first);
    EXPECT_EQ(r.reason, c.reason);
    // An empty rest means the first read already reached END. Another read would find nothing and
    // run into its timeout.
    if (c.rest.empty()) continue;
    v::ReadResp next;
    // Reads without a terminating character, so it runs to END past any further ';'. It also
    // empties the instrument's output, so the next row starts with no leftover.
    ASSERT_TRUE(v::Decode(rpc.Core(v::kDeviceRead, ReadArgs(lid)), next));
    EXPECT_EQ(next.data, c.rest);
    EXPECT_EQ(next.reason, 4u);
  }
}

}  // namespace
}  // namespace vxi11_test
