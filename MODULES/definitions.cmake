# The property definitions a computation module serves (the *.prp files beside its source) go to
# $DATADIR/props of the build tree and of the installation, which lies on the definition search path.
function(kvor_module_definitions)
  file(GLOB defs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.prp)
  foreach(def ${defs})
    get_filename_component(fname ${def} NAME)
    configure_file(${def} ${CMAKE_BINARY_DIR}/lib/tavrix/DATA/props/${fname} COPYONLY)
  endforeach()
  install(FILES ${defs} DESTINATION lib/tavrix/DATA/props)
endfunction()
