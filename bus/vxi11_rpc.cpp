// XDR, RPC call and reply headers, record marking and the gateway protocol's messages.
#include "bus/vxi11_rpc.hpp"

#include <utility>

namespace bus::vxi11 {
namespace {

// Turns the gateway protocol's messages into XDR bytes and back, for both the calling and the
// answering end. A call's arguments go through Encode, then EncodeCall puts the RPC header in
// front and FrameRecord the record mark. Incoming bytes take the reverse path: RecordReader
// gathers fragments into a record, DecodeReply or DecodeCall strips the header, and Decode reads
// the body that is left. Failure is sticky in XdrReader, so decoders read straight through and
// check once at the end.
constexpr std::uint32_t kRpcVersion = 2;
constexpr std::uint32_t kMsgCall = 0, kMsgReply = 1;
constexpr std::uint32_t kMsgAccepted = 0, kMsgDenied = 1;
// Top bit of a fragment header; the other 31 bits are the fragment's length.
constexpr std::uint32_t kLastFragment = 0x80000000u;
// Authentication bodies are at most 400 bytes.
constexpr std::size_t kMaxAuth = 400;

// Eight bytes in all: the flavour word and a zero length. A call carries two of these, an accepted
// reply one.
void AuthNone(XdrWriter& w) {
  w.U32(0);     // AUTH_NONE
  w.Bytes({});  // empty body
}

// Shared frame of the Encode overloads. The order of the statements in body is the wire order, so
// swapping two lines there changes the message.
template <typename T, typename F>
std::string Write(const T& m, F&& body) {
  XdrWriter w;
  body(w, m);
  return w.Take();
}

// Runs body to its end even if the bytes run out, since failed reads only yield zeros and empty
// strings. On false, m may therefore be partly overwritten. Bytes left over after the last field
// don't count as an error.
template <typename T, typename F>
bool Read(std::string_view b, T& m, F&& body) {
  XdrReader r(b);
  body(r, m);
  return r.Ok();
}

}  // namespace

// A number without a case gets a generic word, so the result is never null and can go straight
// into a message.
const char* ProcedureName(std::uint32_t procedure) {
  switch (procedure) {
    case kCreateLink:
      return "create_link";
    case kDeviceWrite:
      return "device_write";
    case kDeviceRead:
      return "device_read";
    case kDeviceReadStb:
      return "device_readstb";
    case kDeviceTrigger:
      return "device_trigger";
    case kDeviceClear:
      return "device_clear";
    case kDeviceRemote:
      return "device_remote";
    case kDeviceLocal:
      return "device_local";
    case kDeviceLock:
      return "device_lock";
    case kDeviceUnlock:
      return "device_unlock";
    case kDeviceEnableSrq:
      return "device_enable_srq";
    case kDeviceDocmd:
      return "device_docmd";
    case kDestroyLink:
      return "destroy_link";
    case kCreateIntrChan:
      return "create_intr_chan";
    case kDestroyIntrChan:
      return "destroy_intr_chan";
    case kDeviceIntrSrq:
      return "device_intr_srq";
    default:
      return "procedure";
  }
}

// Returns a string rather than a literal because the fallback is built from the number: code 2
// gives "error 2".
std::string ErrorText(std::int32_t code) {
  switch (code) {
    case kNoError:
      return "no error";
    case kSyntaxError:
      return "syntax error";
    case kDeviceNotAccessible:
      return "device not accessible";
    case kInvalidLink:
      return "invalid link identifier";
    case kParameterError:
      return "parameter error";
    case kChannelNotEstablished:
      return "channel not established";
    case kOperationNotSupported:
      return "operation not supported";
    case kOutOfResources:
      return "out of resources";
    case kDeviceLocked:
      return "device locked by another link";
    case kNoLockHeld:
      return "no lock held by this link";
    case kIoTimeout:
      return "I/O timeout";
    case kIoError:
      return "I/O error";
    case kInvalidAddress:
      return "invalid address";
    case kAbort:
      return "abort";
    case kChannelAlreadyEstablished:
      return "channel already established";
    default:
      return "error " + std::to_string(code);
  }
}

const char* ReplyStatusText(ReplyStatus status) {
  switch (status) {
    case ReplyStatus::Success:
      return "success";
    case ReplyStatus::ProgramUnavailable:
      return "program unavailable";
    case ReplyStatus::VersionMismatch:
      return "program version mismatch";
    case ReplyStatus::ProcedureUnavailable:
      return "procedure unavailable";
    case ReplyStatus::GarbageArguments:
      return "garbage arguments";
    case ReplyStatus::SystemError:
      return "system error";
    case ReplyStatus::Denied:
      return "call denied";
    case ReplyStatus::Malformed:
      return "malformed reply";
  }
  // Reached only by a value that is none of the enumerators; the switch has no default, so a
  // compiler can warn when a new status lacks a text.
  return "?";
}

// ---- XDR ---------------------------------------------------------------------------

void XdrWriter::U32(std::uint32_t v) {
  // Most significant byte first, whatever the host's order: 0x0607AF goes out as 00 06 07 AF.
  const char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                     static_cast<char>(v >> 8), static_cast<char>(v)};
  out_.append(b, 4);
}

void XdrWriter::Bytes(std::string_view data) {
  U32(static_cast<std::uint32_t>(data.size()));
  out_.append(data);
  // The outer modulus keeps whole words unpadded: 5 bytes get 4 - 1 = 3 zeros, while 8 bytes would
  // get 4 - 0 = 4 without it and get none with it.
  out_.append((4 - data.size() % 4) % 4, '\0');
}

std::uint32_t XdrReader::U32() {
  // Once a read has failed, this test makes every later one fail too, even if enough bytes remain.
  // The 0 returned looks like real data, so callers must consult Ok() before acting on it.
  if (!ok_ || in_.size() < 4) {
    ok_ = false;
    return 0;
  }
  // Bytes are taken as unsigned so that 0x80 and above aren't sign-extended, and widened before
  // the shift so that the top byte never lands in the sign bit of an int.
  const auto* p = reinterpret_cast<const unsigned char*>(in_.data());
  const std::uint32_t v = (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) |
                          (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
  in_.remove_prefix(4);
  return v;
}

bool XdrReader::Bool() {
  const std::uint32_t v = U32();
  // XDR knows only 0 and 1 for a boolean; a 2 here usually means the fields are out of step, so it
  // fails the reader.
  if (v > 1) ok_ = false;
  return ok_ && v == 1;
}

std::string XdrReader::Bytes(std::size_t maxSize) {
  const std::uint32_t n = U32();
  // Rounds up to the next multiple of 4: n = 5 gives 8 / 4 * 4 = 8, n = 8 gives 11 / 4 * 4 = 8.
  // Widening first keeps a length near 2^32 from wrapping to a small number where size_t has 64
  // bits.
  const std::size_t padded = (static_cast<std::size_t>(n) + 3) / 4 * 4;
  // The announced length is checked against both the limit and the bytes present before anything
  // is allocated. An empty result can mean failure or a genuine zero length; Ok() tells them
  // apart.
  if (!ok_ || n > maxSize || padded > in_.size()) {
    ok_ = false;
    return {};
  }
  std::string out(in_.substr(0, n));
  // The padding is skipped with the data, or the next field would start in the middle of a word.
  // Its bytes aren't checked for being zero.
  in_.remove_prefix(padded);
  return out;
}

// ---- RPC -----------------------------------------------------------------------------

std::string EncodeCall(std::uint32_t xid, std::uint32_t program, std::uint32_t version,
                       std::uint32_t procedure, std::string_view args) {
  // The header is ten words, 40 bytes: six numbers and two empty authentication blocks.
  XdrWriter w;
  w.U32(xid);
  w.U32(kMsgCall);
  w.U32(kRpcVersion);
  w.U32(program);
  w.U32(version);
  w.U32(procedure);
  AuthNone(w);  // credentials
  AuthNone(w);  // verifier
  std::string out = w.Take();
  // Appended raw, without a length: args must already be XDR, as the Encode functions give it.
  out.append(args);
  return out;
}

Reply DecodeReply(std::string_view message) {
  // The status starts as Malformed, so each early return below reports that without setting it.
  // The xid is kept even then, if it could be read.
  Reply reply;
  XdrReader r(message);
  reply.xid = r.U32();
  if (r.U32() != kMsgReply || !r.Ok()) return reply;
  const std::uint32_t stat = r.U32();
  if (stat == kMsgDenied) {
    // The reason for the denial that follows is not read.
    reply.status = r.Ok() ? ReplyStatus::Denied : ReplyStatus::Malformed;
    return reply;
  }
  if (stat != kMsgAccepted) return reply;
  r.U32();            // verifier flavour
  r.Bytes(kMaxAuth);  // verifier body
  const std::uint32_t accept = r.U32();
  // This must come before the switch: a truncated message reads as 0, which would otherwise pass
  // for Success.
  if (!r.Ok()) return reply;
  switch (accept) {
    case 0:
      reply.status = ReplyStatus::Success;
      // Copied, because Rest() is only a view into the caller's message.
      reply.results = std::string(r.Rest());
      break;
    case 1:
      reply.status = ReplyStatus::ProgramUnavailable;
      break;
    case 2:
      reply.status = ReplyStatus::VersionMismatch;
      break;
    case 3:
      reply.status = ReplyStatus::ProcedureUnavailable;
      break;
    case 4:
      reply.status = ReplyStatus::GarbageArguments;
      break;
    case 5:
      reply.status = ReplyStatus::SystemError;
      break;
    default:
      reply.status = ReplyStatus::Malformed;
      break;
  }
  return reply;
}

// Fields of call are filled in as they are read, so on false they may hold partial values.
// Program, version and procedure are not judged here; the caller picks the ReplyStatus for ones it
// does not serve.
bool DecodeCall(std::string_view message, Call& call) {
  XdrReader r(message);
  call.xid = r.U32();
  // A message too short for these words fails here as well: the missing type would read as 0, a
  // call, but the missing version also reads as 0 and not 2.
  if (r.U32() != kMsgCall || r.U32() != kRpcVersion) return false;
  call.program = r.U32();
  call.version = r.U32();
  call.procedure = r.U32();
  for (int i = 0; i < 2; ++i) {  // credentials and verifier
    r.U32();
    r.Bytes(kMaxAuth);
  }
  if (!r.Ok()) return false;
  call.args = std::string(r.Rest());
  return true;
}

std::string EncodeReply(std::uint32_t xid, ReplyStatus status, std::string_view results) {
  XdrWriter w;
  w.U32(xid);
  w.U32(kMsgReply);
  // A denied reply has a different layout: no verifier, and the lowest and highest RPC version
  // supported, both 2, after the reason.
  if (status == ReplyStatus::Denied) {
    w.U32(kMsgDenied);
    w.U32(0);  // RPC_MISMATCH
    w.U32(kRpcVersion);
    w.U32(kRpcVersion);
    return w.Take();
  }
  w.U32(kMsgAccepted);
  AuthNone(w);
  // SystemError's code, also used for a status without a case below.
  std::uint32_t accept = 5;
  switch (status) {
    case ReplyStatus::Success:
      accept = 0;
      break;
    case ReplyStatus::ProgramUnavailable:
      accept = 1;
      break;
    case ReplyStatus::VersionMismatch:
      accept = 2;
      break;
    case ReplyStatus::ProcedureUnavailable:
      accept = 3;
      break;
    case ReplyStatus::GarbageArguments:
      accept = 4;
      break;
    default:
      break;
  }
  w.U32(accept);
  // On a version mismatch the lowest and highest program version served follow the code; both are
  // the same here.
  if (accept == 2) {
    w.U32(kVersion);
    w.U32(kVersion);
  }
  std::string out = w.Take();
  // Results given with any other status are dropped, as the layout has no place for them.
  if (accept == 0) out.append(results);
  return out;
}

// Sends the message as one fragment, so 5 bytes follow the header 80 00 00 05. Length and flag
// share the word, which requires a message under 2^31 bytes.
std::string FrameRecord(std::string_view message) {
  XdrWriter w;
  w.U32(kLastFragment | static_cast<std::uint32_t>(message.size()));
  std::string out = w.Take();
  out.append(message);
  return out;
}

void RecordReader::Feed(std::string_view bytes) {
  // After a break the fragment boundaries are lost, so further input is dropped until Clear().
  if (broken_) return;
  // What was taken goes before more is added, so the buffer holds only what is waiting.
  buffer_.erase(0, used_);
  used_ = 0;
  buffer_.append(bytes);
}

// Call it repeatedly after each Feed until it gives nothing, as one piece of input may hold
// several records. An empty string is a valid record, distinct from no record.
std::optional<std::string> RecordReader::Next() {
  while (!broken_ && buffer_.size() - used_ >= 4) {
    XdrReader r(std::string_view(buffer_).substr(used_, 4));
    const std::uint32_t header = r.U32();
    const std::size_t length = header & ~kLastFragment;
    // Tested on the header alone, before the fragment has arrived. With a limit of 100 and 60
    // bytes gathered, a fragment of 50 makes 110 and breaks the stream. The sum covers all
    // fragments, so many small ones can't pass the limit either.
    if (record_.size() + length > max_) {
      broken_ = true;
      buffer_.clear();
      used_ = 0;
      break;
    }
    // The fragment is incomplete. used_ still points at its header, which is read again after the
    // next Feed.
    if (buffer_.size() - used_ < 4 + length) break;
    record_.append(buffer_, used_ + 4, length);
    used_ += 4 + length;
    // Hands the record over and leaves record_ empty for the next one. Without the flag the loop
    // goes on to the next fragment of the same record.
    if (header & kLastFragment) return std::exchange(record_, {});
  }
  return std::nullopt;
}

// Drops a half-gathered record too, so a new connection doesn't start with the old one's bytes.
// The limit stays as set.
void RecordReader::Clear() {
  buffer_.clear();
  used_ = 0;
  record_.clear();
  broken_ = false;
}

// ---- Structures ----------------------------------------------------------------------

std::string Encode(const CreateLinkParms& m) {
  return Write(m, [](XdrWriter& w, const CreateLinkParms& v) {
    w.I32(v.clientId);
    w.Bool(v.lockDevice);
    w.U32(v.lockTimeout);
    w.Bytes(v.device);
  });
}
bool Decode(std::string_view b, CreateLinkParms& m) {
  return Read(b, m, [](XdrReader& r, CreateLinkParms& v) {
    v.clientId = r.I32();
    v.lockDevice = r.Bool();
    v.lockTimeout = r.U32();
    // A device name over 256 bytes fails the whole message; the encoder doesn't check this.
    v.device = r.Bytes(256);
  });
}

std::string Encode(const CreateLinkResp& m) {
  return Write(m, [](XdrWriter& w, const CreateLinkResp& v) {
    w.I32(v.error);
    w.I32(v.lid);
    w.U32(v.abortPort);
    w.U32(v.maxRecvSize);
  });
}
bool Decode(std::string_view b, CreateLinkResp& m) {
  return Read(b, m, [](XdrReader& r, CreateLinkResp& v) {
    v.error = r.I32();
    v.lid = r.I32();
    v.abortPort = r.U32();
    v.maxRecvSize = r.U32();
  });
}

// The I/O timeout goes before the lock timeout here, but after it in GenericParms. Both are plain
// words, so a mix-up would decode without an error.
std::string Encode(const WriteParms& m) {
  return Write(m, [](XdrWriter& w, const WriteParms& v) {
    w.I32(v.lid);
    w.U32(v.ioTimeout);
    w.U32(v.lockTimeout);
    w.U32(v.flags);
    w.Bytes(v.data);
  });
}
bool Decode(std::string_view b, WriteParms& m) {
  return Read(b, m, [](XdrReader& r, WriteParms& v) {
    v.lid = r.I32();
    v.ioTimeout = r.U32();
    v.lockTimeout = r.U32();
    v.flags = r.U32();
    // Takes the reader's default limit of 2^24 bytes, as do the other data fields below.
    v.data = r.Bytes();
  });
}

std::string Encode(const WriteResp& m) {
  return Write(m, [](XdrWriter& w, const WriteResp& v) {
    w.I32(v.error);
    w.U32(v.size);
  });
}
bool Decode(std::string_view b, WriteResp& m) {
  return Read(b, m, [](XdrReader& r, WriteResp& v) {
    v.error = r.I32();
    v.size = r.U32();
  });
}

std::string Encode(const ReadParms& m) {
  return Write(m, [](XdrWriter& w, const ReadParms& v) {
    w.I32(v.lid);
    w.U32(v.requestSize);
    w.U32(v.ioTimeout);
    w.U32(v.lockTimeout);
    w.U32(v.flags);
    // The terminator travels as a full signed word, though it stands for one character.
    w.I32(v.termChar);
  });
}
bool Decode(std::string_view b, ReadParms& m) {
  return Read(b, m, [](XdrReader& r, ReadParms& v) {
    v.lid = r.I32();
    v.requestSize = r.U32();
    v.ioTimeout = r.U32();
    v.lockTimeout = r.U32();
    v.flags = r.U32();
    v.termChar = r.I32();
  });
}

std::string Encode(const ReadResp& m) {
  return Write(m, [](XdrWriter& w, const ReadResp& v) {
    w.I32(v.error);
    w.U32(v.reason);
    w.Bytes(v.data);
  });
}
bool Decode(std::string_view b, ReadResp& m) {
  return Read(b, m, [](XdrReader& r, ReadResp& v) {
    v.error = r.I32();
    v.reason = r.U32();
    v.data = r.Bytes();
  });
}

// Flags come first, then lock and I/O timeout, the reverse of the read and write messages.
std::string Encode(const GenericParms& m) {
  return Write(m, [](XdrWriter& w, const GenericParms& v) {
    w.I32(v.lid);
    w.U32(v.flags);
    w.U32(v.lockTimeout);
    w.U32(v.ioTimeout);
  });
}
bool Decode(std::string_view b, GenericParms& m) {
  return Read(b, m, [](XdrReader& r, GenericParms& v) {
    v.lid = r.I32();
    v.flags = r.U32();
    v.lockTimeout = r.U32();
    v.ioTimeout = r.U32();
  });
}

std::string Encode(const LockParms& m) {
  return Write(m, [](XdrWriter& w, const LockParms& v) {
    w.I32(v.lid);
    w.U32(v.flags);
    w.U32(v.lockTimeout);
  });
}
bool Decode(std::string_view b, LockParms& m) {
  return Read(b, m, [](XdrReader& r, LockParms& v) {
    v.lid = r.I32();
    v.flags = r.U32();
    v.lockTimeout = r.U32();
  });
}

std::string Encode(const ReadStbResp& m) {
  return Write(m, [](XdrWriter& w, const ReadStbResp& v) {
    w.I32(v.error);
    w.U32(v.stb);
  });
}
bool Decode(std::string_view b, ReadStbResp& m) {
  return Read(b, m, [](XdrReader& r, ReadStbResp& v) {
    v.error = r.I32();
    // The status byte arrives in a whole word; only the low eight bits are kept, so 0x150 becomes
    // 0x50.
    v.stb = r.U32() & 0xff;
  });
}

std::string Encode(const EnableSrqParms& m) {
  return Write(m, [](XdrWriter& w, const EnableSrqParms& v) {
    w.I32(v.lid);
    w.Bool(v.enable);
    w.Bytes(v.handle);
  });
}
bool Decode(std::string_view b, EnableSrqParms& m) {
  return Read(b, m, [](XdrReader& r, EnableSrqParms& v) {
    v.lid = r.I32();
    v.enable = r.Bool();
    // The same limit of 40 bytes as in DecodeSrqHandle, so a handle accepted here also fits when
    // it comes back in the interrupt call.
    v.handle = r.Bytes(40);
  });
}

std::string Encode(const DocmdParms& m) {
  return Write(m, [](XdrWriter& w, const DocmdParms& v) {
    w.I32(v.lid);
    w.U32(v.flags);
    w.U32(v.ioTimeout);
    w.U32(v.lockTimeout);
    w.I32(v.cmd);
    w.Bool(v.networkOrder);
    // Sent as the caller set it; it is not derived from the length of dataIn, which Bytes writes
    // separately.
    w.I32(v.dataSize);
    w.Bytes(v.dataIn);
  });
}
bool Decode(std::string_view b, DocmdParms& m) {
  return Read(b, m, [](XdrReader& r, DocmdParms& v) {
    v.lid = r.I32();
    v.flags = r.U32();
    v.ioTimeout = r.U32();
    v.lockTimeout = r.U32();
    v.cmd = r.I32();
    v.networkOrder = r.Bool();
    v.dataSize = r.I32();
    v.dataIn = r.Bytes();
  });
}

std::string Encode(const DocmdResp& m) {
  return Write(m, [](XdrWriter& w, const DocmdResp& v) {
    w.I32(v.error);
    w.Bytes(v.dataOut);
  });
}
bool Decode(std::string_view b, DocmdResp& m) {
  return Read(b, m, [](XdrReader& r, DocmdResp& v) {
    v.error = r.I32();
    v.dataOut = r.Bytes();
  });
}

std::string Encode(const RemoteFunc& m) {
  return Write(m, [](XdrWriter& w, const RemoteFunc& v) {
    // U32 puts the address in network order itself, so a value already swapped would go out
    // reversed.
    w.U32(v.hostAddr);
    w.U32(v.hostPort);
    w.U32(v.progNum);
    w.U32(v.progVers);
    w.I32(v.progFamily);
  });
}
bool Decode(std::string_view b, RemoteFunc& m) {
  return Read(b, m, [](XdrReader& r, RemoteFunc& v) {
    v.hostAddr = r.U32();
    v.hostPort = r.U32();
    v.progNum = r.U32();
    v.progVers = r.U32();
    v.progFamily = r.I32();
  });
}

std::string Encode(const PortMapping& m) {
  return Write(m, [](XdrWriter& w, const PortMapping& v) {
    w.U32(v.program);
    w.U32(v.version);
    w.U32(v.protocol);
    w.U32(v.port);
  });
}
bool Decode(std::string_view b, PortMapping& m) {
  return Read(b, m, [](XdrReader& r, PortMapping& v) {
    v.program = r.U32();
    v.version = r.U32();
    v.protocol = r.U32();
    v.port = r.U32();
  });
}

std::string EncodeWord(std::uint32_t v) {
  XdrWriter w;
  w.U32(v);
  return w.Take();
}
// On false v is 0, which is also a valid word, such as "no error", so the result has to be checked
// first.
bool DecodeWord(std::string_view b, std::uint32_t& v) {
  XdrReader r(b);
  v = r.U32();
  return r.Ok();
}

std::string EncodeSrqHandle(std::string_view handle) {
  XdrWriter w;
  w.Bytes(handle);
  return w.Take();
}
bool DecodeSrqHandle(std::string_view b, std::string& handle) {
  XdrReader r(b);
  handle = r.Bytes(40);
  return r.Ok();
}

}  // namespace bus::vxi11
