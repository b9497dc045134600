# Include roots and the folder list check. See the root CMakeLists.txt for how
# a folder uses them.

set(HALCY_INCLUDE_ROOT ${PROJECT_BINARY_DIR}/include)

# halcy_target_headers(<target> [FOLDER <folder>] [HEADERS <file>...])
#
# Gives <target> an include root of its own, <build>/include/<target>, that
# holds the headers of <folder> (relative to the project root; the current
# folder by default) as links under their source path: <folder>'s *.hpp files,
# or only the HEADERS given when a folder holds more than one target (HEADERS
# with nothing after it: none). Headers
# are named from the project root ("discord/http/client.hpp") as before, but a
# target finds only its own folder's and those of the targets it links; an
# include of anything else fails to compile. A library exports its root to
# whatever links it (INTERFACE for an interface library), an executable keeps
# it to itself. Subfolders belong to targets of their own.
function(halcy_target_headers target)
  cmake_parse_arguments(H "" "FOLDER" "HEADERS" ${ARGN})
  if(H_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "halcy_target_headers(${target}): unknown arguments ${H_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT DEFINED H_FOLDER)
    file(RELATIVE_PATH H_FOLDER ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  set(source ${PROJECT_SOURCE_DIR}/${H_FOLDER})
  if(NOT IS_DIRECTORY ${source})
    message(FATAL_ERROR "halcy_target_headers(${target}): no folder ${H_FOLDER}")
  endif()
  if(NOT DEFINED H_HEADERS AND NOT "HEADERS" IN_LIST H_KEYWORDS_MISSING_VALUES)
    file(GLOB H_HEADERS CONFIGURE_DEPENDS RELATIVE ${source} ${source}/*.hpp)
  endif()
  set(root ${HALCY_INCLUDE_ROOT}/${target})
  file(REMOVE_RECURSE ${root})
  file(MAKE_DIRECTORY ${root}/${H_FOLDER})
  foreach(header IN LISTS H_HEADERS)
    if(NOT EXISTS ${source}/${header})
      message(FATAL_ERROR "halcy_target_headers(${target}): no header ${H_FOLDER}/${header}")
    endif()
    file(CREATE_LINK ${source}/${header} ${root}/${H_FOLDER}/${header} SYMBOLIC)
  endforeach()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    target_include_directories(${target} PRIVATE ${root})
  elseif(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${root})
  else()
    target_include_directories(${target} PUBLIC ${root})
  endif()
  set_property(GLOBAL APPEND PROPERTY HALCY_ROOTED_TARGETS ${target})
endfunction()

# halcy_library(<name> SOURCES <file>... [FOLDER <folder>] [HEADERS <file>...]
#               [DEPENDS <target>...] [PRIVATE_DEPENDS <target>...])
#
# A static library with its include root (halcy_target_headers). DEPENDS are
# linked PUBLIC: the library's headers include theirs. PRIVATE_DEPENDS only
# its sources do.
function(halcy_library name)
  cmake_parse_arguments(L "" "FOLDER" "SOURCES;HEADERS;DEPENDS;PRIVATE_DEPENDS" ${ARGN})
  if(L_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "halcy_library(${name}): unknown arguments ${L_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT L_SOURCES)
    message(FATAL_ERROR "halcy_library(${name}): no SOURCES")
  endif()
  add_library(${name} ${L_SOURCES})
  target_link_libraries(${name} PUBLIC ${L_DEPENDS} PRIVATE ${L_PRIVATE_DEPENDS})
  set(header_args)
  if(DEFINED L_FOLDER)
    list(APPEND header_args FOLDER ${L_FOLDER})
  endif()
  if(DEFINED L_HEADERS OR "HEADERS" IN_LIST L_KEYWORDS_MISSING_VALUES)
    list(APPEND header_args HEADERS ${L_HEADERS})  # HEADERS alone: none
  endif()
  halcy_target_headers(${name} ${header_args})
endfunction()

# halcy_add_folders(<folder>...)
#
# add_subdirectory for each folder, refusing one without a CMakeLists.txt: a
# misspelt or missing folder fails the configure step.
function(halcy_add_folders)
  foreach(folder IN LISTS ARGN)
    if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/CMakeLists.txt)
      file(RELATIVE_PATH here ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/${folder})
      message(FATAL_ERROR "${here} is listed in ${CMAKE_CURRENT_LIST_FILE} but has no CMakeLists.txt")
    endif()
    add_subdirectory(${folder})
  endforeach()
endfunction()

function(_halcy_built_folders dir out)
  set(all ${dir})
  get_property(subdirectories DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirectories)
    _halcy_built_folders(${sub} more)
    list(APPEND all ${more})
  endforeach()
  set(${out} ${all} PARENT_SCOPE)
endfunction()

# halcy_check_folders([OFF <folder>...])
#
# Fails the configure step for a folder that has a CMakeLists.txt but joined
# no build, so a folder left out of a list does not drop out silently. The OFF
# folders (and everything in them) are those an option turned off. Build trees
# inside the source tree (build*/, or any folder holding a CMakeCache.txt) and
# hidden folders are passed over.
function(halcy_check_folders)
  cmake_parse_arguments(C "" "" "OFF" ${ARGN})
  _halcy_built_folders(${PROJECT_SOURCE_DIR} built)
  file(GLOB_RECURSE lists RELATIVE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/*/CMakeLists.txt)
  set(missing)
  foreach(list IN LISTS lists)
    get_filename_component(folder ${list} DIRECTORY)
    if(${PROJECT_SOURCE_DIR}/${folder} IN_LIST built)
      continue()
    endif()
    # Build trees (build*/, as .gitignore has them) and hidden folders are no
    # part of the source.
    set(skip FALSE)
    if(folder MATCHES "^(build|\\.)")
      set(skip TRUE)
    endif()
    set(up ${folder})
    while(up)
      if(up IN_LIST C_OFF OR EXISTS ${PROJECT_SOURCE_DIR}/${up}/CMakeCache.txt)
        set(skip TRUE)
        break()
      endif()
      get_filename_component(up ${up} DIRECTORY)
    endwhile()
    if(NOT skip)
      list(APPEND missing ${folder})
    endif()
  endforeach()
  if(missing)
    list(JOIN missing ", " missing)
    message(FATAL_ERROR "folders with a CMakeLists.txt that are in no folder list: ${missing} "
                        "(add each to the list of its parent's CMakeLists.txt)")
  endif()
endfunction()

# halcy_report_unrooted()
#
# Names the project's targets that still put the whole source tree on their
# include path instead of an include root of their own.
function(halcy_report_unrooted)
  _halcy_built_folders(${PROJECT_SOURCE_DIR} folders)
  set(unrooted)
  foreach(folder IN LISTS folders)
    get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(dirs ${target} INCLUDE_DIRECTORIES)
      get_target_property(interface ${target} INTERFACE_INCLUDE_DIRECTORIES)
      if(PROJECT_SOURCE_DIR IN_LIST dirs OR PROJECT_SOURCE_DIR IN_LIST interface)
        list(APPEND unrooted ${target})
      endif()
    endforeach()
  endforeach()
  if(unrooted)
    list(JOIN unrooted " " unrooted)
    message(STATUS "Targets without an include root of their own: ${unrooted}")
  endif()
endfunction()
