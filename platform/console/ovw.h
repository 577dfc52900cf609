// The console's map and database calls, as the map programs use them.
//
// The object database holds the console's objects (each with an ID, a unique
// selection name and a host name) and the fields registered for them (an
// integer, boolean, string or enumeration value per object). It is one SQLite
// file, console::DatabaseFile(), made by "ovobj init"; several processes read
// and write it at once.
//
// A process opens the database with OVwDbInit and then makes the other calls
// from any thread; they share the process's one connection. Every call leaves
// its outcome as the calling thread's last console error: OVwError() is 0
// after a call that succeeded, else one of the kOVwError codes below, and
// OVwErrorMsg(OVwError()) tells in words what went wrong.
//
// Texts the calls hand back:
//  - OVwDbObjectIdToSelectionName: a buffer of the calling thread, valid
//    until that thread's next call of OVwDbObjectIdToSelectionName.
//  - OVwErrorMsg: a buffer of the calling thread, valid until that thread's
//    next call of OVwErrorMsg.
//  - _ovwstringMsg: the catalogue's text (valid for the whole process) or the
//    default text passed in.
//  - OVwDbGetFieldValue: a value the caller frees with OVwDbFreeFieldValue.
//  - OVwDbListObjectsByFieldValues: a list the caller frees with
//    OVwDbFreeObjectIdList.
#pragma once

using OVwObjectId = unsigned int;
using OVwFieldId = unsigned int;
using OVwBoolean = int;

// ID 0 names no object and no field.
inline constexpr OVwObjectId kOVwNullObjectId = 0;
inline constexpr OVwFieldId kOVwNullFieldId = 0;

// Field types, as values and registrations name them.
enum OVwFieldType : int {
  kOVwIntegerField = 1,
  kOVwBooleanField = 2,
  kOVwStringField = 3,
  kOVwEnumField = 4,
};

// The console's status codes, which the map shows as colours. A field whose
// values are statuses (the suite's device status) declares these numbers.
enum OVwStatus : int {
  kOVwStatusUnknown = 1,
  kOVwStatusNormal = 2,
  kOVwStatusWarning = 3,
  kOVwStatusCritical = 4,
  kOVwStatusMinor = 6,
  kOVwStatusMajor = 7,
};

// The console's last errors (OVwError()).
enum OVwErrorCode : int {
  kOVwErrorNone = 0,
  kOVwErrorNotInitialized = 1,  // OVwDbInit has not succeeded in this process
  kOVwErrorNoDatabase = 2,      // the database has not been created (or is not one)
  kOVwErrorDatabase = 3,        // the database could not be read or written
  kOVwErrorBadArgument = 4,     // a null pointer, a count below 0, a value of no type
  kOVwErrorNoSuchObject = 5,
  kOVwErrorNoSuchField = 6,
  kOVwErrorFieldType = 7,  // the field is not of the type the call or value is for
  kOVwErrorEnumValue = 8,  // a value the enumeration does not declare
  kOVwErrorExists = 9,     // an object of that name exists already
  kOVwErrorNoMemory = 10,
};

// A field's value. A list (is_list true) holds values of field_type in
// un.list, and matches an object whose value is any one of them; it is taken
// only where a call says so (OVwDbListObjectsByFieldValues).
struct OVwFieldValue {
  OVwBoolean is_list;
  int field_type;  // an OVwFieldType
  union {
    int int_val;
    OVwBoolean bool_val;
    char* string_val;  // UTF-8, ends with 0
    int enum_val;
    struct {
      int count;
      OVwFieldValue* values;  // count single values
    } list;
  } un;
};

// One (field, value) pair of a query.
struct OVwFieldBinding {
  OVwFieldId field_id;
  OVwFieldValue* field_val;
};

// Object IDs, ascending.
struct OVwObjectIdList {
  int count;
  OVwObjectId* object_ids;
};

// Opens the console's object database for this process; 0 on success.
// Fails (non-zero, OVwError set) when the database has not been created, is
// not the console's, or cannot be opened. Calling it again is harmless; after
// the station root changed it opens the new root's database.
int OVwDbInit();
// Closes this process's database; the calls then fail until OVwDbInit again.
void OVwDbDone();

// The calling thread's last console error, and a text that tells it: for the
// last error the text of what went wrong in this very case ("the field 7 is
// not an enumeration"), for any other code the code's general text.
int OVwError();
const char* OVwErrorMsg(int error);

// The console's message catalogue: the text of message number in set, or
// default_text when the catalogue has none. (1, 4013) is the field name
// "isNode".
const char* _ovwstringMsg(int set, int number, const char* default_text);

OVwBoolean OVwIsIdNull(unsigned int id);

// The ID of the field of that name (names compare exactly, case and all);
// kOVwNullFieldId when there is none.
OVwFieldId OVwDbFieldNameToFieldId(const char* name);

// The objects whose fields hold the values of all count bindings (an object
// without a value of a field holds its type's default: 0, false, no string,
// the lowest value the enumeration declares). count 0 lists every object. A
// value's type must be its field's. NULL on failure, with OVwError set; an
// empty list when nothing matches.
OVwObjectIdList* OVwDbListObjectsByFieldValues(int count, OVwFieldBinding* bindings);
void OVwDbFreeObjectIdList(OVwObjectIdList* list);

// The object's selection name; NULL when there is no such object.
const char* OVwDbObjectIdToSelectionName(OVwObjectId object);
// kOVwNullObjectId when no object has that selection name (compared exactly).
OVwObjectId OVwDbSelectionNameToObjectId(const char* selection_name);
// The object whose host name is host_name, letters compared without regard to
// ASCII case; a node in the map before one that was removed, then the newest.
// kOVwNullObjectId when there is none.
OVwObjectId OVwDbHostnameToObjectId(const char* host_name);

// Setters: 0 on success, below 0 on failure with OVwError set (no such object
// or field, a field of another type, an undeclared enumeration value).
int OVwDbSetFieldBooleanValue(OVwObjectId object, OVwFieldId field, OVwBoolean value);
int OVwDbSetFieldEnumByValue(OVwObjectId object, OVwFieldId field, int value);
// Any type: value->field_type must be the field's, and value not a list.
int OVwDbSetFieldValue(OVwObjectId object, OVwFieldId field, const OVwFieldValue* value);

// Getters: an object without a value of the field holds its type's default
// (see OVwDbListObjectsByFieldValues). On failure the boolean getter gives
// FALSE (0) and the enumeration getter -1, with OVwError set; OVwError is 0
// after a read that succeeded.
OVwBoolean OVwDbGetFieldBooleanValue(OVwObjectId object, OVwFieldId field);
int OVwDbGetFieldEnumByValue(OVwObjectId object, OVwFieldId field);
// Any type; NULL on failure. Free it with OVwDbFreeFieldValue.
OVwFieldValue* OVwDbGetFieldValue(OVwObjectId object, OVwFieldId field);
void OVwDbFreeFieldValue(OVwFieldValue* value);

// Groups this process's writes: from OVwDbBeginWrites until OVwDbEndWrites
// every write of the process is part of one transaction, committed by
// OVwDbEndWrites (one write of the database's log for all of them, instead
// of one each). A setter that fails within it is undone alone and fails as
// ever. Other processes see none of the writes before OVwDbEndWrites and wait
// to write meanwhile, so a program groups the writes of one pass of its loop
// and ends the group before it tells another program of them. 0 on success;
// when OVwDbEndWrites fails, every write since OVwDbBeginWrites is undone
// (OVwError tells why) and the caller writes them again.
int OVwDbBeginWrites();
int OVwDbEndWrites();

// Deletes a field: its definition, its enumeration labels and every object's
// value of it. Its name no longer resolves and its ID is never given again.
// 0 on success, below 0 on failure.
int OVwDbDeleteField(OVwFieldId field);

// ---------------------------------------------------------------------------
// The map session.
//
// A map is a tree of submaps (its root submap first) whose symbols show the
// console's objects: one object may have symbols on several submaps, and
// every symbol has a status of its own (an OVwStatus), which the map viewer
// shows as its colour. Maps, submaps and symbols live in the object database
// beside the objects; a node added to the database gets a symbol on the root
// submap of every map, and a removed node loses its symbols.
//
// The operator opens a map in the map viewer (ovw), read-write or read-only;
// that is the station's one running map session. Map applications are the
// programs the session starts when the map opens (the applications
// registered with the console); each connects with _OVwInit and then reads
// the map and sets its symbols' statuses through the session, which keeps
// the map of the database and the viewer in step. The session also hands
// the application the operator's menu actions and, when the map closes, the
// end of the session.
//
// Callbacks run on the thread that called _OVwInit, inside its window
// message loop (GetMessageA / PeekMessageA, platform/winmsg/winuser.h), one
// at a time, never inside another session call.

using OVwSymbolId = unsigned int;
using OVwSubmapId = unsigned int;

inline constexpr OVwSymbolId kOVwNullSymbolId = 0;
inline constexpr OVwSubmapId kOVwNullSubmapId = 0;

// The interface version the map programs ask for.
inline constexpr int kOVwInterfaceVersion = 5;

// A map's permission, as the session opened it.
enum OVwMapPermission : int {
  kOVwMapReadOnly = 1,
  kOVwMapReadWrite = 2,  // the map may be changed
};

// Session events an application can ask for with OVwAddCallback.
enum OVwEventType : int {
  kOVwEndSession = 1,  // the map closed: the callback gets the normal-end flag
};

// More errors of the map calls (OVwError()).
enum OVwMapErrorCode : int {
  kOVwErrorNoSession = 20,  // no map session is running, or it has ended
  kOVwErrorVersion = 21,    // an interface version the session does not speak
  kOVwErrorReadOnly = 22,   // the map may not be changed
  kOVwErrorNoSuchSymbol = 23,
  kOVwErrorStatus = 24,  // not a status the map shows
};

struct OVwMapInfo {
  char* map_name;
  int permission;  // an OVwMapPermission
  OVwSubmapId root_submap;
};

// One symbol: its ID leads.
struct OVwSymbolInfo {
  OVwSymbolId symbol_id;
  OVwObjectId object_id;
  OVwSubmapId submap_id;
  int status;  // an OVwStatus
};

struct OVwSymbolList {
  int count;
  OVwSymbolInfo* symbols;  // by submap, then symbol ID
};

// Connects this process to the running map session with interface version
// (kOVwInterfaceVersion); the calling thread becomes the one whose message
// loop runs the callbacks. 0 or more on success, below 0 on failure
// (kOVwErrorNoSession, kOVwErrorVersion). Calling it again once connected
// is harmless.
int _OVwInit(int version);
// Leaves the session (no callback runs after it).
void OVwDone();

// The open map. NULL on failure. Free it with OVwFreeMapInfo.
OVwMapInfo* OVwGetMapInfo();
void OVwFreeMapInfo(OVwMapInfo* map);

// The object's symbols on the map, on every submap. NULL when the object has
// none (OVwError 0) or on failure (OVwError set). Free it with
// OVwFreeSymbolList.
OVwSymbolList* OVwGetSymbolsByObject(OVwMapInfo* map, OVwObjectId object);
void OVwFreeSymbolList(OVwSymbolList* list);

// Sets a symbol's status (an OVwStatus); the viewer shows it at once. 0 on
// success, below 0 on failure (kOVwErrorReadOnly on a read-only map,
// kOVwErrorNoSuchSymbol, kOVwErrorStatus).
int OVwSetStatusOnSymbol(OVwMapInfo* map, OVwSymbolId symbol, int status);

// Session events: proc(user_data, event, normal_end) with normal_end TRUE
// when the operator closed the map, FALSE when the session went away
// otherwise (the viewer died). selector is reserved: NULL. 0 on success,
// below 0 on failure.
using OVwCallbackProc = void (*)(void* user_data, int event, OVwBoolean normal_end);
int OVwAddCallback(int event, const void* selector, OVwCallbackProc proc, void* user_data);

// Menu actions: proc runs when the operator chooses one of this
// application's actions on the map. action is the action's name, menu_item
// the menu label chosen, selections the selected objects (in the order the
// operator selected them; the list lives until proc returns), argc/argv the
// action's arguments (argv[0] the action name unless the registration says
// otherwise). action_name NULL registers proc for every action; a name
// registers it for that action (names compare without regard to ASCII case),
// taking precedence over the catch-all. 0 on success, below 0 on failure.
using OVwActionCallbackProc = void (*)(void* user_data, const char* action, const char* menu_item,
                                       OVwObjectIdList* selections, int argc, char** argv);
int OVwAddActionCallback(const char* action_name, OVwActionCallbackProc proc, void* user_data);
// Removes the callback of that action, or every action callback for NULL.
int OVwRemoveActionCallback(const char* action_name);
