/*
 * Tests the dmi wire format. Frame and ParseFrame wrap each payload in a four-byte little-endian
 * length. The encoders and decoders must round-trip a request and a response that use every field,
 * and the bytes of a bare hello are pinned. Decoding refuses any truncated message, any trailing
 * byte and any list count the message cannot hold.
 */
#include "platform/dmi/wire.h"

#include <gtest/gtest.h>

namespace {

using namespace dmi::wire;

// Every flag is set and every list filled, so each optional field is encoded.
Request SampleRequest() {
  Request r;
  r.op = kSetAttribute;
  r.version = kWireVersion;
  r.mode = kDmiNext;
  r.max_count = 3;
  r.pragma = true;
  r.has_class = true;
  r.has_keys = true;
  r.has_ids = true;
  r.comp = 1;
  r.group = 73;
  r.attr = 15;
  r.set_mode = kDmiReserve;
  r.class_name = "aZorv|General|";
  r.keys = {KeyValue{1, dmi::Value{kDmiInteger, -5, ""}}, KeyValue{2, dmi::Value{kDmiDisplayString, 0, "TCP/IP"}}};
  r.ids = {1, 2, 4};
  r.value = dmi::Value{kDmiOctetStringType, 0, std::string("\x0A\0\0\x05", 4)};
  return r;
}

Response SampleResponse() {
  Response r;
  r.op = kListAttributes;
  r.status = kDmiRowNotFound;
  r.components = {ComponentInfo{2, true, false, true, "Inventory", "pragma", ""}};
  r.groups = {GroupInfo{4, false, true, "Bindings", "", "aZorv|Bindings|001", "desc", {1, 2}}};
  r.attributes = {AttributeInfo{3,
                                false,
                                false,
                                true,
                                "Enabled",
                                "",
                                "",
                                kDmiSpecific,
                                kDmiReadWrite,
                                kDmiInteger,
                                0,
                                {EnumInfo{"Enabled", 1}, EnumInfo{"Disabled", -2}}}};
  // One more than 2^32, so both the upper and the lower 32 bits of the number must survive.
  r.value = dmi::Value{kDmiCounter64, (std::int64_t{1} << 32) + 1, ""};
  r.row = RowInfo{2,
                  3,
                  "aZorv|Alert Log|001",
                  {KeyValue{1, dmi::Value{kDmiInteger, 1, ""}}},
                  {KeyValue{4, dmi::Value{kDmiDate, 0, "19980601120500.000000+000"}}}};
  return r;
}

TEST(WireFrames, GoodBadAndNeedMore) {
  std::string frame = Frame("abc");
  // Four length bytes, least significant first, then the payload: a length of 3 for "abc", 7 bytes
  // in all.
  EXPECT_EQ(frame, std::string("\x03\0\0\0abc", 7));
  std::string_view payload;
  std::size_t used = 0;
  // Every proper prefix, the empty one included, asks for more bytes instead of failing.
  for (std::size_t n = 0; n < frame.size(); ++n) {
    EXPECT_EQ(ParseFrame(frame.substr(0, n), 16, &payload, &used), FrameResult::kNeedMore) << n;
  }
  std::string two = frame + Frame("de");
  // With two frames buffered only the first is taken; used tells the caller to drop 7 bytes before
  // reading the next.
  ASSERT_EQ(ParseFrame(two, 16, &payload, &used), FrameResult::kGood);
  EXPECT_EQ(payload, "abc");
  EXPECT_EQ(used, 7u);
  // A length over the limit is refused before its bytes arrive; so is 0.
  EXPECT_EQ(ParseFrame(std::string("\x11\0\0\0", 4), 16, &payload, &used), FrameResult::kBad);
  EXPECT_EQ(ParseFrame(std::string("\xFF\xFF\xFF\xFF", 4), kMaxRequestBytes, &payload, &used), FrameResult::kBad);
  EXPECT_EQ(ParseFrame(std::string("\0\0\0\0", 4), 16, &payload, &used), FrameResult::kBad);
}

TEST(WireMessages, RoundTripsAndGoldenBytes) {
  Request request = SampleRequest();
  Request back;
  ASSERT_TRUE(DecodeRequest(EncodeRequest(request), &back));
  EXPECT_EQ(back, request);
  Response response = SampleResponse();
  Response again;
  ASSERT_TRUE(DecodeResponse(EncodeResponse(response), &again));
  EXPECT_EQ(again, response);

  Request hello;
  hello.op = kHello;
  hello.version = kWireVersion;
  // op, version, mode, max_count, flags, comp, group, attr, set_mode, class
  // text, keys, ids, value (type, number, bytes): all little-endian words.
  std::string golden("\x01\0\0\0\x01\0\0\0", 8);
  // After op and version come eleven zero words (mode through the value type), eight zero bytes
  // for the 64-bit number and a zero length for the value bytes: 64 bytes in all.
  golden += std::string(4 * 11, '\0') + std::string(8, '\0') + std::string(4, '\0');
  EXPECT_EQ(EncodeRequest(hello), golden);
}

TEST(WireMessages, EveryTruncationAndAnyExtraByteIsRefused) {
  std::string request = EncodeRequest(SampleRequest());
  std::string response = EncodeResponse(SampleResponse());
  Request r;
  Response s;
  std::string why;
  // A message cut at any byte, including at zero bytes, must be refused.
  for (std::size_t n = 0; n < request.size(); ++n) {
    EXPECT_FALSE(DecodeRequest(request.substr(0, n), &r, &why)) << n;
  }
  for (std::size_t n = 0; n < response.size(); ++n) {
    EXPECT_FALSE(DecodeResponse(response.substr(0, n), &s)) << n;
  }
  EXPECT_FALSE(DecodeRequest(request + "x", &r, &why));
  EXPECT_EQ(why, "bytes after the last field");
}

TEST(WireMessages, ACountLargerThanTheMessageIsRefusedWithoutAllocating) {
  std::string payload = EncodeRequest(Request{});
  // The key list count sits after nine words and the empty class text.
  std::size_t at = 9 * 4 + 4;
  // 0x7FFFFFFF entries cannot fit in the bytes that remain, so the count alone is refused.
  payload.replace(at, 4, std::string("\xFF\xFF\xFF\x7F", 4));
  Request r;
  std::string why;
  EXPECT_FALSE(DecodeRequest(payload, &r, &why));
  EXPECT_EQ(why, "a list count larger than the message");
}

}  // namespace
