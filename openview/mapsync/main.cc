// MapSync: the node status synchroniser (mapsync.h).
#include "openview/mapsync/mapsync.h"

int main(int argc, char** argv) { return mapsync::Run(argc, argv); }
