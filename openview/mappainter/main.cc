// MapPainter: the map status painter (mappainter.h).
#include "openview/mappainter/mappainter.h"

int main(int argc, char** argv) { return mappainter::Run(argc, argv); }
