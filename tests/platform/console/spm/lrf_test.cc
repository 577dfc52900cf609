// Registration files and the manager's store: what the reader takes and
// refuses (with file and line), the canonical text reading back the same,
// the store's sections, the dependency order, and ovaddobj's and
// ovdelobj's changes of the store.
#include "platform/console/spm/lrf.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/base/os.h"
#include "platform/console/spm/registrations.h"
#include "tests/support/station_fixture.h"

namespace {

using spm::LrfError;
using spm::Registration;

struct GoodCase {
  const char* text;
  Registration want;
};

// Each case goes through ParseLrf and must give the wanted Registration, which is then fed back
// through FormatLrf and parsed again. Together the cases show what the reader accepts. Keys ignore
// case and surrounding spaces, and CRLF line ends are fine. Quotes keep inner spaces, and a
// doubled quote inside them gives one quote. DependsOn splits on commas and spaces and drops
// case-insensitive repeats. WellBehaved takes YES, true or 0. The last line may lack its newline.
TEST(Lrf, ReadsWhatAPersonWrites) {
  const GoodCase cases[] = {
      {"Name: MapSync\nProgram: MapSync\n", {"MapSync", "MapSync", {}, {}, false, "x.lrf"}},
      {"# comment\r\n\r\n  name :  MapSync  \r\nPROGRAM: /opt/bin/MapSync\r\nwellbehaved: YES\r\n",
       {"MapSync", "/opt/bin/MapSync", {}, {}, true, "x.lrf"}},
      {"Name: a\nProgram: \"bin/my prog \"\nArgument: -x\nArgument: \"\"\nArgument:  two words \n",
       {"a", "bin/my prog ", {"-x", "", "two words"}, {}, false, "x.lrf"}},
      {"Name: a\nProgram: p\nDependsOn: b, c d\nDependsOn: B\nWellBehaved: 0\n",
       {"a", "p", {}, {"b", "c", "d"}, false, "x.lrf"}},
      {"Name: a\nProgram: p\nWellBehaved: true", {"a", "p", {}, {}, true, "x.lrf"}},
      {"Name: a.b_c-9\nProgram: \"\"\"\n", {"a.b_c-9", "\"", {}, {}, false, "x.lrf"}},
  };
  for (const GoodCase& c : cases) {
    Registration got;
    LrfError error;
    // The file is passed as "dir/x.lrf" but the wanted lrf_file is "x.lrf", so the registration
    // keeps only the base name.
    ASSERT_TRUE(spm::ParseLrf(c.text, "dir/x.lrf", &got, &error)) << c.text << "\n" << error.ToString();
    EXPECT_EQ(got, c.want) << c.text;
    // The canonical text reads back the same.
    Registration again;
    // The same base name is passed here so that lrf_file matches and the whole Registration can be
    // compared.
    ASSERT_TRUE(spm::ParseLrf(spm::FormatLrf(got), "x.lrf", &again, &error)) << spm::FormatLrf(got);
    EXPECT_EQ(again, got);
  }
}

struct BadCase {
  const char* text;
  // The exact ToString() text: "file: message" for whole-file faults, "file:line: message"
  // otherwise.
  const char* want;  // LrfError::ToString()
};

// A missing Name is reported before a missing Program, so "" and "Program: p" both say no Name
// line. The self-dependency points at the Name line (1) and matches "A" against "a" without case.
// A lone "\r" inside a value is a control character even though CRLF endings are accepted.
TEST(Lrf, RefusesBadInputNamingFileAndLine) {
  const BadCase cases[] = {
      {"", "m.lrf: no Name line"},
      {"Name: a\n", "m.lrf: no Program line"},
      {"Program: p\n", "m.lrf: no Name line"},
      {"Name: a\nProgram: p\nColour: red\n",
       "m.lrf:3: unknown key \"Colour\" (known: Name, Program, Argument, DependsOn, WellBehaved)"},
      {"Name: a\njust words\n", "m.lrf:2: expected \"Key: value\""},
      {"Name: a\nName: b\n", "m.lrf:2: Name given twice (first on line 1)"},
      {"Name: a b\n",
       "m.lrf:1: bad process name \"a b\" (1 to 64 letters, digits, '_', '-', '.'; not starting with "
       "'.' or '-')"},
      {"Name: -a\n",
       "m.lrf:1: bad process name \"-a\" (1 to 64 letters, digits, '_', '-', '.'; not starting with "
       "'.' or '-')"},
      {"Name: a\nProgram: \"\"\n", "m.lrf:2: empty Program"},
      {"Name: a\nProgram: p\nDependsOn: ,\n", "m.lrf:3: DependsOn names no process"},
      {"Name: a\nProgram: p\nDependsOn: b/c\n", "m.lrf:3: bad process name \"b/c\""},
      {"Name: a\nProgram: p\nDependsOn: b A\n", "m.lrf:1: a depends on itself"},
      {"Name: a\nProgram: p\nWellBehaved: maybe\n", "m.lrf:3: WellBehaved must be yes or no, not \"maybe\""},
      {"Name: a\nProgram: p\nWellBehaved: yes\nWellBehaved: no\n",
       "m.lrf:4: WellBehaved given twice (first on line 3)"},
      {"Name: a\nProgram: p\x01q\n", "m.lrf:2: control character"},
      {"Name: a\nProgram: p\rq\n", "m.lrf:2: control character"},
  };
  for (const BadCase& c : cases) {
    Registration got;
    LrfError error;
    EXPECT_FALSE(spm::ParseLrf(c.text, "m.lrf", &got, &error)) << c.text;
    EXPECT_EQ(error.ToString(), c.want) << c.text;
  }
  // A NUL byte, an overlong line and too many arguments.
  Registration got;
  LrfError error;
  // The length 20 keeps the embedded NUL: 8 bytes of "Name: a\n", 10 of "Program: p", the NUL and
  // "\n". A plain literal would end the string at the NUL.
  EXPECT_FALSE(spm::ParseLrf(std::string("Name: a\nProgram: p\0\n", 20), "m.lrf", &got, &error));
  EXPECT_EQ(error.ToString(), "m.lrf:2: NUL byte");
  // Only the line of the overlong Program value is checked, not the message text.
  EXPECT_FALSE(spm::ParseLrf("Name: a\nProgram: " + std::string(5000, 'p') + "\n", "m.lrf", &got, &error));
  EXPECT_EQ(error.line, 2);
  std::string many = "Name: a\nProgram: p\n";
  for (std::size_t i = 0; i <= spm::kMaxArguments; ++i) many += "Argument: x\n";
  EXPECT_FALSE(spm::ParseLrf(many, "m.lrf", &got, &error));
  EXPECT_EQ(error.ToString(), "m.lrf:259: more than 256 arguments");
}

// The store text holds one "[file.lrf]" section per registration. Values with spaces, an empty
// argument and a file name with a space must survive FormatStore and ParseStore unchanged.
TEST(Lrf, StoreKeepsSectionsAndRefusesDoubles) {
  std::vector<Registration> regs = {{"a", "p a", {"x y", ""}, {"b"}, true, "a.lrf"},
                                    {"b", "/bin/b", {}, {}, false, "My B.lrf"}};
  std::vector<Registration> back;
  LrfError error;
  ASSERT_TRUE(spm::ParseStore(spm::FormatStore(regs), "store", &back, &error)) << error.ToString();
  EXPECT_EQ(back, regs);

  EXPECT_FALSE(spm::ParseStore("Name: a\n", "store", &back, &error));
  EXPECT_EQ(error.ToString(), "store:1: expected a \"[file.lrf]\" section");
  EXPECT_FALSE(spm::ParseStore("[a.lrf]\nName: a\nProgram: p\n[b.lrf]\nName: A\nProgram: p\n", "store", &back, &error));
  EXPECT_EQ(error.ToString(), "store:4: process A registered twice");
  // A missing key inside the store is reported at its section's header line.
  EXPECT_FALSE(spm::ParseStore("[a.lrf]\nName: a\n", "store", &back, &error));
  EXPECT_EQ(error.ToString(), "store:1: no Program line");
}

// StartOrder gives the requested processes and everything they depend on, dependencies first.
// "APP" finds "app" without case, and "lone" is left out because nothing requested needs it.
// Dependants lists the processes that name "net" in their DependsOn.
TEST(Lrf, StartOrderPutsDependenciesFirst) {
  std::vector<Registration> regs = {{"app", "p", {}, {"db", "net"}, true, "app.lrf"},
                                    {"db", "p", {}, {"net"}, true, "db.lrf"},
                                    {"net", "p", {}, {}, true, "net.lrf"},
                                    {"lone", "p", {}, {}, false, "lone.lrf"}};
  std::vector<std::string> order;
  std::string error;
  ASSERT_TRUE(spm::StartOrder(regs, {"APP"}, &order, &error)) << error;
  EXPECT_EQ(order, (std::vector<std::string>{"net", "db", "app"}));
  EXPECT_EQ(spm::Dependants(regs, "net"), (std::vector<std::string>{"app", "db"}));

  regs.push_back({"x", "p", {}, {"missing"}, false, "x.lrf"});
  EXPECT_FALSE(spm::StartOrder(regs, {"x"}, &order, &error));
  EXPECT_EQ(error, "x depends on missing, which is not registered");
  EXPECT_FALSE(spm::StartOrder(regs, {"nobody"}, &order, &error));
  EXPECT_EQ(error, "no process nobody is registered");
  // regs[2] is "net". Making it depend on "app" closes a loop, and the error traces it from the
  // requested process back to itself.
  regs[2].depends_on = {"app"};
  EXPECT_FALSE(spm::StartOrder(regs, {"app"}, &order, &error));
  EXPECT_EQ(error, "dependency cycle: app -> db -> net -> app");
}

// Tests that change the manager's store on disk under the fixture's station root.
class Store : public sentravo::testing::StationTest {
 protected:
  // Resets the os layer's test state after each test, since the fault tests below arm failures
  // through it.
  void TearDown() override { os::ResetForTests(); }
};

TEST_F(Store, AddReplacesAndRemoveGoesByFileName) {
  std::string replaced, removed, error;
  // An empty replaced means no earlier registration had the same name.
  ASSERT_TRUE(spm::AddRegistration({"a", "p", {}, {"b"}, true, "a.lrf"}, &replaced, &error)) << error;
  EXPECT_EQ(replaced, "");
  // A dependency that is not registered yet is fine; one that closes a
  // cycle is not.
  EXPECT_FALSE(spm::AddRegistration({"b", "p", {}, {"a"}, true, "b.lrf"}, &replaced, &error));
  EXPECT_EQ(error, "dependency cycle: b -> a -> b");
  // The same process from another file replaces the first.
  ASSERT_TRUE(spm::AddRegistration({"A", "q", {}, {}, false, "other.lrf"}, &replaced, &error)) << error;
  EXPECT_EQ(replaced, "a (a.lrf)");
  std::vector<Registration> all;
  ASSERT_TRUE(spm::LoadRegistrations(&all, &error)) << error;
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].program, "q");

  // a.lrf no longer owns a registration. The call returns false with an empty error, which tells
  // "nothing to remove" apart from a real failure.
  EXPECT_FALSE(spm::RemoveRegistration("a.lrf", &removed, &error));
  EXPECT_EQ(error, "");
  ASSERT_TRUE(spm::RemoveRegistration("other.lrf", &removed, &error)) << error;
  EXPECT_EQ(removed, "A");
  ASSERT_TRUE(spm::LoadRegistrations(&all, &error));
  EXPECT_TRUE(all.empty());
}

// Each of write, fsync and rename is failed once with EIO in turn. The error must name the
// temporary StorePath() + ".new" and the errno text. After faults are cleared, the store still
// holds only "a" and the temporary file reads as empty.
TEST_F(Store, AFailedWriteLeavesTheOldStoreWhole) {
  std::string replaced, error;
  ASSERT_TRUE(spm::AddRegistration({"a", "p", {}, {}, true, "a.lrf"}, &replaced, &error)) << error;
  for (os::Call call : {os::Call::write, os::Call::fsync, os::Call::rename}) {
    os::FailNthCall(call, 1, EIO);
    EXPECT_FALSE(spm::AddRegistration({"b", "p", {}, {}, true, "b.lrf"}, &replaced, &error)) << os::CallName(call);
    EXPECT_NE(error.find(spm::StorePath() + ".new"), std::string::npos) << error;
    EXPECT_NE(error.find("Input/output error"), std::string::npos) << error;
    os::ClearFaults();
    std::vector<Registration> all;
    ASSERT_TRUE(spm::LoadRegistrations(&all, &error)) << error;
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].name, "a");
    EXPECT_EQ(sentravo::testing::ReadFile(spm::StorePath() + ".new"), "");
  }
}

// ReadLrfFile puts the path and the errno text in its open error, keeps only the base name in
// lrf_file, and refuses a directory.
TEST_F(Store, ReadsFilesAndSaysWhyNot) {
  std::string path = root_.path() + "/MapSync.lrf";
  Registration r;
  LrfError error;
  EXPECT_FALSE(spm::ReadLrfFile(path, &r, &error));
  EXPECT_EQ(error.ToString(), path + ": cannot open: No such file or directory");
  ASSERT_TRUE(sentravo::testing::WriteFile(path, "Name: MapSync\nProgram: MapSync\nDependsOn: ovtrapd\n"));
  ASSERT_TRUE(spm::ReadLrfFile(path, &r, &error)) << error.ToString();
  EXPECT_EQ(r.lrf_file, "MapSync.lrf");
  EXPECT_FALSE(spm::ReadLrfFile(root_.path(), &r, &error));
  EXPECT_EQ(error.ToString(), root_.path() + ": not a regular file");
}

}  // namespace
