sentravo_add_fuzzer(ber LIBS sentravo_platform)
