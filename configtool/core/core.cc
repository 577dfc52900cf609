#include "configtool/core/core.h"

#include <arpa/inet.h>

#include "common/card/card_constants.h"
#include "configtool/strings/tuner_text.h"

namespace alerttuner {
namespace {

using alertmodel::AttributeItem;
using alertmodel::ValueKind;

// The order in which an apply of every changed group writes them and a check
// reads them.
constexpr int kWorkOrder[] = {alertmodel::kAlerts, alertmodel::kAlertTargets, alertmodel::kKeepAlive,
                              alertmodel::kRemoteWakeup};

constexpr DmiStatus kIllegalValueToSet = 262;

ResultMap& EmptyMap() {
  static ResultMap empty;
  return empty;
}

}  // namespace

Prober& DefaultProber() {
  static Prober prober;
  return prober;
}

std::string ResultEntry(const std::string& first, const std::string& second) { return first + "\t" + second; }

bool IsDottedAddress(const std::string& text) {
  // inet_pton takes exactly four decimal parts of 0 to 255 (no octal, no hex,
  // no shortened forms), where inet_addr would take many more.
  in_addr address{};
  return ::inet_pton(AF_INET, text.c_str(), &address) == 1;
}

AlertTunerCore::AlertTunerCore(PageSet& pages, Prompter& prompter, ReportViewer& viewer, Prober& prober)
    : pages_(pages), prompter_(prompter), viewer_(viewer), prober_(prober) {}

AlertTunerCore::~AlertTunerCore() { ClearResults(); }

ResultMap& AlertTunerCore::MapOf(int code) {
  switch (code) {
    case alertmodel::kAlerts:
      return alerts_results_;
    case alertmodel::kAlertTargets:
      return address_results_;
    case alertmodel::kKeepAlive:
      return keep_alive_results_;
    case alertmodel::kRemoteWakeup:
      return wakeup_results_;
    default:
      break;
  }
  EmptyMap().clear();
  return EmptyMap();
}

const ResultMap& AlertTunerCore::Results(int code) const { return const_cast<AlertTunerCore*>(this)->MapOf(code); }

void AlertTunerCore::ClearResults() {
  alerts_results_.clear();
  address_results_.clear();
  keep_alive_results_.clear();
  wakeup_results_.clear();
}

bool AlertTunerCore::Reach(const std::string& target, DmiConnection& connection, std::string* mark) {
  if (!prober_.Ping(target)) {
    *mark = tunertext::Text(tunertext::kMachineUnreachable);
    return false;
  }
  m_currentTarget = target;
  if (MakeRemoteConnection(connection, target.c_str(), kDmiRpcKind, kDmiProtocolSequence) != 0) {
    *mark = tunertext::Text(tunertext::kProviderNotFound);
    return false;
  }
  DmiStatus status = 0;
  m_componentId = GetComponentId(connection, sentravo::card::kComponentName, &status);
  if (status != 0 || m_componentId == -1) {
    *mark = tunertext::Text(tunertext::kComponentUnavailable);
    return false;
  }
  return true;
}

void AlertTunerCore::ApplyGroups(int code) {
  if (code < alertmodel::kAlerts || code > alertmodel::kAllGroups) return;
  ClearResults();
  DmiConnection connection;

  std::vector<int> due;
  for (int group : kWorkOrder) {
    if ((code == alertmodel::kAllGroups || code == group) && pages_.Page(group).m_bChanged) due.push_back(group);
  }
  if (due.empty()) {
    prompter_.MessageBox(tunertext::Text(tunertext::kNoChanges), tunertext::Text(tunertext::kStatusCaption),
                         kMbIconExclamation);
    return;
  }
  if (prompter_.MessageBox(tunertext::Text(tunertext::kTakesTime), tunertext::Text(tunertext::kSheetCaption),
                           kMbIconInformation | kMbOkCancel) == kIdCancel) {
    return;
  }

  std::vector<std::string> report_targets = m_targets;
  bool wrote = false;
  for (std::string& target : report_targets) {
    std::string mark;
    if (Reach(target, connection, &mark)) {
      for (int group : due) WriteGroup(group, connection);
      wrote = true;
    } else {
      target += mark;
    }
    CloseConnection(connection);
  }

  // Changes that reached no card at all stay due: the next apply still has
  // them to write.
  if (wrote) {
    for (int group : due) pages_.Page(group).m_bChanged = false;
  }
  ShowReport(report_targets, due);
}

void AlertTunerCore::CheckConfiguration() {
  ClearResults();
  DmiConnection connection;
  std::vector<std::string> report_targets;
  // An empty target list (an empty target file) has no first target to read.
  if (!m_targets.empty()) {
    report_targets.push_back(m_targets.front());
    std::string mark;
    if (Reach(m_targets.front(), connection, &mark)) {
      for (int group : kWorkOrder) ReadGroup(group, connection);
      CloseConnection(connection);
    } else {
      report_targets.front() += mark;
    }
  }
  ShowReport(report_targets, std::vector<int>(std::begin(kWorkOrder), std::end(kWorkOrder)));
}

int AlertTunerCore::WriteGroup(int code, DmiConnection& connection) {
  const alertmodel::SettingGroup* group = alertmodel::FindGroup(code);
  if (group == nullptr) return 0;
  SettingsPage& page = pages_.Page(code);
  ResultList results;
  for (const AttributeItem& item : page.items()) {
    DmiDataUnion value{};
    DmiStatus status = 0;
    std::string value_text;
    bool built = false;
    if (item.kind == ValueKind::kAddress) {
      value_text = page.Text(item.number);
      if (!IsDottedAddress(value_text)) {
        // inet_addr would make the broadcast address of it: the card's
        // alerts would go to every machine of its network.
        status = kIllegalValueToSet;
      } else {
        std::vector<BYTE> bytes = alertmodel::CardBytesFromAddress(value_text);
        built = BuildAttributeValue(connection, alertmodel::kDmiTypeOctetString, bytes.data(),
                                    static_cast<DWORD>(bytes.size()), &value, &status);
      }
    } else {
      LONG page_value = page.Number(item.number);
      std::string card_text = alertmodel::CardTextFromPage(item.kind, page_value);
      value_text = item.kind == ValueKind::kFlag
                       ? (page_value != 0 ? alertmodel::kEnabledText : alertmodel::kDisabledText)
                       : card_text;
      built = BuildAttributeValue(connection, alertmodel::kDmiTypeInteger, card_text.c_str(), 0, &value, &status);
    }
    if (built) {
      status = SetAttributeValue(connection, m_componentId, item.dmi_group, item.attribute, &value);
      FreeBuiltValue(connection, &value);
    }
    results.push_back(ResultEntry(value_text, StatusText(status)));
  }
  int count = static_cast<int>(results.size());
  MapOf(code)[m_currentTarget] = std::move(results);
  return count;
}

int AlertTunerCore::ReadGroup(int code, DmiConnection& connection) {
  const alertmodel::SettingGroup* group = alertmodel::FindGroup(code);
  if (group == nullptr) return 0;
  SettingsPage& page = pages_.Page(code);
  ResultList results;
  for (const AttributeItem& item : page.items()) {
    DmiStatus status = 0;
    DmiDataUnion* value = GetAttributeValue(connection, m_componentId, item.dmi_group, item.attribute, &status);
    // A value of another type than the item is kept in, or an address of
    // fewer than four bytes, is no value for the page.
    std::string value_text = tunertext::Text(tunertext::kNotFound);
    if (value != nullptr) {
      if (item.kind == ValueKind::kAddress) {
        LONG unused = 0;
        const BYTE* bytes = ExtractAttributeValue(value, &unused);
        std::size_t size = 0;
        if (value->type == alertmodel::kDmiTypeOctetString && value->value.octets != nullptr) {
          size = value->value.octets->size;
        } else if (value->type == alertmodel::kDmiTypeDisplayString && value->value.str != nullptr) {
          size = value->value.str->size;
        }
        if (bytes != nullptr) {
          if (std::optional<std::string> text = alertmodel::AddressFromCard(std::span<const BYTE>(bytes, size))) {
            page.SetText(item.number, *text);
            value_text = *text;
          }
        }
      } else if (alertmodel::IsNumberType(value->type)) {
        LONG card_value = 0;
        ExtractAttributeValue(value, &card_value);
        LONG page_value = alertmodel::PageNumberFromCard(item.kind, card_value);
        page.SetNumber(item.number, page_value);
        value_text = item.kind == ValueKind::kFlag ? alertmodel::FlagReportText(page_value, card_value)
                                                   : alertmodel::NumberReportText(page_value);
      }
      FreeAttributeValue(connection, value);
    }
    results.push_back(ResultEntry(StatusText(status), value_text));
  }
  int count = static_cast<int>(results.size());
  MapOf(code)[m_currentTarget] = std::move(results);
  page.ShowValues();
  if (code != alertmodel::kAlertTargets) page.ApplyEnableRules();
  return count;
}

void AlertTunerCore::ShowReport(const std::vector<std::string>& targets, const std::vector<int>& codes) {
  ConfigStatusReport report;
  report.SetTargets(targets);
  for (int code : codes) report.SetResultMap(code, &MapOf(code));
  viewer_.ShowReport(report);
}

}  // namespace alerttuner
