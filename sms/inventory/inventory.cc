/*
 * Reads the inventory file's path and the machine name from the registry and registers with the
 * local DMI service provider. It then walks the first component of class kClassString: each group,
 * each group's attributes and, for keyed groups, each table row. All of it is written as text
 * through one MifWriter into path plus ".new". MifWriter keeps only the first write error, so
 * generation runs to the end and is checked once before sync, close and rename. RunInventoryScribe
 * stops at the first failing step, logging to the error file and showing a message box.
 */
#include "sms/inventory/inventory.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "common/textfile/textfile.h"
#include "platform/base/os.h"
#include "platform/msgbox/msgbox.h"
#include "platform/net/net.h"
#include "platform/profile/profile.h"
#include "platform/registry/registry.h"
#include "sms/layout/sms_layout.h"

namespace inventory {
namespace {

constexpr char kNoSmsIni[] = "Could not find the file Sms.ini. Please check the SMS1.2 Client installation";
constexpr char kNoDmi[] = "Unable to Register with DMI";
constexpr char kNoComponent[] = "Could not find Zorv DMI Component Interface.";
constexpr char kNotGenerated[] = "Failed to generate ZorvSMSMif File.";

// The machine name is read into 30 bytes.
constexpr std::size_t kMachineNameLimit = 29;
// "MachineISVMIFPath" is read into 80 bytes, the configuration file's path
// into 260.
constexpr DWORD kMifDirSize = 80;
constexpr DWORD kIniPathSize = 260;

void Box(const char* text) { MessageBoxA(nullptr, text, kCaption, MB_OK | MB_ICONERROR); }

// The inventory file's lines, written in text mode; the first failure is
// kept and later writes are skipped.
class MifWriter {
 public:
  explicit MifWriter(textfile::TextFile* file) : file_(file) {}
  void Put(std::string_view text) {
    // After the first failure err_ is nonzero, so every later Put is a no-op and GenerateMifFile
    // sees that first error.
    if (err_ == 0 && file_->Write(text.data(), text.size()) != text.size()) err_ = file_->error();
  }
  int error() const { return err_; }

 private:
  textfile::TextFile* file_;
  int err_ = 0;
};

std::string MachineName() {
  HKEY key = nullptr;
  // Any registry failure gives an empty name, which later becomes Name="" in the file.
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, net::kComputerNameKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return {};
  std::string name;
  DWORD type = 0, size = 0;
  // The first query passes no buffer only to learn the byte size; only a nonempty REG_SZ value is
  // then read.
  if (RegQueryValueExA(key, net::kComputerNameValue, nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
      type == REG_SZ && size > 0) {
    std::vector<char> buffer(size);
    if (RegQueryValueExA(key, net::kComputerNameValue, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &size) ==
        ERROR_SUCCESS) {
      // strnlen stops at the first NUL within the buffer, whether or not the stored value was
      // terminated.
      name.assign(buffer.data(), strnlen(buffer.data(), buffer.size()));
    }
  }
  RegCloseKey(key);
  // A 35-character name keeps its first 29 characters.
  if (name.size() > kMachineNameLimit) name.resize(kMachineNameLimit);
  return name;
}

// The machine name as the text of a DMI string, escaped like every text of
// the file.
std::string EscapedMachineName(const ErrorSink& errors) {
  std::string name = MachineName();
  if (name.empty()) return {};
  // The size counts one byte past the text because DmiStringToCString reads at most size - 1
  // bytes. The limit of 2 * 29 = 58 lets a 29-character name fit even if every character becomes a
  // two-character escape.
  DmiString str{static_cast<DmiUnsigned>(name.size() + 1), name.data()};
  return EscapedText(&str, 2 * kMachineNameLimit, errors);
}

const char* AccessText(std::uint32_t access) {
  if (access == kDmiReadWrite) return "Read-Write";
  if (access == kDmiWriteOnly) return "Write-Only";
  // Read-only and unsupported attributes, and modes the card does not
  // define, show as read-only: the inventory only ever reads them.
  return "Read-Only";
}

// Returns null for types without a plain Type line; the caller then writes no Type line at all.
const char* PlainTypeLine(std::uint32_t type) {
  switch (type) {
    case kDmiCounter:
      return "            Type = Counter\n";
    case kDmiCounter64:
      return "            Type = Counter64\n";
    case kDmiGauge:
      return "            Type = Gauge\n";
    case kDmiInteger:
      return "            Type = Integer\n";
    case kDmiInteger64:
      return "            Type = Integer64\n";
    case kDmiDate:
      return "            Type = Date\n";
    default:
      return nullptr;
  }
}

std::string EnumLine(const DmiEnumInfo& item, const ErrorSink& errors) {
  char value[24];
  // The value goes through uint32 and prints at least two hex digits, so 5 shows as 0x05 and -1 as
  // 0xffffffff.
  std::snprintf(value, sizeof value, "0x%02lx", static_cast<unsigned long>(static_cast<std::uint32_t>(item.value)));
  return std::string("                    ") + value + " = \"" + EscapedText(item.name, kValueTextLimit, errors) +
         "\"\n";
}

// Writes the attributes of a group; *columns gets their IDs in listing order.
int GetAllAttributes(const Session& s, MifWriter* out, DmiId comp, DmiId group, std::vector<DmiId>* columns) {
  ErrorSink errors = s.errors->Sink();
  DmiAttributeList* list = nullptr;
  // On failure the group gets no attribute lines and columns stays empty, so any table rows for it
  // are written with no cells.
  if (DmiListAttributes(s.handle, kDmiFirst, 0, 0, 1, comp, group, 0, &list) != kDmiSuccess || list == nullptr) {
    s.errors->Line("GetAllAttributes : DmiListAttributes failed");
    DmiFreeAttributeList(list, s.context);
    return 0;
  }
  for (DmiUnsigned i = 0; i < list->size; ++i) {
    const DmiAttributeInfo& a = list->list[i];
    // columns records listing order; RowCells later places each row value in the column of its
    // attribute ID.
    columns->push_back(a.id);
    out->Put("        Start Attribute\n");
    out->Put("            Name = \"" + EscapedText(a.name, kAttributeNameLimit, errors));
    out->Put("\"\n");
    out->Put("            ID = " + std::to_string(a.id) + "\n");
    out->Put(std::string("            Access = ") + AccessText(a.access) + "\n");

    DmiDataUnion* value = nullptr;
    // A failed read leaves value null, which ValueLine writes as "unsupported".
    if (DmiGetAttribute(s.handle, comp, group, a.id, nullptr, &value) != kDmiSuccess) {
      DmiFreeValue(value, s.context);
      value = nullptr;
    }
    out->Put(std::string("            Storage = ") + (a.storage == kDmiCommon ? "Common" : "Specific") + "\n");

    std::uint32_t string_size = a.maxSize;
    if (a.enumList != nullptr) {
      out->Put("            Type =\n");
      out->Put("                Start Enum\n");
      for (DmiUnsigned e = 0; e < a.enumList->size; ++e) out->Put(EnumLine(a.enumList->list[e], errors));
      out->Put("                End Enum\n");
    } else if (a.type == kDmiOctetStringType) {
      out->Put("            Type = OctetString(" + std::to_string(a.maxSize) + ")\n");
    } else if (a.type == kDmiDisplayString) {
      // A string value longer than the declared maximum widens the String(n) line. With maxSize 16
      // and a value of size 20, the line reads String(20), and the same 20 is passed to ValueLine.
      if (value != nullptr && value->type == kDmiDisplayString && value->value.str != nullptr &&
          value->value.str->size > string_size) {
        string_size = value->value.str->size;
      }
      out->Put("            Type = String(" + std::to_string(string_size) + ")\n");
    } else if (const char* line = PlainTypeLine(a.type); line != nullptr) {
      out->Put(line);
    }

    // Unsupported and write-only attributes never show the value read, even when the read
    // succeeded.
    if (a.access == kDmiUnsupportedAccess) {
      out->Put("            Value = unsupported\n");
    } else if (a.access == kDmiWriteOnly) {
      out->Put("            Value = \"\"\n");
    } else {
      // A trace line naming component, group and attribute goes to the error file before each
      // readable value.
      s.errors->Line("C " + std::to_string(comp) + " G " + std::to_string(group) + " A " + std::to_string(a.id));
      out->Put(ValueLine(value, string_size, errors));
    }
    // Freed on every branch.
    DmiFreeValue(value, s.context);
    out->Put("            Description = \"\"\n");
    out->Put("        End Attribute\n\n");
  }
  // GetAllGroups ignores this count.
  int count = static_cast<int>(list->size);
  DmiFreeAttributeList(list, s.context);
  return count;
}

// Whether the table's first row can be read.
bool FirstRowReadable(const Session& s, DmiId comp, DmiId group) {
  // Asks for the first row only. kDmiMoreData also counts as readable, since it means further rows
  // exist beyond that first one.
  DmiMultiRowRequest* request = DmiMakeRowRequest(1, s.context, nullptr);
  if (request == nullptr) return false;
  request->list[0] = DmiRowRequest{comp, group, kDmiFirst, nullptr, nullptr};
  DmiMultiRowData* rows = nullptr;
  DmiStatus status = DmiGetMultiple(s.handle, request, &rows);
  DmiFreeRowData(rows, s.context);
  DmiFreeRowRequest(request, s.context);
  return status == kDmiSuccess || status == kDmiMoreData;
}

void WriteTableRows(const Session& s, MifWriter* out, DmiId comp, DmiId group, const std::vector<DmiId>& columns) {
  ErrorSink errors = s.errors->Sink();
  DmiMultiRowRequest* request = DmiMakeRowRequest(1, s.context, nullptr);
  if (request == nullptr) return;
  request->list[0] = DmiRowRequest{comp, group, kDmiFirst, nullptr, nullptr};
  // Each pass fetches one row and writes it, then turns the request into kDmiNext keyed by that
  // row's keys. The loop ends on an error status, an empty result or a failed key copy.
  for (;;) {
    DmiMultiRowData* rows = nullptr;
    DmiStatus status = DmiGetMultiple(s.handle, request, &rows);
    if ((status != kDmiSuccess && status != kDmiMoreData) || rows == nullptr || rows->size == 0) {
      DmiFreeRowData(rows, s.context);
      break;
    }
    const DmiRowData& row = rows->list[0];
    out->Put("        {" + RowCells(row.values, columns, errors) + "}\n");
    // The next row is the one after this row's keys.
    DmiFreeKeyList(request->list[0].keyList, s.context);
    // Cleared before the copy so that a failed copy leaves null, which ends the loop below.
    request->list[0].keyList = nullptr;
    DmiStatus copied = DmiCopyKeyList(&request->list[0].keyList, row.keyList, s.context);
    request->list[0].requestMode = kDmiNext;
    // rows is freed only after the copy, because row refers into it.
    DmiFreeRowData(rows, s.context);
    if (copied != kDmiSuccess || request->list[0].keyList == nullptr) break;
  }
  DmiFreeRowRequest(request, s.context);
}

void GetAllGroups(const Session& s, MifWriter* out, DmiId comp) {
  ErrorSink errors = s.errors->Sink();
  DmiGroupList* groups = nullptr;
  if (DmiListGroups(s.handle, kDmiFirst, 0, 0, 1, comp, 0, &groups) != kDmiSuccess || groups == nullptr) {
    s.errors->Line("GetAllGroups : DmiListGroups failed");
    DmiFreeGroupList(groups, s.context);
    return;
  }
  for (DmiUnsigned i = 0; i < groups->size; ++i) {
    const DmiGroupInfo& g = groups->list[i];
    // A group with a key list is a table. A table whose first row cannot be read is left out
    // entirely, both definition and rows.
    bool table = g.keyList != nullptr;
    if (table && !FirstRowReadable(s, comp, g.id)) continue;

    std::string name = EscapedText(g.name, kGroupTextLimit, errors);
    std::string class_name = EscapedText(g.className, kGroupTextLimit, errors);
    // The written ID is the group ID plus 2, computed in 64 bits so the largest ID cannot wrap;
    // group 1 is written as "3".
    std::string id = std::to_string(static_cast<std::uint64_t>(g.id) + 2);
    out->Put("\tStart Group\n");
    out->Put("\t\tName = \"Zorv " + name + "\"\n");
    // The table block carries the ID instead, so only non-table groups show it inside the group
    // block.
    if (!table) out->Put("\t\tID = " + id + "\n");
    out->Put("\t\tClass = \"" + class_name + "\"\n");
    if (table) {
      std::string keys = "\t\tKey = ";
      // Key IDs are comma-separated, so a key list {1, 2} gives "Key = 1, 2".
      for (DmiUnsigned k = 0; k < g.keyList->size; ++k) {
        if (k > 0) keys += ", ";
        keys += std::to_string(g.keyList->list[k]);
      }
      out->Put(keys + "\n");
    }
    out->Put("\t\tDescription = \"\"\n");
    std::vector<DmiId> columns;
    // The columns gathered here give the cell order for WriteTableRows below.
    GetAllAttributes(s, out, comp, g.id, &columns);
    out->Put("\tEnd Group\n\n");

    if (table) {
      out->Put("    Start Table\n");
      out->Put("        Name = \"");
      out->Put("Zorv " + name + "\"\n");
      out->Put("        ID = " + id + "\n");
      out->Put("        Class = \"" + class_name + "\"\n");
      WriteTableRows(s, out, comp, g.id, columns);
      out->Put("    End Table\n\n");
    }
  }
  DmiFreeGroupList(groups, s.context);
}

}  // namespace

void ErrorFile::Line(const std::string& text) const {
  // Each entry ends with CRLF. The file is reopened per call with O_APPEND, so entries add up
  // across calls, and an entry is silently dropped when the open fails.
  std::string line = text + "\r\n";
  os::UniqueFd fd(
      os::RetryOnEintr([&] { return os::Sys().open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666); }));
  if (fd.get() < 0) return;
  os::RetryOnEintr([&] { return os::Sys().write(fd.get(), line.data(), line.size()); });
}

bool GetNoIdMifPath(const ErrorFile& errors, std::string* path) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, sms::kClientIniKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
    errors.Line(std::string("Unable to get SMS.ini path in registry key HKEY_LOCAL_MACHINE\\") + sms::kClientIniKey);
    return false;
  }
  char ini[kIniPathSize] = {};
  DWORD size = sizeof ini;
  DWORD type = 0;
  // A null value name reads the key's default value.
  LONG rc = RegQueryValueExA(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(ini), &size);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS || type != REG_SZ) {
    errors.Line("Unable to get SMS.ini path value from registry");
    return false;
  }
  // Forces termination when the stored path fills all 260 bytes.
  ini[sizeof ini - 1] = '\0';
  std::string ini_path = sms::StationPath(ini);
  char dir[kMifDirSize] = {};
  // A missing entry leaves dir empty, and the function still returns true.
  GetPrivateProfileStringA(sms::kClientIniSection, sms::kMifPathKey, "", dir, sizeof dir, ini_path.c_str());
  *path = sms::StationPath(sms::JoinWindowsPath(dir, kMifFileName));
  return true;
}

bool RegisterWithDmi(const ErrorFile& errors, Session* session) {
  session->context = DmiMakeMemoryContext(0);
  // A zero context means none was made, so registration stops here.
  if (session->context == 0) return false;
  DmiStatus status = kDmiSuccess;
  DmiConnectionDescriptor* descriptor = DmiMakeConnectionDescriptor("", "local", "", session->context, &status);
  if (status != kDmiSuccess || descriptor == nullptr) {
    errors.Line("");
    return false;
  }
  std::uint32_t binding = 0;
  // DmiRegister runs only after a successful bind; the descriptor is freed either way.
  bool ok = DmiBindDescriptor(descriptor, &binding) == kDmiSuccess && DmiRegister(&session->handle) == kDmiSuccess;
  DmiFreeConnectionDescriptor(descriptor, session->context);
  return ok;
}

bool GenerateMifFile(const Session& s, const std::string& path) {
  DmiStatus status = kDmiSuccess;
  DmiString* class_string = DmiMakeString(kClassString, s.context, &status);
  if (class_string == nullptr || status != kDmiSuccess) {
    s.errors->Line("GenerateMifFile : Unable to get class name");
    return false;
  }
  DmiComponentList* components = nullptr;
  status = DmiListComponentsByClass(s.handle, kDmiFirst, 1, 0, 1, 1, class_string, nullptr, &components);
  // Only the not-found case shows a box here; every other listing failure is only logged.
  if (status == kDmiComponentNotFound) Box(kNoComponent);
  if (status != kDmiSuccess || components == nullptr || components->size == 0) {
    s.errors->Line("GenerateMifFile : Unable to obtain components of aZorv group");
    DmiFreeComponentList(components, s.context);
    DmiFreeString(class_string, s.context);
    return false;
  }
  // The ID is copied out before the list that holds it is freed.
  DmiId comp = components->list[0].id;
  DmiFreeComponentList(components, s.context);
  DmiFreeString(class_string, s.context);

  const std::string fresh = path + ".new";
  textfile::TextFile file;
  // If the temporary file cannot be opened, no file on disk has been touched.
  if (file.Open(fresh, textfile::Mode::kWriteUpdate) != 0) {
    s.errors->Line("GenerateMifFile : Unable to open smszorv.mif to write");
    return false;
  }
  MifWriter out(&file);
  out.Put("Start Component\n");
  out.Put("\tName=\"" + EscapedMachineName(s.errors->Sink()) + "\"\n");
  GetAllGroups(s, &out, comp);
  out.Put("End Component");
  // The first error wins, in order: write, sync, close. Close runs even after an earlier error.
  // The rename happens only when all three succeed. On any failure the temporary file is unlinked
  // and an earlier inventory file stays as it was.
  int err = out.error();
  if (err == 0) err = file.Sync();
  int close_err = file.Close();
  if (err == 0) err = close_err;
  // errno is read right after the failed rename, before other calls can change it.
  if (err == 0 && os::Sys().rename(fresh.c_str(), path.c_str()) < 0) err = errno;
  if (err != 0) {
    s.errors->Line(std::string("GenerateMifFile : Unable to write smszorv.mif: ") + std::strerror(err));
    os::Sys().unlink(fresh.c_str());
    return false;
  }
  return true;
}

int RunInventoryScribe() {
  ErrorFile errors(sms::StationPath(sms::kInventoryErrorFile));
  std::string path;
  if (!GetNoIdMifPath(errors, &path)) {
    Box(kNoSmsIni);
    errors.Line("WinMain : GetNoIdMifPath failed");
    // Each failure path returns the exit code 0 after showing its box and logging a line.
    return 0;
  }
  Session session;
  session.errors = &errors;
  if (!RegisterWithDmi(errors, &session)) {
    Box(kNoDmi);
    errors.Line("WinMain : Unable to Register with DMI");
    return 0;
  }
  if (!GenerateMifFile(session, path)) {
    Box(kNotGenerated);
    errors.Line("WinMain : GenerateMifFile failed");
    return 0;
  }
  return 1;
}

}  // namespace inventory
