# MapLauncher.app: the map's menu actions for the suite. The session starts
# MapLauncher when a map opens and hands it the actions below.
Application: MapLauncher
Program:     MapLauncher
Action:      IPMICompliant | Configure Alert Settings...
Action:      VelmoHelp | Sentravo Help
