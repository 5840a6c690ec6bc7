# kvor_add_module(<name> <kind> <source>... [OUTPUT_DIRECTORY <dir>] [NO_INSTALL])
#
# Builds one loadable module: a shared object compiled against the public headers (kvor.h, the
# scripting-interface headers and Tcl's) and linked against nothing of the toolkit, because every
# function a module calls is resolved in the host process when it is loaded. Symbols are hidden
# unless marked KVOR_MODULE_EXPORT, so a module exports exactly what the loader looks up. <kind>
# gives the file name the loader searches for and what the module exports:
#
#   typex  a value type      typex_<name>.so  <name>_info (DataType) and its handlers TS<name><Handler>
#   filex  a file format     filex_<name>.so  <name>_info (FileTab) and the functions its slots name
#   cmdx   a Tcl command     tcl<Name>.so     Tcl_<Name>Cmd; optional Tcl_<Name>Init, Tcl_<Name>Destroy,
#                                             <Name>_info (CmdX)
#   prop   computations      <name>.so        the functions named by the definitions that use it
#
# (<Name> is <name> with its first letter in upper case.) Modules are written to KVOR_MODULE_DIR,
# <build>/lib/tavrix/DATA/modules, and installed to <prefix>/lib/tavrix/DATA/modules: in both trees
# that is $DATADIR/modules, which lies on the module search paths. A new module is a folder
# TYPEX/<name>, FILEX/<name>, CMDX/<name> or MODULES/<name> whose CMakeLists.txt calls this
# function; the folders are picked up by the top-level CMakeLists.txt. OUTPUT_DIRECTORY and
# NO_INSTALL serve test modules.
set(KVOR_MODULE_DIR "${CMAKE_BINARY_DIR}/lib/tavrix/DATA/modules" CACHE INTERNAL "Build-tree directory of the modules")
set(KVOR_MODULE_INSTALL_DIR "lib/tavrix/DATA/modules" CACHE INTERNAL "Install directory of the modules")
# C++ library code instantiated in a module (containers, strings) stays inside it.
set(KVOR_MODULE_VERSION_SCRIPT "${CMAKE_BINARY_DIR}/kvor_module.map")
file(WRITE "${KVOR_MODULE_VERSION_SCRIPT}" "{ local: _Z*; };\n")

function(kvor_add_module name kind)
  cmake_parse_arguments(KM "NO_INSTALL" "OUTPUT_DIRECTORY" "" ${ARGN})
  set(sources ${KM_UNPARSED_ARGUMENTS})
  if(NOT sources)
    message(FATAL_ERROR "kvor_add_module(${name}): no sources")
  endif()
  string(SUBSTRING "${name}" 0 1 first)
  string(SUBSTRING "${name}" 1 -1 rest)
  string(TOUPPER "${first}" first)
  if(kind STREQUAL "typex")
    set(file "typex_${name}")
  elseif(kind STREQUAL "filex")
    set(file "filex_${name}")
  elseif(kind STREQUAL "cmdx")
    set(file "tcl${first}${rest}")
  elseif(kind STREQUAL "prop")
    set(file "${name}")
  else()
    message(FATAL_ERROR "kvor_add_module(${name}): unknown kind ${kind} (typex, filex, cmdx or prop)")
  endif()
  set(target "kvormodule_${kind}_${name}")
  add_library(${target} MODULE ${sources})
  set(dir "${KVOR_MODULE_DIR}")
  if(KM_OUTPUT_DIRECTORY)
    set(dir "${KM_OUTPUT_DIRECTORY}")
  endif()
  set_target_properties(${target} PROPERTIES
    PREFIX "" OUTPUT_NAME "${file}" SUFFIX ".so"
    LIBRARY_OUTPUT_DIRECTORY "${dir}"
    CXX_VISIBILITY_PRESET hidden C_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/core ${CMAKE_SOURCE_DIR}/interface
    ${TCL_INCLUDE_DIR} $<TARGET_PROPERTY:PkgConfig::TIRPC,INTERFACE_INCLUDE_DIRECTORIES>)
  target_compile_options(${target} PRIVATE -fno-strict-aliasing)
  target_link_options(${target} PRIVATE "LINKER:--version-script=${KVOR_MODULE_VERSION_SCRIPT}")
  # Built with the host programs, so that a test run always finds current modules.
  add_dependencies(${target} kvorsv)
  if(NOT KM_NO_INSTALL)
    install(TARGETS ${target} LIBRARY DESTINATION ${KVOR_MODULE_INSTALL_DIR})
  endif()
  set(KVOR_LAST_MODULE_TARGET ${target} PARENT_SCOPE)
endfunction()

# Every folder of a module kind that holds a CMakeLists.txt is one module.
function(kvor_add_module_folders)
  foreach(kinddir TYPEX FILEX CMDX MODULES)
    file(GLOB entries LIST_DIRECTORIES true "${CMAKE_SOURCE_DIR}/${kinddir}/*")
    list(SORT entries)
    foreach(entry ${entries})
      if(IS_DIRECTORY "${entry}" AND EXISTS "${entry}/CMakeLists.txt")
        add_subdirectory("${entry}")
      endif()
    endforeach()
  endforeach()
endfunction()
