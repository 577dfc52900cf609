// The configuration tool's string table, in a program that carries it (link
// sentravo_tunerstrings): the status texts, the settings model's texts and the
// tool's own, by ascending number.
#pragma once

namespace resources {
struct StringTable;
}

namespace tunerstrings {

const resources::StringTable& Texts();

}  // namespace tunerstrings
