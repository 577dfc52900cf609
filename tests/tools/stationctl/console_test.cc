// "stationctl up --console": the station with its console. A PET event of a
// card goes the whole road (card, trap service, receiver, formatted trap,
// trap service again) and comes out of the console's event stream to the
// session whose filter takes the formatted traps, and to no other.
#include <gtest/gtest.h>
#include <sys/select.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "common/pet/pet_constants.h"
#include "platform/console/ovsnmp.h"
#include "platform/console/spm/control.h"
#include "platform/station/station.h"
#include "tests/support/station_fixture.h"
#include "tests/support/stationctl_run.h"

namespace {

using namespace std::chrono_literals;
using sentravo::testing::BinDir;
using sentravo::testing::RunResult;

using stationctl_test::kTemperatureRecord;
using stationctl_test::kTemperatureSpecific;
using stationctl_test::Stationctl;

// What a session has received: specific numbers and first variables.
struct Seen {
  std::vector<int> specifics;
  std::vector<std::string> first_values;
};

void Record(int, OVsnmpSession*, OVsnmpPdu* pdu, void* data) {
  auto* seen = static_cast<Seen*>(data);
  seen->specifics.push_back(pdu->specific_type);
  std::string value;
  if (pdu->variables != nullptr && pdu->variables->type == OVSNMP_OCTETSTRING) {
    value.assign(reinterpret_cast<const char*>(pdu->variables->val.string), pdu->variables->val_len);
  }
  seen->first_values.push_back(value);
}

class StationConsoleTest : public sentravo::testing::StationTest {
 protected:
  void TearDown() override {
    for (OVsnmpSession* session : sessions_) OVsnmpClose(session);
    if (up_) Stationctl({"down"});
  }

  OVsnmpSession* Open(const std::string& filter, Seen* seen) {
    OVsnmpSession* session = OVsnmpEventOpen(nullptr, "console_test", Record, seen, filter.c_str());
    if (session != nullptr) sessions_.push_back(session);
    return session;
  }

  bool up_ = false;
  std::vector<OVsnmpSession*> sessions_;
};

TEST_F(StationConsoleTest, APetEventReachesTheSessionOfTheFormattedTrapsOnly) {
  up_ = true;
  RunResult up = Stationctl({"up", "--console", "--cards", "1"});
  ASSERT_EQ(up.exit_code, 0) << up.out << up.err;
  EXPECT_NE(up.out.find("Started the console"), std::string::npos) << up.out;

  RunResult status = Stationctl({"status"});
  ASSERT_EQ(status.exit_code, 0) << status.err;
  std::istringstream lines(status.out.substr(status.out.find("Console:")));
  std::string line;
  bool running = false;
  while (std::getline(lines, line))
    running |= line.find("ovtrapd") != std::string::npos && line.find("RUNNING") != std::string::npos;
  EXPECT_TRUE(running) << status.out;

  const std::string product = std::string(".") + sentravo::kProductEnterpriseText;
  Seen formatted, reissued;
  OVsnmpSession* product_session = Open(product + ".0.13-24", &formatted);
  ASSERT_NE(product_session, nullptr) << OVsnmpErrorMessage();
  ASSERT_NE(Open(product + ".0.1-12", &reissued), nullptr) << OVsnmpErrorMessage();

  RunResult sent = sentravo::testing::Run(
      {BinDir() + "/cardsim", "--address", "127.0.0.11", "--send", kTemperatureSpecific, kTemperatureRecord});
  ASSERT_EQ(sent.exit_code, 0) << sent.out << sent.err;
  ASSERT_TRUE(stationctl_test::ReadSessionsUntil([&] { return !formatted.specifics.empty(); }, 30s))
      << "no formatted trap in the event stream; ovtrapd.log:\n"
      << sentravo::testing::ReadFile(station::TempDir() + "ovtrapd.log");
  EXPECT_GE(formatted.specifics[0], 13);
  EXPECT_LE(formatted.specifics[0], 24);
  EXPECT_NE(formatted.first_values[0].find("( "), std::string::npos) << formatted.first_values[0];

  // An event the other session takes, entered into the stream by the first
  // session after the formatted trap, is the first that session sees.
  OVsnmpPdu* pdu = OVsnmpCreatePdu(OVSNMP_TRAP);
  ASSERT_NE(pdu, nullptr);
  pdu->enterprise =
      static_cast<unsigned int*>(std::malloc(sentravo::kProductEnterpriseOidLength * sizeof(unsigned int)));
  for (std::size_t i = 0; i < sentravo::kProductEnterpriseOidLength; ++i) {
    pdu->enterprise[i] = sentravo::kProductEnterpriseOid[i];
  }
  pdu->enterprise_length = sentravo::kProductEnterpriseOidLength;
  pdu->generic_type = 6;
  pdu->specific_type = 5;
  const int sent_pdu = OVsnmpSend(product_session, pdu);
  OVsnmpFreePdu(pdu);
  ASSERT_EQ(sent_pdu, 0) << OVsnmpErrorMessage();
  // The other session takes it, and MapSync's re-issue of the formatted
  // trap (specific number S - 12), and nothing else.
  auto has = [&](int specific) {
    return std::find(reissued.specifics.begin(), reissued.specifics.end(), specific) != reissued.specifics.end();
  };
  ASSERT_TRUE(stationctl_test::ReadSessionsUntil([&] { return has(5); }, 30s));
  for (int specific : reissued.specifics) {
    EXPECT_TRUE(specific == 5 || specific == formatted.specifics[0] - 12) << specific;
  }

  RunResult down = Stationctl({"down"});
  up_ = false;
  EXPECT_EQ(down.exit_code, 0) << down.out << down.err;
  EXPECT_NE(down.out.find("Stopped the console"), std::string::npos) << down.out;
  EXPECT_FALSE(spm::ManagerRunning());
}

}  // namespace
