// Whole subtrees in and out, in the export file format (registry.h): what the
// reg command's export and import do. Beyond the original platform's calls.
#pragma once

#include <string>

#include "platform/registry/registry.h"

namespace registry {

// The key KEY\subkey (subkey null or "" for KEY itself) with its subtree, as
// the text of an export file. Needs KEY_QUERY_VALUE on KEY.
// ERROR_FILE_NOT_FOUND when the key is not there.
LONG ExportKey(HKEY key, LPCSTR subkey, std::string* text);

// Applies an import file's text in one write: keys and values are created and
// set, "[-KEY]" deletes a key with its subtree and "name"=- a value (deleting
// what is not there does nothing). A bad line changes nothing and gives
// ERROR_INVALID_DATA, RegLastErrorText() then reads "<source>:<line>: <reason>".
LONG ImportRegText(const std::string& text, const std::string& source);

}  // namespace registry
