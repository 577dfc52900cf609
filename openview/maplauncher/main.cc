// MapLauncher: the configuration launcher (maplauncher.h).
#include "openview/maplauncher/maplauncher.h"

int main(int argc, char** argv) { return maplauncher::Run(argc, argv); }
