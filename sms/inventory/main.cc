// InventoryScribe: the network card's inventory component as an inventory
// file for the inventory client. No arguments; exit code 1 when the file was
// written, 0 otherwise.
#include "platform/base/usage.h"
#include "program_usage.h"
#include "sms/inventory/inventory.h"

int main(int argc, char** argv) {
  if (int code = usage::HandleHelp(argc, argv, program_usage::kUsage); code >= 0) return code;
  return inventory::RunInventoryScribe();
}
