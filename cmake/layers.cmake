# Layers that the build enforces. Each top folder of the tree is a layer
# (platform, common, receiver, heartbeat, ...), and a target sees the headers
# of its own layer and of the layers of the libraries it links, nothing more:
# there is no include path for the whole tree. A layer's include root is a
# folder of the build tree that holds one link, to the layer's folder, so
# that "#include "<layer>/..."" finds a header only where that root is on the
# target's path. The platform therefore cannot include the product, and the
# heartbeat monitor cannot reach into the receiver or the emitters.

# The include root of a layer, made on first use.
function(sentravo_layer_root layer out)
  set(root ${CMAKE_BINARY_DIR}/layers/${layer})
  if(NOT IS_SYMLINK ${root}/${layer})
    file(MAKE_DIRECTORY ${root})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${layer} ${root}/${layer} SYMBOLIC)
  endif()
  set(${out} ${root} PARENT_SCOPE)
endfunction()

# Every target defined in <dir> (and its subfolders) sees its layer's headers;
# a library passes them on to whoever links it.
function(sentravo_apply_layer layer dir)
  sentravo_layer_root(${layer} root)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target ${targets})
    get_target_property(kind ${target} TYPE)
    if(kind STREQUAL "INTERFACE_LIBRARY")
      target_include_directories(${target} INTERFACE ${root})
    elseif(kind STREQUAL "EXECUTABLE" OR kind STREQUAL "MODULE_LIBRARY")
      target_include_directories(${target} PRIVATE ${root})
    elseif(kind MATCHES "LIBRARY$")
      target_include_directories(${target} PUBLIC ${root})
    endif()
  endforeach()
  get_property(children DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(child ${children})
    sentravo_apply_layer(${layer} ${child})
  endforeach()
endfunction()
