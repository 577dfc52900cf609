// The console's database calls (ovw.h) on the process's one connection.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/base/thread_annotations.h"
#include "platform/console/console_paths.h"
#include "platform/console/objdb/database.h"
#include "platform/console/objdb/last_error.h"
#include "platform/console/ovw.h"

namespace {

using console::DbResult;
using console::ObjectDb;

// The process's connection: the calls of all threads share it, one at a time.
struct Connection {
  sentravo::Mutex mutex;
  // Null until OVwDbInit opens the database, and null again after OVwDbDone. While it is null,
  // WithDb fails each call with kOVwErrorNotInitialized.
  std::unique_ptr<ObjectDb> db GUARDED_BY(mutex);
};

Connection& TheConnection() {
  // Never deleted, so the connection is still there for calls made while other statics are being
  // destroyed.
  static Connection* connection = new Connection;  // lives as long as the process
  return *connection;
}

// What a thread's calls leave behind.
struct ThreadState {
  // Each thread has its own copy, so OVwError reports that thread's last call even though all
  // threads share one connection.
  int error = kOVwErrorNone;
  std::string message;         // of error
  // The buffers keep the returned pointers valid until the same thread calls the same function
  // again, which overwrites them.
  std::string message_buffer;  // handed out by OVwErrorMsg
  std::string name_buffer;     // handed out by OVwDbObjectIdToSelectionName
};

ThreadState& This() {
  thread_local ThreadState state;
  return state;
}

const char* GeneralText(int error) {
  switch (error) {
    case kOVwErrorNone:
      return "no error";
    case kOVwErrorNotInitialized:
      return "the console's object database is not open (OVwDbInit has not succeeded)";
    case kOVwErrorNoDatabase:
      return "the console's object database has not been created";
    case kOVwErrorDatabase:
      return "the console's object database could not be read or written";
    case kOVwErrorBadArgument:
      return "an argument is missing or not valid";
    case kOVwErrorNoSuchObject:
      return "no such object";
    case kOVwErrorNoSuchField:
      return "no such field";
    case kOVwErrorFieldType:
      return "the field is of another type";
    case kOVwErrorEnumValue:
      return "the value is not one the enumeration declares";
    case kOVwErrorExists:
      return "the object exists already";
    case kOVwErrorNoMemory:
      return "not enough memory";
    case kOVwErrorNoSession:
      return "no map session is running, or it has ended";
    case kOVwErrorVersion:
      return "the map session does not speak that interface version";
    case kOVwErrorReadOnly:
      return "the map may not be changed";
    case kOVwErrorNoSuchSymbol:
      return "no such symbol";
    case kOVwErrorStatus:
      return "not a status the map shows";
    default:
      return "unknown console error";
  }
}

// Notes a call's outcome; whether it succeeded.
bool Note(const DbResult& result) {
  // Every call that ends here overwrites the thread's last error, so a success replaces an earlier
  // failure.
  ThreadState& state = This();
  state.error = result.code;
  state.message = result.message;
  return result.ok();
}

bool Fail(int error, std::string message) { return Note(DbResult::Error(error, std::move(message))); }

}  // namespace

// Lets the console's other calls record into the same per-thread slot, so OVwError and OVwErrorMsg
// report their outcomes too.
bool console::NoteError(int code, std::string message) { return Note(DbResult::Error(code, std::move(message))); }

namespace {

// Runs body(db) on the open connection; fails when there is none.
template <typename Body>
bool WithDb(Body body) {
  Connection& connection = TheConnection();
  // The lock is held across both body and Note, so calls from different threads run on the
  // connection one at a time.
  sentravo::MutexLock lock(connection.mutex);
  if (connection.db == nullptr) return Fail(kOVwErrorNotInitialized, GeneralText(kOVwErrorNotInitialized));
  return Note(body(*connection.db));
}

// A value of the caller's, checked and made ours.
bool FromCaller(const OVwFieldValue& in, console::Value* out) {
  *out = console::Value{};
  // The type is copied even when it is unknown. The default branch returns false, and callers then
  // report NoTypeText.
  out->type = in.field_type;
  switch (in.field_type) {
    case kOVwIntegerField:
      out->number = in.un.int_val;
      return true;
    case kOVwBooleanField:
      // Booleans are stored as 0 or 1, so a caller's 7 is read back as 1.
      out->number = in.un.bool_val != 0 ? 1 : 0;
      return true;
    case kOVwStringField:
      // A null string stands for an unset value, not an empty string.
      if (in.un.string_val == nullptr) {
        out->is_set = false;
      } else {
        out->text = in.un.string_val;
      }
      return true;
    case kOVwEnumField:
      out->number = in.un.enum_val;
      return true;
    default:
      return false;
  }
}

// Notes a failure and gives the call's failure result.
template <typename T>
T FailWith(T result, int error, std::string message) {
  Fail(error, std::move(message));
  return result;
}

std::string NoTypeText(int type) { return "a value of type " + std::to_string(type) + ", which is no field type"; }

}  // namespace

int OVwDbInit() {
  std::string path = console::DatabaseFile();
  Connection& connection = TheConnection();
  sentravo::MutexLock lock(connection.mutex);
  // When the database already open has the same path, the open is kept and a success is recorded.
  // When the path differs, the old connection is closed before the new one is opened.
  if (connection.db != nullptr && connection.db->path() == path) return Note({}) ? 0 : -1;
  connection.db.reset();
  return Note(ObjectDb::Open(path, &connection.db)) ? 0 : -1;
}

void OVwDbDone() {
  Connection& connection = TheConnection();
  sentravo::MutexLock lock(connection.mutex);
  connection.db.reset();
  Note({});
}

int OVwError() { return This().error; }

const char* OVwErrorMsg(int error) {
  ThreadState& state = This();
  // The stored text is returned only for the code this thread last recorded. Example: after a
  // kOVwErrorNoSuchField failure, OVwErrorMsg(kOVwErrorNoSuchField) gives that call's message,
  // while OVwErrorMsg(kOVwErrorDatabase) gives GeneralText's sentence.
  state.message_buffer = error == state.error && !state.message.empty() ? state.message : GeneralText(error);
  return state.message_buffer.c_str();
}

const char* _ovwstringMsg(int set, int number, const char* default_text) {
  struct Message {
    int set;
    int number;
    const char* text;
  };
  static constexpr Message kCatalogue[] = {
      {1, 4013, "isNode"},
  };
  // A (set, number) pair not listed here returns default_text unchanged.
  for (const Message& message : kCatalogue) {
    if (message.set == set && message.number == number) return message.text;
  }
  return default_text;
}

OVwBoolean OVwIsIdNull(unsigned int id) { return id == 0 ? 1 : 0; }

OVwFieldId OVwDbFieldNameToFieldId(const char* name) {
  // A null name fails without taking the lock or touching the database.
  if (name == nullptr) return FailWith(kOVwNullFieldId, kOVwErrorBadArgument, "no field name");
  console::FieldInfo field;
  WithDb([&](ObjectDb& db) { return db.FindField(name, &field); });
  // field.id is returned whether or not the lookup succeeded, so callers learn of a failure
  // through OVwError.
  return field.id;
}

OVwObjectIdList* OVwDbListObjectsByFieldValues(int count, OVwFieldBinding* bindings) {
  if (count < 0 || (count > 0 && bindings == nullptr)) {
    Fail(kOVwErrorBadArgument, "a field binding count of " + std::to_string(count) + " with no bindings");
    return nullptr;
  }
  std::vector<console::FieldMatch> matches;
  for (int i = 0; i < count; ++i) {
    const OVwFieldValue* value = bindings[i].field_val;
    if (value == nullptr) {
      Fail(kOVwErrorBadArgument, "the field binding " + std::to_string(i) + " has no value");
      return nullptr;
    }
    console::FieldMatch match;
    match.field = bindings[i].field_id;
    // The items of a list binding must be plain values of the binding's own type. All of them go
    // into one FieldMatch.
    if (value->is_list) {
      if (value->un.list.count < 0 || (value->un.list.count > 0 && value->un.list.values == nullptr)) {
        Fail(kOVwErrorBadArgument, "the list of the field binding " + std::to_string(i) + " is not valid");
        return nullptr;
      }
      for (int j = 0; j < value->un.list.count; ++j) {
        const OVwFieldValue& item = value->un.list.values[j];
        console::Value one;
        if (item.is_list || item.field_type != value->field_type || !FromCaller(item, &one)) {
          Fail(kOVwErrorBadArgument, "the list of the field binding " + std::to_string(i) +
                                         " holds a value that is a list or of another type");
          return nullptr;
        }
        match.values.push_back(std::move(one));
      }
    } else {
      console::Value one;
      if (!FromCaller(*value, &one)) return FailWith(nullptr, kOVwErrorBadArgument, NoTypeText(value->field_type));
      match.values.push_back(std::move(one));
    }
    matches.push_back(std::move(match));
  }
  std::vector<OVwObjectId> ids;
  if (!WithDb([&](ObjectDb& db) { return db.Match(matches, &ids); })) return nullptr;

  auto* list = static_cast<OVwObjectIdList*>(std::calloc(1, sizeof(OVwObjectIdList)));
  // At least one element is allocated, so an empty result still gives a non-null array, with count
  // 0.
  OVwObjectId* items = static_cast<OVwObjectId*>(std::calloc(ids.empty() ? 1 : ids.size(), sizeof(OVwObjectId)));
  if (list == nullptr || items == nullptr) {
    std::free(list);
    std::free(items);
    Fail(kOVwErrorNoMemory, GeneralText(kOVwErrorNoMemory));
    return nullptr;
  }
  std::copy(ids.begin(), ids.end(), items);
  list->count = static_cast<int>(ids.size());
  list->object_ids = items;
  return list;
}

// Frees both allocations of OVwDbListObjectsByFieldValues. A null list is accepted.
void OVwDbFreeObjectIdList(OVwObjectIdList* list) {
  if (list == nullptr) return;
  std::free(list->object_ids);
  std::free(list);
}

const char* OVwDbObjectIdToSelectionName(OVwObjectId object) {
  std::string name;
  if (!WithDb([&](ObjectDb& db) { return db.SelectionName(object, &name); })) return nullptr;
  // The name stays valid until this thread calls the function again.
  This().name_buffer = std::move(name);
  return This().name_buffer.c_str();
}

OVwObjectId OVwDbSelectionNameToObjectId(const char* selection_name) {
  if (selection_name == nullptr) return FailWith(kOVwNullObjectId, kOVwErrorBadArgument, "no selection name");
  OVwObjectId id = kOVwNullObjectId;
  WithDb([&](ObjectDb& db) { return db.ObjectByName(selection_name, &id); });
  return id;
}

OVwObjectId OVwDbHostnameToObjectId(const char* host_name) {
  if (host_name == nullptr) return FailWith(kOVwNullObjectId, kOVwErrorBadArgument, "no host name");
  OVwObjectId id = kOVwNullObjectId;
  WithDb([&](ObjectDb& db) { return db.ObjectByHost(host_name, &id); });
  return id;
}

int OVwDbSetFieldBooleanValue(OVwObjectId object, OVwFieldId field, OVwBoolean value) {
  console::Value v;
  v.type = kOVwBooleanField;
  v.number = value != 0 ? 1 : 0;
  return WithDb([&](ObjectDb& db) { return db.SetValue(object, field, v); }) ? 0 : -1;
}

int OVwDbSetFieldEnumByValue(OVwObjectId object, OVwFieldId field, int value) {
  console::Value v;
  v.type = kOVwEnumField;
  v.number = value;
  return WithDb([&](ObjectDb& db) { return db.SetValue(object, field, v); }) ? 0 : -1;
}

int OVwDbBeginWrites() {
  return WithDb([](ObjectDb& db) { return db.BeginWrites(); }) ? 0 : -1;
}

int OVwDbEndWrites() {
  return WithDb([](ObjectDb& db) { return db.EndWrites(); }) ? 0 : -1;
}

int OVwDbSetFieldValue(OVwObjectId object, OVwFieldId field, const OVwFieldValue* value) {
  if (value == nullptr) return FailWith(-1, kOVwErrorBadArgument, "no value");
  if (value->is_list) return FailWith(-1, kOVwErrorBadArgument, "a field holds one value, not a list");
  console::Value v;
  if (!FromCaller(*value, &v)) return FailWith(-1, kOVwErrorBadArgument, NoTypeText(value->field_type));
  return WithDb([&](ObjectDb& db) { return db.SetValue(object, field, v); }) ? 0 : -1;
}

OVwBoolean OVwDbGetFieldBooleanValue(OVwObjectId object, OVwFieldId field) {
  console::Value v;
  // The type check runs inside the body, so a mismatch is recorded through Note, under the lock,
  // like any other failure.
  bool ok = WithDb([&](ObjectDb& db) -> DbResult {
    DbResult read = db.GetValue(object, field, &v);
    if (read.ok() && v.type != kOVwBooleanField) {
      return DbResult::Error(kOVwErrorFieldType, "the field " + std::to_string(field) + " is not boolean");
    }
    return read;
  });
  // A failure returns 0, the same as a false value, so only OVwError tells the two apart.
  return ok && v.number != 0 ? 1 : 0;
}

int OVwDbGetFieldEnumByValue(OVwObjectId object, OVwFieldId field) {
  console::Value v;
  bool ok = WithDb([&](ObjectDb& db) -> DbResult {
    DbResult read = db.GetValue(object, field, &v);
    if (read.ok() && v.type != kOVwEnumField) {
      return DbResult::Error(kOVwErrorFieldType, "the field " + std::to_string(field) + " is not an enumeration");
    }
    return read;
  });
  // A failure returns -1.
  return ok ? static_cast<int>(v.number) : -1;
}

OVwFieldValue* OVwDbGetFieldValue(OVwObjectId object, OVwFieldId field) {
  console::Value v;
  if (!WithDb([&](ObjectDb& db) { return db.GetValue(object, field, &v); })) return nullptr;
  // calloc zeroes the struct, so an unset string leaves string_val null, the same meaning
  // FromCaller gives a null string.
  auto* out = static_cast<OVwFieldValue*>(std::calloc(1, sizeof(OVwFieldValue)));
  if (out == nullptr) return FailWith(nullptr, kOVwErrorNoMemory, GeneralText(kOVwErrorNoMemory));
  out->is_list = 0;
  out->field_type = v.type;
  switch (v.type) {
    case kOVwStringField:
      if (v.is_set) {
        out->un.string_val = static_cast<char*>(std::malloc(v.text.size() + 1));
        if (out->un.string_val == nullptr) {
          std::free(out);
          return FailWith(nullptr, kOVwErrorNoMemory, GeneralText(kOVwErrorNoMemory));
        }
        // The copy includes the terminating NUL.
        std::memcpy(out->un.string_val, v.text.c_str(), v.text.size() + 1);
      }
      break;
    case kOVwBooleanField:
      out->un.bool_val = v.number != 0 ? 1 : 0;
      break;
    case kOVwEnumField:
      out->un.enum_val = static_cast<int>(v.number);
      break;
    // Integers, and any other type, go out through int_val.
    default:
      out->un.int_val = static_cast<int>(v.number);
      break;
  }
  return out;
}

void OVwDbFreeFieldValue(OVwFieldValue* value) {
  if (value == nullptr) return;
  // Only a non-list string value owns a separate allocation, the one OVwDbGetFieldValue made with
  // malloc.
  if (value->field_type == kOVwStringField && !value->is_list) std::free(value->un.string_val);
  std::free(value);
}

int OVwDbDeleteField(OVwFieldId field) {
  return WithDb([&](ObjectDb& db) { return db.DeleteField(field); }) ? 0 : -1;
}
