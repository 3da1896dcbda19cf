// What a LAN/GPIB gateway sends the host, fed to the record reader in chunks of 1 to 17
// bytes as a socket might deliver them: the records are the same whatever the chunks
// (and the same as from the whole stream at once), none is longer than the reader's
// limit, and every reply decodes without fault. A structure the host decodes encodes
// again into bytes that decode to the same structure.
#include <vector>

#include "bus/vxi11_rpc.hpp"
#include "fuzz.hpp"

namespace {

namespace v = bus::vxi11;

// A small limit, so that the fuzzer reaches the reader's refusal of a long record.
constexpr std::size_t kMaxRecord = 4096;

struct Records {
  std::vector<std::string> records;
  bool broken = false;
};

// The records of `stream`, fed in chunks whose sizes come from `sizes` (1 to 17 each).
Records Read(std::string_view stream, fuzz::Bytes* sizes) {
  v::RecordReader reader(kMaxRecord);
  Records out;
  while (!stream.empty()) {
    const std::size_t n = sizes ? 1 + sizes->Byte() % 17 : stream.size();
    reader.Feed(stream.substr(0, n));
    stream.remove_prefix(std::min(n, stream.size()));
    while (auto record = reader.Next()) out.records.push_back(std::move(*record));
  }
  out.broken = reader.Broken();
  return out;
}

template <typename T>
void ReEncodes(std::string_view results, const char* name) {
  T m;
  if (!v::Decode(results, m)) return;
  const std::string once = v::Encode(m);
  T again;
  if (!v::Decode(once, again)) fuzz::Fail(std::string(name) + ": its own encoding does not decode");
  if (v::Encode(again) != once) fuzz::Fail(std::string(name) + ": encodes differently again");
}

}  // namespace

HFCAL_FUZZ_TARGET {
  fuzz::Bytes in(data, size);
  const std::size_t split = in.Byte();  // how many bytes choose the chunk sizes
  const std::string sizeBytes = in.Text(split);
  const std::string stream = in.Rest();

  fuzz::Bytes sizes(reinterpret_cast<const std::uint8_t*>(sizeBytes.data()), sizeBytes.size());
  const Records chunked = Read(stream, &sizes);
  const Records whole = Read(stream, nullptr);
  if (chunked.records != whole.records || chunked.broken != whole.broken)
    fuzz::Fail("the records depend on how the stream was cut into chunks");

  for (const std::string& record : chunked.records) {
    if (record.size() > kMaxRecord) fuzz::Fail("a record beyond the reader's limit");
    const v::Reply reply = v::DecodeReply(record);
    (void)v::ReplyStatusText(reply.status);
    if (reply.status != v::ReplyStatus::Success && !reply.results.empty())
      fuzz::Fail("results of a call that did not succeed");
    if (reply.status == v::ReplyStatus::Success) {
      const std::string again = v::EncodeReply(reply.xid, v::ReplyStatus::Success, reply.results);
      const v::Reply back = v::DecodeReply(again);
      if (back.xid != reply.xid || back.status != reply.status || back.results != reply.results)
        fuzz::Fail("a reply encoded again reads as another");
    }
    const std::string& r = reply.results;
    ReEncodes<v::CreateLinkResp>(r, "create_link reply");
    ReEncodes<v::WriteResp>(r, "device_write reply");
    ReEncodes<v::ReadResp>(r, "device_read reply");
    ReEncodes<v::ReadStbResp>(r, "device_readstb reply");
    ReEncodes<v::DocmdResp>(r, "device_docmd reply");
    std::uint32_t word = 0;
    if (v::DecodeWord(r, word) && v::EncodeWord(word) != r.substr(0, 4))
      fuzz::Fail("a word that encodes differently");
    (void)v::ErrorText(static_cast<std::int32_t>(word));
    // The interrupt channel: the gateway calls the host.
    v::Call call;
    if (v::DecodeCall(record, call)) {
      std::string handle;
      if (v::DecodeSrqHandle(call.args, handle) && handle.size() > call.args.size())
        fuzz::Fail("a handle longer than its call");
    }
  }
  return 0;
}
