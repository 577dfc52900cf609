// ovobj: people's tool for the console's object database.
//
//   ovobj init                       make the database with the console's fields
//   ovobj fields [FILE]              register a field registration file, or
//                                    list the registered fields
//   ovobj add NAME [--host HOST] [FIELD=VALUE ...]
//   ovobj change NAME [--host HOST] FIELD=VALUE ...
//   ovobj remove NAME
//   ovobj list                       the objects and the values they hold
//
// add and change announce the node in the console's event stream (its node
// event, console::AnnounceNode). Exit code 0 on success, 1 when the command
// failed, 2 for a bad command line.
#include <fcntl.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/files.h"
#include "platform/base/os.h"
#include "platform/base/usage.h"
#include "platform/console/console_paths.h"
#include "platform/console/objdb/database.h"
#include "platform/console/objdb/fieldfile.h"
#include "platform/console/ovsnmp.h"
#include "program_usage.h"

namespace {

using console::DbResult;
using console::ObjectDb;

// The usage, from the program's manual page.
constexpr const char* kUsage = program_usage::kUsage;

constexpr std::size_t kMaxFieldFile = 4 << 20;

int Usage(const std::string& problem) {
  std::fprintf(stderr, "ovobj: %s\n%s", problem.c_str(), kUsage);
  return 2;
}

int Failed(const std::string& message) {
  std::fprintf(stderr, "ovobj: %s\n", message.c_str());
  return 1;
}

// Enters the console's node event into the event stream, so that the
// programs that follow nodes (its sessions with the node event filter) hear
// of the node. The database holds the change whatever comes of this. When
// ovtrapd is not running no session can follow, and there is nobody to tell;
// when it runs but does not take the event, that is said on standard error
// and the command still succeeds.
void AnnounceNode(OVwObjectId id, const std::string& host_name, bool added) {
  console::NodeEvent kind = added ? console::NodeEvent::kAdded : console::NodeEvent::kChanged;
  if (console::AnnounceNode(kind, host_name, id, "ovobj") < 0 && OVsnmpErrno != OVSNMP_ERR_NO_DAEMON) {
    std::fprintf(stderr, "ovobj: the node event was not announced: %s\n", OVsnmpErrorMessage());
  }
}

// The host name an object holds (empty when it cannot be read).
std::string HostName(ObjectDb& db, OVwObjectId id) {
  std::vector<console::ObjectRecord> objects;
  if (!db.Objects(&objects).ok()) return {};
  for (const console::ObjectRecord& object : objects) {
    if (object.id == id) return object.host_name;
  }
  return {};
}

bool ReadWholeFile(const std::string& path, std::string* text, std::string* why) {
  os::UniqueFd fd(os::RetryOnEintr([&] { return os::Sys().open(path.c_str(), O_RDONLY | O_CLOEXEC, 0); }));
  if (!fd) {
    *why = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  text->clear();
  const os::Status status = os::ReadToEnd(fd.get(), text, kMaxFieldFile);
  if (status.error() == EFBIG) {
    *why = path + " is larger than 4 MiB: not a field registration file";
    return false;
  }
  if (!status.ok()) {
    *why = "cannot read " + path + ": " + std::strerror(status.error());
    return false;
  }
  return true;
}

// The command's arguments after NAME: --host HOST and FIELD=VALUE settings,
// resolved against the database.
struct Changes {
  bool has_host = false;
  std::string host;
  std::vector<console::Setting> settings;
};

int ParseChanges(ObjectDb& db, const std::vector<std::string>& args, Changes* changes) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--host") {
      if (i + 1 == args.size() || args[i + 1].empty()) return Usage("--host needs a host name");
      changes->has_host = true;
      changes->host = args[++i];
      continue;
    }
    std::size_t equals = arg.find('=');
    if (equals == std::string::npos || equals == 0) {
      return Usage("\"" + arg + "\" is not FIELD=VALUE");
    }
    console::FieldInfo field;
    if (DbResult found = db.FindField(arg.substr(0, equals), &field); !found.ok()) return Failed(found.message);
    console::Setting setting;
    setting.field = field.id;
    std::string why;
    if (!ObjectDb::ParseValueText(field, std::string_view(arg).substr(equals + 1), &setting.value, &why)) {
      return Failed(why);
    }
    changes->settings.push_back(std::move(setting));
  }
  return 0;
}

int Init() {
  std::string path = console::DatabaseFile();
  if (DbResult made = ObjectDb::Create(path); !made.ok()) return Failed(made.message);
  std::printf("The console's object database is ready: %s\n", path.c_str());
  return 0;
}

int RegisterFile(ObjectDb& db, const std::string& path) {
  std::string text, why;
  if (!ReadWholeFile(path, &text, &why)) return Failed(why);
  std::vector<console::FieldDecl> fields;
  console::FieldFileError error;
  if (!console::ParseFieldFile(text, &fields, &error)) {
    return Failed(path + ":" + std::to_string(error.line) + ": " + error.reason);
  }
  int line = 0;
  if (DbResult registered = db.RegisterFields(fields, &line); !registered.ok()) {
    return Failed(path + ":" + std::to_string(line) + ": " + registered.message);
  }
  std::printf("Registered %zu field%s from %s\n", fields.size(), fields.size() == 1 ? "" : "s", path.c_str());
  return 0;
}

int ListFields(ObjectDb& db) {
  std::vector<console::FieldInfo> fields;
  if (DbResult read = db.Fields(&fields); !read.ok()) return Failed(read.message);
  std::vector<console::FieldDecl> decls;
  for (const console::FieldInfo& field : fields) decls.push_back({field.name, field.type, field.labels, 0});
  std::fputs(console::FormatFieldFile(decls).c_str(), stdout);
  return 0;
}

int Add(ObjectDb& db, const std::string& name, const std::vector<std::string>& args) {
  Changes changes;
  if (int bad = ParseChanges(db, args, &changes); bad != 0) return bad;
  OVwObjectId id = kOVwNullObjectId;
  if (DbResult added = db.AddNode(name, changes.host, changes.settings, &id); !added.ok()) {
    return Failed(added.message);
  }
  AnnounceNode(id, changes.host.empty() ? name : changes.host, true);
  std::printf("Added %s (object %u)\n", console::PrintableName(name).c_str(), id);
  return 0;
}

int Change(ObjectDb& db, const std::string& name, const std::vector<std::string>& args) {
  Changes changes;
  if (int bad = ParseChanges(db, args, &changes); bad != 0) return bad;
  if (!changes.has_host && changes.settings.empty()) return Usage("change needs FIELD=VALUE or --host HOST");
  OVwObjectId id = kOVwNullObjectId;
  if (DbResult found = db.ObjectByName(name, &id); !found.ok()) return Failed(found.message);
  if (DbResult changed = db.ChangeObject(id, changes.has_host ? &changes.host : nullptr, changes.settings);
      !changed.ok()) {
    return Failed(changed.message);
  }
  AnnounceNode(id, changes.has_host ? changes.host : HostName(db, id), false);
  std::printf("Changed %s (object %u)\n", console::PrintableName(name).c_str(), id);
  return 0;
}

int Remove(ObjectDb& db, const std::string& name) {
  OVwObjectId id = kOVwNullObjectId;
  if (DbResult found = db.ObjectByName(name, &id); !found.ok()) return Failed(found.message);
  std::string removed;
  if (DbResult gone = db.RemoveObject(id, &removed); !gone.ok()) return Failed(gone.message);
  std::printf("Removed %s (object %u, now %s)\n", console::PrintableName(name).c_str(), id,
              console::PrintableName(removed).c_str());
  return 0;
}

int List(ObjectDb& db) {
  std::vector<console::ObjectRecord> objects;
  if (DbResult read = db.Objects(&objects); !read.ok()) return Failed(read.message);
  for (const console::ObjectRecord& object : objects) {
    // Names stored before control characters were refused are shown escaped.
    std::printf("%u %s (host %s)\n", object.id, console::PrintableName(object.selection_name).c_str(),
                console::PrintableName(object.host_name).c_str());
    for (const auto& [field, value] : object.values) {
      std::printf("    %s = %s\n", field.name.c_str(), ObjectDb::ValueText(field, value).c_str());
    }
  }
  return 0;
}

int Run(const std::vector<std::string>& args) {
  if (args.empty()) return Usage("no command");
  const std::string& command = args[0];
  if (command == "--help" || command == "-h" || command == "help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  std::vector<std::string> rest(args.begin() + 1, args.end());
  if (command == "init") return rest.empty() ? Init() : Usage("init takes no arguments");

  bool known =
      command == "fields" || command == "add" || command == "change" || command == "remove" || command == "list";
  if (!known) return Usage("unknown command \"" + command + "\"");
  if (command == "fields" && rest.size() > 1) return Usage("fields takes one file");
  if ((command == "add" || command == "change" || command == "remove") && (rest.empty() || rest[0].empty())) {
    return Usage(command + " needs an object name");
  }
  if (command == "remove" && rest.size() != 1) return Usage("remove takes one name");
  if (command == "list" && !rest.empty()) return Usage("list takes no arguments");

  std::unique_ptr<ObjectDb> db;
  if (DbResult opened = ObjectDb::Open(console::DatabaseFile(), &db); !opened.ok()) return Failed(opened.message);
  if (command == "fields") return rest.empty() ? ListFields(*db) : RegisterFile(*db, rest[0]);
  if (command == "list") return List(*db);
  std::string name = rest[0];
  std::vector<std::string> changes(rest.begin() + 1, rest.end());
  if (command == "add") return Add(*db, name, changes);
  if (command == "change") return Change(*db, name, changes);
  return Remove(*db, name);
}

}  // namespace

int main(int argc, char** argv) {
  if (int code = usage::HandleHelp(argc, argv, program_usage::kUsage); code >= 0) return code;
  std::vector<std::string> args(argv + 1, argv + argc);
  return Run(args);
}
