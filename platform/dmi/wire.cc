/*
 * Encodes and decodes DMI wire messages as flat little-endian byte sequences. Writer appends
 * fields to a string and Reader takes them off a payload in the same order, so each Encode
 * function and its Decode counterpart must list fields identically. ParseFrame and Frame remove
 * and add the 4-byte length prefix. Decoding reports a short payload, leftover bytes or an
 * impossible list count as failure rather than reading past the end.
 */
#include "platform/dmi/wire.h"

namespace dmi::wire {
namespace {

class Writer {
 public:
  void U32(std::uint32_t v) {
    // Byte i holds bits 8i to 8i+7, so 0x01020304 is written as 04 03 02 01 on every host.
    for (int i = 0; i < 4; ++i) out_.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  }
  void I64(std::int64_t v) {
    // Shifting the unsigned copy keeps a negative number's two's-complement bits; -1 is written as
    // eight 0xFF bytes.
    auto u = static_cast<std::uint64_t>(v);
    for (int i = 0; i < 8; ++i) out_.push_back(static_cast<char>((u >> (8 * i)) & 0xFF));
  }
  void Text(const std::string& s) {
    // A text is its byte count followed by the raw bytes, with no terminator.
    U32(static_cast<std::uint32_t>(s.size()));
    out_ += s;
  }
  void Val(const Value& v) {
    U32(v.type);
    I64(v.number);
    Text(v.bytes);
  }
  void Keys(const std::vector<KeyValue>& keys) {
    U32(static_cast<std::uint32_t>(keys.size()));
    for (const auto& k : keys) {
      U32(k.id);
      Val(k.value);
    }
  }
  void Ids(const std::vector<DmiId>& ids) {
    U32(static_cast<std::uint32_t>(ids.size()));
    for (DmiId id : ids) U32(id);
  }
  std::string Take() { return std::move(out_); }

 private:
  std::string out_;
};

// Reads fields off a payload. The first failure sticks: later reads give
// zeros, and ok() and why() tell what went wrong first.
class Reader {
 public:
  explicit Reader(std::string_view in) : in_(in) {}

  std::uint32_t U32() {
    if (!Need(4, "a number")) return 0;
    std::uint32_t v = 0;
    // Each byte is widened through unsigned char first, so a byte of 0x80 or more is not
    // sign-extended into the high bits.
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(in_[pos_ + i])) << (8 * i);
    pos_ += 4;
    return v;
  }
  std::int64_t I64() {
    if (!Need(8, "a 64-bit number")) return 0;
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(static_cast<unsigned char>(in_[pos_ + i])) << (8 * i);
    pos_ += 8;
    return static_cast<std::int64_t>(v);
  }
  std::string Text() {
    std::uint32_t n = U32();
    if (!Need(n, "text")) return {};
    std::string s(in_.substr(pos_, n));
    pos_ += n;
    return s;
  }
  Value Val() {
    Value v;
    v.type = U32();
    v.number = I64();
    v.bytes = Text();
    return v;
  }
  // A list count, refused when its items (each at least min_item bytes)
  // cannot fit in what is left: no allocation is made from a lying count.
  std::uint32_t Count(std::size_t min_item) {
    std::uint32_t n = U32();
    // With 100 bytes left and min_item 20, a count of 5 passes and 6 fails. The product is taken
    // in 64 bits, so a count near 2^32 cannot wrap.
    if (ok_ && static_cast<std::uint64_t>(n) * min_item > in_.size() - pos_)
      Fail("a list count larger than the message");
    return ok_ ? n : 0;
  }
  std::vector<KeyValue> Keys() {
    // 20 is the smallest key: a 4-byte id plus a value of type 4, number 8 and an empty text's
    // 4-byte count.
    std::vector<KeyValue> keys(Count(4 + 16));
    for (auto& k : keys) {
      k.id = U32();
      k.value = Val();
    }
    return keys;
  }
  std::vector<DmiId> Ids() {
    std::vector<DmiId> ids(Count(4));
    for (auto& id : ids) id = U32();
    return ids;
  }
  bool Finish(std::string* why) {
    // Trailing bytes are an error too, so a payload must match its fields exactly.
    if (ok_ && pos_ != in_.size()) Fail("bytes after the last field");
    if (!ok_ && why != nullptr) *why = why_;
    return ok_;
  }

 private:
  bool Need(std::size_t n, const char* what) {
    if (!ok_) return false;
    // Comparing n with the bytes left, rather than pos_ + n with the size, keeps a huge n from
    // overflowing the sum.
    if (n > in_.size() - pos_) {
      Fail(std::string("message ends inside ") + what);
      return false;
    }
    return true;
  }
  void Fail(const std::string& why) {
    if (ok_) why_ = why;
    ok_ = false;
  }

  std::string_view in_;
  std::size_t pos_ = 0;
  bool ok_ = true;
  std::string why_;
};

// Bit 4 means something different per record: class given in a request, exact match for a
// component, enumerated for an attribute.
constexpr std::uint32_t kFlagPragma = 1, kFlagDescription = 2, kFlagClass = 4, kFlagKeys = 8, kFlagIds = 16;
constexpr std::uint32_t kFlagExact = 4, kFlagEnumerated = 4;

// Packs the two shared bits plus the record-specific bit 4; groups pass false for it.
std::uint32_t Flags(bool pragma, bool description, bool third) {
  return (pragma ? kFlagPragma : 0) | (description ? kFlagDescription : 0) | (third ? 4u : 0);
}

}  // namespace

FrameResult ParseFrame(std::string_view data, std::size_t limit, std::string_view* payload, std::size_t* used) {
  // Bytes 05 00 00 00 followed by three payload bytes give kNeedMore; once all five have arrived
  // the result is kGood with used 9.
  if (data.size() < kFrameHeaderBytes) return FrameResult::kNeedMore;
  std::uint32_t n = 0;
  for (int i = 0; i < 4; ++i) n |= static_cast<std::uint32_t>(static_cast<unsigned char>(data[i])) << (8 * i);
  // A zero or oversized length is refused from the header alone, so the receiver never waits for
  // or buffers the claimed payload.
  if (n == 0 || n > limit) return FrameResult::kBad;
  if (data.size() - kFrameHeaderBytes < n) return FrameResult::kNeedMore;
  *payload = data.substr(kFrameHeaderBytes, n);
  *used = kFrameHeaderBytes + n;
  return FrameResult::kGood;
}

std::string Frame(const std::string& payload) {
  Writer w;
  w.U32(static_cast<std::uint32_t>(payload.size()));
  return w.Take() + payload;
}

std::string EncodeRequest(const Request& r) {
  Writer w;
  w.U32(r.op);
  w.U32(r.version);
  w.U32(r.mode);
  w.U32(r.max_count);
  // The five booleans share one u32 of flags, using the kFlag bits above.
  w.U32((r.pragma ? kFlagPragma : 0) | (r.description ? kFlagDescription : 0) | (r.has_class ? kFlagClass : 0) |
        (r.has_keys ? kFlagKeys : 0) | (r.has_ids ? kFlagIds : 0));
  w.U32(r.comp);
  w.U32(r.group);
  w.U32(r.attr);
  w.U32(r.set_mode);
  w.Text(r.class_name);
  w.Keys(r.keys);
  w.Ids(r.ids);
  w.Val(r.value);
  return w.Take();
}

bool DecodeRequest(std::string_view payload, Request* r, std::string* why) {
  // The reset means fields the payload never reaches keep their defaults; on failure *r holds what
  // was read, with zeros and empty lists after the first error.
  Reader in(payload);
  *r = Request{};
  r->op = in.U32();
  r->version = in.U32();
  r->mode = in.U32();
  r->max_count = in.U32();
  std::uint32_t flags = in.U32();
  r->pragma = (flags & kFlagPragma) != 0;
  r->description = (flags & kFlagDescription) != 0;
  r->has_class = (flags & kFlagClass) != 0;
  r->has_keys = (flags & kFlagKeys) != 0;
  r->has_ids = (flags & kFlagIds) != 0;
  r->comp = in.U32();
  r->group = in.U32();
  r->attr = in.U32();
  r->set_mode = in.U32();
  r->class_name = in.Text();
  r->keys = in.Keys();
  r->ids = in.Ids();
  r->value = in.Val();
  return in.Finish(why);
}

std::string EncodeResponse(const Response& r) {
  Writer w;
  w.U32(r.op);
  w.U32(r.status);
  // Each list is its u32 count followed by its items, field by field in the order DecodeResponse
  // reads them.
  w.U32(static_cast<std::uint32_t>(r.components.size()));
  for (const auto& c : r.components) {
    w.U32(c.id);
    w.U32(Flags(c.has_pragma, c.has_description, c.exact));
    w.Text(c.name);
    w.Text(c.pragma);
    w.Text(c.description);
  }
  w.U32(static_cast<std::uint32_t>(r.groups.size()));
  for (const auto& g : r.groups) {
    w.U32(g.id);
    w.U32(Flags(g.has_pragma, g.has_description, false));
    w.Text(g.name);
    w.Text(g.pragma);
    w.Text(g.class_name);
    w.Text(g.description);
    w.Ids(g.keys);
  }
  w.U32(static_cast<std::uint32_t>(r.attributes.size()));
  for (const auto& a : r.attributes) {
    w.U32(a.id);
    w.U32(Flags(a.has_pragma, a.has_description, a.enumerated));
    w.Text(a.name);
    w.Text(a.pragma);
    w.Text(a.description);
    w.U32(a.storage);
    w.U32(a.access);
    w.U32(a.type);
    w.U32(a.max_size);
    w.U32(static_cast<std::uint32_t>(a.enums.size()));
    for (const auto& e : a.enums) {
      w.Text(e.name);
      // An enum value goes out as the u32 with the same bits and is cast back on decode, so -1
      // round-trips through 0xFFFFFFFF.
      w.U32(static_cast<std::uint32_t>(e.value));
    }
  }
  w.Val(r.value);
  w.U32(r.row.comp);
  w.U32(r.row.group);
  w.Text(r.row.class_name);
  w.Keys(r.row.keys);
  w.Keys(r.row.values);
  return w.Take();
}

bool DecodeResponse(std::string_view payload, Response* r, std::string* why) {
  Reader in(payload);
  *r = Response{};
  r->op = in.U32();
  r->status = in.U32();
  // The smallest component is id, flags and three empty texts: 4 + 4 + 12 bytes.
  r->components.resize(in.Count(4 + 4 + 12));
  for (auto& c : r->components) {
    c.id = in.U32();
    std::uint32_t flags = in.U32();
    c.has_pragma = (flags & kFlagPragma) != 0;
    c.has_description = (flags & kFlagDescription) != 0;
    c.exact = (flags & kFlagExact) != 0;
    c.name = in.Text();
    c.pragma = in.Text();
    c.description = in.Text();
  }
  // The smallest group is id, flags, four empty texts and an empty keys count: 28 bytes.
  r->groups.resize(in.Count(4 + 4 + 16 + 4));
  for (auto& g : r->groups) {
    g.id = in.U32();
    std::uint32_t flags = in.U32();
    g.has_pragma = (flags & kFlagPragma) != 0;
    g.has_description = (flags & kFlagDescription) != 0;
    g.name = in.Text();
    g.pragma = in.Text();
    g.class_name = in.Text();
    g.description = in.Text();
    g.keys = in.Ids();
  }
  // The smallest attribute is id, flags, three empty texts, four u32 fields and an empty enums
  // count: 40 bytes. Each enum needs at least an empty name and a value, 8 bytes.
  r->attributes.resize(in.Count(4 + 4 + 12 + 16 + 4));
  for (auto& a : r->attributes) {
    a.id = in.U32();
    std::uint32_t flags = in.U32();
    a.has_pragma = (flags & kFlagPragma) != 0;
    a.has_description = (flags & kFlagDescription) != 0;
    a.enumerated = (flags & kFlagEnumerated) != 0;
    a.name = in.Text();
    a.pragma = in.Text();
    a.description = in.Text();
    a.storage = in.U32();
    a.access = in.U32();
    a.type = in.U32();
    a.max_size = in.U32();
    a.enums.resize(in.Count(8));
    for (auto& e : a.enums) {
      e.name = in.Text();
      e.value = static_cast<std::int32_t>(in.U32());
    }
  }
  r->value = in.Val();
  r->row.comp = in.U32();
  r->row.group = in.U32();
  r->row.class_name = in.Text();
  r->row.keys = in.Keys();
  r->row.values = in.Keys();
  return in.Finish(why);
}

}  // namespace dmi::wire
