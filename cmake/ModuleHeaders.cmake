# Each library gets an include folder of its own in the build tree, holding links to its headers
# under the module's path: build/include/imaging/imaging -> src/imaging. The library hands that
# folder on to what links it, so <imaging/TBitmap.h> is found by what links imaging and by
# nothing else; a module reaching into one it does not link fails to compile.
#
#   module_headers(<target>)       the whole folder the target is defined in
#   module_headers(<target> OWN)   only the headers it lists or compiles the .cpp of, each linked
#                                  on its own: for a folder that holds two libraries, or one
#                                  with a library of its own in a subfolder. Call it
#                                  after the last target_sources.
function(module_headers target)
  cmake_parse_arguments(PARSE_ARGV 1 arg OWN "" "")
  get_target_property(folder ${target} SOURCE_DIR)
  file(RELATIVE_PATH module ${PROJECT_SOURCE_DIR}/src ${folder})
  set(root ${CMAKE_BINARY_DIR}/include/${target})
  set(dest ${root}/${module})
  # What an earlier configure left: a link to the folder, or a folder of links to files. Only
  # links are removed, never what they point to.
  if(IS_SYMLINK ${dest})
    file(REMOVE ${dest})
  elseif(IS_DIRECTORY ${dest})
    file(GLOB stale LIST_DIRECTORIES false ${dest}/*)
    foreach(link IN LISTS stale)
      if(IS_SYMLINK ${link})
        file(REMOVE ${link})
      endif()
    endforeach()
    file(REMOVE_RECURSE ${dest})
  endif()
  if(NOT arg_OWN)
    get_filename_component(parent ${dest} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${folder} ${dest} SYMBOLIC)
  else()
    file(MAKE_DIRECTORY ${dest})
    get_target_property(sources ${target} SOURCES)
    set(headers)
    foreach(source IN LISTS sources)
      get_filename_component(source ${source} ABSOLUTE BASE_DIR ${folder})
      string(REGEX REPLACE "\\.cpp$" ".h" header ${source})
      if(header MATCHES "\\.h$" AND EXISTS ${header})
        list(APPEND headers ${header})
      endif()
    endforeach()
    list(REMOVE_DUPLICATES headers)
    foreach(header IN LISTS headers)
      get_filename_component(name ${header} NAME)
      file(CREATE_LINK ${header} ${dest}/${name} SYMBOLIC)
    endforeach()
  endif()
  target_include_directories(${target} PUBLIC ${root})
  set_target_properties(${target} PROPERTIES MODULE_INCLUDE_ROOT ${root})
endfunction()
