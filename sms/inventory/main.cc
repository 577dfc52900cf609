// InventoryScribe: the network card's inventory component as an inventory
// file for the inventory client. No arguments; exit code 1 when the file was
// written, 0 otherwise.
#include "sms/inventory/inventory.h"

int main() { return inventory::RunInventoryScribe(); }
