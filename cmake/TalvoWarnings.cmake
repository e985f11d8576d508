# Compiler warnings for Talvo's own code: -Wall -Wextra, as errors with TALVO_WERROR (CI turns it
# on). Third-party code keeps its own flags: whisper.cpp, ggml and llama.cpp are built apart
# (third_party/build_native.sh), and the headers of every imported library are system headers.
option(TALVO_WERROR "Treat compiler warnings in Talvo's own code as errors" OFF)

# Gives the warnings to every compiled target of the folders `dirs` and of the folders below them.
function(talvo_apply_warnings)
  foreach(dir IN LISTS ARGN)
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      if(type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
        target_compile_options(${target} PRIVATE -Wall -Wextra $<$<BOOL:${TALVO_WERROR}>:-Werror>)
      endif()
    endforeach()
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    if(subdirs)
      talvo_apply_warnings(${subdirs})
    endif()
  endforeach()
endfunction()
