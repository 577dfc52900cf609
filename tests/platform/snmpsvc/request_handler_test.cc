// The agent port's answers, from views that behave as agents do: a group of
// scalars, an agent that leaves every variable unchanged (as TrapRelay
// does), an agent with a list of long texts, and one that fails.
#include "platform/snmpsvc/request_handler.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/snmpber/pdu.h"
#include "platform/snmpsvc/scalar_group.h"

namespace {

using snmpber::PduMessage;
using snmpsvc::MibView;

// EXPECT rather than ASSERT because a function returning a value cannot use ASSERT, so a bad text
// fails the test but still returns an identifier.
AsnObjectIdentifier Oid(const std::string& text) {
  AsnObjectIdentifier oid{};
  EXPECT_TRUE(snmp::OidFromText(text, &oid)) << text;
  return oid;
}

// A view under a fixed root; Query as its agent would.
class FakeAgent : public MibView {
 public:
  // kUnchanged answers TRUE without touching the variables, kTexts serves root.1.0 to root.100.0,
  // and kFailing returns FALSE as an agent that cannot answer.
  enum class Kind { kUnchanged, kTexts, kFailing };
  // The root is parsed once into view_, which the destructor frees, and is kept as text in name_,
  // from which kTexts builds its candidate names.
  FakeAgent(const std::string& root, Kind kind) : view_(Oid(root)), name_(root), kind_(kind) {}
  ~FakeAgent() override { SnmpUtilOidFree(&view_); }
  const AsnObjectIdentifier& view() const override { return view_; }
  const std::string& name() const override { return name_; }

  // kTexts: root.1.0 to root.100.0, each a text of 100 bytes.
  BOOL Query(BYTE type, SnmpVarBindList* variables, AsnInteger32* error_status, AsnInteger32* error_index) override {
    if (kind_ == Kind::kFailing) return FALSE;
    if (kind_ == Kind::kUnchanged) return TRUE;
    // Only the first variable of the list is looked at.
    SnmpVarBind& vb = variables->list[0];
    // Candidates are tried in increasing order, so a GetNext gets the smallest candidate above the
    // asked name. From root.7.0, candidates root.1.0 to root.6.0 compare lower, root.7.0 compares
    // equal, and root.8.0 is answered.
    for (UINT n = 1; n <= 100; ++n) {
      AsnObjectIdentifier candidate = Oid(name_ + "." + std::to_string(n) + ".0");
      int order = SnmpUtilOidCmp(&candidate, &vb.name);
      if ((type == SNMP_PDU_GET && order == 0) || (type == SNMP_PDU_GETNEXT && order > 0)) {
        // The old binding is freed before the candidate's storage moves into vb.name, which then
        // owns it; a candidate that is not taken is freed at the end of the loop.
        SnmpUtilVarBindFree(&vb);
        vb.name = candidate;
        // Each answer is a 100-byte text, which is large enough that a GetBulk of 50 of them
        // cannot fit one response.
        EXPECT_TRUE(snmpsvc::TextValue(std::string(100, 'x'), &vb.value));
        return TRUE;
      }
      SnmpUtilOidFree(&candidate);
    }
    *error_status = SNMP_ERRORSTATUS_NOSUCHNAME;
    *error_index = 1;
    return TRUE;
  }

 private:
  AsnObjectIdentifier view_;
  std::string name_;
  Kind kind_;
};

class RequestHandlerTest : public ::testing::Test {
 protected:
  // Views are handed over out of order (failing, texts, relay, system), and the system scalars are
  // given as 5 then 3. The GetNext walk below still goes system, relay, texts, failing, and
  // reaches .3.0 before .5.0.
  RequestHandlerTest()
      : system_("system", {1, 3, 6, 1, 2, 1, 1},
                {{{5}, [](AsnAny* value) { return snmpsvc::TextValue("station", value); }},
                 {{3},
                  [](AsnAny* value) {
                    *value = snmpsvc::TimeticksValue(42);
                    return true;
                  }}}),
        relay_("1.3.6.1.4.1.73.32.2", FakeAgent::Kind::kUnchanged),
        texts_("1.3.6.1.4.1.99", FakeAgent::Kind::kTexts),
        failing_("1.3.6.1.4.1.200", FakeAgent::Kind::kFailing),
        handler_({&failing_, &texts_, &relay_, &system_}) {}

  // Asks names in the given version; the answer decoded from its datagram.
  PduMessage Ask(AsnInteger version, BYTE type, const std::vector<std::string>& names, AsnInteger a = 0,
                 AsnInteger b = 0) {
    // a and b go into error_status and error_index, which in a GetBulk carry non-repeaters and
    // max-repetitions; every variable goes out with a NULL value.
    PduMessage request;
    request.version = version;
    request.type = type;
    request.request_id = 99;
    request.error_status = a;
    request.error_index = b;
    request.variables.list = static_cast<SnmpVarBind*>(SnmpUtilMemAlloc(names.size() * sizeof(SnmpVarBind) + 1));
    request.variables.len = static_cast<UINT>(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
      request.variables.list[i].name = Oid(names[i]);
      request.variables.list[i].value.asnType = ASN_NULL;
    }
    PduMessage response;
    snmpsvc::AnswerCounts counts;
    // The answer is checked through datagram_, the bytes Answer encoded, so each test covers the
    // encoder too. datagram_ stays in the fixture so its size can be read after Ask returns.
    EXPECT_TRUE(handler_.Answer(request, &response, &datagram_, &counts));
    PduMessage decoded;
    EXPECT_TRUE(snmpber::DecodePduMessage(datagram_, &decoded).ok());
    // Every answer, the error ones included, must echo request-id 99 as a Response.
    EXPECT_EQ(decoded.request_id, 99);
    EXPECT_EQ(decoded.type, SNMP_PDU_RESPONSE);
    return decoded;
  }

  // "name=type" for each variable of an answer.
  static std::vector<std::string> Shown(const PduMessage& answer) {
    // Shows types rather than values, so one string form serves a text, a timeticks value or an
    // exception type alike.
    std::vector<std::string> shown;
    for (UINT i = 0; i < answer.variables.len; ++i) {
      shown.push_back(snmp::OidToText(answer.variables.list[i].name) + "=" +
                      std::to_string(answer.variables.list[i].value.asnType));
    }
    return shown;
  }

  snmpsvc::ScalarGroup system_;
  FakeAgent relay_;
  FakeAgent texts_;
  FakeAgent failing_;
  snmpsvc::RequestHandler handler_;
  std::vector<BYTE> datagram_;
};

// Suffixes for Shown strings: a NULL, which is the request's value returned untouched, and a text.
const std::string kNull = "=" + std::to_string(ASN_NULL);
const std::string kText = "=" + std::to_string(ASN_OCTETSTRING);

TEST_F(RequestHandlerTest, GetAnswersEachVariableInItsVersionsForm) {
  const std::vector<std::string> names = {"1.3.6.1.2.1.1.5.0", "1.3.6.1.4.1.73.32.2.1.0", "1.3.6.1.9.1",
                                          "1.3.6.1.2.1.1.5"};
  PduMessage v2c = Ask(snmpber::kSnmpVersion2c, SNMP_PDU_GET, names);
  EXPECT_EQ(v2c.error_status, SNMP_ERRORSTATUS_NOERROR);
  // Traced: .5.0 is the system text. The relay leaves its variable unchanged and gets 129.
  // 1.3.6.1.9.1 lies under no view and gets 128. 1.3.6.1.2.1.1.5 lies inside the system group but
  // names no instance, so it gets 129 like the relay's.
  EXPECT_EQ(Shown(v2c), (std::vector<std::string>{"1.3.6.1.2.1.1.5.0" + kText, "1.3.6.1.4.1.73.32.2.1.0=129",
                                                  "1.3.6.1.9.1=128", "1.3.6.1.2.1.1.5=129"}));

  // SNMPv1: the first variable without a value fails the request.
  PduMessage v1 = Ask(snmpber::kSnmpVersion1, SNMP_PDU_GET, names);
  // error_index counts from 1, so 2 points at names[1], the first variable without a value.
  EXPECT_EQ(v1.error_status, SNMP_ERRORSTATUS_NOSUCHNAME);
  EXPECT_EQ(v1.error_index, 2);
  EXPECT_EQ(Shown(v1)[0], names[0] + kNull);  // the variables as they came

  // The failing agent's FALSE becomes genErr for the whole request, with error_index 2 pointing at
  // its variable, even though names[0] had a value.
  PduMessage failed = Ask(snmpber::kSnmpVersion2c, SNMP_PDU_GET, {names[0], "1.3.6.1.4.1.200.1.0"});
  EXPECT_EQ(failed.error_status, SNMP_ERRORSTATUS_GENERR);
  EXPECT_EQ(failed.error_index, 2);
}

// GetNext walks the views in order, passes over the agent that answers
// nothing, and ends at the failing agent (genErr) or past the last view.
TEST_F(RequestHandlerTest, GetNextWalksTheViewsInOrder) {
  // Traced: "1" lies below every view and reaches the system group's smallest scalar. Inside the
  // relay's view the relay gives nothing, so the walk moves on to the next view. 99.100.0 is the
  // last text, so the failing view comes next.
  const std::vector<std::pair<std::string, std::string>> steps = {
      {"1", "1.3.6.1.2.1.1.3.0"},
      {"1.3.6.1.2.1.1.3.0", "1.3.6.1.2.1.1.5.0"},
      {"1.3.6.1.2.1.1.5.0", "1.3.6.1.4.1.99.1.0"},  // past TrapRelay's view
      {"1.3.6.1.4.1.73.32.2.7", "1.3.6.1.4.1.99.1.0"},
      {"1.3.6.1.4.1.99.100.0", "genErr"},  // the failing agent comes next
      {"1.3.6.1.4.1.201", "end"},
  };
  for (const auto& [from, expected] : steps) {
    SCOPED_TRACE(from);
    PduMessage v2c = Ask(snmpber::kSnmpVersion2c, SNMP_PDU_GETNEXT, {from});
    PduMessage v1 = Ask(snmpber::kSnmpVersion1, SNMP_PDU_GETNEXT, {from});
    if (expected == "genErr") {
      EXPECT_EQ(v2c.error_status, SNMP_ERRORSTATUS_GENERR);
      EXPECT_EQ(v1.error_status, SNMP_ERRORSTATUS_GENERR);
    } else if (expected == "end") {
      // Past every view, SNMPv2c returns the asked name itself with type 130, while SNMPv1 fails
      // with noSuchName on variable 1.
      EXPECT_EQ(Shown(v2c), std::vector<std::string>{from + "=130"});
      EXPECT_EQ(v1.error_status, SNMP_ERRORSTATUS_NOSUCHNAME);
      EXPECT_EQ(v1.error_index, 1);
    } else {
      // Both versions reach the same next name; they differ only at the end of the walk.
      EXPECT_EQ(snmp::OidToText(v2c.variables.list[0].name), expected);
      EXPECT_EQ(snmp::OidToText(v1.variables.list[0].name), expected);
    }
  }
}

TEST_F(RequestHandlerTest, GetBulkRepeatsToTheEndAndFitsOneFrame) {
  // One non-repeater, then two repeaters for three rounds; the second
  // repeater ends after the first round.
  PduMessage small = Ask(snmpber::kSnmpVersion2c, snmpber::kGetBulkPdu,
                         {"1.3.6.1.2.1.1.3.0", "1.3.6.1.2.1.1", "1.3.6.1.4.1.201"}, 1, 3);
  // Seven bindings make up 1 non-repeater plus 2 repeaters times 3 rounds, laid out round by
  // round. Round 1 takes system's .3.0 and the end for 201, and round 2 takes .5.0. Round 3 leaves
  // the system group, passes the relay and lands on 99.1.0, while the ended repeater repeats its
  // own name at 130 in each round.
  EXPECT_EQ(Shown(small),
            (std::vector<std::string>{"1.3.6.1.2.1.1.5.0" + kText, "1.3.6.1.2.1.1.3.0=67", "1.3.6.1.4.1.201=130",
                                      "1.3.6.1.2.1.1.5.0" + kText, "1.3.6.1.4.1.201=130", "1.3.6.1.4.1.99.1.0" + kText,
                                      "1.3.6.1.4.1.201=130"}));

  // Long texts: as many as fit 1472 bytes.
  PduMessage big = Ask(snmpber::kSnmpVersion2c, snmpber::kGetBulkPdu, {"1.3.6.1.4.1.99"}, 0, 50);
  // The datagram stays within kBulkResponseSize however many repetitions were asked.
  EXPECT_LE(datagram_.size(), snmpsvc::kBulkResponseSize);
  // At least 5 but fewer than the 50 asked: bindings that would overflow the frame are dropped,
  // and the response is still sent.
  EXPECT_GE(big.variables.len, 5u);
  EXPECT_LT(big.variables.len, 50u);
  // The last kept binding is root.len.0, so the kept ones run from root.1.0 onward with none
  // skipped, and the cut falls only at the end.
  EXPECT_EQ(snmp::OidToText(big.variables.list[big.variables.len - 1].name),
            "1.3.6.1.4.1.99." + std::to_string(big.variables.len) + ".0");
}

// Scalars below the group by more than one sub-identifier keep their order,
// and one without a value now has no instance: a Get finds none, a GetNext
// passes it.
TEST(ScalarGroupTest, DeeperScalarsAndScalarsWithoutAValueNow) {
  // Makes value getters that each write one fixed text.
  auto text = [](const char* value) { return [value](AsnAny* out) { return snmpsvc::TextValue(value, out); }; };
  // The scalars are listed out of order and two levels deep. The getter for {1,2} returns true
  // without setting a value, which the group treats as having no instance.
  snmpsvc::ScalarGroup group(
      "statistics", {1, 3, 6, 1, 4, 1, 73, 32, 3},
      {{{2, 2}, text("b")}, {{1, 1}, text("a")}, {{1, 2}, [](AsnAny*) { return true; }}, {{1, 3}, text("c")}});
  struct Case {
    BYTE type;
    const char* name;
    const char* answer;  // empty: noSuchName
  };
  // Traced: a Get of 1.2.0 finds no value, and a Get of 1.1 lacks the .0 instance. A GetNext from
  // the root goes to 1.1.0 though it was listed second. From 1.1.0 it skips 1.2 to reach 1.3.0,
  // then goes on to 2.2.0, after which the group has nothing more.
  const Case cases[] = {
      {SNMP_PDU_GET, "1.3.6.1.4.1.73.32.3.1.1.0", "1.3.6.1.4.1.73.32.3.1.1.0=a"},
      {SNMP_PDU_GET, "1.3.6.1.4.1.73.32.3.1.2.0", ""},
      {SNMP_PDU_GET, "1.3.6.1.4.1.73.32.3.1.1", ""},
      {SNMP_PDU_GETNEXT, "1.3.6.1.4.1.73.32.3", "1.3.6.1.4.1.73.32.3.1.1.0=a"},
      {SNMP_PDU_GETNEXT, "1.3.6.1.4.1.73.32.3.1.1.0", "1.3.6.1.4.1.73.32.3.1.3.0=c"},
      {SNMP_PDU_GETNEXT, "1.3.6.1.4.1.73.32.3.1.3.0", "1.3.6.1.4.1.73.32.3.2.2.0=b"},
      {SNMP_PDU_GETNEXT, "1.3.6.1.4.1.73.32.3.2.2.0", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One binding per case, freed at the end of each pass.
    SnmpVarBindList list{static_cast<SnmpVarBind*>(SnmpUtilMemAlloc(sizeof(SnmpVarBind))), 1};
    ASSERT_TRUE(snmp::OidFromText(c.name, &list.list[0].name));
    // Starting at -1 lets the checks prove the group wrote both values, on success and on
    // noSuchName alike.
    AsnInteger32 status = -1, index = -1;
    // Query returns TRUE even when nothing is found; the miss is reported through status and
    // index, not through the return value.
    ASSERT_TRUE(group.Query(c.type, &list, &status, &index));
    if (*c.answer == '\0') {
      EXPECT_EQ(status, SNMP_ERRORSTATUS_NOSUCHNAME);
      EXPECT_EQ(index, 1);
    } else {
      EXPECT_EQ(status, SNMP_ERRORSTATUS_NOERROR);
      // Every answer in the table is a text, so the string member of the value is read.
      const AsnOctetString& value = list.list[0].value.asnValue.string;
      EXPECT_EQ(snmp::OidToText(list.list[0].name) + "=" +
                    std::string(reinterpret_cast<const char*>(value.stream), value.length),
                c.answer);
    }
    SnmpUtilVarBindListFree(&list);
  }
}

TEST_F(RequestHandlerTest, NothingIsWritable) {
  PduMessage v2c = Ask(snmpber::kSnmpVersion2c, SNMP_PDU_SET, {"1.3.6.1.2.1.1.5.0"});
  // SET is refused on the first variable: SNMPv2c gets notWritable, while SNMPv1 gets noSuchName.
  EXPECT_EQ(v2c.error_status, snmpber::kErrorNotWritable);
  EXPECT_EQ(v2c.error_index, 1);
  PduMessage v1 = Ask(snmpber::kSnmpVersion1, SNMP_PDU_SET, {"1.3.6.1.2.1.1.5.0"});
  EXPECT_EQ(v1.error_status, SNMP_ERRORSTATUS_NOSUCHNAME);
}

}  // namespace
