sentravo_add_fuzzer(lrf LIBS sentravo_console)
