// The numbers the station's traps are known by: the enterprise, record
// variable and specific numbers of the cards' PET traps, and the product
// enterprise under which the station's formatted traps leave. Every part of
// the suite names them from here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace sentravo {

// Whether text is the dotted form of the identifiers: {1, 3, 6} is "1.3.6".
// Keeps each text below true to the numbers it spells.
constexpr bool SpellsOid(std::string_view text, const std::uint32_t* ids, std::size_t length) {
  std::size_t at = 0;
  for (std::size_t i = 0; i < length; ++i) {
    if (i > 0 && (at >= text.size() || text[at++] != '.')) return false;
    std::uint32_t value = ids[i];
    char digits[10] = {};
    std::size_t n = 0;
    do {
      digits[n++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    while (n > 0) {
      if (at >= text.size() || text[at++] != digits[--n]) return false;
    }
  }
  return at == text.size();
}

// The enterprise number under which the cards raise their PET traps; the
// cards' PET event records name it as their manufacturer too.
inline constexpr std::uint32_t kPetEnterpriseNumber = 3183;

// The PET enterprise of the cards' traps, as identifiers, as dotted text and
// as the manager interface writes it in textual MIB form.
inline constexpr std::uint32_t kPetEnterpriseOid[] = {1, 3, 6, 1, 4, 1, kPetEnterpriseNumber, 1, 1};
inline constexpr std::size_t kPetEnterpriseOidLength = 9;
inline constexpr char kPetEnterpriseText[] = "1.3.6.1.4.1.3183.1.1";
inline constexpr char kPetEnterpriseMibText[] = ".iso.org.dod.internet.private.enterprises.3183.1.1";
static_assert(SpellsOid(kPetEnterpriseText, kPetEnterpriseOid, kPetEnterpriseOidLength));
static_assert([] {
  // 1.3.6.1.4.1 in words, then the rest as numbers.
  constexpr std::string_view kEnterprises = ".iso.org.dod.internet.private.enterprises.";
  constexpr std::string_view text = kPetEnterpriseMibText;
  return text.starts_with(kEnterprises) &&
         SpellsOid(text.substr(kEnterprises.size()), kPetEnterpriseOid + 6, kPetEnterpriseOidLength - 6);
}());

// The name of the variable that carries the PET event record, the first of
// every PET trap: the enterprise and 1.
inline constexpr std::uint32_t kPetRecordVariableOid[] = {1, 3, 6, 1, 4, 1, kPetEnterpriseNumber, 1, 1, 1};
inline constexpr std::size_t kPetRecordVariableOidLength = 10;
inline constexpr char kPetRecordVariableText[] = "1.3.6.1.4.1.3183.1.1.1";
static_assert(SpellsOid(kPetRecordVariableText, kPetRecordVariableOid, kPetRecordVariableOidLength));

// Specific trap numbers of the PET traps the heartbeat monitor deals with: a
// card's heartbeat (also the monitor's "heartbeat received" event), the
// monitor's own "heartbeat lost" event, which no card sends, and a card's
// physical-security presence trap.
inline constexpr std::int32_t kHeartbeatSpecific = 0x256F00;
inline constexpr std::int32_t kHeartbeatLostSpecific = 0x256F01;
inline constexpr std::int32_t kPresenceSpecific = 0x056F05;

// Vendor number V of the product enterprise OID 1.3.6.1.4.1.V.32.2.
inline constexpr std::uint32_t kVendorNumber = SENTRAVO_VENDOR_NUMBER;
static_assert(kVendorNumber > 0 && kVendorNumber < 128,
              "the trap encoder writes every sub-identifier after the first two as one byte");

#define SENTRAVO_PET_TEXT_OF(number) #number
#define SENTRAVO_PET_TEXT(number) SENTRAVO_PET_TEXT_OF(number)

// Product enterprise OID, nine sub-identifiers, and its dotted text.
inline constexpr std::uint32_t kProductEnterpriseOid[] = {1, 3, 6, 1, 4, 1, kVendorNumber, 32, 2};
inline constexpr std::size_t kProductEnterpriseOidLength = 9;
inline constexpr char kProductEnterpriseText[] = "1.3.6.1.4.1." SENTRAVO_PET_TEXT(SENTRAVO_VENDOR_NUMBER) ".32.2";
static_assert(SpellsOid(kProductEnterpriseText, kProductEnterpriseOid, kProductEnterpriseOidLength));

// The station's statistics, beside the product enterprise in the product's
// tree (SENTRAVO-MIB's sentravoStatistics), and its dotted text.
inline constexpr std::uint32_t kStatisticsOid[] = {1, 3, 6, 1, 4, 1, kVendorNumber, 32, 3};
inline constexpr std::size_t kStatisticsOidLength = 9;
inline constexpr char kStatisticsText[] = "1.3.6.1.4.1." SENTRAVO_PET_TEXT(SENTRAVO_VENDOR_NUMBER) ".32.3";
static_assert(SpellsOid(kStatisticsText, kStatisticsOid, kStatisticsOidLength));

#undef SENTRAVO_PET_TEXT
#undef SENTRAVO_PET_TEXT_OF

}  // namespace sentravo
