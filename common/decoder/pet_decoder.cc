#include "common/decoder/pet_decoder.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <string_view>
#include <unordered_map>

#include "common/decoder/pet_strings.h"
#include "common/log/log.h"
#include "common/pet/pet_constants.h"
#include "platform/base/thread_annotations.h"
#include "platform/resources/resources.h"

namespace {

constexpr int kTextField = 128;   // category, source and event texts
constexpr int kExtraField = 256;  // extra text

// The sensor types with an extra text: slot or connector, and watchdog 2 (for
// its offsets "timer expired" and "timer interrupt").
constexpr UINT kSlotSensorType = 0x21;
constexpr UINT kWatchdog2SensorType = 0x23;
constexpr UINT kTimerExpiredOffset = 0;
constexpr UINT kTimerInterruptOffset = 8;

// The text `id` of the main program's table as the widest field takes it.
// The table is part of the program and never changes while it runs, so each
// text is looked up there once.
const std::string& TableText(UINT id) {
  // Never destroyed: the heartbeat monitor's threads may decode until the
  // very end of the process.
  static sentravo::Mutex* const mutex = new sentravo::Mutex;
  static auto* const texts PT_GUARDED_BY(*mutex) = new std::unordered_map<UINT, std::string>;  // entries never change
  sentravo::MutexLock lock(*mutex);
  auto found = texts->find(id);
  if (found != texts->end()) return found->second;
  char buffer[kExtraField];
  int length = LoadStringA(GetModuleHandleA(nullptr), id, buffer, kExtraField);
  return texts->emplace(id, std::string(buffer, static_cast<std::size_t>(length))).first->second;
}

// The text `id` of the main program's table, cut to field - 1 characters;
// empty when the table has no such text.
std::string LoadText(UINT id, int field = kTextField) {
  const std::string& text = TableText(id);
  return text.substr(0, std::min(text.size(), static_cast<std::size_t>(field - 1)));
}

// Fills the "%s" places of a text from the table, in order. Only "%s" and
// "%%" are recognised, so no text can make the formatting read beyond the
// values given.
std::string FillText(std::string_view format, std::initializer_list<std::string_view> values) {
  std::string text;
  auto next = values.begin();
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size() && (format[i + 1] == 's' || format[i + 1] == '%')) {
      if (format[i + 1] == '%') {
        text += '%';
      } else if (next != values.end()) {
        text += *next++;
      }
      ++i;
    } else {
      text += format[i];
    }
  }
  return text;
}

template <std::size_t N>
void CopyField(char (&field)[N], const std::string& text) {
  std::size_t length = std::min(text.size(), N - 1);
  std::memcpy(field, text.data(), length);
  std::memset(field + length, 0, N - length);
}

BYTE RecordByte(const BYTE* record, UINT count, UINT position) {
  return (record != nullptr && position < count) ? record[position] : 0;
}

// Names for the low four bits of the event data's second byte: values 1 to
// `last` have their own text at base + value, any other is "Unspecified".
std::string NumberedName(BYTE data, UINT base, UINT last) {
  UINT value = data & 0x0F;
  return LoadText((value >= 1 && value <= last) ? base + value : petstrings::kUnspecified);
}

}  // namespace

std::string SourceTypeText(BYTE b) {
  return LoadText(b < 0x60 ? petstrings::kSourceTypeBase + b / 8 : petstrings::kUnspecified);
}

BOOL DecodePetTrap(DWORD specific, const BYTE* pet_record, UINT count, int machine_down, DecodedPetEvent* out) {
  if (out == nullptr) return FALSE;
  const UINT sensor_type = (specific >> 16) & 0xFF;
  const UINT event_type = (specific >> 8) & 0xFF;
  const UINT offset = specific & 0xFF;

  std::string category, sensor_name, event;
  int formatted_specific = 0;
  if (event_type == kSensorSpecificEventType) {
    category = LoadText(petstrings::kSensorSpecificCategory);
    sensor_name = LoadText(petstrings::kSensorNameBase + sensor_type);
    event = LoadText(petstrings::kSensorSpecificEventBase + sensor_type * 256 + offset);
    formatted_specific = 24;
  } else if (event_type >= 1 && event_type <= 11) {
    category = LoadText(petstrings::kCategoryBase + event_type);
    sensor_name = LoadText(petstrings::kSensorNameBase + sensor_type);
    event = LoadText(specific & 0xFFFF);
    formatted_specific = static_cast<int>(event_type) + 12;
  }
  if (sensor_name.empty() || event.empty()) {
    WriteLog("IAlertIntake : Invalid specific trap 0x%08X; Cannot Process", specific);
    return FALSE;
  }

  int severity_override = kNoSeverityOverride;
  std::string source;
  // The heartbeat monitor's two events.
  if (specific == sentravo::kHeartbeatSpecific || specific == sentravo::kHeartbeatLostSpecific) {
    if (specific == sentravo::kHeartbeatSpecific) {
      event = LoadText(petstrings::kHeartbeatReceived);
      severity_override = kHeartbeatReceivedSeverity;
    } else {
      event = LoadText(machine_down != 0 ? petstrings::kHeartbeatLostMachineDown : petstrings::kHeartbeatLostMachineUp);
      severity_override = kHeartbeatLostSeverity;
    }
    source = LoadText(petstrings::kHeartbeatSource);
  } else {
    source = FillText(LoadText(petstrings::kSourceFormat),
                      {sensor_name, SourceTypeText(RecordByte(pet_record, count, kTrapSourcePosition)),
                       SourceTypeText(RecordByte(pet_record, count, kEventSourcePosition))});
  }

  const BYTE event_data = RecordByte(pet_record, count, kEventDataSecondPosition);
  std::string extra;
  if (sensor_type == kSlotSensorType) {
    extra = FillText(LoadText(petstrings::kSlotFormat, kExtraField),
                     {NumberedName(event_data, petstrings::kSlotTypeBase, 4)});
  } else if (sensor_type == kWatchdog2SensorType && offset == kTimerExpiredOffset) {
    extra = FillText(LoadText(petstrings::kTimerExpiredFormat, kExtraField),
                     {NumberedName(event_data, petstrings::kTimerUseBase, 4)});
  } else if (sensor_type == kWatchdog2SensorType && offset == kTimerInterruptOffset) {
    extra = FillText(LoadText(petstrings::kTimerInterruptFormat, kExtraField),
                     {NumberedName(event_data, petstrings::kInterruptTypeBase, 2)});
  }
  if (!extra.empty()) event = extra;

  out->formatted_specific = formatted_specific;
  CopyField(out->category, category);
  CopyField(out->source, source);
  CopyField(out->event, event);
  CopyField(out->extra, extra);
  out->severity_override = severity_override;
  return TRUE;
}
