#pragma once
// The wire format of LAN/GPIB gateways: ONC RPC version 2 calls and replies over TCP
// (record marking), XDR encoding, and the messages of the instrument protocol's core,
// abort and interrupt channels and of the portmapper. Both ends are here: the bus
// backend encodes calls and decodes replies, hfcal-bench's gateway the other way round.
//
// Written by hand rather than generated: the messages are a dozen small structs of
// 32-bit words and byte strings, and owning the bytes lets the backend wait on its own
// socket together with the console's interrupt and the call's deadline.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace bus::vxi11 {

// Programs and versions.
inline constexpr std::uint32_t kCoreProgram = 0x0607AF;
inline constexpr std::uint32_t kAbortProgram = 0x0607B0;
inline constexpr std::uint32_t kInterruptProgram = 0x0607B1;
inline constexpr std::uint32_t kVersion = 1;
inline constexpr std::uint32_t kPortmapProgram = 100000;
inline constexpr std::uint32_t kPortmapVersion = 2;
inline constexpr std::uint32_t kPortmapGetPort = 3;
inline constexpr std::uint32_t kProtocolTcp = 6;  // IPPROTO_TCP in a portmap mapping
inline constexpr int kPortmapPort = 111;

// Procedures of the core channel (and the abort and interrupt channels' one each).
enum Procedure : std::uint32_t {
  kCreateLink = 10,
  kDeviceWrite = 11,
  kDeviceRead = 12,
  kDeviceReadStb = 13,
  kDeviceTrigger = 14,
  kDeviceClear = 15,
  kDeviceRemote = 16,
  kDeviceLocal = 17,
  kDeviceLock = 18,
  kDeviceUnlock = 19,
  kDeviceEnableSrq = 20,
  kDeviceDocmd = 22,
  kDestroyLink = 23,
  kCreateIntrChan = 25,
  kDestroyIntrChan = 26,
  kDeviceAbort = 1,     // abort channel
  kDeviceIntrSrq = 30,  // interrupt channel (the gateway calls the host)
};
const char* ProcedureName(std::uint32_t procedure);

// Device_Flags.
inline constexpr std::uint32_t kFlagWaitLock = 0x01;
inline constexpr std::uint32_t kFlagEnd = 0x08;
inline constexpr std::uint32_t kFlagTermCharSet = 0x80;
// Reasons a device_read ended.
inline constexpr std::uint32_t kReasonRequestCount = 0x01;
inline constexpr std::uint32_t kReasonTermChar = 0x02;
inline constexpr std::uint32_t kReasonEnd = 0x04;

// Device_ErrorCode values.
enum ErrorCode : std::int32_t {
  kNoError = 0,
  kSyntaxError = 1,
  kDeviceNotAccessible = 3,
  kInvalidLink = 4,
  kParameterError = 5,
  kChannelNotEstablished = 6,
  kOperationNotSupported = 8,
  kOutOfResources = 9,
  kDeviceLocked = 11,
  kNoLockHeld = 12,
  kIoTimeout = 15,
  kIoError = 17,
  kInvalidAddress = 21,
  kAbort = 23,
  kChannelAlreadyEstablished = 29,
};
// "I/O timeout" etc.; "error N" for a code the protocol does not define.
std::string ErrorText(std::int32_t code);

// device_docmd commands of a GPIB interface link, and the bus-status selectors.
inline constexpr std::int32_t kCmdSendCommand = 0x020000;
inline constexpr std::int32_t kCmdBusStatus = 0x020001;
inline constexpr std::int32_t kCmdIfc = 0x020010;
inline constexpr std::int16_t kBusStatusSrq = 2;

// ---- XDR ---------------------------------------------------------------------------

class XdrWriter {
 public:
  void U32(std::uint32_t v);
  void I32(std::int32_t v) { U32(static_cast<std::uint32_t>(v)); }
  void Bool(bool v) { U32(v ? 1 : 0); }
  // Variable-length opaque data or a string: length, bytes, zero padding to 4.
  void Bytes(std::string_view data);
  const std::string& Data() const { return out_; }
  std::string Take() { return std::move(out_); }

 private:
  std::string out_;
};

// Reads from bytes it does not own: they must outlive the reader.
class XdrReader {
 public:
  explicit XdrReader(std::string_view data) : in_(data) {}
  std::uint32_t U32();
  std::int32_t I32() { return static_cast<std::int32_t>(U32()); }
  bool Bool();
  // At most maxSize bytes; a longer one fails the reader.
  std::string Bytes(std::size_t maxSize = 1u << 24);
  // False once anything was short, too long or malformed (every later read gives 0).
  bool Ok() const { return ok_; }
  bool AtEnd() const { return ok_ && in_.empty(); }
  // What has not been read yet.
  std::string_view Rest() const { return ok_ ? in_ : std::string_view{}; }

 private:
  std::string_view in_;
  bool ok_ = true;
};

// ---- RPC messages --------------------------------------------------------------------

// Outcome of a call as the reply states it.
enum class ReplyStatus {
  Success,
  ProgramUnavailable,
  VersionMismatch,
  ProcedureUnavailable,
  GarbageArguments,
  SystemError,
  Denied,     // MSG_DENIED (RPC version or authentication)
  Malformed,  // not a reply we can read
};
const char* ReplyStatusText(ReplyStatus status);

// A call message (AUTH_NONE credentials), without record marking.
std::string EncodeCall(std::uint32_t xid, std::uint32_t program, std::uint32_t version,
                       std::uint32_t procedure, std::string_view args);
struct Reply {
  std::uint32_t xid = 0;
  ReplyStatus status = ReplyStatus::Malformed;
  std::string results;  // the procedure's results (Success only)
};
Reply DecodeReply(std::string_view message);

struct Call {
  std::uint32_t xid = 0;
  std::uint32_t program = 0, version = 0, procedure = 0;
  std::string args;
};
// False for anything that is not an RPC version 2 call.
bool DecodeCall(std::string_view message, Call& call);
// An accepted reply: Success with results, or one of the other accepted statuses.
std::string EncodeReply(std::uint32_t xid, ReplyStatus status, std::string_view results = {});

// Record marking on a stream: every record is one or more fragments, each behind a
// four-byte header (last-fragment bit and length).
std::string FrameRecord(std::string_view message);
// It holds at most one fragment's worth beyond the record being put together: a fragment
// header that announces more than the limit breaks the stream at once, before its bytes
// are taken in, and empty fragments cost nothing to store.
class RecordReader {
 public:
  explicit RecordReader(std::size_t maxRecord = 1u << 24) : max_(maxRecord) {}
  void Feed(std::string_view bytes);
  // A complete record when one has arrived.
  std::optional<std::string> Next();
  // A record grew past the limit: the stream cannot be trusted any more.
  bool Broken() const { return broken_; }
  // The largest record taken from now on.
  void Limit(std::size_t maxRecord) { max_ = maxRecord; }
  void Clear();

 private:
  std::string buffer_;
  std::size_t used_ = 0;  // bytes at the front of buffer_ already taken
  std::string record_;
  std::size_t max_;
  bool broken_ = false;
};

// ---- The protocol's structures -------------------------------------------------------

struct CreateLinkParms {
  std::int32_t clientId = 0;
  bool lockDevice = false;
  std::uint32_t lockTimeout = 0;
  std::string device;  // "gpib0,4"
};
struct CreateLinkResp {
  std::int32_t error = 0;
  std::int32_t lid = 0;
  std::uint32_t abortPort = 0;
  std::uint32_t maxRecvSize = 0;
};
struct WriteParms {
  std::int32_t lid = 0;
  std::uint32_t ioTimeout = 0, lockTimeout = 0;
  std::uint32_t flags = 0;
  std::string data;
};
struct WriteResp {
  std::int32_t error = 0;
  std::uint32_t size = 0;
};
struct ReadParms {
  std::int32_t lid = 0;
  std::uint32_t requestSize = 0;
  std::uint32_t ioTimeout = 0, lockTimeout = 0;
  std::uint32_t flags = 0;
  std::int32_t termChar = 0;
};
struct ReadResp {
  std::int32_t error = 0;
  std::uint32_t reason = 0;
  std::string data;
};
struct GenericParms {
  std::int32_t lid = 0;
  std::uint32_t flags = 0;
  std::uint32_t lockTimeout = 0, ioTimeout = 0;
};
// device_lock's arguments (Device_LockParms: no io_timeout, unlike the generic ones).
struct LockParms {
  std::int32_t lid = 0;
  std::uint32_t flags = 0;
  std::uint32_t lockTimeout = 0;
};
struct ReadStbResp {
  std::int32_t error = 0;
  std::uint32_t stb = 0;
};
struct EnableSrqParms {
  std::int32_t lid = 0;
  bool enable = false;
  std::string handle;  // at most 40 bytes
};
struct DocmdParms {
  std::int32_t lid = 0;
  std::uint32_t flags = 0;
  std::uint32_t ioTimeout = 0, lockTimeout = 0;
  std::int32_t cmd = 0;
  bool networkOrder = true;
  std::int32_t dataSize = 0;
  std::string dataIn;
};
struct DocmdResp {
  std::int32_t error = 0;
  std::string dataOut;
};
struct RemoteFunc {
  std::uint32_t hostAddr = 0;  // IPv4, host byte order
  std::uint32_t hostPort = 0;
  std::uint32_t progNum = kInterruptProgram, progVers = kVersion;
  std::int32_t progFamily = 0;  // 0 TCP, 1 UDP
};
struct PortMapping {
  std::uint32_t program = 0, version = 0, protocol = kProtocolTcp, port = 0;
};

// Encoders and decoders, one pair per structure; a decoder is false for a short or
// malformed body.
std::string Encode(const CreateLinkParms& m);
std::string Encode(const CreateLinkResp& m);
std::string Encode(const WriteParms& m);
std::string Encode(const WriteResp& m);
std::string Encode(const ReadParms& m);
std::string Encode(const ReadResp& m);
std::string Encode(const GenericParms& m);
std::string Encode(const LockParms& m);
std::string Encode(const ReadStbResp& m);
std::string Encode(const EnableSrqParms& m);
std::string Encode(const DocmdParms& m);
std::string Encode(const DocmdResp& m);
std::string Encode(const RemoteFunc& m);
std::string Encode(const PortMapping& m);
// Device_Error, Device_Link and the portmapper's port: one 32-bit word.
std::string EncodeWord(std::uint32_t v);
// The interrupt channel's device_intr_srq argument.
std::string EncodeSrqHandle(std::string_view handle);

bool Decode(std::string_view b, CreateLinkParms& m);
bool Decode(std::string_view b, CreateLinkResp& m);
bool Decode(std::string_view b, WriteParms& m);
bool Decode(std::string_view b, WriteResp& m);
bool Decode(std::string_view b, ReadParms& m);
bool Decode(std::string_view b, ReadResp& m);
bool Decode(std::string_view b, GenericParms& m);
bool Decode(std::string_view b, LockParms& m);
bool Decode(std::string_view b, ReadStbResp& m);
bool Decode(std::string_view b, EnableSrqParms& m);
bool Decode(std::string_view b, DocmdParms& m);
bool Decode(std::string_view b, DocmdResp& m);
bool Decode(std::string_view b, RemoteFunc& m);
bool Decode(std::string_view b, PortMapping& m);
bool DecodeWord(std::string_view b, std::uint32_t& v);
bool DecodeSrqHandle(std::string_view b, std::string& handle);

}  // namespace bus::vxi11
