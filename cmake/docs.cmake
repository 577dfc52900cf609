# The README's diagrams, drawn from their Graphviz sources docs/NAME.dot into
# ${CMAKE_BINARY_DIR}/docs/NAME.svg and NAME.png: target docs, built with
# everything when Graphviz's dot is there (scripts/ensure-deps.sh installs
# it). Without dot the target says so and fails; the rest of the build goes
# on. scripts/render-diagrams.sh refreshes the README's copies in
# docs/images/.
find_program(SENTRAVO_DOT dot)
file(GLOB sentravo_diagrams CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/*.dot)

if(SENTRAVO_DOT)
  set(sentravo_diagram_outputs)
  foreach(source ${sentravo_diagrams})
    get_filename_component(name ${source} NAME_WE)
    foreach(format svg png)
      set(output ${CMAKE_BINARY_DIR}/docs/${name}.${format})
      add_custom_command(OUTPUT ${output}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/docs
        COMMAND ${SENTRAVO_DOT} -T${format} -o ${output} ${source}
        DEPENDS ${source}
        COMMENT "Drawing docs/${name}.${format}"
        VERBATIM)
      list(APPEND sentravo_diagram_outputs ${output})
    endforeach()
  endforeach()
  add_custom_target(docs ALL DEPENDS ${sentravo_diagram_outputs})
else()
  add_custom_target(docs
    COMMAND ${CMAKE_COMMAND} -E echo "docs: Graphviz's dot is missing (Debian package graphviz)"
    COMMAND ${CMAKE_COMMAND} -E false
    VERBATIM)
endif()
