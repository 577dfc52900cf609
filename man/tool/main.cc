// manpage: turns one manual page source (manpage.h) into its roff page and
// the program's usage header.
//
//   manpage --source FILE --name NAME --section N --footer TEXT --page OUT [--usage OUT.h]
//
// With --usage the page is a program's, and gets the option --help.
// NAME and N are what the file's name says; the page's first line must say
// the same. Outputs are written whole under a temporary name and renamed.
// Exit status 0, 1 when the source is refused or an output cannot be
// written (the reason on standard error), 2 for a bad command line.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "man/tool/manpage.h"

namespace {

bool ReadWhole(const std::string& path, std::string* text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  text->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool WriteWhole(const std::string& path, const std::string& text) {
  const std::string temporary = path + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) return false;
  }
  return std::rename(temporary.c_str(), path.c_str()) == 0;
}

int Usage() {
  std::fprintf(stderr,
               "usage: manpage --source FILE --name NAME --section N --footer TEXT --page OUT [--usage OUT.h]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string source, name, section, footer, page_path, usage_path;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (i + 1 >= argc) return Usage();
    const std::string value = argv[++i];
    if (option == "--source") {
      source = value;
    } else if (option == "--name") {
      name = value;
    } else if (option == "--section") {
      section = value;
    } else if (option == "--footer") {
      footer = value;
    } else if (option == "--page") {
      page_path = value;
    } else if (option == "--usage") {
      usage_path = value;
    } else {
      return Usage();
    }
  }
  if (source.empty() || name.empty() || section.empty() || page_path.empty()) return Usage();

  std::string text;
  if (!ReadWhole(source, &text)) {
    std::fprintf(stderr, "manpage: cannot read %s\n", source.c_str());
    return 1;
  }
  manpage::Page page;
  manpage::ParseError error;
  if (!manpage::Parse(text, &page, &error)) {
    std::fprintf(stderr, "%s\n", error.Text(source).c_str());
    return 1;
  }
  if (page.name != name || std::to_string(page.section) != section) {
    std::fprintf(stderr, "%s:1: the page says %s(%d), its file name %s(%s)\n", source.c_str(), page.name.c_str(),
                 page.section, name.c_str(), section.c_str());
    return 1;
  }
  // A program's page: the program takes --help.
  if (!usage_path.empty()) manpage::AddHelpOption(&page);
  const std::string shown = "man/" + name + "." + section + ".txt";
  if (!WriteWhole(page_path, manpage::RenderRoff(page, shown, footer))) {
    std::fprintf(stderr, "manpage: cannot write %s\n", page_path.c_str());
    return 1;
  }
  if (!usage_path.empty() && !WriteWhole(usage_path, manpage::RenderUsageHeader(page, shown))) {
    std::fprintf(stderr, "manpage: cannot write %s\n", usage_path.c_str());
    return 1;
  }
  return 0;
}
