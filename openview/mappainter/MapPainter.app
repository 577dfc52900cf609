# MapPainter.app: the map status painter, started by the map session when a
# map opens. It serves no menu actions: MapSync tells it of status changes
# through its window.
Application: MapPainter
Program:     MapPainter
