/*
 * Renders one decoded trap PDU as a single line for people. EventLine formats the time,
 * enterprise, specific number and agent address, looks up the event's name in trapd.conf, then
 * appends each variable binding through ValueText. ValueText picks a rendering by the binding's
 * type and falls back to quoted text or hexadecimal for octets and for any type it does not list.
 */
#include "platform/console/events/event_text.h"

#include <arpa/inet.h>

#include <cstring>
#include <ctime>

#include "platform/console/events/pdu.h"

namespace console::events {

std::string ValueText(const OVsnmpVarBind& b) {
  auto number = [&](bool is_signed) {
    // Numbers are the four stored bytes copied as they lie in memory; any other length, or a
    // missing pointer, shows as "?".
    if (b.val_len != 4 || b.val.pointer == nullptr) return std::string("?");
    std::uint32_t u = 0;
    std::memcpy(&u, b.val.pointer, 4);
    // The same 32 bits read as signed for INTEGER and as unsigned for the others, so bytes holding
    // 0xFFFFFFFF show as -1 or as 4294967295.
    return is_signed ? std::to_string(static_cast<std::int32_t>(u)) : std::to_string(u);
  };
  switch (b.type) {
    case OVSNMP_INTEGER:
      return number(true);
    case OVSNMP_COUNTER:
    case OVSNMP_GAUGE:
    case OVSNMP_TIMETICKS:
      return number(false);
    case OVSNMP_NULL:
      return "null";
    case OVSNMP_IPADDRESS: {
      // An address of any length but four falls through to the octet rendering below.
      if (b.val_len != 4) break;
      char text[INET_ADDRSTRLEN] = "";
      inet_ntop(AF_INET, b.val.pointer, text, sizeof text);
      return text;
    }
    case OVSNMP_OBJECTID: {
      // Each sub-identifier takes four bytes, and a remainder of val_len is ignored: val_len 10
      // gives two identifiers.
      std::uint32_t count = b.val_len / 4;
      std::string text;
      for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t id = 0;
        std::memcpy(&id, b.val.string + 4 * i, 4);
        text += "." + std::to_string(id);
      }
      return text;
    }
    default:
      break;
  }
  // Octets: text when every byte is printable, hexadecimal otherwise.
  bool printable = true;
  // An empty value counts as printable and shows as two double quotes.
  for (unsigned int i = 0; i < b.val_len; ++i) {
    unsigned char c = b.val.string[i];
    if (c < 0x20 || c > 0x7E) printable = false;
  }
  if (printable) {
    std::string text = "\"";
    for (unsigned int i = 0; i < b.val_len; ++i) {
      char c = static_cast<char>(b.val.string[i]);
      if (c == '"' || c == '\\') text.push_back('\\');
      text.push_back(c);
    }
    return text + "\"";
  }
  static constexpr char kHex[] = "0123456789abcdef";
  // Each byte gives two digits, high nibble first, so the bytes 0x00 0xff show as "0x00ff".
  std::string text = "0x";
  for (unsigned int i = 0; i < b.val_len; ++i) {
    text.push_back(kHex[b.val.string[i] >> 4]);
    text.push_back(kHex[b.val.string[i] & 0xF]);
  }
  return text;
}

std::string EventLine(std::int64_t time_ms, const OVsnmpPdu& pdu, const TrapdConf& conf) {
  // The milliseconds are cut to whole seconds before they are rendered in local time.
  std::time_t seconds = static_cast<std::time_t>(time_ms / 1000);
  std::tm local{};
  localtime_r(&seconds, &local);
  char when[32];
  std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &local);
  char agent[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &pdu.agent_addr, agent, sizeof agent);
  std::string enterprise = OidText(pdu.enterprise, pdu.enterprise_length);
  // The name is looked up by the enterprise text and the specific number; without a match the line
  // shows "-".
  const EventDefinition* named = conf.Match(enterprise, pdu.specific_type);
  std::string line = std::string(when) + " " + enterprise + " " + std::to_string(pdu.specific_type) + " " + agent +
                     " " + (named != nullptr ? named->name : std::string("-")) + ":";
  // The first value follows the colon after a space, and each later one follows "; ".
  const char* separator = " ";
  for (const OVsnmpVarBind* b = pdu.variables; b != nullptr; b = b->next) {
    line += separator + ValueText(*b);
    separator = "; ";
  }
  return line;
}

}  // namespace console::events
