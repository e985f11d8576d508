# Imports the static ggml, whisper.cpp and llama.cpp libraries that third_party/build_native.sh
# installs into build/deps/install. Only the transcribe and llm modules (and their tools) link them.
set(TALVO_NATIVE_PREFIX "${CMAKE_SOURCE_DIR}/build/deps/install" CACHE PATH "Prefix of the native library build")
if(NOT EXISTS "${TALVO_NATIVE_PREFIX}/lib/libwhisper.a")
  message(FATAL_ERROR "Native libraries missing in ${TALVO_NATIVE_PREFIX}; run scripts/setup.sh first")
endif()
find_package(OpenMP REQUIRED COMPONENTS C CXX)

# The install puts every library's headers into one folder. Each library gets a folder of its own
# in the build tree, so that a target sees whisper.h or llama.h only when it links that library
# (both bring ggml's headers along).
set(_talvo_native_headers "${CMAKE_BINARY_DIR}/native-include")
file(GLOB _talvo_ggml_headers RELATIVE "${TALVO_NATIVE_PREFIX}/include"
  "${TALVO_NATIVE_PREFIX}/include/ggml*.h" "${TALVO_NATIVE_PREFIX}/include/gguf.h")
foreach(_header IN LISTS _talvo_ggml_headers)
  configure_file("${TALVO_NATIVE_PREFIX}/include/${_header}" "${_talvo_native_headers}/ggml/${_header}" COPYONLY)
endforeach()
configure_file("${TALVO_NATIVE_PREFIX}/include/whisper.h" "${_talvo_native_headers}/whisper/whisper.h" COPYONLY)
configure_file("${TALVO_NATIVE_PREFIX}/include/llama.h" "${_talvo_native_headers}/llama/llama.h" COPYONLY)

function(_talvo_import name file headers)
  add_library(${name} STATIC IMPORTED GLOBAL)
  set_target_properties(${name} PROPERTIES
    IMPORTED_LOCATION "${TALVO_NATIVE_PREFIX}/lib/${file}"
    INTERFACE_INCLUDE_DIRECTORIES "${_talvo_native_headers}/${headers}")
endfunction()
_talvo_import(talvo_native_ggml_base libggml-base.a ggml)
_talvo_import(talvo_native_ggml_cpu libggml-cpu.a ggml)
_talvo_import(talvo_native_ggml libggml.a ggml)
_talvo_import(talvo_native_whisper libwhisper.a whisper)
_talvo_import(talvo_native_llama libllama.a llama)

# ggml's base library calls OpenMP too, so its runtime follows every ggml archive on the link line.
set_property(TARGET talvo_native_ggml_base PROPERTY INTERFACE_LINK_LIBRARIES OpenMP::OpenMP_CXX Threads::Threads m)
set_property(TARGET talvo_native_ggml_cpu PROPERTY INTERFACE_LINK_LIBRARIES talvo_native_ggml_base OpenMP::OpenMP_CXX)
set_property(TARGET talvo_native_ggml PROPERTY INTERFACE_LINK_LIBRARIES talvo_native_ggml_cpu talvo_native_ggml_base ${CMAKE_DL_LIBS})
set_property(TARGET talvo_native_whisper PROPERTY INTERFACE_LINK_LIBRARIES talvo_native_ggml)
set_property(TARGET talvo_native_llama PROPERTY INTERFACE_LINK_LIBRARIES talvo_native_ggml)

add_library(talvo::ggml ALIAS talvo_native_ggml)
add_library(talvo::whisper ALIAS talvo_native_whisper)
add_library(talvo::llama ALIAS talvo_native_llama)
