# Flags shared by every target of the project.

if(ENGINE_ASSERTS)
    foreach(cfg RELEASE RELWITHDEBINFO MINSIZEREL)
        string(REPLACE "-DNDEBUG" "" CMAKE_C_FLAGS_${cfg} "${CMAKE_C_FLAGS_${cfg}}")
        string(REPLACE "-DNDEBUG" "" CMAKE_CXX_FLAGS_${cfg} "${CMAKE_CXX_FLAGS_${cfg}}")
    endforeach()
endif()

# For every target alike, since the hash map is a header that each of them instantiates.
if(ENGINE_HASHMAP_CHECKS)
    add_compile_definitions(ENGINE_HASHMAP_CHECKS=1)
endif()

# The vector paths of the text scanners and the hash map: "auto" takes what the target has,
# "sse2" leaves out the hash map's word hash (the form of a target with SSE2 but without 64-bit
# registers) and "off" every vector path (the form of a target without SSE2), so that a build
# on this machine compiles and tests those forms.
set(ENGINE_VECTOR_PATHS auto CACHE STRING "Vector paths of the scanners and the hash map: auto, sse2 or off")
set_property(CACHE ENGINE_VECTOR_PATHS PROPERTY STRINGS auto sse2 off)
if(ENGINE_VECTOR_PATHS STREQUAL "off")
    add_compile_definitions(ENGINE_NO_VECTOR=1)
elseif(ENGINE_VECTOR_PATHS STREQUAL "sse2")
    add_compile_definitions(ENGINE_NO_WORD_HASH=1)
elseif(NOT ENGINE_VECTOR_PATHS STREQUAL "auto")
    message(FATAL_ERROR "ENGINE_VECTOR_PATHS is auto, sse2 or off, not ${ENGINE_VECTOR_PATHS}")
endif()

# lld links the many test programs in a fraction of the default linker's time.
find_program(ENGINE_LLD ld.lld)
option(ENGINE_USE_LLD "Link with lld where it is installed" ON)
if(ENGINE_USE_LLD AND ENGINE_LLD)
    add_link_options(-fuse-ld=lld)
endif()

add_library(engine_options INTERFACE)
target_compile_options(engine_options INTERFACE -Wall -Wextra
    # Source paths in messages (__FILE__) are relative to the project, e.g. base/src/opengl.cpp.
    -fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=)
if(ENGINE_WERROR)
    target_compile_options(engine_options INTERFACE -Werror)
endif()

if(ENGINE_SANITIZE)
    set(_san -fsanitize=${ENGINE_SANITIZE} -fno-omit-frame-pointer)
    if(ENGINE_SANITIZE MATCHES "undefined")
        list(APPEND _san -fno-sanitize-recover=all)
    endif()
    if(ENGINE_FUZZ)
        list(APPEND _san -fsanitize=fuzzer-no-link)
    endif()
    add_compile_options(${_san})
    add_link_options(${_san})
endif()

# The library table, cmake/layers.txt: ENGINE_LIBRARIES lists its libraries in order,
# ENGINE_LAYER_LINKS_<library> the libraries of the layers its row links.
set(ENGINE_LAYER_TABLE ${CMAKE_CURRENT_LIST_DIR}/layers.txt)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ENGINE_LAYER_TABLE})
file(STRINGS ${ENGINE_LAYER_TABLE} _layer_rows REGEX "^[a-z]")
set(ENGINE_LIBRARIES "")
foreach(_row ${_layer_rows})
    string(REGEX REPLACE "[ \t]+" ";" _cols "${_row}")
    list(GET _cols 0 _layer)
    if(_layer STREQUAL "private") # a private interface: scripts/check-layers reads it
        continue()
    endif()
    list(GET _cols 1 _library)
    set(_layer_library_${_layer} ${_library})
    list(APPEND ENGINE_LIBRARIES ${_library})
    list(SUBLIST _cols 3 -1 _links)
    list(REMOVE_ITEM _links "-")
    set(_libraries "")
    foreach(_link ${_links})
        if(NOT DEFINED _layer_library_${_link})
            message(FATAL_ERROR "layers.txt: ${_layer} links ${_link}, which is not a row above it")
        endif()
        list(APPEND _libraries ${_layer_library_${_link}})
    endforeach()
    set(ENGINE_LAYER_LINKS_${_library} ${_libraries})
endforeach()

# engine_library(name DIR dir [DEPS ...] [EXCLUDE subdir ...]): one static library per
# subsystem directory, linking the libraries of its row in the library table and DEPS (the
# outside packages it uses); EXCLUDE leaves out subdirectories that are libraries of their own.
function(engine_library name)
    cmake_parse_arguments(ARG "" "DIR" "DEPS;EXCLUDE" ${ARGN})
    if(NOT name IN_LIST ENGINE_LIBRARIES)
        message(FATAL_ERROR "${name} has no row in ${ENGINE_LAYER_TABLE}")
    endif()
    list(PREPEND ARG_DEPS ${ENGINE_LAYER_LINKS_${name}})
    file(GLOB_RECURSE _src CONFIGURE_DEPENDS ${ARG_DIR}/*.cpp)
    foreach(_sub ${ARG_EXCLUDE})
        list(FILTER _src EXCLUDE REGEX "^${ARG_DIR}/${_sub}/")
    endforeach()
    if(_src)
        add_library(${name} STATIC ${_src})
        target_include_directories(${name} PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
                                                  $<INSTALL_INTERFACE:include>)
        # The project's warning flags are for its own build, not for programs built on it.
        target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE $<BUILD_INTERFACE:engine_options>)
    else()
        add_library(${name} INTERFACE)
        target_include_directories(${name} INTERFACE $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
                                                     $<INSTALL_INTERFACE:include>)
        target_link_libraries(${name} INTERFACE ${ARG_DEPS})
    endif()
endfunction()
